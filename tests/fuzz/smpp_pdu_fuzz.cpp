// fuzz-test: SmppPduFuzz
// fuzz-links: pondrel_codec
// Any octets through the SMPP PDU decoder, as a peer could send them on one connection.
// Every PDU that decodes must encode, decode again and encode to the same octets; it is
// also dumped, and received messages go through the receive mapping, so none of these can
// be made to read or write outside their buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pondrel/codec/error_text.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/pdu.h"

namespace {

using pondrel::DecodeStatus;

const std::vector<pondrel::OptionDefinition>& Definitions() {
  static const std::vector<pondrel::OptionDefinition> definitions = {
      {"user_message_reference", "yes"},
      {"VendorText", "0x1400,cstring"},
      {"VendorNumber", "0x1401,int2"},
      {"VendorWord", "0x1402,int4"},
      {"VendorOctets", "0x1403"},
  };
  return definitions;
}

void CheckRoundTrip(const pondrel::SmppPdu& pdu) {
  std::string wire = pondrel::EncodePdu(pdu);
  pondrel::SmppPdu again;
  size_t consumed = 0;
  DecodeStatus status = pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(wire.data()),
                                           wire.size(), &again, &consumed);
  if (status != DecodeStatus::kOk || consumed != wire.size()) std::abort();
  if (pondrel::EncodePdu(again) != wire) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    pondrel::SmppPdu pdu;
    size_t consumed = 0;
    DecodeStatus status = pondrel::DecodePdu(data + offset, size - offset, &pdu, &consumed);
    pondrel::DumpPduBytes(data + offset, size - offset);
    if (status == DecodeStatus::kNeedMore || status == DecodeStatus::kBadLength) break;
    if (consumed < pondrel::kSmppHeaderSize || consumed > size - offset) std::abort();
    offset += consumed;
    if (status != DecodeStatus::kOk) continue;

    CheckRoundTrip(pdu);
    pondrel::DumpPdu(pdu);
    pondrel::SmppStatusText(static_cast<int>(pdu.commandStatus));
    if (pdu.commandId == pondrel::kDeliverSm || pdu.commandId == pondrel::kDataSm) {
      pondrel::ReceivedMessage message;
      pondrel::MapReceivedMessage(pdu, Definitions(), &message);
    }
  }
  return 0;
}
