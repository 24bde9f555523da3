// RTTTL reader. Subtle: the dot of a dotted note stands before or after the octave digit
// ("8c.6" and "8c6."), both forms are common, and the defaults section may be empty.
#include "programs/tollanr/rtttl.h"

#include <cctype>

namespace tollanr {

namespace {

// Splits the text at its first two colons into name, defaults and notes, and turns each
// comma-separated token into a note of a pitch and a length in units. ReadRtttl reads the defaults
// first, because ReadNote fills in from them whatever a token leaves out. Both sections are walked
// the same way: cut at the next comma, trim, skip if empty. The first faulty item stops the
// reading with an error that quotes it.
constexpr int kLowestOctave = 1;
constexpr int kHighestOctave = 8;

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Reads up to four decimal digits at *at; -1 when there are none or too many.
int Number(std::string_view text, size_t* at) {
  int value = 0;
  size_t digits = 0;
  while (*at < text.size() && std::isdigit(static_cast<unsigned char>(text[*at]))) {
    // Four digits keep the value at 9999 or less, so it cannot overflow. A fifth digit gives -1,
    // which callers refuse like a missing number.
    if (++digits > 4) return -1;
    value = value * 10 + (text[*at] - '0');
    ++*at;
  }
  return digits == 0 ? -1 : value;
}

// Also guards the division of kWholeNote in ReadNote, where a 0 would fail.
bool ValidDuration(int duration) {
  return duration == 1 || duration == 2 || duration == 4 || duration == 8 || duration == 16 || duration == 32;
}

// The values that hold for any key the defaults section leaves out.
struct Defaults {
  int duration = 4;
  int octave = 6;
  int beats = 63;
};

// Items may come in any order, and a key given twice takes its last value. An empty section leaves
// the defaults as they were.
bool ReadDefaults(std::string_view section, Defaults* defaults, std::string* error) {
  while (!section.empty()) {
    const size_t comma = section.find(',');
    const std::string_view item = Trimmed(section.substr(0, comma));
    // Without a further comma the section becomes empty, which ends the loop after this item.
    section = comma == std::string_view::npos ? std::string_view() : section.substr(comma + 1);
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      *error = "RTTTL default without '=': " + Quoted(item);
      return false;
    }
    const std::string_view key = Trimmed(item.substr(0, equals));
    const std::string_view valueText = Trimmed(item.substr(equals + 1));
    size_t at = 0;
    const int value = Number(valueText, &at);
    // The number must fill the whole value, so "d=4x" and "d=" are refused.
    const bool whole = value >= 0 && at == valueText.size();
    // A key that is not one letter becomes '\0' and matches no branch, so it is skipped without
    // its value being checked.
    const char name = key.size() == 1 ? static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))) : '\0';
    if (name == 'd') {
      if (!whole || !ValidDuration(value)) {
        *error = "RTTTL default duration is not 1, 2, 4, 8, 16 or 32: " + Quoted(item);
        return false;
      }
      defaults->duration = value;
    } else if (name == 'o') {
      if (!whole || value < kLowestOctave || value > kHighestOctave) {
        *error = "RTTTL default octave out of range: " + Quoted(item);
        return false;
      }
      defaults->octave = value;
    } else if (name == 'b') {
      if (!whole || value < 1 || value > kMaxBeatsPerMinute) {
        *error = "RTTTL tempo is not 1 to 900 beats per minute: " + Quoted(item);
        return false;
      }
      defaults->beats = value;
    }
    // Other keys (the loop and style of later RTTTL forms) do not change the notes.
  }
  return true;
}

// Semitones above c, for lower-case letters only; the caller lowers the letter first. The German h
// is the same note as b, and -1 marks any other letter.
int Semitone(char letter) {
  switch (letter) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b':
    case 'h': return 11;
  }
  return -1;
}

// Reads the parts in fixed order: length, letter, sharp, dot, octave, dot. Each optional part
// moves the position only when present, so whatever is left at the end is an error.
bool ReadNote(std::string_view token, const Defaults& defaults, Note* note, std::string* error) {
  size_t at = 0;
  int duration = defaults.duration;
  if (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) {
    // An overlong number comes back as -1 and fails the duration check below.
    duration = Number(token, &at);
    if (!ValidDuration(duration)) {
      *error = "RTTTL note length is not 1, 2, 4, 8, 16 or 32: " + Quoted(token);
      return false;
    }
  }
  if (at >= token.size()) {
    *error = "RTTTL note without a note letter: " + Quoted(token);
    return false;
  }
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(token[at++])));
  const bool pause = letter == 'p';
  // A pause gets 0 merely to pass the letter check; its pitch is set to kRest at the end.
  int semitone = pause ? 0 : Semitone(letter);
  if (semitone < 0) {
    *error = "RTTTL note letter is not a to h or p: " + Quoted(token);
    return false;
  }
  if (!pause && at < token.size() && token[at] == '#') {
    // May reach 12 for "b#", which carries into the next octave: b#5 is 12 * 6 + 12 = 84, the same
    // as c6.
    ++semitone;
    ++at;
  }
  bool dotted = false;
  if (at < token.size() && token[at] == '.') {
    dotted = true;
    ++at;
  }
  int octave = defaults.octave;
  if (at < token.size() && std::isdigit(static_cast<unsigned char>(token[at]))) {
    // One digit only, so "c10" reads octave 1 and then fails on the 0 left over. A pause may have
    // an octave too, but it has no effect.
    octave = token[at++] - '0';
    if (octave < kLowestOctave || octave > kHighestOctave) {
      *error = "RTTTL octave out of range: " + Quoted(token);
      return false;
    }
  }
  // Taken only when no dot came before the octave, so "8c.6." is refused for its second dot.
  if (!dotted && at < token.size() && token[at] == '.') {
    dotted = true;
    ++at;
  }
  if (at != token.size()) {
    *error = "RTTTL note has characters after it: " + Quoted(token);
    return false;
  }
  // "8c.6" gives 384 / 8 = 48, dotted 72, at pitch 12 * 7 + 0 = 84. The shortest length, 12, still
  // dots exactly to 18.
  const int length = kWholeNote / duration;
  note->length = dotted ? length * 3 / 2 : length;
  // Octave 4 holds the A of 440 Hz, MIDI note 69.
  note->pitch = pause ? kRest : 12 * (octave + 1) + semitone;
  return true;
}

}  // namespace

bool ReadRtttl(std::string_view text, Tune* tune, std::string* error) {
  *tune = Tune();
  // A UTF-8 byte order mark would otherwise become part of the name.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const size_t first = text.find(':');
  // Later colons do not split the text; they end up in a note token, which ReadNote refuses.
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    *error = "not RTTTL: no name, defaults and notes separated by ':'";
    return false;
  }
  tune->name = CleanName(text.substr(0, first), 64);
  Defaults defaults;
  if (!ReadDefaults(text.substr(first + 1, second - first - 1), &defaults, error)) return false;
  tune->beatsPerMinute = defaults.beats;
  // An empty notes section is accepted and gives a tune without notes.
  std::string_view notes = text.substr(second + 1);
  while (!notes.empty()) {
    const size_t comma = notes.find(',');
    const std::string_view token = Trimmed(notes.substr(0, comma));
    notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
    if (token.empty()) continue;
    Note note;
    // AddNote can refuse a note as well. After a failure the tune keeps the name, the tempo and
    // the notes added so far.
    if (!ReadNote(token, defaults, &note, error) || !AddNote(tune, note, error)) return false;
  }
  return true;
}

}  // namespace tollanr
