// The debug log: line format, rotation (start, new day, size, a file from an earlier day),
// whole lines under many threads, the console copy, the closed state and the secret mask.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/secret_mask.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/posix_regex.h"
#include "tests/support/test_support.h"

namespace {

// Defaults that SetUp pushes for each test; a test names just the switch it changes. debugMaxSize
// counts units of 1048576 bytes and 0 means no limit, so at 512 no test here reaches a size
// rotation by accident.
struct LogOptions {
  bool debug = true;
  unsigned debugMaxSize = 512;
  bool debugConsole = false;
};

// The log follows only the switches pushed into it; it never reads the settings.
void SetLogSwitches(const LogOptions& wanted) {
  SetDebugLogSwitches(DebugLogSwitches{wanted.debug, wanted.debugMaxSize, wanted.debugConsole});
}

// Cuts at CR LF pairs only, so a lone CR or LF stays inside its line. The closing pair adds no
// empty entry: "a\r\nb\r\n" gives two lines, and empty text gives none.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));  // a torn last line shows up as such
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Returns 0 for a missing file as well as for an empty one; tests that care about the difference
// use PathExists.
uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The log's state and switches belong to the process, not to a test, so they are reset both before
// and after each one. Without the reset in SetUp, a test would not see the start rotation, and the
// closed state left by LinesAfterCloseGoNowhere would swallow the lines of later tests.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
    SetLogSwitches(LogOptions{});
    // Made by hand so that a test can plant an earlier log or backup before the log code first
    // runs.
    mkdir(dir_.File("LOGS").c_str(), 0770);
  }
  void TearDown() override {
    ResetDebugLogForTest();
    SetDebugLogSwitches(DebugLogSwitches{});
    InstallClock(nullptr);
  }
  std::string LogPath() const { return dir_.File("LOGS/SMSDEBUG.LOG"); }
  std::string BackupPath() const { return dir_.File("LOGS/SMSDEBUG.BAK"); }

  TempDir dir_;
};

TEST_F(DebugLog, LineCarriesLocalTimeThreadTagAndText) {
  ManualClock manual;
  manual.SetLocal(2026, 3, 4, 14, 3, 7, 42);
  InstallClock(&manual);
  WriteDebugLog("main", "After InitStatCounters");
  WriteDebugLogF("LoadGatewaySettings", "UseRouteCache = %s, %u", "Yes", 7u);
  // Set in the worker and read after join, which makes the plain variable enough. The main thread
  // has no ThreadFrame and so is tagged 0.
  unsigned workerNumber = 0;
  std::thread worker([&] {
    ThreadFrame frame("ThreadScanAlerts");
    workerNumber = frame.Number();
    WriteDebugLog("ThreadScanAlerts", "Started");
  });
  worker.join();

  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "14:03:07:042 [0] main:  After InitStatCounters");
  EXPECT_EQ(lines[1], "14:03:07:042 [0] LoadGatewaySettings:  UseRouteCache = Yes, 7");
  ASSERT_NE(workerNumber, 0u);
  EXPECT_EQ(lines[2], "14:03:07:042 [" + std::to_string(workerNumber) + "] ThreadScanAlerts:  Started");
  const PosixRegex format(R"([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \[[0-9]+\] [A-Za-z0-9_]+:  .*)");
  for (const std::string& line : lines) EXPECT_TRUE(format.Match(line)) << line;
  // SplitLines accepts a last line without its ending, so the ending is checked on the raw text.
  EXPECT_EQ(ReadTextFile(LogPath()).substr(ReadTextFile(LogPath()).size() - 2), "\r\n");
}

TEST_F(DebugLog, FormattedTextIsCutAt16KiB) {
  const std::string longText(40000, 'x');
  WriteDebugLogF("tag", "%s", longText.c_str());
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  // The first colon followed by two blanks ends the tag, because the colons in the time are
  // followed by digits. What remains must be 16383 of the 40000 characters, one short of 16 KiB.
  EXPECT_EQ(lines[0].substr(lines[0].find(":  ") + 3), std::string(16 * 1024 - 1, 'x'));
}

TEST_F(DebugLog, WritesNothingWhileDebugIsOff) {
  SetLogSwitches(LogOptions{.debug = false});
  WriteDebugLog("main", "not written");
  WriteDebugLogF("main", "%s", "not written");
  // The file must not even be created, which is stricter than finding it empty.
  EXPECT_FALSE(PathExists(LogPath()));
}

