// iMelody 1.2 (the EMS user-defined sound): "BEGIN:IMELODY", header lines, one MELODY line
// of notes such as "*5#c2.r3(d1e1@2)", "END:IMELODY".
#pragma once

#include <string>
#include <string_view>

#include "programs/tollanr/tune.h"

namespace tollanr {

// Reads an iMelody text; false with an error naming the faulty part.
bool ReadImelody(std::string_view text, Tune* tune, std::string* error);

// The iMelody text of a tune, CRLF lines; false with an error when it cannot be written.
bool WriteImelody(const Tune& tune, std::string* text, std::string* error);

}  // namespace tollanr
