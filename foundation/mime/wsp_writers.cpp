// Writers of the WSP value forms.
//
// Subtle: the integer writers collect octets least significant first and then write them in
// reverse, so 0 still gets one octet and all-ones gets exactly four (or five for a uintvar).
#include "foundation/mime/wsp_writers.h"

#include <cstring>

namespace {

constexpr unsigned char kShortIntegerFlag = 0x80;
constexpr uint32_t kShortLengthMax = 30;
constexpr unsigned char kLengthQuote = 0x1F;
constexpr unsigned char kUtf8Charset = 0x80 | 106;

bool HasOctetFromHighHalf(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

void WSPEncodeLongInteger(uint32_t value, unsigned char* buffer, uint32_t& position) {
  unsigned char octets[4];
  unsigned count = 0;
  while (value >= 256) {
    octets[count++] = static_cast<unsigned char>(value & 0xFF);
    value >>= 8;
  }
  octets[count++] = static_cast<unsigned char>(value);
  buffer[position++] = static_cast<unsigned char>(count);
  while (count > 0) buffer[position++] = octets[--count];
}

void WSPEncodeUintvar(uint32_t value, unsigned char* buffer, uint32_t& position) {
  unsigned char groups[5];
  unsigned count = 0;
  while (value >= 128) {
    groups[count++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  }
  groups[count++] = static_cast<unsigned char>(value);
  while (count > 1) buffer[position++] = groups[--count] | 0x80;
  buffer[position++] = groups[0];
}

void WSPEncodeInteger(uint32_t value, unsigned char* buffer, uint32_t& position) {
  if (value < 127) {
    buffer[position++] = static_cast<unsigned char>(kShortIntegerFlag | value);
  } else {
    WSPEncodeLongInteger(value, buffer, position);
  }
}

void WSPEncodeHeaderInteger(uint32_t value, unsigned char* buffer, uint32_t& position) {
  if (value <= 127) {
    buffer[position++] = static_cast<unsigned char>(kShortIntegerFlag | value);
  } else {
    WSPEncodeLongInteger(value, buffer, position);
  }
}

uint32_t WSPEncodeEncodedString(unsigned char* buffer, uint32_t& position, std::string_view text) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  if (HasOctetFromHighHalf(text)) {
    const uint32_t valueLength = length + 2;  // the charset octet, the text and its zero
    if (valueLength <= kShortLengthMax) {
      buffer[position++] = static_cast<unsigned char>(valueLength);
    } else {
      buffer[position++] = kLengthQuote;
      WSPEncodeUintvar(valueLength, buffer, position);
    }
    buffer[position++] = kUtf8Charset;
  }
  std::memcpy(buffer + position, text.data(), length);
  position += length;
  buffer[position++] = 0;
  return length + 1;
}
