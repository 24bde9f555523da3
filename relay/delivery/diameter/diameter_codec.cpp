// Diameter bytes: encoding the relay's requests and answers, reading a peer's.
#include "relay/delivery/diameter/diameter_codec.h"

#include <cctype>
#include <cstdio>

namespace {

void PutWord(std::string* out, uint32_t value) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

uint32_t GetWord(const uint8_t* bytes) {
  return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
         (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DiameterCodecEqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Leading blanks, a sign and decimal digits; the magnitude saturates rather than wraps.
bool ReadDecimal(std::string_view text, bool* negative, uint64_t* magnitude) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) *negative = text[i++] == '-';
  *magnitude = 0;
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    digits = true;
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    *magnitude = *magnitude > (UINT64_MAX - digit) / 10 ? UINT64_MAX : *magnitude * 10 + digit;
  }
  return digits;
}

}  // namespace

void AddDiameterAVP(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, const void* data,
                    size_t length) {
  PutWord(buffer, code);
  uint32_t word = static_cast<uint32_t>((length + (vendor != 0 ? 12 : 8)) & 0xFFFFFF);
  if (mandatory) word |= 0x40000000;
  if (vendor != 0) word |= 0x80000000;
  PutWord(buffer, word);
  if (vendor != 0) PutWord(buffer, vendor);
  buffer->append(static_cast<const char*>(data), length);
  for (size_t padded = length; padded % 4 != 0; ++padded) buffer->push_back('\0');
}

void AddDiameterAVPString(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view text) {
  AddDiameterAVP(buffer, code, mandatory, vendor, text.data(), text.size());
}

void AddDiameterAVPUnsigned32(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, uint32_t value) {
  std::string data;
  PutWord(&data, value);
  AddDiameterAVP(buffer, code, mandatory, vendor, data.data(), data.size());
}

void AddDiameterAVPUnsigned64(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, uint64_t value) {
  std::string data;
  PutWord(&data, static_cast<uint32_t>(value >> 32));
  PutWord(&data, static_cast<uint32_t>(value));
  AddDiameterAVP(buffer, code, mandatory, vendor, data.data(), data.size());
}

void AddDiameterAVPAddress(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view dotted) {
  unsigned char data[6] = {0, 1, 0, 0, 0, 0};
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    unsigned value = 0;
    bool digits = false;
    for (; i < dotted.size() && dotted[i] >= '0' && dotted[i] <= '9'; ++i) {
      value = value * 10 + static_cast<unsigned>(dotted[i] - '0');
      digits = true;
      if (value > 255) break;
    }
    if (!digits || value > 255 || (part < 3 && (i >= dotted.size() || dotted[i] != '.'))) {
      data[2] = data[3] = data[4] = data[5] = 0;
      break;
    }
    data[2 + part] = static_cast<unsigned char>(value);
    ++i;
  }
  AddDiameterAVP(buffer, code, mandatory, vendor, data, sizeof data);
}

void AddDiameterAVPDigits(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::string data;
  for (size_t i = 0; i < digits.size() && data.size() < 49; i += 2) {
    const unsigned high = static_cast<unsigned>(digits[i] - '0') & 0x0F;
    const unsigned low = i + 1 < digits.size() ? static_cast<unsigned>(digits[i + 1] - '0') & 0x0F : 0x0F;
    data.push_back(static_cast<char>((high << 4) | low));
  }
  AddDiameterAVP(buffer, code, mandatory, vendor, data.data(), data.size());
}

void AddDiameterAVPBuffer(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view avps) {
  AddDiameterAVP(buffer, code, mandatory, vendor, avps.data(), avps.size());
}

uint32_t DiameterTextToUnsigned32(std::string_view text) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadDecimal(text, &negative, &magnitude)) return 0;
  if (magnitude > UINT32_MAX) magnitude = UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

uint64_t DiameterTextToUnsigned64(std::string_view text) {
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ReadDecimal(text, &negative, &magnitude)) return 0;
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) magnitude = static_cast<uint64_t>(INT64_MAX);
  return negative ? 0u - magnitude : magnitude;
}

