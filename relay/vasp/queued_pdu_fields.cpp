#include "relay/vasp/queued_pdu_fields.h"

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
