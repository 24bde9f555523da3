// The debug dump of a PDU: a header line, one line per field of its command, one per TLV, and
// a hex dump of the wire form, 16 octets a line.
//
// Subtle: the bind password must never reach the log, so a PDU with a password is dumped
// from a copy whose password is "********": the field line and the hex both show the mask.
#include <cstdio>

#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/codec/pdu_table.h"

namespace pondrel {
namespace {

constexpr char kPasswordMask[] = "********";

struct TlvName {
  uint16_t tag;
  const char* name;
};

// The SMPP 3.4 optional parameters, for readable TLV lines.
constexpr TlvName kTlvNames[] = {
    {0x0005, "dest_addr_subunit"},        {0x0006, "dest_network_type"},
    {0x0007, "dest_bearer_type"},         {0x0008, "dest_telematics_id"},
    {0x000D, "source_addr_subunit"},      {0x000E, "source_network_type"},
    {0x000F, "source_bearer_type"},       {0x0010, "source_telematics_id"},
    {0x0017, "qos_time_to_live"},         {0x0019, "payload_type"},
    {0x001D, "additional_status_info_text"}, {0x001E, "receipted_message_id"},
    {0x0030, "ms_msg_wait_facilities"},   {0x0201, "privacy_indicator"},
    {0x0202, "source_subaddress"},        {0x0203, "dest_subaddress"},
    {0x0204, "user_message_reference"},   {0x0205, "user_response_code"},
    {0x020A, "source_port"},              {0x020B, "destination_port"},
    {0x020C, "sar_msg_ref_num"},          {0x020D, "language_indicator"},
    {0x020E, "sar_total_segments"},       {0x020F, "sar_segment_seqnum"},
    {0x0210, "sc_interface_version"},     {0x0302, "callback_num_pres_ind"},
    {0x0303, "callback_num_atag"},        {0x0304, "number_of_messages"},
    {0x0381, "callback_num"},             {0x0420, "dpf_result"},
    {0x0421, "set_dpf"},                  {0x0422, "ms_availability_status"},
    {0x0423, "network_error_code"},       {0x0424, "message_payload"},
    {0x0425, "delivery_failure_reason"},  {0x0426, "more_messages_to_send"},
    {0x0427, "message_state"},            {0x0501, "ussd_service_op"},
    {0x1201, "display_time"},             {0x1203, "sms_signal"},
    {0x1204, "ms_validity"},              {0x130C, "alert_on_message_delivery"},
    {0x1380, "its_reply_type"},           {0x1383, "its_session_info"},
};

const char* TlvNameOf(uint16_t tag) {
  for (const TlvName& entry : kTlvNames) {
    if (entry.tag == tag) return entry.name;
  }
  return "unknown";
}

void AppendFormat(std::string* out, const char* format, unsigned long value) {
  char buffer[32];
  int length = std::snprintf(buffer, sizeof buffer, format, value);
  if (length <= 0) return;
  size_t written = static_cast<size_t>(length);
  out->append(buffer, written < sizeof buffer ? written : sizeof buffer - 1);
}

// Peer text goes into one log line: quotes, and anything unprintable as \xHH.
void AppendQuoted(std::string* out, const std::string& value) {
  out->push_back('"');
  for (unsigned char c : value) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out->push_back(static_cast<char>(c));
    } else {
      AppendFormat(out, "\\x%02X", c);
    }
  }
  out->push_back('"');
}

void AppendHexOctets(std::string* out, const std::string& value) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out->push_back(' ');
    unsigned char c = static_cast<unsigned char>(value[i]);
    out->push_back(kDigits[c >> 4]);
    out->push_back(kDigits[c & 0x0F]);
  }
}

void AppendHexDump(std::string* out, const std::string& wire) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t line = 0; line < wire.size(); line += 16) {
    AppendFormat(out, "  %04lX ", line);
    size_t end = line + 16 < wire.size() ? line + 16 : wire.size();
    for (size_t i = line; i < line + 16; ++i) {
      if (i < end) {
        unsigned char c = static_cast<unsigned char>(wire[i]);
        out->push_back(' ');
        out->push_back(kDigits[c >> 4]);
        out->push_back(kDigits[c & 0x0F]);
      } else {
        out->append("   ");
      }
    }
    out->append("  ");
    for (size_t i = line; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(wire[i]);
      out->push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    out->push_back('\n');
  }
}

bool HasPasswordField(const CommandSpec& command) {
  for (size_t i = 0; i < command.fieldCount; ++i) {
    if (command.fields[i].text == &SmppPdu::password) return true;
  }
  return false;
}

