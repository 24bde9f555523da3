// Decimal and hexadecimal appends built on std::to_chars.
#include "foundation/text/number_text.h"

#include <charconv>

void AppendDecimal(std::string* out, uint64_t value, unsigned width) {
  char digits[20];
  const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  const size_t length = static_cast<size_t>(end - digits);
  if (length < width) out->append(width - length, '0');
  out->append(digits, length);
}

void AppendHexUpper(std::string* out, uint64_t value) {
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof(digits), value, 16).ptr;
  for (char* c = digits; c != end; ++c) {
    if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
  }
  out->append(digits, static_cast<size_t>(end - digits));
}
