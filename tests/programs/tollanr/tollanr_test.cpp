// The ringtone converter in-process: each reader on good and hostile text, the writers' exact
// output (the Nokia bits against vectors worked by hand from the Smart Messaging grammar), and
// the command line with its files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "programs/tollanr/conversion.h"
#include "programs/tollanr/imelody.h"
#include "programs/tollanr/midi.h"
#include "programs/tollanr/nokia.h"
#include "programs/tollanr/rtttl.h"
#include "tests/support/test_support.h"

namespace {

using tollanr::kRest;
using tollanr::Note;
using tollanr::RingtoneFormat;
using tollanr::Tune;

// Gives a list such as "(72,48)(76,144)", pitch then length, for failure messages. Rests appear
// with the number of kRest as their pitch, so they stay visible in the order they were read.
std::string Describe(const std::vector<Note>& notes) {
  std::string text;
  for (const Note& note : notes) text += "(" + std::to_string(note.pitch) + "," + std::to_string(note.length) + ")";
  return text;
}

// ---- RTTTL

struct RtttlCase {
  // The fields follow what ReadRtttl fills in: the text goes in, and name, beats and notes are
  // compared with the tune it returns. Lengths are in the tune's units, 384 to a whole note.
  const char* text;
  const char* name;
  int beats;
  std::vector<Note> notes;
};

// A number before the letter divides 384 and the octave after it sets the pitch as 12 * (octave +
// 1) plus the semitone. So 8a#6 is 384 / 8 = 48 long at 12 * 7 + 10 = 94, and e. under d=4,o=5 is
// 96 + 48 = 144 at 76. What a note leaves out comes from the defaults section, or from the
// built-in defaults where that section is empty.
TEST(TollanrRtttl, ReadsNotesLengthsOctavesAndDefaults) {
  const RtttlCase cases[] = {
      // Octave 5 is MIDI 72 to 83; a quarter note is 96, a dot adds half.
      {"Two:d=4,o=5,b=125:8c,e.,p,8a#6", "Two", 125, {{72, 48}, {76, 144}, {kRest, 96}, {94, 48}}},
      // Empty defaults: quarter notes, octave 6, 63 beats; h is b.
      {"x::c,8d#,h", "x", 63, {{84, 96}, {87, 48}, {95, 96}}},
      // The dot before or after the octave; sixteenth and thirty-second.
      {"Dots:d=8,o=5,b=100:c.6,c6.,16g#.,32p", "Dots", 100, {{84, 72}, {84, 72}, {80, 36}, {kRest, 12}}},
      // Blanks, line breaks, capitals, a trailing comma and an unknown default key.
      {" Up : D=4 , O=5 , B=90, l=15 :\r\n 4C , 8P ,\r\n", "Up", 90, {{72, 96}, {kRest, 48}}},
      {"\xEF\xBB\xBFWhole:d=1,o=4,b=900:a,2a.", "Whole", 900, {{69, 384}, {69, 288}}},
  };
  for (const RtttlCase& c : cases) {
    Tune tune;
    std::string error;
    ASSERT_TRUE(tollanr::ReadRtttl(c.text, &tune, &error)) << c.text << ": " << error;
    EXPECT_EQ(tune.name, c.name) << c.text;
    EXPECT_EQ(tune.beatsPerMinute, c.beats) << c.text;
    EXPECT_EQ(tune.notes, c.notes) << c.text << " gave " << Describe(tune.notes);
  }
}

// The cases cover a missing section, defaults outside their range or without a value, and notes
// with a bad length, letter, octave or tail. The tempo bound lies between 900, which the test
// above accepts, and 1000, which is refused here.
TEST(TollanrRtttl, RefusesBrokenTextWithAnError) {
  const char* cases[] = {
      "no colons at all", "name:d=4,o=5", "x:d=3:c", "x:d=4,o=9:c", "x:b=0:c", "x:b=1000:c", "x:d:c",
      "x:d=4x:c", "x::3c", "x::x", "x::c9", "x::c#5x", "x::8", "x::p#", "x::c,,\x01",
  };
  for (const char* text : cases) {
    Tune tune;
    std::string error;
    EXPECT_FALSE(tollanr::ReadRtttl(text, &tune, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // The last case puts a control byte where a note should be. An error message may quote the
    // text it refuses, so the byte has to be gone from the message before it reaches a terminal or
    // a log.
    EXPECT_EQ(error.find('\x01'), std::string::npos) << "control byte in " << error;
  }
}

// ---- iMelody

TEST(TollanrImelody, ReadsHeadersAndMelodyWithStickyOctavesAndIgnoredCommands) {
  // The length digit halves a whole note: 0 is 384, 2 is 96, 5 is 12. A dot multiplies by 3/2, a
  // colon by 7/4 and a semicolon by 2/3, so &e4: is 24 * 7 / 4 = 42 and g5; is 12 * 2 / 3 = 8. The
  // pitch is 12 * (octave + 2) plus the semitone, which puts *5c at 84 and the flattened e at 87.
  const std::string text =
      "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Bells\r\nCOMPOSER:Someone\r\n"
      "BEAT:180\r\nSTYLE:S1\r\nVOLUME:V12\r\n"
      "MELODY:*5c2#d3.&e4:ledon vibeoff*3g5;backonr1V+\r\n V10a0\r\nEND:IMELODY\r\nMELODY:c0\r\n";
  Tune tune;
  std::string error;
  ASSERT_TRUE(tollanr::ReadImelody(text, &tune, &error)) << error;
  EXPECT_EQ(tune.name, "Bells");
  EXPECT_EQ(tune.beatsPerMinute, 180);
  // The volume stays at the header's value although the melody holds V+ and V10. Those commands
  // are read past and leave neither a note nor a changed volume behind.
  EXPECT_EQ(tune.volume, 12);
  EXPECT_EQ(tune.style, tollanr::Style::kContinuous);
  // *5 holds the A of 1760 Hz (MIDI 93); the octave stays until the next prefix; the folded
  // line continues the melody; nothing after END is read.
  const std::vector<Note> expected = {{84, 96}, {87, 72}, {87, 42}, {67, 8}, {kRest, 192}, {69, 384}};
  EXPECT_EQ(tune.notes, expected) << Describe(tune.notes);
}

// Without a prefix the octave is 4, so c is 12 * 6 = 72. An empty block adds nothing whatever its
// count, and a volume change after the count is accepted and skipped.
TEST(TollanrImelody, RepeatBlocksPlayTheirCount) {
  const struct {
    const char* melody;
    std::vector<int> pitches;
  } cases[] = {
      {"(c3d3@3)e3", {72, 74, 72, 74, 72, 74, 76}},
      {"(c3@0)e3", {72, 76}},  // without end: once
      {"(c3@1V+)e3", {72, 76}},
      {"(@3)(c3@2)", {72, 72}},
  };
  for (const auto& c : cases) {
    Tune tune;
    std::string error;
    ASSERT_TRUE(tollanr::ReadImelody(std::string("MELODY:") + c.melody, &tune, &error)) << c.melody << ": " << error;
    std::vector<int> pitches;
    for (const Note& note : tune.notes) pitches.push_back(note.pitch);
    EXPECT_EQ(pitches, c.pitches) << c.melody;
  }
}

// Blocks may not nest and must have both brackets and a count. Accidentals that name no separate
// note in this notation, #e and &c, are refused, as is a second MELODY line or a header value
// outside its range.
TEST(TollanrImelody, RefusesBrokenTextAndUnboundedRepeats) {
  const char* cases[] = {
      "BEGIN:IMELODY\r\nEND:IMELODY\r\n",  // no melody
      "MELODY:((c3@2)@2)", "MELODY:(c3", "MELODY:c3)", "MELODY:c3@2)", "MELODY:(c3@)", "MELODY:(c3@2",
      "MELODY:*9c3", "MELODY:c", "MELODY:c6", "MELODY:x3", "MELODY:#e3", "MELODY:&c3", "MELODY:V16",
      "BEAT:0\r\nMELODY:c3", "BEAT:fast\r\nMELODY:c3", "STYLE:S5\r\nMELODY:c3", "VOLUME:V16\r\nMELODY:c3",
      "MELODY:c3\r\nMELODY:d3",
      // Ten notes played 9999 times would be far above the note limit.
      "MELODY:(c5c5c5c5c5c5c5c5c5c5@9999)", "MELODY:(c5@99999)",
  };
  for (const char* text : cases) {
    Tune tune;
    std::string error;
    EXPECT_FALSE(tollanr::ReadImelody(text, &tune, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // The limit must hold for the tune left behind by a failed read too. The block of ten notes
    // would expand to 99990, so a reader that expanded first and counted afterwards would fail
    // here even though it reported an error.
    EXPECT_LE(tune.notes.size(), tollanr::kMaxNotes) << text;
  }
}

// A note outside octave 4 gets its own prefix even when the one before it had the same octave, as
// in *5#a3*5b2. The first note back in octave 4 needs *4 for phones that hold the octave, and the
// next one, d2, needs nothing because both readings agree. The control byte in the name is left
// out of the NAME line.
TEST(TollanrImelody, WritesHeaderLinesAndOctavePrefixesThatReadAlikeHeldOrNot) {
  Tune tune;
  tune.name = "Two\x01";
  tune.beatsPerMinute = 125;
  tune.notes = {{72, 48}, {76, 144}, {kRest, 96}, {94, 48}, {95, 96}, {30, 96}, {72, 96}, {74, 96}};
  std::string text;
  std::string error;
  ASSERT_TRUE(tollanr::WriteImelody(tune, &text, &error)) << error;
  EXPECT_EQ(text,
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Two\r\nBEAT:125\r\n"
            "MELODY:c3e2.r2*5#a3*5b2*0#f2*4c2d2\r\nEND:IMELODY\r\n");
  Tune back;
  ASSERT_TRUE(tollanr::ReadImelody(text, &back, &error)) << error;
  EXPECT_EQ(back.notes, tune.notes) << Describe(back.notes);
  EXPECT_EQ(back.name, "Two");
  // Read as a phone that takes each prefix for its own note only, the others in *4.
  const std::string melody = text.substr(text.find("MELODY:") + 7);
  // Group 2 is the octave digit, group 3 the sharp and group 4 the letter. Rests do not match
  // because r is outside a to g, and the capitals of the END line do not match either, so the
  // search can run to the end of the text.
  const std::regex noteToken(R"((\*(\d))?(#?)([a-g])\d)");
  std::vector<int> pitches;
  for (auto it = std::sregex_iterator(melody.begin(), melody.end(), noteToken); it != std::sregex_iterator(); ++it) {
    const int octave = (*it)[2].matched ? std::stoi((*it)[2]) : 4;
    // The table is indexed from the letter a, while the octave starts at c, hence 9 and 11 before
    // 0. For *5#a3 this gives 12 * 7 + 9 + 1 = 94, the pitch that went in.
    static const int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};
    pitches.push_back(12 * (octave + 2) + kSemitones[(*it)[4].str()[0] - 'a'] + ((*it)[3].length() > 0 ? 1 : 0));
  }
  std::vector<int> expected;
  for (const Note& note : tune.notes) {
    if (note.pitch != kRest) expected.push_back(note.pitch);
  }
  EXPECT_EQ(pitches, expected);
  EXPECT_EQ(back.beatsPerMinute, 125);
}

TEST(TollanrImelody, WritesALongNameShortAndCutBetweenCharacters) {
  Tune tune;
  tune.notes = {{72, 96}};
  // Byte 30 falls inside the two bytes of the e with an acute accent.
  tune.name = std::string(28, 'a') + " \xC3\xA9 and more of a long MIDI title";
  std::string text;
  std::string error;
  ASSERT_TRUE(tollanr::WriteImelody(tune, &text, &error)) << error;
  // The 28 letters and the blank fill 29 bytes, so a cut at 30 would keep half of the accented
  // letter. The cut steps back to 29, and the blank then left at the end is dropped as well, so
  // the line ends right after the letters.
  EXPECT_NE(text.find("\r\nNAME:" + std::string(28, 'a') + "\r\n"), std::string::npos) << text;
}

TEST(TollanrImelody, WritesFreeLengthsAsTheNearestWrittenLengths) {
  Tune tune;
  tune.beatsPerMinute = 10;  // below iMelody's lowest tempo
  // 95 is nearest a quarter; 800 is longer than a double-dotted whole (672), so the note
  // sounds 672 and a 2/3 half (128) of silence follows; a rest of 2 is too short to write;
  // a note of 1 still sounds, as the shortest length (a 2/3 thirty-second).
  tune.notes = {{72, 95}, {72, 800}, {kRest, 2}, {72, 1}};
  std::string text;
  std::string error;
  ASSERT_TRUE(tollanr::WriteImelody(tune, &text, &error)) << error;
  // A tempo below the range is raised to 25 and the conversion still succeeds. The note lengths
  // are written as they are, not stretched to make up for the faster beat.
  EXPECT_NE(text.find("\r\nBEAT:25\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nMELODY:c2c0:r1;c5;\r\n"), std::string::npos) << text;
}

// ---- MIDI

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  // Appending byte by byte keeps zeros as data, which a plain string literal would lose when
  // turned into a std::string. Values above 127 are stored by their low eight bits.
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

// Writes the four letters of the type, the body's size as four bytes with the highest first, then
// the body. The size is taken from the body and so is true; the case of a chunk longer than its
// file builds its bytes by hand for that reason.
std::string Chunk(const char* type, const std::string& body) {
  const size_t n = body.size();
  return type + Bytes({int(n >> 24) & 0xFF, int(n >> 16) & 0xFF, int(n >> 8) & 0xFF, int(n) & 0xFF}) + body;
}

// The body is three 16-bit numbers with the high byte first. A division of 480 becomes 0x01 0xE0;
// format and track count fill just the low byte, so they must stay below 256 here.
std::string Header(int format, int tracks, int division) {
  return Chunk("MThd", Bytes({0, format, 0, tracks, division >> 8, division & 0xFF}));
}

// A time step of 0, then the end-of-track meta event with a body length of 0.
const std::string kEndOfTrack = Bytes({0x00, 0xFF, 0x2F, 0x00});

TEST(TollanrMidi, WrittenFileReadsBackToTheSameTune) {
  Tune tune;
  tune.name = "Back";
  tune.beatsPerMinute = 140;
  // The notes reach the edges of the format: pitches 0 and 127, where 0 must not be taken for a
  // rest, a gap of 21 that no plain note length gives, and a length of 200000, which needs three
  // bytes as a MIDI time step. The tempo of 140 is 428571.4 microseconds a quarter, so it has to
  // come back whole from a rounded value.
  tune.notes = {{60, 96}, {kRest, 48}, {127, 8}, {0, 672}, {kRest, 21}, {64, 200000}, {65, 12}};
  std::string bytes;
  std::string error;
  ASSERT_TRUE(tollanr::WriteMidi(tune, &bytes, &error)) << error;
  Tune back;
  ASSERT_TRUE(tollanr::ReadMidi(bytes, &back, &error)) << error;
  EXPECT_EQ(back.notes, tune.notes) << Describe(back.notes);
  EXPECT_EQ(back.name, "Back");
  EXPECT_EQ(back.beatsPerMinute, 140);
}

TEST(TollanrMidi, FirstTrackWithNotesIsReducedToTheHighestSoundingNote) {
  // Format 1 at 96 ticks a quarter: a tempo track (100 beats a minute), a track with a
  // program change only, the melody track and one more that must not count.
  const std::string tempoTrack =
      Bytes({0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0, 0x00, 0xFF, 0x03, 0x03, 'S', 'o', 'n'}) + kEndOfTrack;
  // The note-on here has velocity 0, which MIDI defines as a note-off. A reader that took its
  // status byte alone as a sign of notes would choose this track as the melody.
  const std::string quietTrack = Bytes({0x00, 0xC0, 0x05, 0x00, 0x90, 0x40, 0x00}) + kEndOfTrack;
  const std::string melody = Bytes({
      0x00, 0x90, 60, 0x64, 0x00, 64, 0x64, 0x00, 67, 0x64,  // a chord, running status
      0x30, 67, 0x00,                                        // 48: the top note ends (velocity 0)
      0x30, 0x80, 60, 0x40, 0x00, 64, 0x40,                  // 96: the chord ends
      0x30, 0x90, 72, 0x64,                                  // 144
      0x30, 72, 0x00, 0x00, 72, 0x64,                        // 192: struck again
      0x30, 0xB0, 0x07, 0x64, 0x00, 0x80, 72, 0x00,          // 240
  }) + kEndOfTrack;
  const std::string laterTrack = Bytes({0x00, 0x90, 100, 0x64, 0x60, 0x80, 100, 0x00}) + kEndOfTrack;
  // The track count of 4 covers the MTrk chunks. The chunk of unknown type between them is skipped
  // by its length and does not count as a track.
  const std::string file = Header(1, 4, 96) + Chunk("MTrk", tempoTrack) + Chunk("MTrk", quietTrack) +
                           Chunk("XYZW", "skipped") + Chunk("MTrk", melody) + Chunk("MTrk", laterTrack);
  Tune tune;
  std::string error;
  ASSERT_TRUE(tollanr::ReadMidi(file, &tune, &error)) << error;
  // From 0 to 48 the highest of 60, 64 and 67 sounds; when 67 ends, 64 takes over until 96, and 60
  // below it is never heard. Silence lasts until 144. The note struck again at 192 stays two notes
  // of 48 instead of merging into one of 96, although no gap lies between them.
  const std::vector<Note> expected = {{67, 48}, {64, 48}, {kRest, 48}, {72, 48}, {72, 48}};
  EXPECT_EQ(tune.notes, expected) << Describe(tune.notes);
  EXPECT_EQ(tune.beatsPerMinute, 100);
  EXPECT_EQ(tune.name, "Son");
}

// A time step of several bytes carries seven bits in each, so 0x81 0x70 is 128 + 112 = 240 and
// 0x83 0x60 is 3 * 128 + 96 = 480.
TEST(TollanrMidi, LengthsFollowTempoChangesAfterLeadingSilence) {
  // 480 ticks a quarter at 120 beats; the first note starts after 240 ticks of silence and
  // lasts a quarter; the tempo then doubles, so the next 480 ticks are an eighth.
  const std::string track = Bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500000
                                   0x81, 0x70, 0x90, 62, 0x50,                 // 240
                                   0x83, 0x60, 0x80, 62, 0x00,                 // 720
                                   0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90,   // 250000
                                   0x00, 0x90, 65, 0x50, 0x83, 0x60, 0x80, 65, 0x00}) +
                            kEndOfTrack;
  Tune tune;
  std::string error;
  ASSERT_TRUE(tollanr::ReadMidi(Header(0, 1, 480) + Chunk("MTrk", track), &tune, &error)) << error;
  // Lengths measure sounding time against the first tempo, where 96 units are 0.5 seconds. The
  // second note's 480 ticks last 0.25 seconds at 250000 microseconds a quarter, which is 48. The
  // silence before the first note gives no rest.
  const std::vector<Note> expected = {{62, 96}, {65, 48}};
  EXPECT_EQ(tune.notes, expected) << Describe(tune.notes);
  EXPECT_EQ(tune.beatsPerMinute, 120);
}

// Apart from the plain text, each case breaks one rule in an otherwise well-formed file, and the
// label says which. The last two are sound as MIDI but leave no note to convert, which is refused
// in the same way.
TEST(TollanrMidi, RefusesBrokenAndCutFiles) {
  const std::string note = Bytes({0x00, 0x90, 60, 0x64, 0x60, 0x80, 60, 0x00}) + kEndOfTrack;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"text", "not a MIDI file at all"},
      {"format 2", Header(2, 1, 96) + Chunk("MTrk", note)},
      {"no tracks", Header(0, 0, 96)},
      {"division 0", Header(0, 1, 0) + Chunk("MTrk", note)},
      {"short header", Chunk("MThd", Bytes({0, 0, 0, 1, 0})) + Chunk("MTrk", note)},
      {"missing track", Header(1, 2, 96) + Chunk("MTrk", note)},
      {"chunk longer than file", Header(0, 1, 96) + "MTrk" + Bytes({0x7F, 0xFF, 0xFF, 0xFF}) + note},
      {"time of five bytes", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}))},
      {"data without status", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 60, 0x64}) + note)},
      {"meta past the chunk", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0xFF, 0x03, 0x10, 'a'}))},
      {"system message", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0xF2, 0x00, 0x00}) + note)},
      {"status as data", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0x90, 60, 0x90}) + note)},
      {"message cut", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0x90, 60}))},
      {"no note", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0xC0, 0x01}) + kEndOfTrack)},
      {"only silent notes", Header(0, 1, 96) + Chunk("MTrk", Bytes({0x00, 0x90, 60, 0x00}) + kEndOfTrack)},
  };
  for (const auto& c : cases) {
    Tune tune;
    std::string error;
    EXPECT_FALSE(tollanr::ReadMidi(c.bytes, &tune, &error)) << c.what;
    // rfind with position 0 matches at the very start or nowhere, so this asks for the prefix and
    // not merely for the word somewhere in the message.
    EXPECT_EQ(error.rfind("MIDI: ", 0), 0u) << c.what << ": " << error;
  }
  // Every file cut short of its end is refused.
  const std::string whole = Header(0, 1, 96) + Chunk("MTrk", note);
  // The file is 34 bytes: a header chunk of 14 and a track chunk of 20. The longest cut, 33 bytes,
  // still holds the complete note and lacks one byte of the end-of-track event, so having found a
  // note is not enough to accept a file.
  for (size_t size = 0; size < whole.size(); ++size) {
    Tune tune;
    std::string error;
    EXPECT_FALSE(tollanr::ReadMidi(whole.substr(0, size), &tune, &error)) << "cut at " << size;
  }
}

