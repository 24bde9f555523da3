// Numbers appended to a text without stdio: the per-message log lines are built by plain
// appends, and each of these gives exactly the characters of the printf form it names.
#pragma once

#include <cstdint>
#include <string>

// value in decimal, with leading zeros up to width digits; a longer number is never cut
// (printf "%0<width>u"; width 0 is "%u").
void AppendDecimal(std::string* out, uint64_t value, unsigned width = 0);

// value in upper-case hexadecimal without leading zeros (printf "%X").
void AppendHexUpper(std::string* out, uint64_t value);
