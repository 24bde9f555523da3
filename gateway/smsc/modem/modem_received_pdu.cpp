// Received PDUs of a modem turned into inbound messages and receipts.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/smsc/modem/modem_receive.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "gateway/smsc/pdu/modem_refs.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"
#include "platform/modem/codec/received_pdu.h"
#include "platform/pondrel/message_flags.h"

namespace {

constexpr char kModemReceivedPduTag[] = "ModemReceiveMessages";
constexpr size_t kLongestSender = 149;
constexpr size_t kLongestSmscText = 49;
constexpr unsigned kTextSize = 8192;
constexpr unsigned kShortestReportLimit = 40;
constexpr unsigned kDefaultReportLimit = 160;
constexpr unsigned kReceiptDelivered = kSmsFlagIsReceipt | kSmsFlagReceiptDelivered;
constexpr unsigned kReceiptFailed = kSmsFlagIsReceipt | kSmsFlagReceiptFailed;

enum class ReportClass { kDelivered, kTemporary, kFailed };

struct StatusEntry {
  uint8_t status;
  const char* text;
};

constexpr StatusEntry kStatusTexts[] = {
    {0x00, "(Delivered)"},
    {0x01, "(Forwarded: Delivery unconfirmed)"},
    {0x02, "(Forwarded: Message replaced)"},
    {0x20, "(Temp Error: Network Congestion)"},
    {0x21, "(Temp Error: Recipient Busy)"},
    {0x22, "(Temp Error: Recip No Response)"},
    {0x23, "(Temp Error: Service Rejected)"},
    {0x24, "(Temp Error: QoS not available)"},
    {0x25, "(Temp Error: Error at receipient)"},
    {0x40, "(Error: Remote Procedure Error)"},
    {0x41, "(Error: Incompatible Destination)"},
    {0x42, "(Error: Message rejected)"},
    {0x43, "(Error: Not obtainable)"},
    {0x44, "(Error: QoS not available)"},
    {0x45, "(Error: No interworking avail)"},
    {0x46, "(Error: Message Expired)"},
    {0x47, "(Error: Message del by sender)"},
    {0x48, "(Error: Message deleted by admin)"},
    {0x49, "(Error: Message does not exist)"},
    {0x60, "(Error: Network Congestion)"},
    {0x61, "(Error: Recipient Busy)"},
    {0x62, "(Error: Recipient Not Responding)"},
    {0x63, "(Error: Service Rejected)"},
    {0x64, "(Error: QoS not available)"},
    {0x65, "(Error: Error at receipient)"},
};

const char* StatusText(uint8_t status) {
  for (const StatusEntry& entry : kStatusTexts) {
    if (entry.status == status) return entry.text;
  }
  if (status >= 0x26 && status <= 0x3F) return "(Temp Error: Unknown error)";
  return "(Error: Message not Delivered)";
}

ReportClass StatusClass(uint8_t status) {
  if (status <= 0x02) return ReportClass::kDelivered;
  if (status >= 0x20 && status <= 0x3F) return ReportClass::kTemporary;
  return ReportClass::kFailed;
}

std::string Format(const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof(text), format, values...);
  return text;
}

std::string ModemReceivedPduShown(std::string_view text) { return EscapeLineValue(text); }

// GSM septets as UTF-8, at most size - 1 bytes.
std::string SeptetsAsText(std::string_view septets, unsigned size) {
  std::string text(size, '\0');
  GSM7ToUTF8(reinterpret_cast<const unsigned char*>(septets.data()), static_cast<unsigned>(septets.size()),
             text.data(), size);
  text.resize(std::char_traits<char>::length(text.c_str()));
  return text;
}

std::string AddressText(const modem::PduAddress& address) {
  std::string text = address.alphanumeric ? SeptetsAsText(address.text, kLongestSender + 1) : address.text;
  if (text.size() > kLongestSender) text.resize(kLongestSender);
  return text;
}

