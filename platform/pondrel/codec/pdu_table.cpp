// The one SMPP 3.3/3.4 command table: every command the codec knows, with its body fields in
// wire order and the SMPP 3.4 maximum size of each C-octet string.
//
// Subtle: alert_notification's esme_addr triple has no member of its own; it is carried in
// the destination members (destAddrTon, destAddrNpi, destinationAddr).
#include "platform/pondrel/codec/pdu_table.h"

namespace pondrel {
namespace {

constexpr FieldSpec Text(const char* name, std::string SmppPdu::*member, uint16_t maxSize) {
  return FieldSpec{FieldKind::kCString, name, maxSize, member, nullptr, nullptr};
}
constexpr FieldSpec Octet(const char* name, uint8_t SmppPdu::*member) {
  return FieldSpec{FieldKind::kInt1, name, 1, nullptr, member, nullptr};
}
constexpr FieldSpec ShortMessage() {
  return FieldSpec{FieldKind::kShortMessage, "short_message", kMaxShortMessage + 1,
                   &SmppPdu::shortMessage, nullptr, nullptr};
}
constexpr FieldSpec Tlvs() {
  return FieldSpec{FieldKind::kTlvs, "tlvs", 0, nullptr, nullptr, nullptr};
}

constexpr FieldSpec kBindFields[] = {
    Text("system_id", &SmppPdu::systemId, 16),
    Text("password", &SmppPdu::password, 9),
    Text("system_type", &SmppPdu::systemType, 13),
    Octet("interface_version", &SmppPdu::interfaceVersion),
    Octet("addr_ton", &SmppPdu::addrTon),
    Octet("addr_npi", &SmppPdu::addrNpi),
    Text("address_range", &SmppPdu::addressRange, 41),
};

// SMPP 3.4 answers a bind with sc_interface_version as a TLV; 3.3 sends none.
constexpr FieldSpec kBindRespFields[] = {
    Text("system_id", &SmppPdu::systemId, 16),
    Tlvs(),
};

constexpr FieldSpec kOutbindFields[] = {
    Text("system_id", &SmppPdu::systemId, 16),
    Text("password", &SmppPdu::password, 9),
};

constexpr FieldSpec kQuerySmFields[] = {
    Text("message_id", &SmppPdu::messageId, 65),
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 21),
};

constexpr FieldSpec kQuerySmRespFields[] = {
    Text("message_id", &SmppPdu::messageId, 65),
    Text("final_date", &SmppPdu::finalDate, 17),
    Octet("message_state", &SmppPdu::messageState),
    Octet("error_code", &SmppPdu::errorCode),
};

// submit_sm and deliver_sm share one layout.
constexpr FieldSpec kShortMessageFields[] = {
    Text("service_type", &SmppPdu::serviceType, 6),
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 21),
    Octet("dest_addr_ton", &SmppPdu::destAddrTon),
    Octet("dest_addr_npi", &SmppPdu::destAddrNpi),
    Text("destination_addr", &SmppPdu::destinationAddr, 21),
    Octet("esm_class", &SmppPdu::esmClass),
    Octet("protocol_id", &SmppPdu::protocolId),
    Octet("priority_flag", &SmppPdu::priorityFlag),
    Text("schedule_delivery_time", &SmppPdu::scheduleDeliveryTime, 17),
    Text("validity_period", &SmppPdu::validityPeriod, 17),
    Octet("registered_delivery", &SmppPdu::registeredDelivery),
    Octet("replace_if_present_flag", &SmppPdu::replaceIfPresentFlag),
    Octet("data_coding", &SmppPdu::dataCoding),
    Octet("sm_default_msg_id", &SmppPdu::smDefaultMsgId),
    ShortMessage(),
    Tlvs(),
};

// SMPP 3.4 gives submit_sm_resp and deliver_sm_resp no TLVs, but centres speaking a later
// version add some; they are kept rather than refused.
constexpr FieldSpec kMessageIdRespFields[] = {
    Text("message_id", &SmppPdu::messageId, 65),
    Tlvs(),
};

constexpr FieldSpec kReplaceSmFields[] = {
    Text("message_id", &SmppPdu::messageId, 65),
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 21),
    Text("schedule_delivery_time", &SmppPdu::scheduleDeliveryTime, 17),
    Text("validity_period", &SmppPdu::validityPeriod, 17),
    Octet("registered_delivery", &SmppPdu::registeredDelivery),
    Octet("sm_default_msg_id", &SmppPdu::smDefaultMsgId),
    ShortMessage(),
};