// ---- Nokia Smart Messaging

// A reader of the bit layout, as the Smart Messaging grammar gives it, for checking what
// the writer packed; fails the test at the first field that breaks the grammar.
class BitReader {
 public:
  // Two hex digits make one byte, so the positions used below count the bits of the packed message
  // and not of its text.
  explicit BitReader(const std::string& hex) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes_.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  // Takes the highest bit first and may cross byte borders. After the 8 bits of 0x02, seven bits
  // of 0x4A (01001010) give 0100101, or 0x25. Past the end it records a failure and returns 0,
  // which ends a counting loop in DecodeNokia or stops it as an unknown instruction.
  unsigned Get(int width) {
    unsigned value = 0;
    for (int i = 0; i < width; ++i, ++at_) {
      if (at_ / 8 >= bytes_.size()) {
        ADD_FAILURE() << "read past the end";
        return 0;
      }
      value = (value << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
    }
    return value;
  }
  // Moves up to the next byte border and stays put when already on one: 15 becomes 16, and 16
  // stays 16.
  void Align() { at_ = (at_ + 7) / 8 * 8; }
  // Compares in bits, so a spare byte after the command end makes this false.
  bool AtEnd() const { return at_ == bytes_.size() * 8; }

 private:
  std::vector<int> bytes_;
  size_t at_ = 0;
};

struct DecodedSong {
  std::string title;
  size_t patterns = 0;
  std::vector<Note> notes;
};

// The fields have no separators, so they must be read in exactly this order and width; one wrong
// width shifts all that follows. The failures recorded here count against the calling test, while
// the function itself goes on where it can.
DecodedSong DecodeNokia(const std::string& hex) {
  static const int kUnits[6] = {384, 192, 96, 48, 24, 12};
  DecodedSong song;
  BitReader in(hex);
  EXPECT_EQ(in.Get(8), 2u);
  EXPECT_EQ(in.Get(7), 0x25u);
  in.Align();
  EXPECT_EQ(in.Get(7), 0x1Du);
  EXPECT_EQ(in.Get(3), 1u);
  // The length has four bits, so a title holds at most 15 characters. They start in the middle of
  // a byte, seven plus three plus four bits after the last border, and are read without aligning.
  for (unsigned n = in.Get(4); n > 0; --n) song.title += static_cast<char>(in.Get(8));
  song.patterns = in.Get(8);
  // Declared outside the pattern loop because a scale stays in force until the next scale
  // instruction, also across the start of a new pattern.
  int scale = 1;
  for (size_t p = 0; p < song.patterns; ++p) {
    EXPECT_EQ(in.Get(3), 0u) << "pattern header";
    // The pattern's number has two bits, so it starts again at 0 with the fifth pattern.
    EXPECT_EQ(in.Get(2), p % 4);
    EXPECT_EQ(in.Get(4), 0u);
    // The count covers instructions of all kinds, tempo and scale changes included, and not just
    // notes. Its eight bits are why a pattern ends at 255.
    for (unsigned n = in.Get(8); n > 0; --n) {
      const unsigned id = in.Get(3);
      if (id == 1) {
        const unsigned value = in.Get(4);
        const unsigned duration = in.Get(3);
        const unsigned mark = in.Get(2);
        EXPECT_LE(value, 12u);
        EXPECT_LE(duration, 5u);
        int length = kUnits[duration];
        // Multiplying before dividing keeps the whole numbers exact: a double-dotted thirty-second
        // is 12 * 7 / 4 = 21, while 7 / 4 first would give 12.
        length = mark == 1 ? length * 3 / 2 : mark == 2 ? length * 7 / 4 : mark == 3 ? length * 2 / 3 : length;
        // Value 0 is a pause and 1 to 12 are c to b. In scale 3 the value 11 gives 12 * 7 + 11 - 1
        // = 94, the a# of the first vector.
        song.notes.push_back({value == 0 ? kRest : 12 * (scale + 4) + static_cast<int>(value) - 1, length});
      } else if (id == 2) {
        scale = static_cast<int>(in.Get(2)) + 1;
      } else if (id == 3) {
        // Style, tempo and volume are not compared here, but their bits must still be taken, or
        // the next instruction would be read from the wrong place.
        in.Get(2);
      } else if (id == 4) {
        in.Get(5);
      } else if (id == 5) {
        in.Get(4);
      } else {
        // The width of an unknown instruction is unknown too, so there is no way to find the next
        // one and the reading stops.
        ADD_FAILURE() << "unknown instruction " << id;
        return song;
      }
    }
  }
  in.Align();
  EXPECT_EQ(in.Get(8), 0u) << "command end";
  EXPECT_TRUE(in.AtEnd());
  return song;
}

TEST(TollanrNokia, MatchesVectorsWorkedByHand) {
  const struct {
    RingtoneFormat from;
    const char* text;
    const char* hex;
  } cases[] = {
      // 00000010 0100101 0 | 0011101 001 0011 "Two" | 00000001 | 000 00 0000 00001000
      // 100 01110 (125) | 101 0111 | 010 01 | 001 0001 011 00 (c 1/8) | 001 0101 010 01 (e 1/4.)
      // 001 0000 010 00 (pause 1/4) | 010 10 | 001 1011 011 00 (a# 1/8) | 000 | 00000000
      {RingtoneFormat::kRtttl, "Two:d=4,o=5,b=125:8c,e.,p,8a#6", "024A3A4D51DDBC0400111D5D2458552410A36C00"},
      // ... 1111 "A very long tun" | 00000001 | 000 00 0000 00001000 | 100 10010 (200)
      // 011 10 (staccato) | 101 1100 | 010 00 | 001 1010 010 11 (a 1/4 2/3) | 010 11
      // 001 1100 100 10 (b 1/16 double dotted) | 001 0000 101 00 (pause 1/32) | 0000 | 00000000
      {RingtoneFormat::kImelody,
       "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:A very long tune name\r\nBEAT:200\r\n"
       "STYLE:S2\r\nVOLUME:V12\r\nMELODY:*3a2;*6b4:r5\r\nEND:IMELODY\r\n",
       "024A3A7D0481D995C9E481B1BDB99C81D1D5B804001124EB8834B59C910A0000"},
  };
  // Both vectors count 8 instructions. In the first these are tempo, volume, scale, two notes, the
  // pause, a second scale and the last note. The second adds a style before the volume and has its
  // scale change after the first note; its name is cut to the 15 characters a title can hold.
  for (const auto& c : cases) {
    std::string hex;
    std::string error;
    ASSERT_TRUE(tollanr::ConvertTune(c.text, c.from, RingtoneFormat::kNokia, &hex, &error)) << error;
    EXPECT_EQ(hex, c.hex) << c.text;
  }
}

TEST(TollanrNokia, LongTuneIsCutIntoPatternsThatHoldAllItsNotes) {
  // Every note changes the scale, so each takes two instructions: 600 notes need five
  // patterns of at most 255 instructions.
  Tune tune;
  tune.name = "Long\xC3\xA9\xE2\x82\xAC name";  // e acute is in ISO 8859-1, the euro sign is not
  // i % 4 picks one of the four scales and so differs from one note to the next. The pitches stay
  // between 60 and 107, the range the scales cover, so they must come back unchanged.
  for (int i = 0; i < 600; ++i) tune.notes.push_back({60 + (i % 4) * 12 + i % 12, (i % 3 == 0) ? 96 : 144});
  tune.notes.push_back({kRest, 8});
  tune.notes.push_back({20, 384});  // below the lowest scale: moved up by octaves
  std::string hex;
  std::string error;
  ASSERT_TRUE(tollanr::WriteNokia(tune, &hex, &error)) << error;
  const DecodedSong song = DecodeNokia(hex);
  EXPECT_EQ(song.title, "Long\xE9 name");
  EXPECT_EQ(song.patterns, 5u);
  std::vector<Note> expected = tune.notes;
  // 20 is raised by four octaves, 20 + 48 = 68, the first step that lies at or above 60. The note
  // name stays the same.
  expected.back().pitch = 68;
  EXPECT_EQ(song.notes, expected);
}

// ---- The command line

class TollanrCommand : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }
  // Returns the path so that a file can be made right inside an argument list. Outputs are made
  // with it too, since the converter is normally handed a file that already exists.
  std::string Put(const std::string& name, const std::string& content) const {
    EXPECT_TRUE(WriteTextFile(Path(name), content));
    return Path(name);
  }
  int Run(std::vector<std::string> arguments) {
    // Clearing first makes sure that a message checked after a run comes from that run and not
    // from an earlier one in a loop.
    message_.clear();
    return tollanr::RunTollanr(arguments, &message_);
  }

  TempDir dir_;
  std::string message_;
};

