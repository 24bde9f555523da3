// fuzz-test: SmppPduFuzz
// fuzz-links: pondrel_codec
// Any octets through the SMPP PDU decoder, as a peer could send them on one connection.
// Every PDU that decodes must encode, decode again and encode to the same octets; it is
// also dumped, received messages go through the receive mapping, and what a client of the
// server sends (bind, submit_sm, data_sm, deliver_sm_resp) through the server's mapping, so
// none of these can be made to read or write outside their buffers. A client's submission
// may name a route or local user only through the two parameters listed for them.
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
      {"SMSCRouteInfo", "0x1404,cstring"},
      {"RouteToLocalUser", "0x1405,cstring"},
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

// True when an item of the ";"-separated parameters begins with the name.
bool HasItem(const std::string& parameters, const std::string& name) {
  size_t start = 0;
  for (;;) {
    if (parameters.compare(start, name.size(), name) == 0) return true;
    start = parameters.find(';', start);
    if (start == std::string::npos) return false;
    ++start;
  }
}

// A client's submission as the server hands it on, and the same message delivered back as a
// deliver_sm (the mailbox path), which must code as any other PDU.
void CheckClientSubmission(const pondrel::SmppPdu& pdu) {
  pondrel::ReceivedMessage message;
  if (!pondrel::MapClientSubmission(pdu, Definitions(), &message)) return;
  if (HasItem(message.extraParameters, "SMSCRouteInfo=") && !pondrel::FindTlv(pdu, 0x1404)) {
    std::abort();
  }
  if (HasItem(message.extraParameters, "RouteToLocalUser=") && !pondrel::FindTlv(pdu, 0x1405)) {
    std::abort();
  }
  for (int version : {0x33, 0x34}) {
    pondrel::SubmitInput input;
    input.version = version;
    input.sender = message.sender;
    input.recipient = message.recipient;
    input.pid = message.pid;
    input.dcs = message.dcs;
    input.udhHex = message.udhHex;
    input.data = message.data;
    input.flags = message.messageFlags;
    input.binary = message.binary;
    pondrel::SmppPdu delivery;
    if (pondrel::BuildDeliverSm(input, message.receiptMessageId, &delivery, nullptr) == 0) {
      CheckRoundTrip(delivery);
    }
  }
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
    if (pdu.commandId == pondrel::kSubmitSm || pdu.commandId == pondrel::kDataSm) {
      CheckClientSubmission(pdu);
    }
    if (pondrel::IsBindCommand(pdu.commandId)) {
      CheckRoundTrip(pondrel::BindResponse(pdu.commandId, pdu.sequence, pdu.commandStatus,
                                           pdu.interfaceVersion, pdu.systemId));
    }
  }
  return 0;
}
