// fuzz-test: CimdPacketFuzz
// fuzz-links: tovrin_codec
// Any characters through the CIMD2 packet decoder, as an SMS centre could send them between
// STX and ETX. Every packet that decodes must encode and decode again to the same operation,
// number and parameters; it is also dumped, received operations go through the receive
// mapping and their user data through the text conversion, so none of these can read or
// write outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/tovrin/codec/cimd_text.h"
#include "platform/tovrin/codec/message_mapping.h"
#include "platform/tovrin/codec/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tovrin::CimdTextToUtf8(text);
  tovrin::Packet packet;
  const tovrin::DecodeResult result = tovrin::DecodePacket(text, &packet);
  tovrin::DumpWire(text);
  if (result != tovrin::DecodeResult::kOk) return 0;
  tovrin::DumpPacket(packet);
  const std::string again = tovrin::EncodePacket(packet);
  if (!again.empty()) {
    tovrin::Packet second;
    if (tovrin::DecodePacket(again, &second) != tovrin::DecodeResult::kOk || second.op != packet.op ||
        second.number != packet.number || second.parameters.size() != packet.parameters.size())
      std::abort();
    for (size_t i = 0; i < packet.parameters.size(); ++i) {
      if (second.parameters[i].code != packet.parameters[i].code ||
          second.parameters[i].value != packet.parameters[i].value)
        std::abort();
    }
  }
  tovrin::ReceivedMessage message;
  tovrin::MapReceived(packet, &message);
  tovrin::SubmitResponseId(packet, "123");
  return 0;
}
