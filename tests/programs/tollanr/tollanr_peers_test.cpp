// test-labels: peers
// The built tollanr program against Debian's midicsv and csvmidi (package midicsv): the MIDI
// it writes must decode to the tune's notes and tempo in an independent reader, and MIDI made
// by an independent writer must convert to the expected iMelody and Nokia texts.
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/tollanr/conversion.h"
#include "programs/tollanr/tune.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using tollanr::kRest;
using tollanr::Note;

constexpr const char* kMidicsv = "/usr/bin/midicsv";
constexpr const char* kCsvmidi = "/usr/bin/csvmidi";

struct DecodedMidi {
  std::vector<long> tempos;
  int division = 0;
  std::vector<Note> notes;  // from the note-on and note-off times, rests between
};

// midicsv's lines "track, time, type, values...": the header's division, the tempos, and the
// notes of channel 0 (at 96 ticks a quarter a tick is one unit of the tune).
DecodedMidi Decode(const std::string& csv) {
  DecodedMidi midi;
  std::istringstream lines(csv);
  long last = 0;
  long started = -1;
  int pitch = 0;
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) {
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    if (fields.size() < 3) continue;
    const long time = std::stol(fields[1]);
    if (fields[2] == "Header") midi.division = std::stoi(fields[5]);
    if (fields[2] == "Tempo") midi.tempos.push_back(std::stol(fields[3]));
    const bool on = fields[2] == "Note_on_c" && std::stoi(fields[5]) > 0;
    const bool off = fields[2] == "Note_off_c" || (fields[2] == "Note_on_c" && !on);
    if (on) {
      if (time > last) midi.notes.push_back({kRest, static_cast<int>(time - last)});
      started = time;
      pitch = std::stoi(fields[4]);
    } else if (off && started >= 0) {
      midi.notes.push_back({pitch, static_cast<int>(time - started)});
      last = time;
      started = -1;
    }
  }
  return midi;
}

class TollanrMidicsv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kMidicsv, X_OK), 0) << kMidicsv << " is missing: run scripts/setup (package midicsv)";
    ASSERT_EQ(access(kCsvmidi, X_OK), 0) << kCsvmidi << " is missing: run scripts/setup (package midicsv)";
  }

  // Runs the built converter into a new empty output file (as the gateway does); its status.
  int Convert(const std::string& input, const std::string& output) {
    EXPECT_TRUE(WriteTextFile(output, ""));
    int status = -1;
    RunAndCapture({BuildBinDir() + "/tollanr", "vudelki", input, output}, &status);
    return status;
  }

  DecodedMidi Midicsv(const std::string& path) {
    int status = -1;
    const std::string csv = RunAndCapture({kMidicsv, path}, &status);
    EXPECT_EQ(status, 0) << csv;
    return Decode(csv);
  }

  static std::string Fixture(const std::string& name) { return SourceDir() + "/tests/support/ringtones/" + name; }

  TempDir dir_;
};

TEST_F(TollanrMidicsv, RtttlAndImelodyBecomeMidiThatMidicsvReads) {
  const struct {
    const char* fixture;
    long tempo;
    std::vector<Note> notes;
  } cases[] = {
      // Two:d=4,o=5,b=125:8c,e.,p,8a#6
      {"tune.rtl", 480000, {{72, 48}, {76, 144}, {kRest, 96}, {94, 48}}},
      // BEAT:90, *3g3(a3b3@2)*4c2.r3#d4;&e1:
      {"steps.imy",
       666666,
       {{67, 48}, {69, 48}, {71, 48}, {69, 48}, {71, 48}, {72, 144}, {kRest, 48}, {75, 16}, {75, 336}}},
  };
  for (const auto& c : cases) {
    const std::string output = dir_.File(std::string(c.fixture) + ".mid");
    ASSERT_EQ(Convert(Fixture(c.fixture), output), 0) << c.fixture;
    const DecodedMidi midi = Midicsv(output);
    EXPECT_EQ(midi.division, 96) << c.fixture;
    EXPECT_EQ(midi.tempos, std::vector<long>{c.tempo}) << c.fixture;
    EXPECT_EQ(midi.notes, c.notes) << c.fixture;
  }
}

