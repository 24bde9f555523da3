// The options text of a submission and the [SMPPOptions] forms of optional parameters:
// "0xTTTT[,type]" entries, the SMPP 3.4 names, and values coded both ways.
//
// Subtle: an entry whose value is not in the "0xTTTT" form still defines the option when its
// NAME is a standard SMPP 3.4 one; an empty entry defines nothing.
#include <cstdint>

#include "platform/pondrel/codec/mapping_helpers.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/text_coding.h"

namespace pondrel {

using namespace mapping;

namespace {

struct StandardOption {
  const char* name;
  uint16_t tag;
  OptionType type;
};

// SMPP 3.4 optional parameters (section 5.3.2).
constexpr StandardOption kStandardOptions[] = {
    {"dest_addr_subunit", 0x0005, OptionType::kInt1},
    {"dest_network_type", 0x0006, OptionType::kInt1},
    {"dest_bearer_type", 0x0007, OptionType::kInt1},
    {"dest_telematics_id", 0x0008, OptionType::kInt2},
    {"source_addr_subunit", 0x000D, OptionType::kInt1},
    {"source_network_type", 0x000E, OptionType::kInt1},
    {"source_bearer_type", 0x000F, OptionType::kInt1},
    {"source_telematics_id", 0x0010, OptionType::kInt1},
    {"qos_time_to_live", 0x0017, OptionType::kInt4},
    {"payload_type", 0x0019, OptionType::kInt1},
    {"additional_status_info_text", 0x001D, OptionType::kCString},
    {"receipted_message_id", 0x001E, OptionType::kCString},
    {"ms_msg_wait_facilities", 0x0030, OptionType::kInt1},
    {"privacy_indicator", 0x0201, OptionType::kInt1},
    {"source_subaddress", 0x0202, OptionType::kOctets},
    {"dest_subaddress", 0x0203, OptionType::kOctets},
    {"user_message_reference", 0x0204, OptionType::kInt2},
    {"user_response_code", 0x0205, OptionType::kInt1},
    {"source_port", 0x020A, OptionType::kInt2},
    {"destination_port", 0x020B, OptionType::kInt2},
    {"sar_msg_ref_num", 0x020C, OptionType::kInt2},
    {"language_indicator", 0x020D, OptionType::kInt1},
    {"sar_total_segments", 0x020E, OptionType::kInt1},
    {"sar_segment_seqnum", 0x020F, OptionType::kInt1},
    {"sc_interface_version", 0x0210, OptionType::kInt1},
    {"callback_num_pres_ind", 0x0302, OptionType::kInt1},
    {"callback_num_atag", 0x0303, OptionType::kOctets},
    {"number_of_messages", 0x0304, OptionType::kInt1},
    {"callback_num", 0x0381, OptionType::kOctets},
    {"dpf_result", 0x0420, OptionType::kInt1},
    {"set_dpf", 0x0421, OptionType::kInt1},
    {"ms_availability_status", 0x0422, OptionType::kInt1},
    {"network_error_code", 0x0423, OptionType::kOctets},
    {"message_payload", 0x0424, OptionType::kOctets},
    {"delivery_failure_reason", 0x0425, OptionType::kInt1},
    {"more_messages_to_send", 0x0426, OptionType::kInt1},
    {"message_state", 0x0427, OptionType::kInt1},
    {"ussd_service_op", 0x0501, OptionType::kInt1},
    {"display_time", 0x1201, OptionType::kInt1},
    {"sms_signal", 0x1203, OptionType::kInt2},
    {"ms_validity", 0x1204, OptionType::kInt1},
    {"alert_on_message_delivery", 0x130C, OptionType::kOctets},
    {"its_reply_type", 0x1380, OptionType::kInt1},
    {"its_session_info", 0x1383, OptionType::kOctets},
};

// Decimal or "0x" hex without sign; false on anything else or above maximum.
bool ParseUnsigned(std::string_view text, uint64_t maximum, uint64_t* value) {
  text = Trim(text);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && LowerAscii(text[1]) == 'x') {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  uint64_t result = 0;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') {
      digit = LowerAscii(c) - 'a' + 10;
    }
    if (digit < 0) return false;
    result = result * base + static_cast<uint64_t>(digit);
    if (result > maximum) return false;
  }
  *value = result;
  return true;
}

int IntegerOctets(OptionType type) {
  switch (type) {
    case OptionType::kInt1: return 1;
    case OptionType::kInt2: return 2;
    case OptionType::kInt4: return 4;
    default: return 0;
  }
}

}  // namespace

