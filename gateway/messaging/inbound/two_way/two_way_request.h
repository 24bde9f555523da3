// What the keyword step and the place-holders both take from a received message: the kind of
// an action, the message's first word, and the request an action is filled from.
#pragma once

#include <string>
#include <string_view>

#include "foundation/records/sms_message_record.h"

enum class TwoWayActionKind {
  kUrl,          // "http://", "https://", "httppost://", "httpspost://"
  kMailTo,       // "mailto:"
  kReplyText,    // "replytext:"
  kReplyFile,    // "replyfile:"
  kDListAdd,     // "dlistadd:"
  kDListRemove,  // "dlistremove:"
  kProgram,      // anything else: a program command line
};

// The first word of a message: at most the first 199 characters of its data, cut at the first
// character of code 32 or less.
std::string TwoWayFirstWord(std::string_view data);

// What the actions of one message are filled from.
struct TwoWayActionRequest {
  const SmsMessageRecord* record = nullptr;
  std::string messageId;    // the inbound file's name as found
  std::string messageDate;  // "YYYYMMDD"
  std::string messageTime;  // "hhmmss"
};
