// The one model every ringtone reader fills and every writer reads: a single voice of notes
// and rests with one tempo. Subtle: lengths count 1/384 of a whole note, the least unit in
// which every length of the formats (a double-dotted or a 2/3 thirty-second too) is whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tollanr {

inline constexpr int kWholeNote = 384;
inline constexpr int kQuarterNote = kWholeNote / 4;
inline constexpr int kRest = -1;
// Bounds that keep hostile input from growing the tune without end.
inline constexpr size_t kMaxNotes = 16384;
inline constexpr long long kMaxTuneLength = kWholeNote * 100000LL;
inline constexpr int kMaxBeatsPerMinute = 900;

struct Note {
  int pitch = kRest;  // MIDI note number (69 is the A of 440 Hz), or kRest
  int length = 0;     // in 1/384 of a whole note, above 0
  bool operator==(const Note&) const = default;
};

enum class Style { kNatural = 0, kContinuous = 1, kStaccato = 2 };

struct Tune {
  std::string name;          // printable, no control bytes
  int beatsPerMinute = 120;  // quarter notes per minute, 1..900
  int volume = 7;            // 0..15
  Style style = Style::kNatural;
  std::vector<Note> notes;
};

// Appends one note; false with an error once the tune would hold more than kMaxNotes.
bool AddNote(Tune* tune, Note note, std::string* error);

// True when at least one note sounds (a tune of rests only has nothing to convert).
bool HasSoundingNote(const Tune& tune);

// The name as a writer may place it in a file: control bytes dropped, blanks trimmed, at
// most maxLength bytes, cut between UTF-8 characters.
std::string CleanName(std::string_view raw, size_t maxLength);

// A short piece of input for an error message, control bytes shown as \xNN.
std::string Quoted(std::string_view piece);

}  // namespace tollanr