SubmitOptions ParseSubmitOptions(std::string_view options) {
  static constexpr std::string_view kOptionPrefix = "SMPPOption_";
  SubmitOptions parsed;
  while (!options.empty()) {
    const size_t end = options.find(';');
    const std::string_view item = options.substr(0, end);
    options = end == std::string_view::npos ? std::string_view() : options.substr(end + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(item.substr(0, equals));
    const std::string value(Trim(item.substr(equals + 1)));
    if (EqualsIgnoringCase(name, "ServiceType")) {
      parsed.serviceType = value;
    } else if (EqualsIgnoringCase(name, "Validity")) {
      parsed.validity = value;
    } else if (EqualsIgnoringCase(name, "LocalUser")) {
      parsed.localUser = value;
    } else if (StartsWithIgnoringCase(name, kOptionPrefix) && name.size() > kOptionPrefix.size()) {
      parsed.options.push_back({std::string(name.substr(kOptionPrefix.size())), value});
    }
  }
  return parsed;
}

bool ParseOptionForm(std::string_view value, OptionForm* form) {
  value = Trim(value);
  const size_t comma = value.find(',');
  const std::string_view tagText = Trim(value.substr(0, comma));
  if (tagText.size() < 3 || tagText.size() > 6 || tagText[0] != '0' ||
      LowerAscii(tagText[1]) != 'x') {
    return false;
  }
  uint64_t tag = 0;
  if (!ParseUnsigned(tagText, 0xFFFF, &tag)) return false;
  OptionType type = OptionType::kOctets;
  if (comma != std::string_view::npos) {
    const std::string_view typeText = Trim(value.substr(comma + 1));
    if (EqualsIgnoringCase(typeText, "octets")) {
      type = OptionType::kOctets;
    } else if (EqualsIgnoringCase(typeText, "cstring")) {
      type = OptionType::kCString;
    } else if (EqualsIgnoringCase(typeText, "int1")) {
      type = OptionType::kInt1;
    } else if (EqualsIgnoringCase(typeText, "int2")) {
      type = OptionType::kInt2;
    } else if (EqualsIgnoringCase(typeText, "int4")) {
      type = OptionType::kInt4;
    } else {
      return false;
    }
  }
  form->tag = static_cast<uint16_t>(tag);
  form->type = type;
  return true;
}

bool FindStandardOption(std::string_view name, OptionForm* form) {
  name = Trim(name);
  for (const StandardOption& option : kStandardOptions) {
    if (EqualsIgnoringCase(name, option.name)) {
      form->tag = option.tag;
      form->type = option.type;
      return true;
    }
  }
  return false;
}

bool ResolveOptionForm(std::string_view name, const std::vector<OptionDefinition>& definitions,
                       OptionForm* form) {
  name = Trim(name);
  for (const OptionDefinition& definition : definitions) {
    if (!EqualsIgnoringCase(Trim(definition.name), name)) continue;
    if (Trim(definition.value).empty()) return false;  // an empty entry defines nothing
    return ParseOptionForm(definition.value, form) || FindStandardOption(name, form);
  }
  return false;
}

bool EncodeOptionValue(const OptionForm& form, std::string_view text, std::string* octets) {
  octets->clear();
  switch (form.type) {
    case OptionType::kOctets:
      return HexDecode(Trim(text), octets);
    case OptionType::kCString:
      *octets = std::string(text);
      if (octets->find('\0') != std::string::npos) return false;
      *octets += '\0';
      return true;
    default: {
      const int size = IntegerOctets(form.type);
      const uint64_t maximum = (uint64_t{1} << (8 * size)) - 1;
      uint64_t value = 0;
      if (!ParseUnsigned(text, maximum, &value)) return false;
      for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) {
        *octets += static_cast<char>((value >> shift) & 0xFF);
      }
      return true;
    }
  }
}

std::string DecodeOptionValue(const OptionForm& form, std::string_view octets) {
  switch (form.type) {
    case OptionType::kOctets:
      return HexEncode(octets);
    case OptionType::kCString:
      return std::string(UpToTerminator(octets));
    default: {
      if (octets.empty() || octets.size() > 4) return HexEncode(octets);
      uint32_t value = 0;
      for (char c : octets) value = (value << 8) | static_cast<uint8_t>(c);
      return std::to_string(value);
    }
  }
}

}  // namespace pondrel
