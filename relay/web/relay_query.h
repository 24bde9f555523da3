// Named parameters of a request line or a form body, as the relay's pages and action
// interface read them.
//
// Subtle: in the request line a match counts only at its start or right after '/', '\',
// '?' or '&', so "XPhoneNumber=" never answers for "PhoneNumber="; in the body any match
// counts. The two places also decode '+' differently: a blank in the request line, itself
// in the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Longest value ParseQueryValue hands back, whatever capacity the caller names.
constexpr size_t kQueryValueMax = 1000;

// Looks for name followed by '=' first in the request line (the request up to its first
// character below code 32), then in the body behind the header block. The value ends at
// the end, '?', '&', capacity characters (at most kQueryValueMax) or, in the request line
// only, a blank; "%" and two hex digits give that byte; trailing characters of code 32 or
// less are removed. True when found (value holds it decoded); false with value empty.
bool ParseQueryValue(std::string_view request, std::string_view name, std::string& value,
                     size_t capacity = kQueryValueMax);
