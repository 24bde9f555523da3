// fuzz-test: Mm7ResponseFuzz
// fuzz-links: mm7_response_codec
// Any bytes as a peer's answer to an MM7 request: the status and every text that reaches the
// entry's retry information, a log line or a report stay within their bounds and carry no
// line break or other control byte, and a challenge is only ever taken from a 401 or 407.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/vasp/mm7/mm7_response.h"

namespace {

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const MM7Response response = ParseMM7Response(answer);
  if (response.status.size() > kMM7LastErrorTextMax || HasControlByte(response.status)) abort();
  if (response.success && response.challenge) abort();
  if (!response.challenge && (!response.challengeText.empty() || response.proxyChallenge)) abort();
  for (const bool early : {false, true}) {
    const MM7AnswerOutcome outcome = ClassifyMM7Answer(response, early, "1000,1100", "2001,4000,4006,4007");
    if (outcome.lastErrorText.size() > kMM7LastErrorTextMax || HasControlByte(outcome.lastErrorText)) abort();
    if (outcome.reportText.size() > kMM7ReportTextMax || HasControlByte(outcome.reportText)) abort();
    if (HasControlByte(outcome.peerMessageID)) abort();
    if (outcome.verdict != MM7Verdict::kDelivered && !outcome.peerMessageID.empty()) abort();
    if (outcome.verdict == MM7Verdict::kDelivered && !outcome.lastErrorText.empty()) abort();
  }
  return 0;
}
