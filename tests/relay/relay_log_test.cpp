/*
 * Checks the activity log and the debug log by the files they leave on disk. Both tests that write
 * files point the data folder at a temporary directory before anything is logged, then read the
 * files back. The installed clock, the debug log's name and the published options outlast a test,
 * so each test puts them back before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "relay/foundation/relay_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

TEST(RelayLog, RecipientsAreCleanedAsTheLogPagesExpect) {
  struct Case {
    const char* raw;
    const char* logged;
  };
  const Case cases[] = {
      {"+441234/TYPE=PLMN", "+441234"},
      {"  To: +441234", "+441234"},
      {"cc:\t user@example.com", "user@example.com"},
      {"BCC:+1", "+1"},
      {"+44/type=PLMN", "+44/type=PLMN"},  // the cut is case-sensitive
      {"TOM", "TOM"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanActivityRecipient(c.raw), c.logged) << c.raw;
  // A long recipient is cut to 249 characters: 300 digits go in, 249 come out.
  EXPECT_EQ(CleanActivityRecipient(std::string(300, '9')), std::string(249, '9'));
}

TEST(RelayLog, ActivityLineGoesToTheDaysFileWithItsSize) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  ManualClock clock;
  clock.SetLocal(2026, 12, 15, 9, 8, 7);
  InstallClock(&clock);
  OpenActivityLog(false);
  WriteActivityLogEntry("MMSIN", "id1", "+4411", "TO:+4422/TYPE=PLMN", "OK", "route\r\nX", 1234);
  WriteActivityLogEntry("MMSOUT", "id2", "", "+4422", "FAILED", std::string(2000, 'e').c_str(), 0);
  // The log stays open across midnight, so the next entry has to move to the new date's file by
  // itself.
  clock.SetLocal(2026, 12, 16, 0, 0, 1);
  WriteActivityLogEntry("MMSRETRIEVE", "id3", "a", "b", "", "", 0);
  CloseActivityLog();
  InstallClock(nullptr);

  char folder[kQuillonPathSize];
  GetORLIXLogDirectory(folder);
  const std::string first = ReadTextFile(std::string(folder) + "ORLIX-20261215.LOG");
  const std::string expectedFirst = "2026-12-15 09:08:07,MMSIN,id1,+4411,+4422,OK,route\\r\\nX,1234\r\n";
  // A mismatch must end the test here, as the substr below throws when the file is shorter than
  // the first line.
  ASSERT_EQ(first.substr(0, expectedFirst.size()), expectedFirst);
  const std::string second = first.substr(expectedFirst.size());
  // The 2000-character detail is cut so that the whole line holds 1024 characters, with CR and LF
  // on top.
  EXPECT_EQ(second.size(), 1024u + 2);
  EXPECT_EQ(second.substr(0, 41), "2026-12-15 09:08:07,MMSOUT,id2,,+4422,FAI");
  // A size of 0 adds neither a number nor a comma: the two commas after b introduce the empty
  // status and the empty detail.
  EXPECT_EQ(ReadTextFile(std::string(folder) + "ORLIX-20261216.LOG"), "2026-12-16 00:00:01,MMSRETRIEVE,id3,a,b,,\r\n");
}

// The relay's debug log is the one debug log under the relay's name, with the relay's
// switches: a log left by the last run moves to the backup at the first line, and a log past
// DebugMaxSize moves there at the next line.
TEST(RelayLog, DebugLogUnderTheRelaysNameRotatesAtStartAndPastItsSize) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  char folder[kQuillonPathSize];
  GetDebugLogDirectory(folder);
  const std::string log = std::string(folder) + "ORLIXDEBUG.LOG";
  const std::string backup = std::string(folder) + "ORLIXDEBUG.BAK";
  ASSERT_TRUE(WriteTextFile(log, "line of the last run\r\n"));

  SetDebugLogName("ORLIXDEBUG");
  ResetDebugLogForTest();
  RelayOptions options;
  options.debug = true;
  options.debugMaxSizeMegabytes = 1;
  PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  WriteDebugLog("main", "first line");
  EXPECT_EQ(ReadTextFile(backup), "line of the last run\r\n");
  EXPECT_NE(ReadTextFile(log).find("main:  first line\r\n"), std::string::npos);

  const std::string big(4000, 'b');
  // The text alone comes to 270 * 4000 = 1,080,000 bytes, past the 1,048,576 of one megabyte, so
  // the log must have moved to the backup by the line after the loop.
  for (int i = 0; i < 270; ++i) WriteDebugLog("bulk", big.c_str());
  WriteDebugLog("main", "after the limit");
  EXPECT_NE(ReadTextFile(backup).find("bulk:  b"), std::string::npos);
  EXPECT_LT(ReadTextFile(log).size(), 1048576u);
  EXPECT_NE(ReadTextFile(log).find("after the limit"), std::string::npos);

  CloseDebugLogFile();
  PublishRelayOptions(nullptr);
  SetDebugLogName("SMSDEBUG");
  ResetDebugLogForTest();
}

}  // namespace