// The SMS centre's time stamp as the gateway's local time.
std::string LocalScts(const modem::PduTimestamp& stamp) {
  LocalTime utc;
  utc.year = static_cast<uint16_t>(stamp.year);
  utc.month = static_cast<uint16_t>(std::clamp(stamp.month, 1, 12));
  utc.day = static_cast<uint16_t>(std::clamp(stamp.day, 1, 31));
  utc.hour = static_cast<uint16_t>(std::min(stamp.hour, 23));
  utc.minute = static_cast<uint16_t>(std::min(stamp.minute, 59));
  utc.second = static_cast<uint16_t>(std::min(stamp.second, 59));
  const int64_t offset = static_cast<int64_t>(stamp.zoneQuarters) * 15 * 60 * static_cast<int64_t>(kFileTimeUnitsPerSecond);
  const FileTime time = static_cast<FileTime>(static_cast<int64_t>(UtcTimeToFileTime(utc)) - offset);
  LocalTime local;
  if (!FileTimeToLocalTime(time, &local)) return "";
  return Format("%04d%02d%02d%02d%02d%02d", local.year, local.month, local.day, local.hour, local.minute,
                local.second);
}

std::string ReadableTime(const char* label, const modem::PduTimestamp& stamp) {
  const int minutes = (stamp.zoneQuarters < 0 ? -stamp.zoneQuarters : stamp.zoneQuarters) * 15;
  return Format(" %s: %04d-%02d-%02d %02d:%02d:%02d %s%02d%02d", label, stamp.year, stamp.month, stamp.day, stamp.hour,
                stamp.minute, stamp.second, stamp.zoneQuarters < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

// A PDU that ended before a field: one raw line in the inbound log, nothing processed.
void LogRaw(std::string_view connection, std::string_view sender, std::string_view ownNumber, std::string_view pdu) {
  WriteDebugLog(kModemReceivedPduTag, "PDU ends before its fields: logged as received, not processed");
  WriteSMSInLog(std::string(sender).c_str(), std::string(connection).c_str(), std::string(ownNumber).c_str(), true,
                0, 4, nullptr, std::string(pdu).c_str(), nullptr, nullptr);
}

struct Context {
  std::string_view connection;
  std::string_view ownNumber;
  std::string_view text;
  std::string smsc;
  std::string extra;  // "ReceivedSMSC=..." or empty
};

bool Deliver(const modem::ReceivedPdu& pdu, const Context& c, bool* notStored) {
  WriteDebugLog(kModemReceivedPduTag, "SMS Message Type = SMS-DELIVER");
  if (pdu.udhi) WriteDebugLog(kModemReceivedPduTag, "User Data Header is present");
  const std::string sender = AddressText(pdu.address);
  if (pdu.Truncated()) {
    LogRaw(c.connection, sender, c.ownNumber, c.text);
    return false;
  }
  WriteDebugLogF(kModemReceivedPduTag, "PID = %02X", pdu.pid);
  WriteDebugLogF(kModemReceivedPduTag, "DCS = %02X", pdu.dcs);
  WriteDebugLogF(kModemReceivedPduTag, "Anticipated user data length = %u", pdu.udl);

  ModemInbound m;
  m.sender = sender;
  m.recipient = std::string(c.ownNumber);
  m.pid = pdu.pid;
  m.dcs = pdu.dcs;
  m.extra = c.extra;
  m.scts = LocalScts(pdu.scts);
  const bool sevenBit = IsDCSDefaultAlphabet(pdu.dcs);
  const size_t udOctets = sevenBit ? (static_cast<size_t>(pdu.udl) * 7 + 7) / 8 : static_cast<size_t>(pdu.udl);
  if (pdu.userData.size() < udOctets) {
    // Whatever it would read as is not what was sent.
    WriteDebugLogF(kModemReceivedPduTag, "User data length %u needs %u octets, the PDU holds %u: kept as a bad PDU", pdu.udl,
                   static_cast<unsigned>(udOctets), static_cast<unsigned>(pdu.userData.size()));
    LogRaw(c.connection, sender, c.ownNumber, c.text);
    return false;
  }
  if (pdu.udhi) {
    const size_t header = std::min<size_t>(pdu.userData[0] + 1u, udOctets);
    m.udh = modem::HexOf(pdu.userData.data(), header);
    m.data = modem::HexOf(pdu.userData.data() + header, udOctets - header);
    m.binary = true;
    WriteDebugLogF(kModemReceivedPduTag, "Binary message = %s %s", m.udh.c_str(), m.data.c_str());
  } else if (sevenBit) {
    m.data = SeptetsAsText(modem::DeliverSeptets(pdu), kTextSize);
    WriteDebugLogF(kModemReceivedPduTag, "Message = %s", ModemReceivedPduShown(m.data).c_str());
  } else {
    m.data = modem::HexOf(pdu.userData.data(), udOctets);
    m.binary = true;
    WriteDebugLogF(kModemReceivedPduTag, "Binary Message = %s", m.data.c_str());
  }
  if (HandModemMessageOn(std::string(c.connection), m) == ModemTakeIn::kNotStored && notStored) *notStored = true;
  return true;
}

void StatusReport(const modem::ReceivedPdu& pdu, const Context& c, bool* notStored) {
  WriteDebugLog(kModemReceivedPduTag, "SMS Message Type = SMS-STATUS-REPORT");
  const std::string address = AddressText(pdu.address);
  if (pdu.Truncated()) {
    LogRaw(c.connection, address, c.ownNumber, c.text);
    return;
  }
  WriteDebugLogF(kModemReceivedPduTag, "Recipient address len = %u", pdu.address.length);
  WriteDebugLogF(kModemReceivedPduTag, "Receipient Address = %s", ModemReceivedPduShown(address).c_str());
  const modem::PduTimestamp& s = pdu.scts;
  const modem::PduTimestamp& d = pdu.discharge;
  std::string text = "Report: " + address + " SMSC: " + c.smsc;
  text += ReadableTime("Submitted", s) + ReadableTime("Reported", d);
  text += Format(" Status: %02X ", pdu.status) + StatusText(pdu.status);
  const std::string key = Format("%02X%02X%02X%02X%02X%02X%02X", s.year % 100, s.month, s.day, s.hour, s.minute,
                                 s.second, s.zoneValue);

  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  unsigned limit = options ? options->maxSMSSegmentLengthText : kDefaultReportLimit;
  if (limit < kShortestReportLimit) limit = kDefaultReportLimit;
  if (text.size() > limit) {
    text.resize(limit);
    text.back() = ')';
  }

  ModemMessageRecord record;
  record.recipient = address;
  const bool found = LookupModemMessageRef(c.connection, key, pdu.reference, &record);
  ModemInbound m;
  if (found) {
    m.sender = record.recipient;
    m.recipient = record.sender;
  } else {
    m.sender = address;
    m.recipient = std::string(c.ownNumber);
  }
  if (found && !record.user.empty()) m.extra = "RouteToLocalUser=" + record.user;
  if (!c.extra.empty()) m.extra += (m.extra.empty() ? "" : "; ") + c.extra;

  const ReportClass reportClass = StatusClass(pdu.status);
  if (!(options && options->oldModemReceiptFormat)) {
    text = Format("id:%s sub:001 dlvrd:%03d submit date:%02d%02d%02d%02d%02d done date:%02d%02d%02d%02d%02d stat:%s "
                  "err:%03X",
                  found && !record.localId.empty() ? record.localId.substr(0, 100).c_str() : "unknown",
                  reportClass == ReportClass::kDelivered ? 1 : 0, s.year % 100, s.month, s.day, s.hour, s.minute,
                  d.year % 100, d.month, d.day, d.hour, d.minute,
                  reportClass == ReportClass::kDelivered ? "DELIVRD" : "REJECTD", pdu.status);
  }
  WriteDebugLogF(kModemReceivedPduTag, "Message = %s", ModemReceivedPduShown(text).c_str());
  if (reportClass == ReportClass::kTemporary) {
    WriteDebugLog(kModemReceivedPduTag, "Delivery report indicates temporary delivery error.  Delivery report suppressed.");
    return;
  }
  m.data = text;
  m.flags = reportClass == ReportClass::kDelivered ? kReceiptDelivered : kReceiptFailed;
  if (found) m.receiptId = record.localId;
  if (HandModemMessageOn(std::string(c.connection), m) == ModemTakeIn::kNotStored && notStored) *notStored = true;
}

}  // namespace

ModemTakeIn HandModemMessageOn(const std::string& connectionName, ModemInbound& m) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (!options || options->accountingExtended) {
    const AccountingMessage message{.event = "SMSIN",
                                    .recipient = &m.recipient,
                                    .sender = &m.sender,
                                    .binary = m.binary,
                                    .pid = m.pid,
                                    .dcs = m.dcs,
                                    .udh = m.udh,
                                    .data = m.data};
    if (SMSAccountingCallbackForLink(message, {.smscReceiptId = m.receiptId}, connectionName) != 0)
      return ModemTakeIn::kDropped;
  }
  WriteSMSInLog(m.sender.c_str(), connectionName.c_str(), m.recipient.c_str(), m.binary, m.pid, m.dcs,
                m.udh.empty() ? nullptr : m.udh.c_str(), m.data.c_str(),
                m.receiptId.empty() ? nullptr : m.receiptId.c_str(), nullptr);
  const bool stored = ProcessInboundSMS(connectionName.c_str(), m.sender, m.recipient,
                                        m.udh.empty() ? nullptr : m.udh.c_str(), m.data.c_str(), m.pid, m.dcs, m.flags,
                                        m.binary, m.receiptId.empty() ? nullptr : m.receiptId.c_str(), m.extra, nullptr,
                                        nullptr, m.scts.empty() ? nullptr : m.scts.c_str());
  return stored ? ModemTakeIn::kStored : ModemTakeIn::kNotStored;
}

