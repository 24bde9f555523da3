// iMelody reader and writer. Subtle: phones differ on whether an octave prefix ("*5") holds
// for the notes after it or for its own note only (the others being in the default *4). The
// reader takes it to hold until the next prefix; the writer leaves a prefix out only where
// both readings give the default octave, so what it writes plays alike on either kind. And a
// repeat block multiplies notes, so its size is checked before it is copied.
#include "programs/tollanr/imelody.h"

#include <cctype>
#include <vector>

#include "programs/tollanr/note_lengths.h"

namespace tollanr {

namespace {

constexpr int kDefaultOctave = 4;
constexpr int kMaxRepeatCount = 9999;
constexpr size_t kMaxNameLength = 120;
// The name written is shorter: an EMS sound carries the header lines in each message, and a
// long title read from a MIDI file would leave no room for the melody.
constexpr size_t kMaxWrittenNameLength = 30;

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The text's lines; a line that begins with a blank continues the one before it.
std::vector<std::string> UnfoldedLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += line.substr(1);
    } else if (!line.empty()) {
      lines.emplace_back(line);
    }
    at = end;
    if (at < text.size() && text[at] == '\r') ++at;
    if (at < text.size() && text[at] == '\n') ++at;
  }
  return lines;
}

bool Digits(std::string_view text, int lowest, int highest, int* value) {
  if (text.empty() || text.size() > 4) return false;
  int number = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    number = number * 10 + (c - '0');
  }
  if (number < lowest || number > highest) return false;
  *value = number;
  return true;
}

class MelodyReader {
 public:
  MelodyReader(std::string_view melody, Tune* tune, std::string* error)
      : melody_(melody), tune_(tune), error_(error) {}

  bool Read() {
    while (at_ < melody_.size()) {
      const char c = melody_[at_];
      if (c == ' ' || c == '\t') {
        ++at_;
      } else if (c == '(') {
        if (repeatStart_ >= 0) return Fail("a repeat block inside a repeat block");
        repeatStart_ = static_cast<long>(tune_->notes.size());
        ++at_;
      } else if (c == '@') {
        if (!EndRepeat()) return false;
      } else if (c == ')') {
        return Fail("')' without '@' and a repeat count");
      } else if (c == '*') {
        if (at_ + 1 >= melody_.size() || melody_[at_ + 1] < '0' || melody_[at_ + 1] > '8')
          return Fail("octave prefix is not *0 to *8");
        octave_ = melody_[at_ + 1] - '0';
        at_ += 2;
      } else if (SkipWord("ledon") || SkipWord("ledoff") || SkipWord("vibeon") || SkipWord("vibeoff") ||
                 SkipWord("backon") || SkipWord("backoff")) {
        // Lights and vibration have no place in a tune of notes.
      } else if (c == 'V') {
        if (!SkipVolume()) return Fail("volume is not V+, V- or V0 to V15");
      } else if (!ReadNoteOrRest()) {
        return false;
      }
    }
    if (repeatStart_ >= 0) return Fail("a repeat block without its end");
    return true;
  }

 private:
  bool Fail(const std::string& what) {
    *error_ = "iMelody melody: " + what + " at " + Quoted(melody_.substr(at_));
    return false;
  }

