// Filling the place-holders of a 2-way action from the received message, by kind: URL values
// URL-encoded (with the message's variables appended), mail values URL-encoded, everything
// else as is. Used by the keyword step only.
//
// Subtle: every place-holder is filled in one pass over the action, so a value that itself
// holds a place-holder ("@@RECIP@@" texted by a sender) is inserted as it stands and never
// expanded.
#pragma once

#include <string>

#include "gateway/messaging/inbound/two_way/two_way_request.h"

// The message's values, taken once per action.
struct TwoWayFillValues {
  const TwoWayActionRequest* request = nullptr;
  std::string firstWord;
  std::string text;  // the whole text as the kind sees it (converted, control bytes blanked)
};

// The values for an action of this kind: the text converted into "ReceiveSMSCharset" for URLs
// and the as-is kinds, and its control characters blanked for the as-is kinds.
TwoWayFillValues TwoWayValuesForKind(const TwoWayActionRequest& request, TwoWayActionKind kind);

// The action (or one word of a program's command line) with its place-holders filled.
std::string FillTwoWayPlaceholders(const std::string& text, const TwoWayFillValues& values,
                                   TwoWayActionKind kind);

// The variables appended to a URL action: "&name=value" for ports, segment, attachments and
// the message's SMPP options, each URL-encoded.
std::string TwoWayUrlVariables(const SmsMessageRecord& record);

// The message text after its first word, leading blanks skipped.
std::string TwoWayTextAfterFirstWord(const std::string& text);
