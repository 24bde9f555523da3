// Nokia Smart Messaging writer. Subtle: a pattern counts its instructions in eight bits, so a
// long tune is cut into several patterns, and each one names its scale again before its first
// note, since a phone may not carry the scale from one pattern into the next.
#include "programs/tollanr/nokia.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "programs/tollanr/note_lengths.h"

namespace tollanr {

namespace {

// Commands and instruction identifiers of the ringing-tone programming language.
constexpr uint32_t kRingingToneProgramming = 0x25;  // 0100101
constexpr uint32_t kSoundCommand = 0x1D;            // 0011101
constexpr uint32_t kBasicSongType = 0x1;            // 001
constexpr uint32_t kPatternHeader = 0x0;            // 000
constexpr uint32_t kNoteInstruction = 0x1;          // 001
constexpr uint32_t kScaleInstruction = 0x2;         // 010
constexpr uint32_t kStyleInstruction = 0x3;         // 011
constexpr uint32_t kTempoInstruction = 0x4;         // 100
constexpr uint32_t kVolumeInstruction = 0x5;        // 101
constexpr size_t kMaxTitleLength = 15;               // four bits of length
constexpr size_t kMaxInstructions = 255;             // eight bits a pattern
constexpr size_t kMaxPatterns = 255;

// The tempi that the five bits of a tempo instruction name, in beats a minute.
constexpr std::array<int, 32> kTempi = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,
                                        90,  100, 112, 125, 140, 160, 180, 200, 225, 250, 285,
                                        320, 355, 400, 450, 500, 565, 635, 715, 800, 900};

class BitWriter {
 public:
  void Put(uint32_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> bit) & 1) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> used_));
      used_ = (used_ + 1) % 8;
    }
  }
  void Align() { used_ = 0; }
  std::string Hex() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (uint8_t byte : bytes_) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0x0F];
    }
    return hex;
  }

 private:
  std::vector<uint8_t> bytes_;
  int used_ = 0;  // bits used of the last byte
};

struct Instruction {
  uint32_t bits = 0;
  int width = 0;
};

int TempoCode(int beatsPerMinute) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(kTempi.size()); ++i) {
    if (std::abs(kTempi[i] - beatsPerMinute) < std::abs(kTempi[best] - beatsPerMinute)) best = i;
  }
  return best;
}

// Scales 1 to 4 hold the A of 440, 880, 1760 and 3520 Hz: MIDI notes 60 to 107. Notes
// outside move by octaves into them.
void ScaleAndNote(int pitch, uint32_t* scale, uint32_t* note) {
  while (pitch < 60) pitch += 12;
  while (pitch > 107) pitch -= 12;
  *scale = static_cast<uint32_t>(pitch / 12 - 5);
  *note = static_cast<uint32_t>(pitch % 12 + 1);  // c is 1, b is 12; 0 is the pause
}

// The title in ISO 8859-1: printable ASCII as it is, the Latin-1 letters of a UTF-8 name
// as their one byte; other characters are left out.
std::string Title(const std::string& name) {
  std::string title;
  for (size_t i = 0; i < name.size() && title.size() < kMaxTitleLength; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F) {
      title += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < name.size() &&
               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) {
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[++i]) & 0x3Fu);
      if (code >= 0xA0) title += static_cast<char>(code);
    }
  }
  return title;
}

}  // namespace

bool WriteNokia(const Tune& tune, std::string* hex, std::string* error) {
  std::vector<WrittenNote> written;
  if (!ToWrittenNotes(tune, &written, error)) return false;

  std::vector<std::vector<Instruction>> patterns(1);
  patterns[0].push_back({(kTempoInstruction << 5) | static_cast<uint32_t>(TempoCode(tune.beatsPerMinute)), 8});
  if (tune.style != Style::kNatural)
    patterns[0].push_back({(kStyleInstruction << 2) | static_cast<uint32_t>(tune.style), 5});
  patterns[0].push_back({(kVolumeInstruction << 4) | static_cast<uint32_t>(tune.volume & 0x0F), 7});
  int currentScale = -1;
  for (const WrittenNote& note : written) {
    if (patterns.back().size() + 2 > kMaxInstructions) {
      if (patterns.size() == kMaxPatterns) {
        *error = "the tune is too long for a Nokia ringing tone";
        return false;
      }
      patterns.emplace_back();
      currentScale = -1;
    }
    uint32_t value = 0;
    if (note.pitch != kRest) {
      uint32_t scale = 0;
      ScaleAndNote(note.pitch, &scale, &value);
      if (static_cast<int>(scale) != currentScale) {
        patterns.back().push_back({(kScaleInstruction << 2) | scale, 5});
        currentScale = static_cast<int>(scale);
      }
    }
    const uint32_t bits = (kNoteInstruction << 9) | (value << 5) |
                          (static_cast<uint32_t>(note.length.duration) << 2) |
                          static_cast<uint32_t>(note.length.mark);
    patterns.back().push_back({bits, 12});
  }

  BitWriter out;
  out.Put(2, 8);  // two commands: ringing-tone programming and sound
  out.Put(kRingingToneProgramming, 7);
  out.Align();
  out.Put(kSoundCommand, 7);
  out.Put(kBasicSongType, 3);
  const std::string title = Title(tune.name);
  out.Put(static_cast<uint32_t>(title.size()), 4);
  for (char c : title) out.Put(static_cast<uint8_t>(c), 8);
  out.Put(static_cast<uint32_t>(patterns.size()), 8);
  for (size_t i = 0; i < patterns.size(); ++i) {
    out.Put(kPatternHeader, 3);
    out.Put(static_cast<uint32_t>(i % 4), 2);  // parts A, B, C, D in turn
    out.Put(0, 4);                             // played once
    out.Put(static_cast<uint32_t>(patterns[i].size()), 8);
    for (const Instruction& instruction : patterns[i]) out.Put(instruction.bits, instruction.width);
  }
  out.Align();
  out.Put(0, 8);  // command end
  *hex = out.Hex();
  return true;
}

}  // namespace tollanr
