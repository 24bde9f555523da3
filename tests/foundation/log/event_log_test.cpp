// The event log: line format with escaped line breaks, "DisableEventLog", clearing,
// rotation past 16 MiB and whole lines from several processes at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

class EventLog : public ::testing::Test {
 protected:
  // The variable is set before the directories are reset, so that they are worked out again from
  // this test's folder and not from the previous one.
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
    mkdir(dir_.File("LOGS").c_str(), 0770);
    SetIni("");
  }
  // The manual clocks are locals of the test bodies and are gone by now, so the clock is put back
  // before the other resets.
  void TearDown() override {
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SetEventSyslogForTest(true);
  }
  // Binds a new settings file (a new name each time: the INI cache may keep a rewritten
  // file's old text for a moment).
  void SetIni(const std::string& tollanSection) {
    // SetUp uses up TOLLAN1.INI, so the first call in a test body writes TOLLAN2.INI.
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tollanSection));
    SMSIniSetFilename(path.c_str());
  }
  std::string LogPath() const { return dir_.File("LOGS/EVENTLOG.LOG"); }

  TempDir dir_;
  int iniCount_ = 0;
};

TEST_F(EventLog, OneLinePerEventWithKindSourceAndEscapedLineBreaks) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 5, 9, 4, 3);
  InstallClock(&manual);
  ReportEvent(kEventInformation, "Sarvo SMS/MMS Gateway v2015.02.12 service started.\r\n  Using web port 8800.");
  ReportEvent(kEventError, "Sarvo SMS/MMS Gateway not started, unable to allocate web port 8800");
  // The last two characters are a typed backslash and "n", not a line feed. They are kept as they
  // are, so in the log they look the same as an escaped break.
  ReportEvent(kEventWarning, "line\none\rtwo\\n");
  // The mask has eight asterisks for a value of three letters, so the log does not tell its
  // length.
  ReportEvent(kEventInformation, "Login failed, Password=abc");
  EXPECT_EQ(ReadTextFile(LogPath()),
            "2026-01-05 09:04:03,Information,SarvoSMS,Sarvo SMS/MMS Gateway v2015.02.12 service "
            "started.\\r\\n  Using web port 8800.\r\n"
            "2026-01-05 09:04:03,Error,SarvoSMS,Sarvo SMS/MMS Gateway not started, unable to allocate "
            "web port 8800\r\n"
            "2026-01-05 09:04:03,Warning,SarvoSMS,line\\none\\rtwo\\n\r\n"
            "2026-01-05 09:04:03,Information,SarvoSMS,Login failed, Password=********\r\n");
}

TEST_F(EventLog, ARateLimitedReportSaysHowManyWereHeldBack) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 5, 9, 4, 3);
  InstallClock(&manual);
  SetEventSyslogForTest(false);
  // Carries the count of held-back reports from one call to the next, so all the calls have to
  // share this one object.
  EventRateLimit limit;
  // All four come at the same instant: the first is written and three are held back. The report 60
  // seconds later is written again and brings that number with it.
  for (int i = 0; i < 4; ++i) ReportEventRateLimited(limit, kEventWarning, "Disk full");
  manual.AdvanceMs(60000);
  ReportEventRateLimited(limit, kEventWarning, "Disk full");
  EXPECT_EQ(ReadTextFile(LogPath()),
            "2026-01-05 09:04:03,Warning,SarvoSMS,Disk full\r\n"
            "2026-01-05 09:05:03,Warning,SarvoSMS,Disk full (3 more like this not logged)\r\n");
}

TEST_F(EventLog, OtherControlBytesAreWrittenAsBlanks) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 5, 9, 4, 3);
  InstallClock(&manual);
  // The literals are split because "d" is a hex digit and would otherwise become part of the
  // escape before it.
  ReportEvent(kEventWarning, "Link\tA\x01" "down\x1A" "now\x7F" "!");
  EXPECT_EQ(ReadTextFile(LogPath()), "2026-01-05 09:04:03,Warning,SarvoSMS,Link A down now !\r\n");
}

TEST_F(EventLog, DisableEventLogSkipsTheFile) {
  SetIni("DisableEventLog=Yes\r\n");
  ReportEvent(kEventError, "not written");
  // The once-a-day variant has to obey the same setting, so the file must still be empty after
  // both calls.
  ReportEventOncePerDay("SOCKET.ERR", kEventError, "not written either");
  EXPECT_EQ(ReadTextFile(LogPath()), "");
  SetIni("DisableEventLog=No\r\n");
  ReportEvent(kEventError, "written");
  EXPECT_NE(ReadTextFile(LogPath()).find(",Error,SarvoSMS,written\r\n"), std::string::npos);
}