TEST_F(TollanrCommand, ConvertsIntoTheGivenOutputAndReplacesWhatItHeld) {
  const std::string input = Put("tune.rtl", "Two:d=4,o=5,b=125:8c,e.,p,8a#6\n");
  // The old content is 500 bytes and the result 40, so any of it left behind would show in the
  // comparison. The capitals in the name check that the extension is matched without regard to
  // case.
  const std::string output = Put("out.NOK", std::string(500, 'x'));
  EXPECT_EQ(Run({"vudelki", input, output}), tollanr::kExitConverted) << message_;
  EXPECT_EQ(ReadTextFile(output), "024A3A4D51DDBC0400111D5D2458552410A36C00");
  EXPECT_EQ(message_, "");

  const std::string midi = Put("out.mid", "");
  ASSERT_EQ(Run({"vudelki", input, midi}), tollanr::kExitConverted) << message_;
  Tune tune;
  std::string error;
  ASSERT_TRUE(tollanr::ReadMidi(ReadTextFile(midi), &tune, &error)) << error;
  EXPECT_EQ(tune.notes, (std::vector<Note>{{72, 48}, {76, 144}, {kRest, 96}, {94, 48}}));
}

TEST_F(TollanrCommand, UsageErrorsLeaveTheOutputUntouched) {
  const std::string input = Put("tune.rtl", "x::c");
  const std::string output = Put("out.mid", "");
  // The command word, unlike the extension, must match in case. The formats also have directions:
  // Nokia text is not accepted as input and RTTTL is not offered as output.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"vudelki", input},
      {"vudelki", input, output, "extra"},
      {"VUDELKI", input, output},
      {"convert", input, output},
      {"vudelki", Put("tune.txt", "x::c"), output},
      {"vudelki", input, Path("out.wav")},
      {"vudelki", Put("tune.nok", "024A"), output},
      {"vudelki", input, Path("out.rtl")},
      {"vudelki", input, Path("out")},
  };
  for (const std::vector<std::string>& arguments : cases) {
    EXPECT_EQ(Run(arguments), tollanr::kExitUsage) << ::testing::PrintToString(arguments);
    EXPECT_NE(message_.find("usage: tollanr vudelki"), std::string::npos) << message_;
  }
  EXPECT_EQ(ReadTextFile(output), "");
  // A refused output name must not leave a new file behind.
  EXPECT_FALSE(access(Path("out.wav").c_str(), F_OK) == 0);
}

