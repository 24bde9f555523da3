// The one comparison of a typed password with the stored one (or of the two typed copies of a
// new one), for every login of both programs.
#pragma once

#include <string_view>

// True when the two passwords are the same: byte for byte, or letter case aside while
// [TOLLAN] "PasswordsIgnoreCase" is on. Each login keeps its own rule for empty passwords.
bool PasswordsMatch(std::string_view typed, std::string_view stored);
