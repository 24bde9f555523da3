#include "relay/vasp/queued_pdu_fields.h"

#include <cstdint>

#include "foundation/charset/charset_to_utf8.h"
#include "foundation/mime/wsp_readers.h"

std::string_view QueuedPduFields::Field(unsigned char code) {
  size_t length = 0;
  if (pdu_.empty() || !FindWSPHeaderField(pdu_.data(), pdu_.size(), code, buffer_.data(), length, buffer_.size()))
    return {};
  return std::string_view(reinterpret_cast<const char*>(buffer_.data()), length);
}

unsigned char QueuedPduFields::Octet(unsigned char code) {
  const std::string_view field = Field(code);
  return field.size() >= 2 ? static_cast<unsigned char>(field[1]) : 0;
}

std::string QueuedPduFields::Text(unsigned char code) {
  const std::string_view field = Field(code);
  if (field.size() < 2) return {};
  const unsigned char first = static_cast<unsigned char>(field[1]);
  if (first < 0x20 || first > 0x7F) return {};
  std::string_view value = field.substr(1);
  if (first == 0x7F) value.remove_prefix(1);
  return std::string(value.substr(0, value.find('\0')));
}

std::string QueuedPduFields::SubjectUtf8(bool* found) {
  const std::string_view field = Field(kFieldSubject);
  *found = field.size() > 2;
  if (!*found) return {};
  const auto* cursor = reinterpret_cast<const unsigned char*>(field.data()) + 1;
  const auto* end = reinterpret_cast<const unsigned char*>(field.data()) + field.size();
  std::string text;
  if (*cursor >= 0x20) {
    if (*cursor == 0x7F) ++cursor;
    const auto* stop = cursor;
    while (stop < end && *stop != 0) ++stop;
    text.assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
    return text;
  }
  // An encoded string: a zero value length leaves nothing to read.
  const unsigned char* valueEnd = WSPValueLengthEnd(cursor, end);
  if (cursor >= valueEnd) return text;
  const uint32_t mibenum = WSPDecodeInteger(cursor, valueEnd);
  if (cursor < valueEnd && *cursor == 0x7F) ++cursor;
  const auto* stop = cursor;
  while (stop < valueEnd && *stop != 0) ++stop;
  text.assign(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
  char charsetName[kWSPNameSize];
  GetCharsetName(mibenum, charsetName, sizeof charsetName);
  std::string charset = charsetName;
  ConvertCharsetToUTF8(&charset, &text);
  return text;
}
