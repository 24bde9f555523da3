// Building MMS PDUs as strings in tests: a WSP variable-length unsigned integer.
#pragma once

#include <cstddef>
#include <string>

// Appends value as a uintvar: 7 bits an octet, most significant first, the top bit marking
// every octet but the last.
inline void Uintvar(std::string* out, size_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  *out += bytes;
}