TEST_F(TollanrMidicsv, RtttlThroughImelodyToMidiKeepsTheNotes) {
  ASSERT_EQ(Convert(Fixture("tune.rtl"), dir_.File("direct.mid")), 0);
  ASSERT_EQ(Convert(Fixture("tune.rtl"), dir_.File("tune.imy")), 0);
  ASSERT_EQ(Convert(dir_.File("tune.imy"), dir_.File("through.mid")), 0);
  const DecodedMidi direct = Midicsv(dir_.File("direct.mid"));
  const DecodedMidi through = Midicsv(dir_.File("through.mid"));
  EXPECT_FALSE(direct.notes.empty());
  EXPECT_EQ(through.notes, direct.notes);
  EXPECT_EQ(through.tempos, direct.tempos);
}

TEST_F(TollanrMidicsv, MidiMadeByCsvmidiBecomesImelodyAndNokia) {
  // Format 1 at 480 ticks a quarter, 80 beats a minute: a chord whose top note ends first,
  // then a dotted quarter, an eighth of silence and a quarter.
  const std::string csv =
      "0, 0, Header, 1, 2, 480\n"
      "1, 0, Start_track\n1, 0, Title_t, \"Csv tune\"\n1, 0, Tempo, 750000\n1, 0, End_track\n"
      "2, 0, Start_track\n2, 0, Program_c, 0, 73\n"
      "2, 0, Note_on_c, 0, 60, 90\n2, 0, Note_on_c, 0, 64, 90\n2, 240, Note_off_c, 0, 64, 0\n"
      "2, 480, Note_off_c, 0, 60, 0\n2, 480, Note_on_c, 0, 79, 100\n2, 1200, Note_on_c, 0, 79, 0\n"
      "2, 1440, Note_on_c, 0, 67, 100\n2, 1920, Note_off_c, 0, 67, 0\n2, 1920, End_track\n"
      "0, 0, End_of_file\n";
  ASSERT_TRUE(WriteTextFile(dir_.File("tune.csv"), csv));
  int status = -1;
  RunAndCapture({kCsvmidi, dir_.File("tune.csv"), dir_.File("tune.mid")}, &status);
  ASSERT_EQ(status, 0);

  ASSERT_EQ(Convert(dir_.File("tune.mid"), dir_.File("tune.imy")), 0);
  const std::string imelody = ReadTextFile(dir_.File("tune.imy"));
  EXPECT_EQ(imelody,
            "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:Csv tune\r\nBEAT:80\r\n"
            "MELODY:*3e3*3c3*4g2.r3*3g2\r\nEND:IMELODY\r\n");

  ASSERT_EQ(Convert(dir_.File("tune.mid"), dir_.File("tune.nok")), 0);
  std::string expected;
  std::string error;
  ASSERT_TRUE(tollanr::ConvertTune(imelody, tollanr::RingtoneFormat::kImelody, tollanr::RingtoneFormat::kNokia,
                                   &expected, &error))
      << error;
  EXPECT_EQ(ReadTextFile(dir_.File("tune.nok")), expected);
}

TEST_F(TollanrMidicsv, TuneFixtureBecomesTheNokiaVectorWorkedByHand) {
  // The fields of this vector are laid out in tollanr_test.cpp (TollanrNokia).
  ASSERT_EQ(Convert(Fixture("tune.rtl"), dir_.File("tune.nok")), 0);
  EXPECT_EQ(ReadTextFile(dir_.File("tune.nok")), "024A3A4D51DDBC0400111D5D2458552410A36C00");
}

TEST_F(TollanrMidicsv, GarbageAndCutMidiExitNonZeroWithAnEmptyOutput) {
  ASSERT_EQ(Convert(Fixture("tune.rtl"), dir_.File("whole.mid")), 0);
  const std::string whole = ReadTextFile(dir_.File("whole.mid"));
  ASSERT_TRUE(WriteTextFile(dir_.File("cut.mid"), whole.substr(0, whole.size() - 5)));
  ASSERT_TRUE(WriteTextFile(dir_.File("garbage.rtl"), "\x7F\x45LF garbage"));
  for (const char* input : {"cut.mid", "garbage.rtl"}) {
    const std::string output = dir_.File(std::string(input) + ".nok");
    EXPECT_EQ(Convert(dir_.File(input), output), tollanr::kExitFailed) << input;
    EXPECT_EQ(ReadTextFile(output), "") << input;
  }
}

}  // namespace
