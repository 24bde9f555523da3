// The relay's retention jobs on a temporary data folder with the manual clock: dated store
// folders and logs by their names, web-link files by their creation times, orphan VASP
// queue entries, and the expiry of delivered messages' retrieval content.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_retention.h"
#include "tests/support/test_support.h"

namespace {

class RelayRetentionJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    Settings("");
    clock_.SetLocal(2024, 1, 15, 12, 0, 0);
    InstallClock(&clock_);
  }
  void TearDown() override {
    InstallClock(nullptr);
    g_Gateway.stopFlag = 0;  // a test that asked for the stop
  }

  void Settings(const std::string& lines) {
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\nDataDir=" + dir_.File("DATA") + "/\r\nMmsSmsDataDir=" +
                                        dir_.File("MMSSMS") + "/\r\n" + lines));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
  }
  std::string Data(const std::string& name) { return dir_.File("DATA/" + name); }
  void MakeFile(const std::string& path, const std::string& text = "x") {
    ASSERT_TRUE(CreateDirectoryPath(path));
    ASSERT_TRUE(WriteTextFile(path, text));
  }
  // Last write (and so the age the expiry sees) minutes before the clock's now.
  void Age(const std::string& path, int minutes) {
    const time_t when = FileTimeToPosixTime(GetSystemTimeAsFileTime()) - minutes * 60;
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir dir_;
  ManualClock clock_;
};

TEST(RelayRetention, AgesOfDateNames) {
  struct Case {
    const char* name;
    int year, month, day;
    bool valid;
    long age;
  };
  const Case cases[] = {
      {"20231231", 2024, 1, 15, true, 15},  {"20231231", 2024, 1, 14, true, 14},
      {"20240101", 2024, 3, 31, true, 90},  {"20240101", 2024, 4, 1, true, 91},
      {"20240228", 2024, 3, 1, true, 2},    {"20240229", 2024, 3, 1, true, 1},
      {"20240001", 2024, 1, 2, true, 1},    {"20240120", 2024, 1, 15, true, -5},
      {"20241301", 2024, 1, 15, false, 0},  {"20230229", 2024, 1, 15, false, 0},
      {"2024011", 2024, 1, 15, false, 0},   {"2024a115", 2024, 1, 15, false, 0},
      {"20240100", 2024, 1, 15, false, 0},
  };
  for (const Case& c : cases) {
    LocalTime today;
    today.year = c.year, today.month = c.month, today.day = c.day;
    long age = 0;
    EXPECT_EQ(DateNameAgeDays(c.name, today, &age), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(age, c.age) << c.name;
    }
  }
}

TEST(RelayRetention, SenderPatternLists) {
  EXPECT_TRUE(SenderMatchesPatternList("+4477001", "  +1* ,  +44* "));
  EXPECT_TRUE(SenderMatchesPatternList("+1555", "+1*,+44*"));
  EXPECT_FALSE(SenderMatchesPatternList("+4677001", "+1* , +44*"));
  EXPECT_TRUE(SenderMatchesPatternList("Shop", "x,, sh?P"));
  EXPECT_FALSE(SenderMatchesPatternList("+44", ""));
}

TEST_F(RelayRetentionJobs, StoreFoldersPastRetentionGoWholeAndOthersStay) {
  for (const char* name : {"20231215", "20231216", "20231231", "2023121", "20231301", "2023a215", "20250101"}) {
    MakeFile(Data(std::string(name) + "/03/0000ABCD.INI"));
  }
  MakeFile(Data("20231201"));  // a file, not a folder
  PurgeOldMessageData();  // 30 days: the 15th of December (31 days) goes
  for (const char* name : {"20231216", "20231231", "2023121", "20231301", "2023a215", "20250101", "20231201"}) {
    EXPECT_TRUE(PathExists(Data(name))) << name;
  }
  EXPECT_FALSE(PathExists(Data("20231215")));

  Settings("DataRetainDays=14\r\n");
  PurgeOldMessageData();
  EXPECT_FALSE(PathExists(Data("20231231")));
  EXPECT_TRUE(PathExists(Data("20250101")));
}

TEST_F(RelayRetentionJobs, DatedLogsPastRetentionAreDeleted) {
  char logs[kQuillonPathSize];
  GetORLIXLogDirectory(logs);
  const std::string folder = logs;
  for (const char* name : {"ORLIX-20231016.LOG", "ORLIX-20231017.LOG", "ORLIX-old.LOG", "ORLIX-20231301.LOG"}) {
    MakeFile(folder + name);
  }
  PurgeOldLogFiles();  // 90 days back from 15 January 2024 is 17 October 2023
  EXPECT_FALSE(PathExists(folder + "ORLIX-20231016.LOG"));
  for (const char* name : {"ORLIX-20231017.LOG", "ORLIX-old.LOG", "ORLIX-20231301.LOG"}) {
    EXPECT_TRUE(PathExists(folder + name)) << name;
  }
}

