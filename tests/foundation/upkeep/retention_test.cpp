#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "foundation/upkeep/housekeeping.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class Retention : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", data_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    Configure("");
  }
  void TearDown() override { InstallClock(nullptr); }

  void Configure(const std::string& tollan) {
    const std::string ini = data_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(ini, "[TOLLAN]\r\n" + tollan));
    CachedIniGetProfileString(nullptr, nullptr, nullptr, nullptr, 0, ini.c_str());
    SMSIniSetFilename(ini.c_str());
  }

  // Creates the file (and its folders) with a last write the given minutes back.
  std::string Make(const std::string& relative, double minutesOld = 0) {
    const std::string path = data_.File(relative);
    fs::create_directories(fs::path(path).parent_path());
    WriteTextFile(path, "x");
    Age(path, minutesOld);
    return path;
  }
  static void Age(const std::string& path, double minutesOld) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= static_cast<time_t>(minutesOld * 60);
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  static bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
  }

  TempDir data_;
};

TEST_F(Retention, LogDayNumbersCountAnEarlierYearAsLastYear) {
  for (const char* days : {"90", "65536", ""}) {
    ManualClock clock;
    clock.SetLocal(2027, 4, 1, 12, 0, 0);
    InstallClock(&clock);
    Configure(std::string("LogRetainDays=") + days + "\r\n");
    const std::string kept = Make("LOGS/SMSOUT-20270101.LOG");
    const std::string gone = Make("LOGS/SMSOUT-20261231.LOG");
    const std::string other = Make("LOGS/SMSDEBUG.LOG");
    const std::string alice = Make("USERS/alice/SMS-20261231.LOG");
    const std::string bob = Make("USERS/bob/SMS-20260101.LOG");
    const std::string bobKept = Make("USERS/bob/SMS-20270301.LOG");
    CleanLogDirectories();
    EXPECT_TRUE(Exists(kept)) << days;
    EXPECT_FALSE(Exists(gone)) << days;
    EXPECT_TRUE(Exists(other)) << days;
    EXPECT_FALSE(Exists(alice)) << days;
    EXPECT_FALSE(Exists(bob)) << days;
    EXPECT_TRUE(Exists(bobKept)) << days;
    InstallClock(nullptr);
  }
}

TEST_F(Retention, ErrorCopiesFollowErrorQRetainDays) {
  Configure("ErrorQRetainDays=0\r\n");
  const std::string fresh = Make("Q/A.ERR", 1);
  CleanDataDirectories();
  EXPECT_FALSE(Exists(fresh));

  Configure("");
  const std::string twoDays = Make("Q/B.ERR", 2 * 24 * 60);
  const std::string fourDays = Make("Q/RT_-_x_-_/C.ERR", 4 * 24 * 60);
  CleanDataDirectories();
  EXPECT_TRUE(Exists(twoDays));
  EXPECT_FALSE(Exists(fourDays));
}

TEST_F(Retention, TrackingDataAgesOutExceptTheHttpStore) {
  const std::string old = Make("SMPPData/SMPP - a-1/20200101.DB", 20 * 24 * 60);
  const std::string recent = Make("SMPPData/SMPP - a-1/20991231.DB", 10);
  const std::string http = Make("SMPPData/HTTP/HTTPSMSIN.DB", 400 * 24 * 60);
  CleanDataDirectories();
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(recent));
  EXPECT_TRUE(Exists(http));
}

TEST_F(Retention, StaleQueueLocksGoHeldOnesStay) {
  const std::string stale = Make("Q/RT_-_a_-_/G1.LCK", 6);
  const std::string held = Make("Q/G2.LCK", 6);
  const std::string young = Make("Q/G3.LCK", 1);
  SharedFile hold;
  ASSERT_EQ(ClaimFile(held, &hold), FileStatus::kOk);
  CleanStaleQueueLocks();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(held));
  EXPECT_TRUE(Exists(young));
}

TEST_F(Retention, LoginFlagsGoUnlessHeld) {
  const std::string held = Make("PRIVATE/SMPPDATA/ActiveUsers/alice.FLG");
  const std::string free = Make("PRIVATE/SMPPDATA/ActiveUsers/bob.FLG");
  SharedFile hold;
  ASSERT_EQ(HoldLockFile(held, &hold), FileStatus::kOk);
  CleanDataDirectories();
  EXPECT_TRUE(Exists(held));
  EXPECT_FALSE(Exists(free));
}

TEST_F(Retention, TempFolderNeverFollowsLinksNorTouchesFifos) {
  TempDir outside;
  const std::string victim = outside.File("precious.txt");
  WriteTextFile(victim, "keep");
  Age(victim, 1000);
  Make("PRIVATE/TEMP/placeholder", 0);
  fs::create_directory_symlink(outside.path(), data_.File("PRIVATE/TEMP/link"));
  const std::string fifo = data_.File("PRIVATE/x.TMP");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0660), 0);
  const std::string emptied = Make("PRIVATE/TEMP/sub/old.bin", 200);
  const std::string oldTmp = Make("PRIVATE/STATS/y.TMP", 200);

  CleanDataDirectories();
  EXPECT_TRUE(Exists(victim));
  EXPECT_TRUE(Exists(fifo));
  EXPECT_FALSE(Exists(emptied));
  EXPECT_FALSE(Exists(data_.File("PRIVATE/TEMP/sub")));
  EXPECT_FALSE(Exists(oldTmp));
}

TEST_F(Retention, StalePublicationTemporariesGoHeldOnesStay) {
  const std::string stale = Make("Q/.A.REQ.~tmp", 121);
  SharedFile writer;
  ASSERT_EQ(CreateNewFile(data_.File("Q/B.REQ"), &writer), FileStatus::kOk);
  Age(data_.File("Q/.B.REQ.~tmp"), 121);
  const std::string young = Make("SMS-IN/.C.IN.~tmp", 10);
  CleanDataDirectories();
  EXPECT_FALSE(Exists(stale));
  EXPECT_TRUE(Exists(data_.File("Q/.B.REQ.~tmp")));
  EXPECT_TRUE(Exists(young));
  writer.Abandon();
}

TEST_F(Retention, ReceivedAttachmentsFollowTheirTimeout) {
  const std::string old = Make("SMS-INA/att1.jpg", 121);
  const std::string fresh = Make("SMS-INA/att2.jpg", 60);
  CleanDataDirectories();
  EXPECT_FALSE(Exists(old));
  EXPECT_TRUE(Exists(fresh));
}

}  // namespace
