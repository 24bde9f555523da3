// Standard MIDI files: read formats 0 and 1 into one voice, write format 0 with one track.
#pragma once

#include <string>
#include <string_view>

#include "programs/tollanr/tune.h"

namespace tollanr {

// Reads a MIDI file: the first track with a sounding note, reduced to one voice that plays
// the highest note sounding at each moment; lengths follow the file's tempo changes, at the
// tempo in force when the first note starts. False with an error for a file that is not MIDI,
// is cut short or breaks the format.
bool ReadMidi(std::string_view bytes, Tune* tune, std::string* error);

// A format 0 file at 96 ticks a quarter note: the tempo, the name, notes on channel 1.
bool WriteMidi(const Tune& tune, std::string* bytes, std::string* error);

}  // namespace tollanr
