// Retry timing of the VASP queue on the manual clock: the entry's wait after refusals with
// the defaults and with each key set in ORLIX.INI or only in TOLLAN.INI, the age limit from
// the .MMS file's creation, and the route's back-off after connection failures.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "relay/vasp/vasp_retry.h"
#include "tests/relay/vasp/vasp_folder_fixture.h"

namespace {

class RetryTiming : public VaspFolderFixture {
 protected:
  void SetUp() override {
    VaspFolderFixture::SetUp();
    clock_.SetLocal(2026, 12, 16, 7, 0, 0);
    InstallClock(&clock_);
  }
  void TearDown() override {
    InstallClock(nullptr);
    VaspFolderFixture::TearDown();
  }

  // The first second at which an entry refused count times, last right now, may go again.
  int SecondsUntilRetry(uint32_t count) {
    LocalTime last;
    GetLocalTime(&last);
    last.milliseconds = 0;
    const int64_t start = clock_.RealtimeNs();
    int seconds = 0;
    for (; seconds <= 3600 && !IsVASPRetryDelayElapsed(count, last); ++seconds) clock_.AdvanceMs(1000);
    clock_.SetRealtimeNs(start);
    return seconds;
  }
  int64_t InitWait(uint32_t count) { return GetVASPInitRetryTime(count) - CurrentPosixTime(); }

  ManualClock clock_;
};

TEST_F(RetryTiming, EntryWaitAfterRefusals) {
  struct Case {
    const char* tollan;
    const char* orlix;
    uint32_t count;
    int seconds;
  };
  const Case cases[] = {
      // Defaults: again at once after the first refusal, then 30 s more per refusal.
      {"", "", 0, 0},
      {"", "", 1, 0},
      {"", "", 2, 30},
      {"", "", 3, 60},
      {"", "", 10, 270},
      {"", "RetryDelayMax=45\r\n", 3, 45},
      {"", "RetryDelayMax=45\r\n", 2, 30},
      {"", "RetryDelayMultiplier=0\r\n", 6, 30},
      {"", "RetryDelayAfterAttempts=4\r\n", 3, 0},
      {"", "RetryDelayAfterAttempts=4\r\n", 4, 30},
      // Only in TOLLAN.INI: the gateway's value counts; ORLIX.INI's own, even 0, wins.
      {"RetryDelay=10\r\n", "", 2, 10},
      {"RetryDelay=10\r\n", "RetryDelay=0\r\n", 3, 0},
      {"RetryDelay=10\r\n", "RetryDelay=\r\n", 3, 20},
  };
  for (const Case& c : cases) {
    Settings(c.tollan, c.orlix);
    EXPECT_EQ(SecondsUntilRetry(c.count), c.seconds) << c.tollan << " / " << c.orlix << " count " << c.count;
  }
  // A time of year 0 means nothing recorded.
  LocalTime none;
  EXPECT_TRUE(IsVASPRetryDelayElapsed(5, none));
}

TEST_F(RetryTiming, RouteBackOffAfterConnectionFailures) {
  struct Case {
    const char* tollan;
    const char* orlix;
    uint32_t count;
    int64_t seconds;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"", "", 1, 20},
      {"", "", 2, 40},
      {"", "", 14, 280},
      {"", "", 15, 300},
      {"", "", 40, 300},
      {"", "InitRetryDelayMax=100\r\n", 9, 100},
      {"", "InitRetryDelayMax=0\r\n", 40, 800},
      {"", "InitRetryDelay=10\r\nInitRetryDelayAfterAttempts=3\r\n", 1, 0},
      {"", "InitRetryDelay=10\r\nInitRetryDelayAfterAttempts=3\r\n", 2, 0},
      {"", "InitRetryDelay=10\r\nInitRetryDelayAfterAttempts=3\r\n", 3, 10},
      {"", "InitRetryDelay=10\r\nInitRetryDelayAfterAttempts=3\r\n", 4, 20},
      {"", "InitRetryDelay=100\r\n", 5, 300},
      {"", "InitRetryDelay=100\r\nInitRetryDelayMultiplier=0\r\n", 5, 100},
      {"InitRetryDelay=7\r\n", "", 2, 14},
      {"InitRetryDelay=7\r\n", "InitRetryDelay=0\r\n", 2, 0},
  };
  for (const Case& c : cases) {
    Settings(c.tollan, c.orlix);
    EXPECT_EQ(InitWait(c.count), c.seconds) << c.tollan << " / " << c.orlix << " count " << c.count;
  }
}

TEST_F(RetryTiming, AnEntryGrowsTooOldFromItsMessagesCreation) {
  const std::string path = dir_.File("00000001.MMS");
  ASSERT_TRUE(WriteTextFile(path, "pdu"));
  SharedFile file;
  ASSERT_EQ(OpenForReading(path, &file), FileStatus::kOk);
  FileTime created = 0;
  ASSERT_TRUE(GetFileCreationTimeFd(file.Fd(), &created));
  const int64_t createdNs = static_cast<int64_t>(FileTimeToPosixTime(created)) * 1'000'000'000;

  struct Case {
    const char* orlix;
    int64_t minutesLater;
    bool tooOld;
  };
  const Case cases[] = {
      {"", 1439, false},
      {"", 1441, true},
      {"RetryMaxAge=10\r\n", 9, false},
      {"RetryMaxAge=10\r\n", 11, true},
  };
  for (const Case& c : cases) {
    Settings("", c.orlix);
    clock_.SetRealtimeNs(createdNs + c.minutesLater * 60 * 1'000'000'000);
    EXPECT_EQ(IsVASPMessageTooOld(file.Fd()), c.tooOld) << c.orlix << c.minutesLater;
  }
  EXPECT_FALSE(IsVASPMessageTooOld(-1));
}

}  // namespace
