// RTTTL ringtones: "name:d=4,o=6,b=63:8c6,8d#.,p,..." (name, defaults, notes).
#pragma once

#include <string>
#include <string_view>

#include "programs/tollanr/tune.h"

namespace tollanr {

// Reads an RTTTL text; false with an error naming the faulty part.
bool ReadRtttl(std::string_view text, Tune* tune, std::string* error);

}  // namespace tollanr
