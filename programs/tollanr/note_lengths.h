// The written lengths that iMelody and Nokia Smart Messaging share: a duration from whole (0)
// to thirty-second (5) and a mark (none, dotted, double dotted, 2/3). Subtle: a tune read
// from MIDI holds any length, so writers take the nearest written length, split lengths
// longer than the longest, and drop only rests too short to write.
#pragma once

#include <string>
#include <vector>

#include "programs/tollanr/tune.h"

namespace tollanr {

enum class LengthMark { kPlain = 0, kDotted = 1, kDoubleDotted = 2, kTwoThirds = 3 };

struct WrittenLength {
  int duration = 2;  // 0 whole, 1 half, 2 quarter, 3 eighth, 4 sixteenth, 5 thirty-second
  LengthMark mark = LengthMark::kPlain;
  bool operator==(const WrittenLength&) const = default;
};

struct WrittenNote {
  int pitch = kRest;
  WrittenLength length;
};

// The length in 1/384 of a whole note.
int UnitsOf(WrittenLength length);

// The tune's notes in written lengths; false with an error when they would be more than
// kMaxNotes.
bool ToWrittenNotes(const Tune& tune, std::vector<WrittenNote>* written, std::string* error);

}  // namespace tollanr