TEST_F(DebugLog, StartWithDebugOnMovesPreviousLogToBak) {
  ASSERT_TRUE(WriteTextFile(LogPath(), "previous run\r\n"));
  ASSERT_TRUE(WriteTextFile(BackupPath(), "run before that\r\n"));
  WriteDebugLog("main", "first line of this run");
  WriteDebugLog("main", "second line");
  // The older backup is replaced, not kept beside the new one. The second write must not rotate
  // again, or the backup would hold this run's first line.
  EXPECT_EQ(ReadTextFile(BackupPath()), "previous run\r\n");
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("first line of this run"), std::string::npos);
}

// Runs the same steps with a limit of 1, meaning 1048576 bytes, and with 0, which turns size
// rotation off.
TEST_F(DebugLog, MaxSizeRotatesOnlyPastTheLimit) {
  struct SizeCase {
    unsigned debugMaxSize;
    bool rotates;
  };
  for (const SizeCase& size : {SizeCase{1, true}, SizeCase{0, false}}) {
    SCOPED_TRACE("DebugMaxSize " + std::to_string(size.debugMaxSize));
    // Makes the next write count as the first of a run again, so each case begins with a start
    // rotation.
    ResetDebugLogForTest();
    // Removes what the previous case left, so the check of the backup below speaks for this case
    // alone.
    unlink(BackupPath().c_str());
    SetLogSwitches(LogOptions{.debugMaxSize = size.debugMaxSize});
    ASSERT_TRUE(WriteTextFile(LogPath(), "PREVIOUS RUN\r\n"));
    const std::string text(1000, 'y');
    WriteDebugLog("fill", text.c_str());  // the start rotation keeps PREVIOUS RUN in .BAK
    ASSERT_EQ(ReadTextFile(BackupPath()), "PREVIOUS RUN\r\n");
    while (FileSize(LogPath()) <= 1048576) WriteDebugLog("fill", text.c_str());
    // With the tag 0 each fill line takes 1026 bytes: 24 of prefix, 1000 of text and 2 of line
    // ending. After 1022 lines the file holds 1048572 bytes, still within the limit; the 1023rd
    // takes it to 1049598 and ends the loop.
    const uint64_t fullSize = FileSize(LogPath());
    WriteDebugLog("next", "first line after the limit");

    if (size.rotates) {
      // The whole oversized file moved, including the line that crossed the limit. So the rotation
      // came with the next write, not right after the crossing one.
      EXPECT_EQ(FileSize(BackupPath()), fullSize);  // PREVIOUS RUN is lost
      const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find("next:  first line after the limit"), std::string::npos);
    } else {
      EXPECT_EQ(ReadTextFile(BackupPath()), "PREVIOUS RUN\r\n");
      EXPECT_GT(FileSize(LogPath()), fullSize);
    }
  }
}

// The clock goes from 23:59:59:900 to :950, which is the same day, and then 150 ms on to
// 00:00:00:100, where the next line must open a new file.
TEST_F(DebugLog, FirstLineAfterMidnightRotates) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 5, 23, 59, 59, 900);
  InstallClock(&manual);
  WriteDebugLog("main", "before midnight");
  manual.AdvanceMs(50);
  WriteDebugLog("main", "still the same day");
  EXPECT_FALSE(PathExists(BackupPath()));
  manual.AdvanceMs(150);
  WriteDebugLog("main", "after midnight");

  const std::vector<std::string> old = SplitLines(ReadTextFile(BackupPath()));
  ASSERT_EQ(old.size(), 2u);
  EXPECT_EQ(old[0], "23:59:59:900 [0] main:  before midnight");
  std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "00:00:00:100 [0] main:  after midnight");

  // A line stamped before midnight that reaches the log after the rotation (another thread
  // was faster) joins the new file; it must not rotate the new day's log away.
  manual.AdvanceMs(-150);
  WriteDebugLog("main", "late line of the old day");
  // Had the late line rotated the log, the backup would now hold the single line written after
  // midnight.
  EXPECT_EQ(SplitLines(ReadTextFile(BackupPath())).size(), 2u);
  lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "23:59:59:950 [0] main:  late line of the old day");
}

