// The PDUs the gateway's SMPP server writes itself: the answer to a client's bind, and the
// deliver_sm that carries a mailbox message or receipt to the client.
//
// Subtle: a deliver_sm is built exactly as a submit_sm to an SMS centre would be (addresses,
// coding, UDH, message_payload, options), then turned into a deliver_sm, so both directions
// code a message the same way; only a receipt's esm_class and state differ.
#include "platform/pondrel/codec/mapping_helpers.h"
#include "platform/pondrel/codec/message_mapping.h"

namespace pondrel {

using namespace mapping;

namespace {

constexpr uint8_t kEsmDeliveryReceipt = 0x04;
constexpr uint8_t kStateEnroute = 1;
constexpr uint8_t kStateDelivered = 2;
constexpr uint8_t kStateUndeliverable = 5;

uint8_t ReceiptState(unsigned flags) {
  if ((flags & kSmsFlagReceiptIntransit) != 0) return kStateEnroute;
  if ((flags & kSmsFlagReceiptFailed) != 0) return kStateUndeliverable;
  return kStateDelivered;
}

const char* ReceiptStateWord(uint8_t state) {
  switch (state) {
    case kStateEnroute: return "ENROUTE";
    case kStateUndeliverable: return "UNDELIV";
    default: return "DELIVRD";
  }
}

}  // namespace

int BuildDeliverSm(const SubmitInput& input, const std::string& receiptMessageId, SmppPdu* out,
                   std::string* note) {
  const bool receipt = (input.flags & kSmsFlagIsReceipt) != 0;
  const uint8_t state = ReceiptState(input.flags);
  SubmitInput message = input;
  message.validityPeriod.clear();  // a deliver_sm carries none
  if (receipt) {
    message.flags &= ~(kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested);
    if (Trim(message.data).empty() && !message.binary) {
      message.data = "id:" + CleanParameterValue(receiptMessageId) + " stat:" +
                     ReceiptStateWord(state);
    }
  }
  const int built = BuildSubmitSm(message, out, note);
  if (built != 0) return built;
  out->commandId = kDeliverSm;
  if (receipt) {
    out->esmClass = static_cast<uint8_t>((out->esmClass & kEsmUdhIndicator) | kEsmDeliveryReceipt);
    out->registeredDelivery = 0;
    if (input.version >= 0x34) {
      std::string id = receiptMessageId.substr(0, 64);
      id.push_back('\0');
      AddTlv(out, kTagReceiptedMessageId, id);
      AddTlvInt(out, kTagMessageState, state, 1);
    }
  }
  return 0;
}

bool IsBindCommand(uint32_t commandId) {
  return commandId == kBindReceiver || commandId == kBindTransmitter ||
         commandId == kBindTransceiver;
}

SmppPdu BindResponse(uint32_t bindCommand, uint32_t sequence, uint32_t status,
                     uint8_t interfaceVersion, const std::string& systemId) {
  SmppPdu response;
  response.commandId = bindCommand | 0x80000000u;
  response.commandStatus = status;
  response.sequence = sequence;
  if (status == kEsmeRok) {
    response.systemId = systemId;
    if (interfaceVersion >= 0x34) AddTlvInt(&response, kTagScInterfaceVersion, 0x34, 1);
  }
  return response;
}

}  // namespace pondrel
