// The answers of the MM7 server in the dialect of the request: standard MM7, the early
// draft, the MultiMedia messages and PAP, framed as one HTTP response.
#pragma once

#include <string>
#include <string_view>

#include "relay/vasp/mm7_request.h"

struct Mm7AnswerInput {
  Mm7Kind kind = Mm7Kind::kUnknown;
  Mm7Dialect dialect = Mm7Dialect::kStandard;
  bool deliverReq = false;
  std::string error;          // empty on success
  std::string transactionId;  // as received; "unknown" when empty
  std::string messageId;      // of a new submission
  std::string pushId;
  std::string version = "5.5.0";
  std::string schema;
  std::string serviceCode;
  bool messageIdInSubmitRsp = true;
  bool escapedIdentifiers = false;
  bool stripLineBreaks = false;
  bool http11 = true;
  bool keepAlive = true;
};

// The whole response (head and body), at most 8191 characters.
std::string WriteMm7Answer(const Mm7AnswerInput& input);

// '&', '<', '>', '"' and '\'' as entities; control bytes as blanks.
std::string EscapeXmlText(std::string_view text);