void AppendHeaderLine(std::string* out, uint32_t commandId, uint32_t status, uint32_t sequence,
                      size_t length) {
  out->append(CommandName(commandId));
  AppendFormat(out, " (0x%08lX)", commandId);
  AppendFormat(out, " status 0x%08lX", status);
  AppendFormat(out, " sequence %lu", sequence);
  AppendFormat(out, " length %lu\n", length);
}

std::string DumpMasked(const SmppPdu& pdu) {
  const CommandSpec* command = FindCommand(pdu.commandId);
  std::string wire = EncodePdu(pdu);
  std::string out;
  out.reserve(wire.size() * 5 + 256);
  AppendHeaderLine(&out, pdu.commandId, pdu.commandStatus, pdu.sequence, wire.size());
  bool bodyless = IsResponse(pdu.commandId) && pdu.commandStatus != kEsmeRok;
  if (command != nullptr && !bodyless) {
    for (size_t i = 0; i < command->fieldCount; ++i) {
      const FieldSpec& field = command->fields[i];
      switch (field.kind) {
        case FieldKind::kCString:
          out.append("  ").append(field.name).append(": ");
          AppendQuoted(&out, pdu.*field.text);
          out.push_back('\n');
          break;
        case FieldKind::kInt1:
          out.append("  ").append(field.name).append(": ");
          AppendFormat(&out, "0x%02lX\n", pdu.*field.octet);
          break;
        case FieldKind::kInt4:
          out.append("  ").append(field.name).append(": ");
          AppendFormat(&out, "0x%08lX\n", pdu.*field.word);
          break;
        case FieldKind::kShortMessage:
          out.append("  sm_length: ");
          AppendFormat(&out, "%lu\n", (pdu.*field.text).size());
          out.append("  short_message: ");
          AppendHexOctets(&out, pdu.*field.text);
          out.push_back('\n');
          break;
        case FieldKind::kTlvs:
          for (const Tlv& tlv : pdu.tlvs) {
            AppendFormat(&out, "  tlv 0x%04lX ", tlv.tag);
            out.append(TlvNameOf(tlv.tag));
            AppendFormat(&out, " (%lu octets): ", tlv.value.size());
            AppendHexOctets(&out, tlv.value);
            out.push_back('\n');
          }
          break;
      }
    }
  }
  AppendHexDump(&out, wire);
  return out;
}

}  // namespace

std::string DumpPdu(const SmppPdu& pdu) {
  const CommandSpec* command = FindCommand(pdu.commandId);
  if (command != nullptr && HasPasswordField(*command) && !pdu.password.empty()) {
    SmppPdu masked = pdu;
    masked.password = kPasswordMask;
    return DumpMasked(masked);
  }
  return DumpMasked(pdu);
}

std::string DumpPduBytes(const uint8_t* data, size_t size) {
  if (data == nullptr) size = 0;
  SmppPdu pdu;
  size_t consumed = 0;
  DecodeStatus status = DecodePdu(data, size, &pdu, &consumed);
  if (status == DecodeStatus::kOk) return DumpPdu(pdu);

  std::string out;
  const char* problem = "incomplete";
  if (status == DecodeStatus::kBadLength) problem = "bad command_length";
  if (status == DecodeStatus::kMalformed) problem = "malformed body";
  if (status == DecodeStatus::kUnknown) problem = "unknown command";
  out.append("undecodable PDU (").append(problem).append(")\n");
  // Only octets that cannot hold a password are shown: the body of a command without one,
  // else the header fields at most, and of a bad length only the length itself.
  size_t shown = 0;
  if (status == DecodeStatus::kMalformed || status == DecodeStatus::kUnknown) {
    AppendHeaderLine(&out, pdu.commandId, pdu.commandStatus, pdu.sequence, consumed);
    const CommandSpec* command = FindCommand(pdu.commandId);
    shown = command != nullptr && HasPasswordField(*command) ? kSmppHeaderSize : consumed;
  } else if (status == DecodeStatus::kBadLength) {
    shown = 4;
  } else {
    shown = size < 8 ? size : 8;
    if (size >= kSmppHeaderSize) {
      uint32_t commandId = (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
                           (uint32_t{data[6]} << 8) | data[7];
      const CommandSpec* command = FindCommand(commandId);
      if (command == nullptr || !HasPasswordField(*command)) shown = kSmppHeaderSize;
    }
  }
  AppendHexDump(&out, std::string(reinterpret_cast<const char*>(data), shown));
  return out;
}

}  // namespace pondrel
