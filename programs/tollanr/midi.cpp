// MIDI reader and writer. Subtle: every length and count in the file is outside input, so
// each read is checked against the end of its chunk, and tick times are turned into
// microseconds in floating point, where no delta sum can overflow.
#include "programs/tollanr/midi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tollanr {

namespace {

// Turns a MIDI file into a one-voice tune and a tune back into a file. On reading, ReadFile walks
// the chunks and has ReadTrack collect events into a shared FileEvents; HighestVoice then reduces
// the notes to spans in ticks, and TimeMap converts span ends to microseconds, which ReadMidi
// scales to tune units. All tracks must be read before the TimeMap is built, because a later track
// may still add tempo changes. Writing goes the other way in one pass: the track body is built
// first, since its length stands before it in the file.
constexpr int kTicksPerQuarter = 96;  // one tick is one unit of the tune
constexpr uint32_t kDefaultTempo = 500000;  // microseconds a quarter note: 120 beats a minute
// Checked after each delta. A delta has at most 28 bits, so the 64-bit sum cannot wrap before the
// check sees it.
constexpr uint64_t kMaxTick = 1ULL << 40;
constexpr size_t kMidiMaxNameLength = 120;

struct NoteEvent {
  uint64_t tick = 0;
  int pitch = 0;
  bool on = false;
};

struct TempoChange {
  uint64_t tick = 0;
  uint32_t microsecondsPerQuarter = kDefaultTempo;
};

// Filled across tracks: tempo changes come from every track read, the name from the first track
// that has one, and the notes and end from a single track.
struct FileEvents {
  std::vector<TempoChange> tempos;
  std::vector<NoteEvent> notes;  // of the first track with a sounding note
  uint64_t endTick = 0;          // the end of that track
  std::string name;
};

// A cursor over bytes it does not own, so the underlying text must outlive it and the pieces Take
// returns. Reads that would pass the end return false.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ >= bytes_.size(); }
  size_t Left() const { return bytes_.size() - at_; }
  bool Byte(uint8_t* value) {
    if (AtEnd()) return false;
    *value = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  bool Peek(uint8_t* value) const {
    if (AtEnd()) return false;
    *value = static_cast<uint8_t>(bytes_[at_]);
    return true;
  }
  // The length is checked before the loop, so a failed read neither moves the cursor nor changes
  // *value. The count may be at most 4, the size of the result.
  bool BigEndian(int count, uint32_t* value) {
    if (Left() < static_cast<size_t>(count)) return false;
    *value = 0;
    for (int i = 0; i < count; ++i) *value = (*value << 8) | static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  // A variable-length quantity: at most four bytes, seven bits each.
  bool Quantity(uint32_t* value) {
    *value = 0;
    // The top bit of a byte says that another follows. 0x81 0x48 gives (1 << 7) | 0x48 = 200. A
    // fourth byte with the top bit still set is refused, so a result stays below 2^28.
    for (int i = 0; i < 4; ++i) {
      uint8_t byte = 0;
      if (!Byte(&byte)) return false;
      *value = (*value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool Take(size_t count, std::string_view* piece) {
    if (Left() < count) return false;
    *piece = bytes_.substr(at_, count);
    at_ += count;
    return true;
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

bool Fail(std::string* error, const std::string& what) {
  *error = "MIDI: " + what;
  return false;
}

// Reads one track's events. Notes are kept only while keepNotes; *sounding tells whether the
// track has a note-on with a velocity.
bool ReadTrack(std::string_view chunk, bool keepNotes, FileEvents* events, bool* sounding, std::string* error) {
  ByteReader reader(chunk);
  uint64_t tick = 0;
  uint8_t running = 0;
  std::vector<NoteEvent> notes;
  std::string name;
  while (!reader.AtEnd()) {
    uint32_t delta = 0;
    if (!reader.Quantity(&delta)) return Fail(error, "event time cut short or longer than four bytes");
    tick += delta;
    if (tick > kMaxTick) return Fail(error, "the track is too long");
    uint8_t status = 0;
    if (!reader.Peek(&status)) return Fail(error, "track ends after an event time");
    // Running status: a data byte here means the previous channel status applies again. Peek left
    // the byte unread, so the data loop below still gets it as its first value.
    if (status < 0x80) {
      if (running == 0) return Fail(error, "data byte without a status byte");
      status = running;
    } else {
      reader.Byte(&status);
    }
    if (status == 0xFF) {
      // Meta and system exclusive events cancel running status, so the next event must bring its
      // own status byte.
      running = 0;
      uint8_t type = 0;
      uint32_t length = 0;
      std::string_view data;
      if (!reader.Byte(&type) || !reader.Quantity(&length) || !reader.Take(length, &data))
        return Fail(error, "meta event cut short");
      // The tick already includes this event's delta, so silence or a held note before the end
      // marker counts towards endTick. Bytes after the marker are ignored.
      if (type == 0x2F) break;
      // Three bytes, high byte first: 07 A1 20 is 500000 microseconds a quarter.
      if (type == 0x51 && data.size() >= 3) {
        const uint32_t tempo = (static_cast<uint8_t>(data[0]) << 16) | (static_cast<uint8_t>(data[1]) << 8) |
                               static_cast<uint8_t>(data[2]);
        // A tempo of 0 is dropped, since ReadMidi divides by the tempo.
        if (tempo > 0) events->tempos.push_back({tick, tempo});
      } else if (type == 0x03 && name.empty()) {
        name = CleanName(data, kMidiMaxNameLength);
      }
    } else if (status == 0xF0 || status == 0xF7) {
      running = 0;
      uint32_t length = 0;
      std::string_view data;
      if (!reader.Quantity(&length) || !reader.Take(length, &data)) return Fail(error, "system exclusive cut short");
    } else if (status > 0xF0) {
      return Fail(error, "system message inside a track");
    } else {
      running = status;
      const uint8_t kind = status & 0xF0;
      // Program change and channel pressure carry one data byte, the other channel messages two. A
      // wrong size would put every later event out of step.
      const int size = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      uint8_t data[2] = {0, 0};
      for (int i = 0; i < size; ++i) {
        if (!reader.Byte(&data[i])) return Fail(error, "channel message cut short");
        // Keeps pitches in 0 to 127, which HighestVoice relies on when it indexes its arrays of
        // 128.
        if (data[i] >= 0x80) return Fail(error, "channel message with a status byte as data");
      }
      if (notes.size() > kMaxNotes * 8) return Fail(error, "the track has too many notes");
      // A note-on with velocity 0 is a note-off, so it falls through to the next branch.
      if (kind == 0x90 && data[1] > 0) {
        *sounding = true;
        if (keepNotes) notes.push_back({tick, data[0], true});
      } else if (kind == 0x80 || kind == 0x90) {
        if (keepNotes) notes.push_back({tick, data[0], false});
      }
    }
  }
  if (events->name.empty()) events->name = name;
  // A track without a sounding note leaves no notes behind, so the next track can still supply
  // them.
  if (keepNotes && *sounding) {
    events->notes = std::move(notes);
    events->endTick = tick;
  }
  return true;
}

bool ReadFile(std::string_view bytes, FileEvents* events, uint16_t* division, std::string* error) {
  ByteReader reader(bytes);
  std::string_view type;
  uint32_t headerLength = 0;
  if (!reader.Take(4, &type) || type != "MThd") return Fail(error, "not a MIDI file (no MThd)");
  std::string_view header;
  // A header longer than six bytes is accepted and taken whole; the extra bytes are not looked at.
  if (!reader.BigEndian(4, &headerLength) || headerLength < 6 || !reader.Take(headerLength, &header))
    return Fail(error, "header cut short");
  const auto word = [&](size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(header[at]) << 8) | static_cast<uint8_t>(header[at + 1]));
  };
  const uint16_t format = word(0);
  const uint16_t tracks = word(2);
  *division = word(4);
  if (format > 1) return Fail(error, "format " + std::to_string(format) + " is not read (only 0 and 1)");
  if (tracks == 0) return Fail(error, "the file has no track");
  // With the top bit clear the whole word is ticks a quarter. With it set the low byte is ticks a
  // frame. Either is a divisor in TimeMap, so a zero must be refused here.
  if ((*division & 0x8000) == 0 ? *division == 0 : ((*division >> 8) == 0x80 || (*division & 0xFF) == 0))
    return Fail(error, "time division is 0");
  bool found = false;
  // Counts only MTrk chunks. The loop still ends when unknown chunks follow one another, because
  // each pass uses up at least the eight bytes of a chunk head or fails.
  for (uint16_t read = 0; read < tracks;) {
    std::string_view chunk;
    uint32_t length = 0;
    if (!reader.Take(4, &type) || !reader.BigEndian(4, &length) || !reader.Take(length, &chunk))
      return Fail(error, "track " + std::to_string(read + 1) + " of " + std::to_string(tracks) + " cut short");
    if (type != "MTrk") continue;  // chunks of unknown types are skipped
    ++read;
    bool sounding = false;
    // Once a sounding track is found, later ones are still read for their tempo changes and name,
    // and an error in one of them fails the whole file.
    if (!ReadTrack(chunk, !found, events, &sounding, error)) return false;
    found = found || sounding;
  }
  if (!found) return Fail(error, "no track has a note");
  return true;
}

// Tick times to microseconds along the tempo changes of all tracks.
class TimeMap {
 public:
  TimeMap(std::vector<TempoChange> tempos, uint16_t division) : division_(division) {
    // The stable sort keeps the reading order of changes at the same tick, so the loop below lets
    // the last one read win.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
    // The entry at tick 0 guarantees that ChangeAt finds a change for any tick; a file's own tempo
    // at tick 0 replaces its value.
    changes_.push_back({0, kDefaultTempo});
    for (const TempoChange& change : tempos) {
      if (change.tick == changes_.back().tick) {
        changes_.back().microsecondsPerQuarter = change.microsecondsPerQuarter;
      } else {
        changes_.push_back(change);
      }
    }
    // The time at each change, so a look-up is one search and not a walk over all changes.
    startTimes_.push_back(0);
    // With 96 ticks a quarter, the default tempo and a change to 250000 at tick 96, the start
    // times are 0 and 500000. Tick 144 is then 500000 + 48 * 250000 / 96 = 625000.
    for (size_t i = 1; i < changes_.size(); ++i) {
      startTimes_.push_back(startTimes_.back() + Within(changes_[i - 1], changes_[i].tick));
    }
  }

  uint32_t TempoAt(uint64_t tick) const { return changes_[ChangeAt(tick)].microsecondsPerQuarter; }

  double Microseconds(uint64_t tick) const {
    // Tempo changes play no part here. Division 0xE728 is 25 frames of 40 ticks, 1000 ticks a
    // second, so tick 500 is 500000 microseconds.
    if (division_ & 0x8000) {
      // SMPTE time: frames a second (negative in the high byte) and ticks a frame.
      const int frames = -static_cast<int8_t>(division_ >> 8);
      return static_cast<double>(tick) * 1e6 / (frames * (division_ & 0xFF));
    }
    const size_t i = ChangeAt(tick);
    return startTimes_[i] + Within(changes_[i], tick);
  }

 private:
  // Finds the first change after the tick and steps back one, so a tick exactly on a change
  // already has the new tempo.
  size_t ChangeAt(uint64_t tick) const {
    const auto after = std::upper_bound(changes_.begin(), changes_.end(), tick,
                                        [](uint64_t t, const TempoChange& change) { return t < change.tick; });
    return static_cast<size_t>(after - changes_.begin()) - 1;
  }

  // The tick must not lie before the change, as the unsigned difference would wrap.
  double Within(const TempoChange& change, uint64_t tick) const {
    return static_cast<double>(tick - change.tick) * change.microsecondsPerQuarter / division_;
  }

  std::vector<TempoChange> changes_;
  std::vector<double> startTimes_;
  uint16_t division_;
};

struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
  int pitch = kRest;
};

// The one voice: at each tick the highest note still held; a note struck again starts anew.
std::vector<Span> HighestVoice(const std::vector<NoteEvent>& notes, uint64_t endTick) {
  // Counts rather than flags, so a pitch started twice sounds until its second note-off.
  std::array<int, 128> held{};
  std::vector<Span> spans;
  int current = kRest;
  uint64_t start = 0;
  size_t i = 0;
  while (i < notes.size()) {
    const uint64_t tick = notes[i].tick;
    std::array<bool, 128> struck{};
    // All events of a tick are applied before a voice is chosen, so their order within the tick
    // does not create short false notes.
    for (; i < notes.size() && notes[i].tick == tick; ++i) {
      const NoteEvent& event = notes[i];
      if (event.on) {
        ++held[event.pitch];
        struck[event.pitch] = true;
      } else if (held[event.pitch] > 0) {
        --held[event.pitch];
      }
    }
    int top = kRest;
    for (int pitch = 127; pitch >= 0; --pitch) {
      if (held[pitch] > 0) {
        top = pitch;
        break;
      }
    }
    // With 60 held over ticks 0 to 192 and 64 over 96 to 144, the spans are 60 to tick 96, 64 to
    // 144, then 60 again to 192.
    if (top != current || (top != kRest && struck[top])) {
      if (tick > start) spans.push_back({start, tick, current});
      current = top;
      start = tick;
    }
  }
  // A note never released lasts to the end of the track; silence at the end gives no span.
  if (current != kRest && endTick > start) spans.push_back({start, endTick, current});
  return spans;
}

void PutBigEndian(std::string* bytes, uint32_t value, int count) {
  for (int i = count - 1; i >= 0; --i) bytes->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void PutQuantity(std::string* bytes, uint32_t value) {
  // A 32-bit value needs up to five groups of seven bits. They are collected lowest first and
  // written in reverse: 200 gives 0x48 and 0x01, written as 0x81 0x48.
  char groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) bytes->push_back(static_cast<char>(groups[--count] | 0x80));
  bytes->push_back(groups[0]);
}

}  // namespace

bool ReadMidi(std::string_view bytes, Tune* tune, std::string* error) {
  *tune = Tune();
  FileEvents events;
  uint16_t division = 0;
  if (!ReadFile(bytes, &events, &division, error)) return false;
  std::vector<Span> spans = HighestVoice(events.notes, events.endTick);
  // Silence before the first note is no part of a ringtone.
  while (!spans.empty() && spans.front().pitch == kRest) spans.erase(spans.begin());
  if (spans.empty()) return Fail(error, "no note has a length");
  const TimeMap times(std::move(events.tempos), division);
  // The tempo at the first note fixes the scale, so a quarter there is 96 units. If the tempo
  // later halves, a quarter becomes 192 units.
  const uint32_t tempo = (division & 0x8000) ? kDefaultTempo : times.TempoAt(spans.front().start);
  const double unitsPerMicrosecond = static_cast<double>(kTicksPerQuarter) / tempo;
  const double origin = times.Microseconds(spans.front().start);
  long long previous = 0;
  for (const Span& span : spans) {
    const double end = (times.Microseconds(span.end) - origin) * unitsPerMicrosecond;
    // Tested before rounding, so llround gets a value in range; the negated form also refuses a
    // NaN.
    if (!(end <= static_cast<double>(kMaxTuneLength))) return Fail(error, "the tune is too long");
    // Ends are rounded, not lengths, so errors do not add up. Ends at 10.4, 20.8 and 31.2 give
    // lengths 10, 11 and 10, where rounding each length would lose a unit.
    const long long position = std::llround(end);
    // A span that rounds to nothing is dropped, and since previous stays put, its time goes to the
    // next span.
    if (position <= previous) continue;
    if (!AddNote(tune, {span.pitch, static_cast<int>(position - previous)}, error)) return false;
    previous = position;
  }
  tune->name = events.name;
  tune->beatsPerMinute = std::clamp(static_cast<int>(std::lround(60e6 / tempo)), 1, kMaxBeatsPerMinute);
  return true;
}

bool WriteMidi(const Tune& tune, std::string* bytes, std::string* error) {
  std::string track;
  // The floor of 4 keeps the tempo within its three bytes: 60000000 / 4 is 15000000, while a
  // divisor of 3 would give 20000000, above 16777215.
  int beats = std::clamp(tune.beatsPerMinute, 4, kMaxBeatsPerMinute);
  PutQuantity(&track, 0);
  track += "\xFF\x51\x03";
  PutBigEndian(&track, static_cast<uint32_t>(60000000 / beats), 3);
  const std::string name = CleanName(tune.name, kMidiMaxNameLength);
  if (!name.empty()) {
    PutQuantity(&track, 0);
    track += "\xFF\x03";
    PutQuantity(&track, static_cast<uint32_t>(name.size()));
    track += name;
  }
  // Rests have no event of their own. Their lengths gather here and become the delta of the next
  // note-on, or of the end marker when the tune ends in silence.
  long long waiting = 0;
  long long total = 0;
  for (const Note& note : tune.notes) {
    total += note.length;
    if (total > kMaxTuneLength) return Fail(error, "the tune is too long to write");
    if (note.pitch == kRest) {
      waiting += note.length;
      continue;
    }
    const char pitch = static_cast<char>(std::clamp(note.pitch, 0, 127));
    PutQuantity(&track, static_cast<uint32_t>(waiting));
    track += '\x90';
    track += pitch;
    track += '\x64';
    PutQuantity(&track, static_cast<uint32_t>(note.length));
    track += '\x80';
    track += pitch;
    track += '\x40';
    waiting = 0;
  }
  PutQuantity(&track, static_cast<uint32_t>(waiting));
  // The length is given because the text holds a zero byte, at which a plain literal would stop.
  track += std::string("\xFF\x2F\x00", 3);
  *bytes = "MThd";
  PutBigEndian(bytes, 6, 4);
  PutBigEndian(bytes, 0, 2);  // format 0
  PutBigEndian(bytes, 1, 2);  // one track
  PutBigEndian(bytes, kTicksPerQuarter, 2);
  *bytes += "MTrk";
  PutBigEndian(bytes, static_cast<uint32_t>(track.size()), 4);
  *bytes += track;
  return true;
}

}  // namespace tollanr
