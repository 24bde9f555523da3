// Choosing the 2-way keyword of a received message and handing out its actions one at a time,
// place-holders filled for the kind of action (GetProgramToExecute).
//
// Subtle: a program's command line is split into words before anything from the message is
// filled in, and each word is filled on its own, so a value from the message fills exactly one
// argument and can never add, split or remove one. The keywords and their sections are read
// on every message, so an edit takes effect with the next one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/inbound/two_way/two_way_request.h"

// Longest action text.
constexpr size_t kTwoWayActionMax = 8191;
// The index that asks for the "Run" action alone (a retried message).
constexpr int kTwoWayRunActionOnly = -1;

TwoWayActionKind TwoWayActionKindOf(std::string_view action);

// The configured value ("pattern" or "pattern##recipients") of the keyword that fits the first
// word and the recipient number best; empty when none fits.
std::string FindTwoWayKeyword(const std::string& firstWord, const std::string& recipient);

// One action of the message's keyword, ready to run.
struct TwoWayAction {
  TwoWayActionKind kind = TwoWayActionKind::kProgram;
  std::string text;               // filled; for programs the words joined, for the log
  std::vector<std::string> argv;  // programs: the filled words, one argument each
  bool sendResponse = false;      // "RunSendResponse"
  // "mailto:@@SMSPREFIX@@": the mail's text is the message text after the first word.
  bool mailTextAfterFirstWord = false;
  std::string mailText;
  // The file names of the keyword's "ReplyFile" written without place-holders.
  std::vector<std::string> literalFiles;
};

// The action at index (0, 1, ... in the keyword's order, counting only the actions that are
// set; kTwoWayRunActionOnly for "Run" alone). False when there is none at that index.
bool GetTwoWayAction(const TwoWayActionRequest& request, int index, TwoWayAction* action);

// The same in the form the other threads know: the action text and "RunSendResponse".
bool GetProgramToExecute(const SmsMessageRecord& record, const std::string& messageId,
                         const std::string& messageDate, const std::string& messageTime,
                         std::string* action, bool* sendResponse, int index);
