// fuzz-test: EaifAnswerFuzz
// fuzz-links: eaif_answer_codec
// Any bytes as a peer's answer to an EAIF post: the texts that reach the entry's retry
// information and the activity log stay within their bounds without a control byte, the
// peer's identifier never carries one into the tracking index, and every failure says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/vasp/eaif/eaif_out.h"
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
  for (const bool report : {false, true}) {
    const EAIFAnswer outcome = ReadEAIFAnswer(answer, report);
    if (outcome.lastErrorText.size() > kMM7LastErrorTextMax || HasControlByte(outcome.lastErrorText)) abort();
    if (outcome.peerMessageID.size() > 255 || HasControlByte(outcome.peerMessageID)) abort();
    if ((outcome.verdict == EAIFVerdict::kSent) != outcome.lastErrorText.empty()) abort();
  }
  return 0;
}
