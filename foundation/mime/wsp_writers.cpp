// Writers of the WSP value forms.
//
// Subtle: the integer writers collect octets least significant first and then write them in
// reverse, so 0 still gets one octet and all-ones gets exactly four (or five for a uintvar).
#include "foundation/mime/wsp_writers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/mime/mime.h"
#include "foundation/mime/wsp_readers.h"

namespace {

// Appends integers, lengths and texts in their WSP octet forms. The integer writers and the
// encoded-string writer put octets straight into the caller's buffer and advance its position, so
// successive calls build one PDU in call order. The header-text writer first decodes encoded words
// into one plain string, then settles a single charset for it, and only then can compute the
// length that must stand in front. It uses small local buffers for that prefix and returns its own
// vector.
constexpr unsigned char kShortIntegerFlag = 0x80;
// 30 is 0x1E, the last value a single length octet can hold, since 0x1F announces a uintvar
// length.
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

// 300 is collected as 0x2C, 0x01 and written as 0x02 0x01 0x2C, the count first.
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
  // Five groups of 7 bits cover the 35 bits that a 32-bit value may need. 300 becomes 0x82 0x2C.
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
    // The length octets themselves are not counted. A 28-octet text gives 30 and the one-octet
    // form; 29 octets give 31 and need the quote and a uintvar.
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
  // The result leaves out the length and charset octets, so only the position tells how much was
  // written.
  return length + 1;
}

namespace {

constexpr size_t kCharsetNameMax = 100;
constexpr uint32_t kUtf8MIBenum = 106;

}  // namespace

std::vector<unsigned char> WSPEncodeHeaderText(std::string_view text) {
  std::string plain;
  std::string charset;
  // Start of the text not yet copied to plain. A malformed encoded word ends the loop, and
  // everything from here on is then appended unchanged.
  size_t at = 0;
  for (;;) {
    const size_t open = text.find("=?", at);
    if (open == std::string_view::npos) break;
    const size_t nameEnd = text.find('?', open + 2);
    if (nameEnd == std::string_view::npos || nameEnd + 2 >= text.size() || text[nameEnd + 2] != '?') break;
    const size_t close = text.find("?=", nameEnd + 3);
    if (close == std::string_view::npos) break;
    plain.append(text.substr(at, open - at));
    // Each word overwrites the charset of the one before, though all decoded bytes share one
    // string. The bytes are not converted between charsets.
    charset = std::string(text.substr(open + 2, std::min(nameEnd - open - 2, kCharsetNameMax)));
    const char letter = text[nameEnd + 1];
    const std::string_view word = text.substr(nameEnd + 3, close - nameEnd - 3);
    if (letter == 'B' || letter == 'b') {
      plain += Base64DecodeString(word);
    } else {
      if (letter != 'Q' && letter != 'q') {
        plain += letter;
        plain += '?';
      }
      plain += DecodeQEncodedWord(word);
    }
    at = close + 2;
  }
  plain.append(text.substr(at));
  // Without a charset from a word, a single control or high byte is enough to require one.
  if (charset.empty()) {
    for (unsigned char c : plain) {
      if (c < 0x20 || c >= 0x80) charset = "utf-8";
    }
  }
  std::vector<unsigned char> out;
  if (charset.empty()) {
    out.assign(plain.begin(), plain.end());
    out.push_back(0);
    return out;
  }
  uint32_t mibenum = GetCharsetMIBenum(charset.c_str());
  if (mibenum == 0) mibenum = kUtf8MIBenum;
  // At most 5 octets are used here: a count and four value octets. MIBenum 106 takes one octet,
  // 1000 takes three (0x02 0x03 0xE8).
  unsigned char charsetOctets[8];
  uint32_t charsetLength = 0;
  WSPEncodeInteger(mibenum, charsetOctets, charsetLength);
  // Computed after the charset is encoded, because its size varies. Three text bytes in utf-8 give
  // 3 + 1 + 1 = 5, the last for the closing zero.
  const uint32_t valueLength = static_cast<uint32_t>(plain.size()) + charsetLength + 1;
  unsigned char lengthOctets[8];
  uint32_t lengthSize = 0;
  if (valueLength <= 30) {
    lengthOctets[lengthSize++] = static_cast<unsigned char>(valueLength);
  } else {
    lengthOctets[lengthSize++] = 0x1F;
    WSPEncodeUintvar(valueLength, lengthOctets, lengthSize);
  }
  out.assign(lengthOctets, lengthOctets + lengthSize);
  out.insert(out.end(), charsetOctets, charsetOctets + charsetLength);
  out.insert(out.end(), plain.begin(), plain.end());
  out.push_back(0);
  return out;
}
