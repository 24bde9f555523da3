// The tune model's small helpers shared by the readers and writers.
#include "programs/tollanr/tune.h"

#include <cstdio>

namespace tollanr {

// Guards the size of the note list and cleans text for names and error messages. AddNote sets the
// error and leaves the tune untouched when the list is full, so callers must check its result.
// CleanName and Quoted build new strings and share no state.
bool AddNote(Tune* tune, Note note, std::string* error) {
  if (tune->notes.size() >= kMaxNotes) {
    *error = "the tune has more than " + std::to_string(kMaxNotes) + " notes";
    return false;
  }
  tune->notes.push_back(note);
  return true;
}

bool HasSoundingNote(const Tune& tune) {
  for (const Note& note : tune.notes) {
    if (note.pitch != kRest) return true;
  }
  return false;
}

std::string CleanName(std::string_view raw, size_t maxLength) {
  std::string name;
  for (char c : raw) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  const size_t first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  name.erase(0, first);
  name.erase(name.find_last_not_of(' ') + 1);
  // With maxLength 4, the five bytes of "abcé" give cut 4, which lies on the second byte of é; cut
  // steps back to 3 and "abc" remains.
  if (name.size() > maxLength) {
    // Cut before a character, never inside the bytes of a UTF-8 one.
    size_t cut = maxLength;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    // The cut can leave a blank at the end, so trimming runs again.
    name.erase(name.find_last_not_of(' ') + 1);
  }
  return name;
}

std::string Quoted(std::string_view piece) {
  constexpr size_t kShown = 24;
  std::string text = "'";
  for (size_t i = 0; i < piece.size() && i < kShown; ++i) {
    const unsigned char u = static_cast<unsigned char>(piece[i]);
    if (u < 0x20 || u >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", u);
      text += escaped;
    } else {
      text += piece[i];
    }
  }
  if (piece.size() > kShown) text += "...";
  return text + "'";
}

}  // namespace tollanr