  bool SkipWord(std::string_view word) {
    if (melody_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool SkipVolume() {
    ++at_;
    if (at_ < melody_.size() && (melody_[at_] == '+' || melody_[at_] == '-')) {
      ++at_;
      return true;
    }
    size_t digits = 0;
    int value = 0;
    while (at_ < melody_.size() && std::isdigit(static_cast<unsigned char>(melody_[at_])) && digits < 2) {
      value = value * 10 + (melody_[at_++] - '0');
      ++digits;
    }
    return digits > 0 && value <= 15;
  }

  // "@n" then an optional volume step and ")": the block plays n times (0: without end,
  // which a converted tune plays once).
  bool EndRepeat() {
    if (repeatStart_ < 0) return Fail("'@' outside a repeat block");
    ++at_;
    size_t end = at_;
    while (end < melody_.size() && std::isdigit(static_cast<unsigned char>(melody_[end]))) ++end;
    int count = 0;
    if (!Digits(melody_.substr(at_, end - at_), 0, kMaxRepeatCount, &count))
      return Fail("repeat count is not 0 to 9999");
    at_ = end;
    if (melody_.substr(at_, 2) == "V+" || melody_.substr(at_, 2) == "V-") at_ += 2;
    if (at_ >= melody_.size() || melody_[at_] != ')') return Fail("repeat count without ')'");
    ++at_;
    const size_t start = static_cast<size_t>(repeatStart_);
    repeatStart_ = -1;
    const size_t block = tune_->notes.size() - start;
    if (count <= 1 || block == 0) return true;
    if (block * static_cast<size_t>(count) > kMaxNotes - start) {
      *error_ = "iMelody repeat block makes the tune longer than " + std::to_string(kMaxNotes) + " notes";
      return false;
    }
    for (int i = 1; i < count; ++i) {
      for (size_t n = 0; n < block; ++n) tune_->notes.push_back(tune_->notes[start + n]);
    }
    return true;
  }

  bool ReadNoteOrRest() {
    const size_t begin = at_;
    const char c = melody_[at_];
    int pitch = kRest;
    if (c == 'r') {
      ++at_;
    } else {
      int shift = 0;
      std::string_view allowed = "cdefgab";
      if (c == '#') {
        shift = 1;
        allowed = "cdfga";
        ++at_;
      } else if (c == '&') {
        shift = -1;
        allowed = "degab";
        ++at_;
      }
      if (at_ >= melody_.size() || allowed.find(melody_[at_]) == std::string_view::npos) {
        at_ = begin;
        return Fail("not a note, rest or command");
      }
      static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
      // *4 holds the A of 880 Hz, MIDI note 81.
      pitch = 12 * (octave_ + 2) + kSemitones[melody_[at_] - 'a'] + shift;
      ++at_;
    }
    if (at_ >= melody_.size() || melody_[at_] < '0' || melody_[at_] > '5') {
      at_ = begin;
      return Fail("note or rest without a duration 0 to 5");
    }
    WrittenLength length{melody_[at_++] - '0', LengthMark::kPlain};
    if (at_ < melody_.size()) {
      const char mark = melody_[at_];
      if (mark == '.') length.mark = LengthMark::kDotted;
      if (mark == ':') length.mark = LengthMark::kDoubleDotted;
      if (mark == ';') length.mark = LengthMark::kTwoThirds;
      if (length.mark != LengthMark::kPlain) ++at_;
    }
    if (pitch > 127) pitch -= 12;
    return AddNote(tune_, {pitch, UnitsOf(length)}, error_);
  }

  std::string_view melody_;
  Tune* tune_;
  std::string* error_;
  size_t at_ = 0;
  int octave_ = kDefaultOctave;
  long repeatStart_ = -1;
};

bool ReadHeader(const std::string& key, std::string_view value, Tune* tune, std::string* error) {
  const std::string upper = Upper(value);
  if (key == "NAME") {
    tune->name = CleanName(value, kMaxNameLength);
  } else if (key == "BEAT") {
    if (!Digits(value, 1, kMaxBeatsPerMinute, &tune->beatsPerMinute)) {
      *error = "iMelody BEAT is not 1 to 900: " + Quoted(value);
      return false;
    }
  } else if (key == "STYLE") {
    int style = 0;
    if (upper.size() != 2 || upper[0] != 'S' || !Digits(upper.substr(1), 0, 2, &style)) {
      *error = "iMelody STYLE is not S0, S1 or S2: " + Quoted(value);
      return false;
    }
    tune->style = static_cast<Style>(style);
  } else if (key == "VOLUME") {
    if (upper.empty() || upper[0] != 'V' || !Digits(std::string_view(upper).substr(1), 0, 15, &tune->volume)) {
      *error = "iMelody VOLUME is not V0 to V15: " + Quoted(value);
      return false;
    }
  }
  // BEGIN, VERSION, FORMAT, COMPOSER and unknown lines do not change the notes.
  return true;
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool ReadImelody(std::string_view text, Tune* tune, std::string* error) {
  *tune = Tune();
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool melodySeen = false;
  for (const std::string& line : UnfoldedLines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Upper(SkipBlanks(std::string_view(line).substr(0, colon)));
    const std::string_view value = SkipBlanks(std::string_view(line).substr(colon + 1));
    if (key == "END") break;
    if (key == "MELODY") {
      if (melodySeen) {
        *error = "iMelody has more than one MELODY line";
        return false;
      }
      melodySeen = true;
      if (!MelodyReader(value, tune, error).Read()) return false;
    } else if (!ReadHeader(key, value, tune, error)) {
      return false;
    }
  }
  if (!melodySeen) {
    *error = "not iMelody: no MELODY line";
    return false;
  }
  return true;
}

bool WriteImelody(const Tune& tune, std::string* text, std::string* error) {
  std::vector<WrittenNote> written;
  if (!ToWrittenNotes(tune, &written, error)) return false;
  static constexpr const char* kNames[] = {"c", "#c", "d", "#d", "e", "f", "#f", "g", "#g", "a", "#a", "b"};
  static constexpr char kMarks[] = {'\0', '.', ':', ';'};
  std::string melody;
  int octave = kDefaultOctave;
  for (const WrittenNote& note : written) {
    if (note.pitch == kRest) {
      melody += 'r';
    } else {
      int pitch = note.pitch;
      while (pitch < 24) pitch += 12;  // *0 is the lowest octave
      const int noteOctave = pitch / 12 - 2;
      if (noteOctave != kDefaultOctave || octave != kDefaultOctave) {
        melody += '*';
        melody += static_cast<char>('0' + noteOctave);
        octave = noteOctave;
      }
      melody += kNames[pitch % 12];
    }
    melody += static_cast<char>('0' + note.length.duration);
    if (note.length.mark != LengthMark::kPlain) melody += kMarks[static_cast<int>(note.length.mark)];
  }
  int beats = tune.beatsPerMinute;
  if (beats < 25) beats = 25;
  if (beats > kMaxBeatsPerMinute) beats = kMaxBeatsPerMinute;
  *text = "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\n";
  const std::string name = CleanName(tune.name, kMaxWrittenNameLength);
  if (!name.empty()) *text += "NAME:" + name + "\r\n";
  *text += "BEAT:" + std::to_string(beats) + "\r\n";
  *text += "MELODY:" + melody + "\r\n";
  *text += "END:IMELODY\r\n";
  return true;
}

}  // namespace tollanr