TEST_F(RelayRetentionJobs, WebLinkFilesGoByCreationTimeAndEmptyFoldersWithThem) {
  const FileTime now = GetSystemTimeAsFileTime();
  const FileTime day = 86400ULL * kFileTimeUnitsPerSecond;
  struct Case {
    const char* file;
    FileTime created;
    bool stays;
  };
  const Case cases[] = {
      {"A/old.mms", now - 16 * day, false}, {"A/new.mms", now - 14 * day, true},
      {"B/sub/old.wml", now - 16 * day, false}, {"C/8days.mms", now - 8 * day, true},
  };
  for (const Case& c : cases) {
    MakeFile(dir_.File("MMSSMS/") + c.file);
    ASSERT_TRUE(SetFileCreationTime(dir_.File("MMSSMS/") + c.file, c.created));
  }
  PurgeOldMMSSMSData();  // 15 days without the setting
  for (const Case& c : cases) EXPECT_EQ(PathExists(dir_.File("MMSSMS/") + c.file), c.stays) << c.file;
  EXPECT_FALSE(PathExists(dir_.File("MMSSMS/B")));
  EXPECT_TRUE(PathExists(dir_.File("MMSSMS/A")));

  Settings("DataRetainDays=7\r\n");
  PurgeOldMMSSMSData();
  EXPECT_FALSE(PathExists(dir_.File("MMSSMS/C")));
}

TEST_F(RelayRetentionJobs, OrphanVaspQueueEntriesAreDeleted) {
  char queue[kQuillonPathSize];
  LocateVASPQDirectory(queue);
  const std::string q(queue);
  MakeFile(q + "1234ABCD.INI");
  MakeFile(q + "5678ABCD.INI");
  MakeFile(q + "5678ABCD.MMS");
  MakeFile(q + "0000FFFF/9999ABCD.INI");  // in a bulk sub-folder
  MakeFile(q + "gw.ini");
  MakeFile(q + "gw.mms");                  // the gateway's names
  MakeFile(q + "0000AAAA.INI");            // published a moment ago, its .MMS still to come
  for (const char* old : {"1234ABCD.INI", "5678ABCD.INI", "0000FFFF/9999ABCD.INI", "gw.ini"}) Age(q + old, 2);
  PurgeOrphanVASPQFiles();
  EXPECT_FALSE(PathExists(q + "1234ABCD.INI"));
  EXPECT_FALSE(PathExists(q + "0000FFFF/9999ABCD.INI"));
  EXPECT_TRUE(PathExists(q + "5678ABCD.INI"));
  EXPECT_TRUE(PathExists(q + "gw.ini"));
  EXPECT_TRUE(PathExists(q + "0000AAAA.INI"));
}

using LinkExpiry = RelayRetentionJobs;

TEST_F(LinkExpiry, RemovesContentOfMessagesDeliveredToAll) {
  Settings("ExpireDynamicLinks=60\r\n");
  struct Case {
    const char* store;
    const char* statuses;
    int minutesAgo;
    bool expires;
  };
  const Case cases[] = {
      {"20240114/10/0000AAAA", "+4711=Delivered\r\n+4712=delivrd\r\n", 61, true},
      {"20240114/10/0000BBBB", "+4711=Delivered\r\n+4712=Pending\r\n", 61, false},
      {"20240114/11/0000CCCC", "+4711=Delivered\r\n", 59, false},
      {"20240115/11/0000DDDD", "", 61, true},
  };
  for (const Case& c : cases) {
    const std::string base = Data(c.store);
    MakeFile(base + "/part1.jpg");
    for (const char* extension : {".mms", ".hdr", ".wml"}) MakeFile(base + extension);
    MakeFile(base + ".INI", std::string("[Message]\r\nSender=+4799\r\n[Recipient Status]\r\n") + c.statuses);
    Age(base + ".INI", c.minutesAgo);
  }
  ExpireDynamicLinks();
  for (const Case& c : cases) {
    const std::string base = Data(c.store);
    for (const char* extension : {"", ".mms", ".hdr", ".wml", ".INI"}) {
      EXPECT_EQ(PathExists(base + extension), !c.expires) << c.store << extension;
    }
  }
  // Yesterday's emptied hour folder goes; today's stays.
  EXPECT_FALSE(PathExists(Data("20240114/10/0000AAAA")));
  EXPECT_TRUE(PathExists(Data("20240115/11")));

  Settings("ExpireDynamicLinks=0\r\n");
  Age(Data("20240114/10/0000BBBB.INI"), 600);
  ExpireDynamicLinks();
  EXPECT_TRUE(PathExists(Data("20240114/10/0000BBBB.mms")));
}

}  // namespace

namespace {

// With the stop flag up (the fixture takes it down again).
TEST_F(LinkExpiry, StopRequestEndsTheWalkBeforeTheNextFile) {
  Settings("ExpireDynamicLinks=1\r\n");
  MakeFile(Data("20240114/10/0000AAAA.mms"));
  MakeFile(Data("20240114/10/0000AAAA.INI"), "[Recipient Status]\r\n+4711=Delivered\r\n");
  Age(Data("20240114/10/0000AAAA.INI"), 5);
  SetShutdownFlag();
  ExpireDynamicLinks();
  EXPECT_TRUE(PathExists(Data("20240114/10/0000AAAA.mms")));
  EXPECT_TRUE(PathExists(Data("20240114/10/0000AAAA.INI")));
}

}  // namespace