TEST_F(TollanrCommand, BadInputExitsNonZeroAndLeavesTheOutputEmpty) {
  // Opening a pipe that has no writer would normally wait for one, so a converter that opened it
  // like a plain file would hang this test instead of failing it.
  const std::string fifo = Path("fifo.mid");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = Put("large.mid", "");
  // Extends the empty file to 5 MiB, which then reads as zero bytes.
  ASSERT_EQ(truncate(large.c_str(), 5 * 1024 * 1024), 0);
  const std::string garbage = "\x01\x02garbage\xFF";
  // The cut MIDI file is given with its length of 24 because it contains zero bytes. Its track
  // chunk announces 32 bytes and has two. The file of rests is well-formed RTTTL but has nothing
  // to sound.
  const std::vector<std::string> inputs = {
      Put("garbage.rtl", garbage),
      Put("garbage.imy", garbage),
      Put("garbage.mid", garbage),
      Put("cut.mid", std::string("MThd\0\0\0\x06\0\0\0\x01\0\x60MTrk\0\0\0\x20\0\x90", 24)),
      Put("rests.rtl", "x::p,8p"),
      Put("empty.imy", ""),
      Path("missing.rtl"),
      dir_.path() + "/.mid",  // the folder itself: a directory named by its extension
      fifo,
      large,
  };
  ASSERT_EQ(mkdir(Path(".mid").c_str(), 0700), 0);
  for (const std::string& input : inputs) {
    for (const char* name : {"out.mid", "out.imy", "out.nok"}) {
      // The output names are used again for each input, so the file is emptied before the run;
      // text found afterwards can only come from this conversion.
      const std::string output = Put(name, "");
      EXPECT_EQ(Run({"vudelki", input, output}), tollanr::kExitFailed) << input << " to " << name;
      EXPECT_EQ(message_.rfind("tollanr: ", 0), 0u) << message_;
      EXPECT_EQ(message_.find('\x01'), std::string::npos) << message_;
      EXPECT_EQ(ReadTextFile(output), "") << input << " to " << name;
    }
  }
}

// In each case the input is good, so the refusal comes from the output alone. A pipe without a
// reader must be refused without waiting for one, and a missing folder must not be created or
// ignored.
TEST_F(TollanrCommand, OutputThatIsNotARegularFileIsRefused) {
  const std::string input = Put("tune.rtl", "x::c");
  const std::string elsewhere = Put("elsewhere.txt", "keep");
  ASSERT_EQ(symlink(elsewhere.c_str(), Path("link.mid").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("fifo.mid").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder.mid").c_str(), 0700), 0);
  for (const char* name : {"link.mid", "fifo.mid", "folder.mid", "no-folder/out.mid"}) {
    EXPECT_EQ(Run({"vudelki", input, Path(name)}), tollanr::kExitFailed) << name;
    EXPECT_FALSE(message_.empty()) << name;
  }
  // Writing through the link would have replaced this text, so it shows that the link was not
  // followed.
  EXPECT_EQ(ReadTextFile(elsewhere), "keep");
}

}  // namespace