TEST_F(DebugLog, OpenRotatesAFileCreatedOnAnEarlierDay) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 6, 10, 0, 0);
  InstallClock(&manual);
  ASSERT_TRUE(WriteTextFile(LogPath(), "written yesterday\r\n"));
  // One full day of 86400 seconds back, which falls on the previous date whatever the hour.
  const FileTime yesterday = GetSystemTimeAsFileTime() - 86400ULL * kFileTimeUnitsPerSecond;
  if (!SetFileCreationTime(LogPath(), yesterday)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
  }
  // The age of the file is judged here, at the open, by its creation time; the planted text must
  // end up in the backup, and the new log holds just today's line.
  ASSERT_TRUE(OpenDebugLogFile());
  WriteDebugLog("main", "today");
  EXPECT_EQ(ReadTextFile(BackupPath()), "written yesterday\r\n");
  EXPECT_EQ(SplitLines(ReadTextFile(LogPath())).size(), 1u);
}

TEST_F(DebugLog, OpenKeepsAFileCreatedToday) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 6, 10, 0, 0);
  InstallClock(&manual);
  ASSERT_TRUE(WriteTextFile(LogPath(), "written this morning\r\n"));
  // An hour before 10:00 is 09:00 on the same date, so the file counts as today's.
  if (!SetFileCreationTime(LogPath(), GetSystemTimeAsFileTime() - 3600ULL * kFileTimeUnitsPerSecond)) {
    GTEST_SKIP() << "the temporary folder's file system keeps no user attributes";
  }
  // Opening first matters: in StartWithDebugOnMovesPreviousLogToBak a bare first write moves even
  // a file made moments ago. After this open the write appends instead, so the creation day alone
  // decides.
  ASSERT_TRUE(OpenDebugLogFile());
  WriteDebugLog("main", "later");
  EXPECT_FALSE(PathExists(BackupPath()));
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "written this morning");
}

// Sixteen writers add 160000 lines at once. At under 100 bytes a line that is below 16 MB, far
// from the 512 limit, so the lines should all be in one file.
TEST_F(DebugLog, LinesOfManyThreadsNeverInterleave) {
  constexpr int kThreads = 16;
  constexpr int kLinesPerThread = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      ThreadFrame frame("ThreadLogWriter");
      for (int i = 0; i < kLinesPerThread; ++i) {
        WriteDebugLogF("writer", "thread %d line %d of a line long enough to cross pages", t, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::string text = ReadTextFile(LogPath());
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  const PosixRegex format(
      R"([0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \[([0-9]+)\] writer:  thread ([0-9]+) line ([0-9]+) of a line long enough to cross pages)");
  std::map<int, int> nextLine;  // per writer, lines must also keep their order
  size_t count = 0;
  std::vector<std::string> match;
  std::istringstream in(text);
  std::string line;
  // getline cuts at LF and leaves the CR, which is checked and then dropped before matching. An
  // empty, torn or mixed line fails one of these checks.
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    ASSERT_TRUE(format.Match(line, &match)) << line;
    // match holds the bracketed groups only: the thread tag, then the writer, then its line
    // number. The tag must not be 0, since each writer has a ThreadFrame.
    EXPECT_NE(std::stoi(match[0]), 0);
    const int writer = std::stoi(match[1]);
    // A writer not seen before starts at 0 in the map, so its first line must be number 0. A lost,
    // repeated or swapped line breaks the sequence.
    EXPECT_EQ(std::stoi(match[2]), nextLine[writer]) << line;
    nextLine[writer] = std::stoi(match[2]) + 1;
    ++count;
  }
  // The sequence check cannot notice lines missing at a writer's end; the total does.
  EXPECT_EQ(count, static_cast<size_t>(kThreads) * kLinesPerThread);
}

// The console copy has its own form: no time or thread tag, one blank after the colon and a bare
// LF. Standard output is captured too, to show that nothing goes there.
TEST_F(DebugLog, DebugConsoleCopiesMaskedLinesToStandardError) {
  SetLogSwitches(LogOptions{.debugConsole = true});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  WriteDebugLog("HandlerRoutine", "Initiating shutdown...");
  WriteDebugLog("Login", "Password=abc&User=u");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(err, "HandlerRoutine: Initiating shutdown...\nLogin: Password=********&User=u\n");
  EXPECT_EQ(SplitLines(ReadTextFile(LogPath())).size(), 2u);
}

TEST_F(DebugLog, ConsoleCopyAppearsEvenWhenTheFileCannotBeOpened) {
  SetLogSwitches(LogOptions{.debugConsole = true});
  // A file where the log folder should be: the log cannot be created.
  ASSERT_EQ(rmdir(dir_.File("LOGS").c_str()), 0);
  ASSERT_TRUE(WriteTextFile(dir_.File("LOGS"), "not a folder"));
  testing::internal::CaptureStderr();
  WriteDebugLog("main", "still seen");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "main: still seen\n");
}

