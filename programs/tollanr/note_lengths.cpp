// Mapping free lengths onto the written lengths of iMelody and Nokia Smart Messaging.
#include "programs/tollanr/note_lengths.h"

#include <cstdlib>

namespace tollanr {

namespace {

// Half the shortest written length: a rest shorter than this is not written at all.
constexpr int kShortestRest = 4;

WrittenLength Longest() { return {0, LengthMark::kDoubleDotted}; }

WrittenLength Nearest(int units) {
  WrittenLength best;
  int bestDistance = -1;
  for (int duration = 0; duration <= 5; ++duration) {
    for (int mark = 0; mark <= 3; ++mark) {
      const WrittenLength candidate{duration, static_cast<LengthMark>(mark)};
      const int distance = std::abs(UnitsOf(candidate) - units);
      if (bestDistance < 0 || distance < bestDistance) {
        best = candidate;
        bestDistance = distance;
      }
    }
  }
  return best;
}

bool Add(std::vector<WrittenNote>* written, WrittenNote note, std::string* error) {
  if (written->size() >= kMaxNotes) {
    *error = "the tune needs more than " + std::to_string(kMaxNotes) + " written notes";
    return false;
  }
  written->push_back(note);
  return true;
}

}  // namespace

int UnitsOf(WrittenLength length) {
  const int base = kWholeNote >> length.duration;
  switch (length.mark) {
    case LengthMark::kPlain: return base;
    case LengthMark::kDotted: return base * 3 / 2;
    case LengthMark::kDoubleDotted: return base * 7 / 4;
    case LengthMark::kTwoThirds: return base * 2 / 3;
  }
  return base;
}

bool ToWrittenNotes(const Tune& tune, std::vector<WrittenNote>* written, std::string* error) {
  written->clear();
  const int longest = UnitsOf(Longest());
  for (const Note& note : tune.notes) {
    long long left = note.length;
    // A note longer than the longest written length sounds for the longest and the rest of
    // its time is silence, so the notes after it keep their place.
    if (note.pitch != kRest) {
      const int first = left > longest ? longest : static_cast<int>(left);
      if (!Add(written, {note.pitch, Nearest(first)}, error)) return false;
      left -= first;
    }
    while (left > longest) {
      if (!Add(written, {kRest, Longest()}, error)) return false;
      left -= longest;
    }
    if (left >= kShortestRest && !Add(written, {kRest, Nearest(static_cast<int>(left))}, error)) return false;
  }
  return true;
}

}  // namespace tollanr
