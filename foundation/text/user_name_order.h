// The order of account names in the administration lists and their groups: byte by byte
// without regard to ASCII letter case, a shorter name before a longer one it begins.
#pragma once

#include <string_view>

// -1, 0 or 1 as a sorts before, with or after b.
int CompareUserNames(std::string_view a, std::string_view b);
