// The WSP value forms the encoder writes.
//
// Subtle: the header texts reach the relay's text form again when it decodes the message,
// one line per header, so every text leaves its control bytes out here, in one place.
#include "programs/kestro/wsp_values.h"

#include <vector>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"
#include "programs/kestro/encoded_words.h"

namespace kestro {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = CharToLower(c);
  return lower;
}

void AppendLongInteger(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeLongInteger(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendInteger(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeInteger(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendUintvar(std::string& out, uint32_t value) {
  unsigned char scratch[8];
  uint32_t position = 0;
  WSPEncodeUintvar(value, scratch, position);
  out.append(reinterpret_cast<const char*>(scratch), position);
}

void AppendValueLength(std::string& out, size_t length) {
  if (length <= 30) {
    out += static_cast<char>(length);
  } else {
    out += '\x1F';
    AppendUintvar(out, static_cast<uint32_t>(length));
  }
}

void AppendWithLength(std::string& out, const std::string& value) {
  AppendValueLength(out, value.size());
  out += value;
}

void AppendText(std::string& out, std::string_view text) {
  const std::string clean = RemoveControlBytes(text.substr(0, text.find('\0')));
  if (!clean.empty() && static_cast<unsigned char>(clean.front()) >= 0x80) out += '\x7F';
  out += clean;
  out += '\0';
}

void AppendEncodedString(std::string& out, std::string_view value) {
  const DecodedWords decoded = DecodeEncodedWords(value);
  const uint32_t mibenum = decoded.charset.empty() ? 0 : GetCharsetMIBenum(decoded.charset.c_str());
  const uint32_t kUtf8 = 106;
  const uint32_t kUsAscii = 3;
  if (!decoded.charset.empty() && mibenum == 0) {
    // A charset the tables do not know: the value goes as written, nothing is lost.
    std::vector<unsigned char> buffer(value.size() + 16);
    uint32_t position = 0;
    WSPEncodeEncodedString(buffer.data(), position, RemoveControlBytes(value.substr(0, value.find('\0'))));
    out.append(reinterpret_cast<const char*>(buffer.data()), position);
    return;
  }
  if (mibenum == 0 || mibenum == kUtf8 || mibenum == kUsAscii) {
    std::vector<unsigned char> buffer(decoded.text.size() + 16);
    uint32_t position = 0;
    WSPEncodeEncodedString(buffer.data(), position, RemoveControlBytes(decoded.text));
    out.append(reinterpret_cast<const char*>(buffer.data()), position);
    return;
  }
  std::string inner;
  AppendInteger(inner, mibenum);
  AppendText(inner, decoded.text);
  AppendWithLength(out, inner);
}

}  // namespace kestro
