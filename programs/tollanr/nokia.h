// Nokia Smart Messaging ringing tones: the bit-packed ringing-tone programming language
// (command part, basic song with a title, patterns of note, scale, style, tempo and volume
// instructions), written as upper-case hexadecimal text.
#pragma once

#include <string>

#include "programs/tollanr/tune.h"

namespace tollanr {

// The hexadecimal text of a tune; false with an error when it cannot be written.
bool WriteNokia(const Tune& tune, std::string* hex, std::string* error);

}  // namespace tollanr