// The start lines' note counts the warnings and errors written, not the information nor what
// "DisableEventLog" kept out of the file.
TEST_F(EventLog, TheNoteCountsWarningsAndErrorsWritten) {
  SetEventSyslogForTest(false);
  // The counts belong to the process, and earlier tests in the same run may have added to them.
  ResetWrittenEventCounts();
  ReportEvent(kEventInformation, "service started.");
  EXPECT_EQ(WrittenEventsNote(), "");
  ReportEvent(kEventWarning, "one");
  EXPECT_EQ(WrittenEventsNote(), "1 warning in the event log.");
  ReportEvent(kEventWarning, "two");
  EXPECT_EQ(WrittenEventsNote(), "2 warnings in the event log.");
  ReportEvent(kEventError, "three");
  // Errors are named first although this one was written last, and each kind has its own singular
  // or plural.
  EXPECT_EQ(WrittenEventsNote(), "1 error and 2 warnings in the event log.");
  SetIni("DisableEventLog=Yes\r\n");
  ReportEvent(kEventError, "not written");
  EXPECT_EQ(WrittenEventsNote(), "1 error and 2 warnings in the event log.");
  ResetWrittenEventCounts();
  EXPECT_EQ(WrittenEventsNote(), "");
}
TEST_F(EventLog, EventsReachTheAlertMail) {
  SetIni("AlertEMailRecip=ops@example.test\r\n");
  ReportEvent(kEventWarning, "Queue size alert");
  std::vector<FolderEntry> mails;
  // The alert can be checked without a mail server, since it is left as an .RFC file in the
  // ORLIXOUT folder.
  ASSERT_TRUE(FindFiles(dir_.File("ORLIXOUT/*.RFC"), &mails));
  ASSERT_EQ(mails.size(), 1u);
  const std::string mail = ReadTextFile(dir_.File("ORLIXOUT/" + mails[0].name));
  EXPECT_NE(mail.find("Subject:  SarvoSMS Alert - Warning\r\n\r\nQueue size alert\r\n"), std::string::npos)
      << mail;
}

TEST_F(EventLog, ClearEmptiesTheFile) {
  ReportEvent(kEventInformation, "one");
  ASSERT_FALSE(ReadTextFile(LogPath()).empty());
  ClearEventLog();
  EXPECT_TRUE(PathExists(LogPath()));
  EXPECT_EQ(ReadTextFile(LogPath()), "");
  ReportEvent(kEventInformation, "two");
  // 19 is the length of a stamp such as "2026-01-05 09:04:03". A match there means that this event
  // is the first line, with nothing left in front of it.
  EXPECT_EQ(ReadTextFile(LogPath()).find(",Information,SarvoSMS,two\r\n"), 19u);
}

TEST_F(EventLog, RotatesToBakPast16MiB) {
  ASSERT_TRUE(WriteTextFile(dir_.File("LOGS/EVENTLOG.BAK"), "older\r\n"));
  ASSERT_TRUE(WriteTextFile(LogPath(), "x"));
  // Grows the one-byte file to exactly 16,777,216 bytes without writing them out.
  ASSERT_EQ(truncate(LogPath().c_str(), 16 * 1024 * 1024), 0);
  // The size found before the append decides. A file exactly at the limit still takes this line
  // and only then is past it, so the next event is the one that rotates.
  ReportEvent(kEventInformation, "at the limit");  // not past it yet
  struct stat info {};
  ASSERT_EQ(stat(LogPath().c_str(), &info), 0);
  const off_t fullSize = info.st_size;
  EXPECT_GT(fullSize, 16 * 1024 * 1024);

  ReportEvent(kEventInformation, "first of the new file");
  ASSERT_EQ(stat(dir_.File("LOGS/EVENTLOG.BAK").c_str(), &info), 0);
  // The backup has the size of the full log, so it replaced the older backup and was not added to
  // it.
  EXPECT_EQ(info.st_size, fullSize);
  const std::string fresh = ReadTextFile(LogPath());
  EXPECT_EQ(fresh.find(",Information,SarvoSMS,first of the new file\r\n"), 19u) << fresh;
  EXPECT_EQ(fresh.find("\r\n"), fresh.size() - 2);
}

// Counts the event lines of text after skip bytes; every one must be whole and equal.
size_t CountEventLines(const std::string& text, size_t skip, const std::string& expectedTail) {
  size_t lines = 0;
  for (size_t start = skip; start < text.size();) {
    const size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos);
    // EXPECT does not stop the function. Without the break, npos + 2 would wrap round to 1 and the
    // loop would start over near the beginning.
    if (end == std::string::npos) break;
    // Compares all that follows the 19-character stamp, line end included, so a torn or mixed line
    // cannot match.
    EXPECT_EQ(text.substr(start + 19, end + 2 - start - 19), expectedTail);
    start = end + 2;
    ++lines;
  }
  return lines;
}

TEST_F(EventLog, ProcessesAppendingAtOnceLoseNoLineAcrossARotation) {
  SetEventSyslogForTest(false);
  // A log just below the limit, so the writers below cross it once between them.
  const std::string filler = std::string(16 * 1024 * 1024 - 20000, 'z') + "\r\n";
  ASSERT_TRUE(WriteTextFile(LogPath(), filler));
  constexpr int kProcesses = 4;
  constexpr int kEvents = 300;
  const std::string text(200, 'e');
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < kEvents; ++i) {
        // _exit ends the child at once, so it does not go on into the remaining tests or flush
        // output buffers copied from the parent. The exit code is how the parent learns of a
        // failed write.
        if (!WriteEventLogEntry(kGatewayEventSource, kEventInformation, text.c_str())) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string expectedTail = ",Information,SarvoSMS," + text + "\r\n";
  const std::string backup = ReadTextFile(dir_.File("LOGS/EVENTLOG.BAK"));
  // Must hold before counting, because the count starts right behind the filler and relies on it
  // being there unchanged.
  ASSERT_EQ(backup.compare(0, filler.size(), filler), 0);
  const size_t before = CountEventLines(backup, filler.size(), expectedTail);
  const size_t after = CountEventLines(ReadTextFile(LogPath()), 0, expectedTail);
  EXPECT_GT(after, 0u);
  // How many lines fall before the rotation may vary, but the sum must be 4 times 300 = 1200.
  EXPECT_EQ(before + after, static_cast<size_t>(kProcesses) * kEvents);
}

}  // namespace
