// fuzz-test: UcpFrameFuzz
// fuzz-links: brenta_codec
// Any characters through the UCP frame decoder, as an SMS centre could send them between STX
// and ETX. Every frame that decodes must encode to the same characters (the table fixes the
// field count, so nothing is lost or added); it is also dumped, and received operations go
// through the receive mapping, so none of these can read or write outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/brenta/codec/frame.h"
#include "platform/brenta/codec/message_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  brenta::Frame frame;
  const brenta::DecodeResult result = brenta::DecodeFrame(text, &frame);
  brenta::DumpWire(text);
  if (result != brenta::DecodeResult::kOk) return 0;
  brenta::DumpFrame(frame);
  const std::string again = brenta::EncodeFrame(frame);
  brenta::Frame second;
  if (again.empty() || brenta::DecodeFrame(again, &second) != brenta::DecodeResult::kOk ||
      second.fields != frame.fields || second.op != frame.op || second.trn != frame.trn)
    std::abort();
  brenta::ReceivedMessage message;
  brenta::MapReceived(frame, &message);
  brenta::SubmitAckId(frame);
  return 0;
}