constexpr FieldSpec kCancelSmFields[] = {
    Text("service_type", &SmppPdu::serviceType, 6),
    Text("message_id", &SmppPdu::messageId, 65),
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 21),
    Octet("dest_addr_ton", &SmppPdu::destAddrTon),
    Octet("dest_addr_npi", &SmppPdu::destAddrNpi),
    Text("destination_addr", &SmppPdu::destinationAddr, 21),
};

constexpr FieldSpec kAlertNotificationFields[] = {
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 65),
    Octet("esme_addr_ton", &SmppPdu::destAddrTon),
    Octet("esme_addr_npi", &SmppPdu::destAddrNpi),
    Text("esme_addr", &SmppPdu::destinationAddr, 65),
    Tlvs(),
};

constexpr FieldSpec kDataSmFields[] = {
    Text("service_type", &SmppPdu::serviceType, 6),
    Octet("source_addr_ton", &SmppPdu::sourceAddrTon),
    Octet("source_addr_npi", &SmppPdu::sourceAddrNpi),
    Text("source_addr", &SmppPdu::sourceAddr, 65),
    Octet("dest_addr_ton", &SmppPdu::destAddrTon),
    Octet("dest_addr_npi", &SmppPdu::destAddrNpi),
    Text("destination_addr", &SmppPdu::destinationAddr, 65),
    Octet("esm_class", &SmppPdu::esmClass),
    Octet("registered_delivery", &SmppPdu::registeredDelivery),
    Octet("data_coding", &SmppPdu::dataCoding),
    Tlvs(),
};

template <size_t N>
constexpr CommandSpec Command(uint32_t id, const char* name, const FieldSpec (&fields)[N]) {
  return CommandSpec{id, name, fields, N};
}
constexpr CommandSpec HeaderOnly(uint32_t id, const char* name) {
  return CommandSpec{id, name, nullptr, 0};
}

constexpr CommandSpec kCommands[] = {
    // The traffic of a running link first: the lookup is a short linear scan.
    Command(kSubmitSm, "submit_sm", kShortMessageFields),
    Command(kSubmitSmResp, "submit_sm_resp", kMessageIdRespFields),
    Command(kDeliverSm, "deliver_sm", kShortMessageFields),
    Command(kDeliverSmResp, "deliver_sm_resp", kMessageIdRespFields),
    HeaderOnly(kEnquireLink, "enquire_link"),
    HeaderOnly(kEnquireLinkResp, "enquire_link_resp"),
    Command(kDataSm, "data_sm", kDataSmFields),
    Command(kDataSmResp, "data_sm_resp", kMessageIdRespFields),
    HeaderOnly(kGenericNack, "generic_nack"),
    Command(kBindReceiver, "bind_receiver", kBindFields),
    Command(kBindReceiverResp, "bind_receiver_resp", kBindRespFields),
    Command(kBindTransmitter, "bind_transmitter", kBindFields),
    Command(kBindTransmitterResp, "bind_transmitter_resp", kBindRespFields),
    Command(kBindTransceiver, "bind_transceiver", kBindFields),
    Command(kBindTransceiverResp, "bind_transceiver_resp", kBindRespFields),
    Command(kOutbind, "outbind", kOutbindFields),
    HeaderOnly(kUnbind, "unbind"),
    HeaderOnly(kUnbindResp, "unbind_resp"),
    Command(kQuerySm, "query_sm", kQuerySmFields),
    Command(kQuerySmResp, "query_sm_resp", kQuerySmRespFields),
    Command(kReplaceSm, "replace_sm", kReplaceSmFields),
    HeaderOnly(kReplaceSmResp, "replace_sm_resp"),
    Command(kCancelSm, "cancel_sm", kCancelSmFields),
    HeaderOnly(kCancelSmResp, "cancel_sm_resp"),
    Command(kAlertNotification, "alert_notification", kAlertNotificationFields),
};

}  // namespace

const CommandSpec* FindCommand(uint32_t commandId) {
  for (const CommandSpec& command : kCommands) {
    if (command.id == commandId) return &command;
  }
  return nullptr;
}

const char* CommandName(uint32_t commandId) {
  const CommandSpec* command = FindCommand(commandId);
  return command != nullptr ? command->name : "unknown";
}

}  // namespace pondrel
