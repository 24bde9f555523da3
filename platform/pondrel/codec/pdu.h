// SMPP 3.3/3.4 PDUs: one record type for every command, and the coding of the wire form.
// Which fields a command carries is declared once, in the command table of pdu_table.cpp;
// encoding, decoding and the debug dump are all driven by that table.
//
// Subtle: this file and the rest of codec/ build with clang 14 for the fuzz tree as well as
// with g++ 12, and link nothing of the project: no <ranges> views, no std::source_location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pondrel {

enum SmppCommand : uint32_t {
  kGenericNack = 0x80000000,
  kBindReceiver = 0x00000001,
  kBindReceiverResp = 0x80000001,
  kBindTransmitter = 0x00000002,
  kBindTransmitterResp = 0x80000002,
  kQuerySm = 0x00000003,
  kQuerySmResp = 0x80000003,
  kSubmitSm = 0x00000004,
  kSubmitSmResp = 0x80000004,
  kDeliverSm = 0x00000005,
  kDeliverSmResp = 0x80000005,
  kUnbind = 0x00000006,
  kUnbindResp = 0x80000006,
  kReplaceSm = 0x00000007,
  kReplaceSmResp = 0x80000007,
  kCancelSm = 0x00000008,
  kCancelSmResp = 0x80000008,
  kBindTransceiver = 0x00000009,
  kBindTransceiverResp = 0x80000009,
  kOutbind = 0x0000000B,
  kEnquireLink = 0x00000015,
  kEnquireLinkResp = 0x80000015,
  kSubmitMulti = 0x00000021,
  kSubmitMultiResp = 0x80000021,
  kAlertNotification = 0x00000102,
  kDataSm = 0x00000103,
  kDataSmResp = 0x80000103,
};

constexpr uint32_t kSmppHeaderSize = 16;
constexpr uint32_t kSmppMaxCommandLength = 65536;

// Command statuses the engine itself uses.
constexpr uint32_t kEsmeRok = 0x00000000;
constexpr uint32_t kEsmeRinvcmdlen = 0x00000002;
constexpr uint32_t kEsmeRinvcmdid = 0x00000003;
constexpr uint32_t kEsmeRinvbndsts = 0x00000004;
constexpr uint32_t kEsmeRsyserr = 0x00000008;

// An optional parameter as it travels: tag and raw value octets.
struct Tlv {
  uint16_t tag = 0;
  std::string value;
};

// One PDU. Only the fields the command table lists for commandId are coded; the others stay
// at their defaults. Strings hold the C-octet string without its terminating zero;
// shortMessage holds raw octets.
struct SmppPdu {
  uint32_t commandId = 0;
  uint32_t commandStatus = 0;
  uint32_t sequence = 0;

  // bind_*, outbind
  std::string systemId;
  std::string password;
  std::string systemType;
  uint8_t interfaceVersion = 0x34;
  uint8_t addrTon = 0;
  uint8_t addrNpi = 0;
  std::string addressRange;

  // submit_sm, deliver_sm, data_sm, query_sm, cancel_sm, replace_sm, alert_notification
  std::string serviceType;
  uint8_t sourceAddrTon = 0;
  uint8_t sourceAddrNpi = 0;
  std::string sourceAddr;
  uint8_t destAddrTon = 0;
  uint8_t destAddrNpi = 0;
  std::string destinationAddr;
  uint8_t esmClass = 0;
  uint8_t protocolId = 0;
  uint8_t priorityFlag = 0;
  std::string scheduleDeliveryTime;
  std::string validityPeriod;
  uint8_t registeredDelivery = 0;
  uint8_t replaceIfPresentFlag = 0;
  uint8_t dataCoding = 0;
  uint8_t smDefaultMsgId = 0;
  std::string shortMessage;  // raw octets (sm_length is its size, at most 254)

  // responses and query/cancel/replace
  std::string messageId;
  std::string finalDate;
  uint8_t messageState = 0;
  uint8_t errorCode = 0;

  std::vector<Tlv> tlvs;
};

enum class DecodeStatus {
  kOk,          // one PDU decoded; *consumed is its command_length
  kNeedMore,    // fewer bytes than the header or than command_length: read more
  kBadLength,   // command_length below 16 or above 65536 (the session reads and refuses
                // an over-long delivery; anything else ends the link)
  kMalformed,   // the body does not fit its command's layout (answer generic_nack)
  kUnknown,     // a command id the table does not know (answer generic_nack 0x03)
};

// Decodes the first PDU of data. For kMalformed and kUnknown, *consumed is still the
// command_length (the caller skips the PDU) and out->commandId/sequence are filled.
DecodeStatus DecodePdu(const uint8_t* data, size_t size, SmppPdu* out, size_t* consumed);
// The whole wire form, header included (command_length computed). Strings longer than
// their SMPP 3.4 maximum are cut to it.
std::string EncodePdu(const SmppPdu& pdu);
// Readable one-line-per-field dump for the debug log, with the bind password masked.
std::string DumpPdu(const SmppPdu& pdu);
// Dump of raw octets, for what may not decode: a decodable PDU as DumpPdu shows it;
// otherwise a line saying why and those octets in hex that cannot hold a bind password.
std::string DumpPduBytes(const uint8_t* data, size_t size);
// Name of a command ("submit_sm"), or "unknown".
const char* CommandName(uint32_t commandId);

// TLV helpers.
const Tlv* FindTlv(const SmppPdu& pdu, uint16_t tag);
void AddTlv(SmppPdu* pdu, uint16_t tag, const std::string& value);
void AddTlvInt(SmppPdu* pdu, uint16_t tag, uint32_t value, int octets);

}  // namespace pondrel