bool AddDiameterAVPTyped(std::string* buffer, uint32_t code, bool mandatory, uint32_t vendor, std::string_view type,
                         std::string_view value) {
  if (DiameterCodecEqualsNoCase(type, "unsigned32") || DiameterCodecEqualsNoCase(type, "integer32")) {
    AddDiameterAVPUnsigned32(buffer, code, mandatory, vendor, DiameterTextToUnsigned32(value));
  } else if (DiameterCodecEqualsNoCase(type, "unsigned64") || DiameterCodecEqualsNoCase(type, "integer64")) {
    AddDiameterAVPUnsigned64(buffer, code, mandatory, vendor, DiameterTextToUnsigned64(value));
  } else if (DiameterCodecEqualsNoCase(type, "UTF8String")) {
    AddDiameterAVPString(buffer, code, mandatory, vendor, value);
  } else if (DiameterCodecEqualsNoCase(type, "OctetString")) {
    std::string data;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
      const int high = HexValue(value[i]);
      const int low = HexValue(value[i + 1]);
      data.push_back(static_cast<char>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low)));
    }
    AddDiameterAVP(buffer, code, mandatory, vendor, data.data(), data.size());
  } else if (DiameterCodecEqualsNoCase(type, "IPAddress")) {
    AddDiameterAVPAddress(buffer, code, mandatory, vendor, value);
  } else {
    return false;
  }
  return true;
}

std::string BuildDiameterMessage(uint32_t command, uint32_t application, uint32_t hopByHop, uint32_t endToEnd,
                                 std::string_view avps) {
  std::string message;
  message.reserve(kDiameterHeaderSize + avps.size());
  PutWord(&message, 0x01000000u | (static_cast<uint32_t>(avps.size() + kDiameterHeaderSize) & 0xFFFFFF));
  PutWord(&message, (command & 0xFFFFFF) | (command == kDiameterCapabilitiesExchange ? 0x80000000u : 0xC0000000u));
  PutWord(&message, application);
  PutWord(&message, hopByHop);
  PutWord(&message, endToEnd);
  message.append(avps);
  return message;
}

bool ReadDiameterHeader(const uint8_t* bytes, size_t length, DiameterHeader* header) {
  if (bytes == nullptr || length < kDiameterHeaderSize) return false;
  header->version = bytes[0];
  header->length = GetWord(bytes) & 0xFFFFFF;
  header->flags = bytes[4];
  header->command = GetWord(bytes + 4) & 0xFFFFFF;
  header->application = GetWord(bytes + 8);
  header->hopByHop = GetWord(bytes + 12);
  header->endToEnd = GetWord(bytes + 16);
  return true;
}

std::string BuildDiameterPeerAnswer(const uint8_t* request, std::string_view originHost, std::string_view originRealm) {
  std::string answer(reinterpret_cast<const char*>(request), kDiameterHeaderSize);
  answer[4] = '\0';
  AddDiameterAVPUnsigned32(&answer, kDiameterResultCodeAvp, true, 0, kDiameterSuccess);
  AddDiameterAVPString(&answer, kDiameterOriginHostAvp, true, 0, originHost);
  AddDiameterAVPString(&answer, kDiameterOriginRealmAvp, true, 0, originRealm);
  std::string word;
  PutWord(&word, 0x01000000u | (static_cast<uint32_t>(answer.size()) & 0xFFFFFF));
  answer.replace(0, 4, word);
  return answer;
}

uint32_t ParseDiamterResultCode(const uint8_t* message, size_t length, std::vector<std::string>* log) {
  uint32_t result = 0;
  if (message == nullptr) return 0;
  size_t at = kDiameterHeaderSize;
  while (at + 12 <= length) {
    const uint32_t code = GetWord(message + at);
    const uint8_t flags = message[at + 4];
    const uint32_t avpLength = GetWord(message + at + 4) & 0xFFFFFF;
    if (avpLength < 8) break;
    const bool vendor = (flags & 0x80) != 0;
    if (log != nullptr) {
      char line[80];
      snprintf(line, sizeof line, "%sAVP Code %u, Len %u", vendor ? "Vendor specific " : "", code, avpLength);
      log->push_back(line);
    }
    if (avpLength <= length - at && !vendor && code == kDiameterResultCodeAvp && avpLength >= 12) {
      result = GetWord(message + at + 8);
    }
    const size_t step = (static_cast<size_t>(avpLength) + 3) & ~static_cast<size_t>(3);
    at += step;
  }
  return result;
}

bool DecodeDiameterAVPs(const uint8_t* bytes, size_t length, std::vector<DiameterAvp>* out) {
  size_t at = 0;
  while (at < length) {
    if (length - at < 8) return false;
    DiameterAvp avp;
    avp.code = GetWord(bytes + at);
    avp.flags = bytes[at + 4];
    const size_t avpLength = GetWord(bytes + at + 4) & 0xFFFFFF;
    const size_t header = (avp.flags & 0x80) != 0 ? 12 : 8;
    if (avpLength < header || avpLength > length - at) return false;
    if (header == 12) avp.vendor = GetWord(bytes + at + 8);
    avp.data.assign(reinterpret_cast<const char*>(bytes + at + header), avpLength - header);
    out->push_back(std::move(avp));
    const size_t step = (avpLength + 3) & ~static_cast<size_t>(3);
    if (step > length - at) break;  // the last AVP's padding may be missing
    at += step;
  }
  return true;
}
