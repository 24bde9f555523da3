#include <gtest/gtest.h>

#include <string>

#include "foundation/log/activity_logs.h"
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
  clock.SetLocal(2026, 12, 16, 0, 0, 1);
  WriteActivityLogEntry("MMSRETRIEVE", "id3", "a", "b", "", "", 0);
  CloseActivityLog();
  InstallClock(nullptr);

  char folder[kQuillonPathSize];
  GetORLIXLogDirectory(folder);
  const std::string first = ReadTextFile(std::string(folder) + "ORLIX-20261215.LOG");
  const std::string expectedFirst = "2026-12-15 09:08:07,MMSIN,id1,+4411,+4422,OK,route\\r\\nX,1234\r\n";
  ASSERT_EQ(first.substr(0, expectedFirst.size()), expectedFirst);
  const std::string second = first.substr(expectedFirst.size());
  EXPECT_EQ(second.size(), 1024u + 2);
  EXPECT_EQ(second.substr(0, 41), "2026-12-15 09:08:07,MMSOUT,id2,,+4422,FAI");
  EXPECT_EQ(ReadTextFile(std::string(folder) + "ORLIX-20261216.LOG"), "2026-12-16 00:00:01,MMSRETRIEVE,id3,a,b,,\r\n");
}

}  // namespace
