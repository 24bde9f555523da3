// What an MM7 answer says and how it settles a batch, read from the answer's bytes alone
// (no socket, no files), so the reader can be fuzzed on its own.
//
// Subtle: a StatusCode in the answer decides whenever one is present; a MessageID alone
// counts as acceptance only when the answer carries no StatusCode.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest LastErrorText the exchange writes, and the longest report text of a refusal.
inline constexpr size_t kMM7LastErrorTextMax = 500;
inline constexpr size_t kMM7ReportTextMax = 1023;

// What an MM7 answer says, read from its bytes alone (head and body as received).
struct MM7Response {
  bool hasStatusLine = false;  // a line with a blank after its first word was found
  // The status line after its first blank (blanks skipped), cut at its first control byte.
  std::string status;
  bool success = false;         // status begins with '2'
  bool challenge = false;       // status 401 or 407
  bool closeRequested = false;  // HTTP/1.0 without "Connection: Keep-Alive", or "Connection: close"
  // The challenge: "WWW-Authenticate:", else "Proxy-Authenticate:" (then proxyChallenge).
  std::string challengeText;
  bool proxyChallenge = false;
  // Element texts of the answer, control bytes left as received (callers escape on output).
  bool hasMessageID = false;
  std::string messageID;
  bool hasStatusCode = false;
  std::string statusCode;
  bool hasStatusText = false;
  std::string statusText;
  bool hasDetails = false;
  std::string details;
};

// Reads an answer; never fails (an unreadable answer has hasStatusLine false).
MM7Response ParseMM7Response(std::string_view answer);

// How a 2xx answer to a SubmitReq or DeliverReq settles its batch.
enum class MM7Verdict {
  kDelivered,           // accepted; peerMessageID holds the peer's ID when it gave one
  kSingleRecipientOnly, // StatusCode 3003: the route must send one recipient per request
  kRetryLater,          // a RetryStatusCodes code
  kRefused,             // any other code, or no usable answer: refused for good
};
struct MM7AnswerOutcome {
  MM7Verdict verdict = MM7Verdict::kRefused;
  std::string peerMessageID;  // unescaped under the early schema
  std::string lastErrorText;  // for kSingleRecipientOnly, kRetryLater and kRefused
  std::string reportText;     // kRefused: the StatusText element (up to 1023 characters)
};
// successCodes and retryCodes are the route's SuccessStatusCodes and RetryStatusCodes.
MM7AnswerOutcome ClassifyMM7Answer(const MM7Response& response, bool earlySchema, std::string_view successCodes,
                                   std::string_view retryCodes);