bool CheckAlphaSenderAddressBug(std::string_view connectionName) {
  return ReadSetting(kAlphaSenderAddressBugSetting, ConnectionSettingsSource(connectionName)).Yes();
}

bool ModemDecodeReceivedPDU(const ModemPort&, std::string_view connectionName, std::string_view ownNumber,
                            std::string_view text, int64_t* lastReceived, bool* notStored) {
  if (notStored != nullptr) *notStored = false;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  modem::DecodeOptions decodeOptions;
  decodeOptions.alphaSenderAddressBug = CheckAlphaSenderAddressBug(connectionName);
  decodeOptions.disableInvalidStatusReportCheck = options && options->disableInvalidStatusReportCheck;
  const modem::ReceivedPdu pdu = modem::DecodeReceivedPdu(text, decodeOptions);

  WriteDebugLog(kModemReceivedPduTag, ModemReceivedPduShown(text).c_str());
  WriteDebugLogF(kModemReceivedPduTag, "SMSC address len = %u", pdu.octets.empty() ? 0u : pdu.octets[0]);
  if (pdu.smscMissing) WriteDebugLog(kModemReceivedPduTag, "SMSC address missing/invalid in SMS-STATUS-REPORT PDU");
  if (pdu.truncatedAt == modem::PduField::kSmsc || pdu.truncatedAt == modem::PduField::kFirstOctet) {
    LogRaw(connectionName, "", ownNumber, text);
    return false;
  }
  WriteDebugLogF(kModemReceivedPduTag, "SMSC Address = %s", ModemReceivedPduShown(pdu.smsc).c_str());
  Context context{connectionName, ownNumber, text, pdu.smsc, ""};
  if (!pdu.smsc.empty()) context.extra = "ReceivedSMSC=" + pdu.smsc.substr(0, kLongestSmscText);

  switch (pdu.kind) {
    case modem::PduKind::kDeliver:
      if (!Deliver(pdu, context, notStored)) return false;
      if (lastReceived != nullptr) *lastReceived = static_cast<int64_t>(GetSystemTimeAsFileTime());
      return true;
    case modem::PduKind::kStatusReport:
      StatusReport(pdu, context, notStored);
      return false;
    case modem::PduKind::kOther:
      WriteDebugLogF(kModemReceivedPduTag, "SMS Message type = %02X", pdu.firstOctet & 0x03);
      return false;
  }
  return false;
}