TEST_F(DebugLog, LinesAfterCloseGoNowhere) {
  WriteDebugLog("main", "before close");
  CloseDebugLogFile();
  WriteDebugLog("main", "after close");
  // Closing is lasting: a later write is dropped and even an explicit open is refused, until
  // ResetDebugLogForTest clears the state.
  EXPECT_FALSE(OpenDebugLogFile());
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("before close"), std::string::npos);
}

TEST_F(DebugLog, FileLinesAreMasked) {
  WriteDebugLog("HttpRequest", "GET /send?user=u&password=p1 HTTP/1.1");
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  // The mask must stop at the blank, so the rest of the request line stays readable.
  EXPECT_NE(lines[0].find("HttpRequest:  GET /send?user=u&password=******** HTTP/1.1"),
            std::string::npos)
      << lines[0];
}

// CR and LF inside a text are written as the visible characters \r and \n. Otherwise the text
// after them would look like a log entry of its own.
TEST_F(DebugLog, LineBreaksInsideATextNeverAddLines) {
  WriteDebugLog("ReceiveSMS", "Text=hi\r\nForged:  line");
  const std::vector<std::string> lines = SplitLines(ReadTextFile(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ReceiveSMS:  Text=hi\\r\\nForged:  line"), std::string::npos) << lines[0];
}

TEST_F(DebugLog, OtherControlBytesOfTagAndTextAreWrittenAsBlanks) {
  // The literal is split after each hex escape because the letters c to f are hex digits too:
  // joined, "\x01c" would be read as one longer escape instead of a control byte and a letter.
  WriteDebugLog("Link\tA", "Text=a\tb\x01" "c\x1A" "d\x7F" "e\x0B" "f");
  const std::string text = ReadTextFile(LogPath());
  ASSERT_GE(text.size(), 2u);
  // The first line ending found is also the last two bytes, so there is exactly one line.
  EXPECT_EQ(text.find("\r\n"), text.size() - 2);
  for (const char c : text.substr(0, text.size() - 2)) {
    // The cast keeps bytes from 0x80 up from looking negative, and so below 0x20, where char is
    // signed.
    EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != '\x7F')
        << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
  EXPECT_NE(text.find("Link A:  Text=a b c d e f"), std::string::npos) << text;
}

TEST_F(DebugLog, HookRoutesPlatformLines) {
  InstallDebugLogHooks();
  PlatformLog("Platform", "from below");
  EXPECT_NE(ReadTextFile(LogPath()).find("Platform:  from below"), std::string::npos);
  // TearDown does not undo the hook, so the test removes it itself.
  SetPlatformLogFunction(nullptr);
}

TEST_F(DebugLog, SecretMaskTable) {
  struct MaskCase {
    const char* text;
    const char* masked;
  };
  // Keys match in any letter case and need a separator, so "Passes 5 tests" stays as it is. Where
  // the value ends depends on its form: a plain one stops at characters such as "&" or a comma, a
  // quoted one at its closing quote, and an authorization header runs to the end of its line,
  // scheme included. The mask is eight asterisks whatever the length, and an empty value gets
  // none.
  const MaskCase cases[] = {
      {"Password=abc&User=u", "Password=********&User=u"},
      {"AlertEMailSMTPPass=s3cret", "AlertEMailSMTPPass=********"},
      {"SMTPPASS: x", "SMTPPASS: ********"},
      {"Authorization: Basic dXNlcjpwYXNz", "Authorization: ********"},
      {"User=u", "User=u"},
      {"user=u;passwd = hunter2,next", "user=u;passwd = ********,next"},
      {"{\"password\":\"a b\",\"user\":\"u\"}", "{\"password\":\"********\",\"user\":\"u\"}"},
      {"Host: h\r\nProxy-Authorization: Basic abc\r\nAccept: */*",
       "Host: h\r\nProxy-Authorization: ********\r\nAccept: */*"},
      {"authorization:Bearer t", "authorization:********"},
      {"password='x y'", "password='********'"},
      {"Password=&User=u", "Password=&User=u"},
      {"Passes 5 tests", "Passes 5 tests"},
      {"", ""},
  };
  for (const MaskCase& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
}

}  // namespace
