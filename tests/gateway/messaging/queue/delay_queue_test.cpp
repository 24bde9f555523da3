// Release of scheduled queue files from the delay folders into the live queue, on the
// manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/queue/bulk_queue.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/entry_exists.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class DelayQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    fs::create_directories(dir_.File("LOGS"));
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    g_Gateway.stopFlag.store(0);
    InstallDebugLogHooks();
    InstallSleepStopCheck();
    ResetDebugLogForTest();
    // 2026-03-14 10:30:20 local time.
    clock_.SetLocal(2026, 3, 14, 10, 30, 20);
    InstallClock(&clock_);
    InitStatistics();
    queue_ = dir_.File("Q") + "/";
    fs::create_directories(queue_);
  }

  void TearDown() override {
    g_Gateway.stopFlag.store(0);
    CloseStatCounters();
    ResetDebugLogForTest();
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
  }

  // A scheduled file at queue-relative path, its text naming the path.
  std::string Schedule(const std::string& relative) {
    const std::string path = queue_ + relative;
    fs::create_directories(fs::path(path).parent_path());
    EXPECT_TRUE(WriteTextFile(path, "[SMS]\r\nData=" + relative + "\r\n"));
    return path;
  }

  TempDir dir_;
  ManualClock clock_;
  std::string queue_;
};

TEST_F(DelayQueue, DueFoldersAreReleasedAndLaterOnesWait) {
  Schedule("DELAYQ/20260313/2359/a.req");  // yesterday 23:59
  Schedule("DELAYQ/20260314/1030/b.req");  // this minute
  Schedule("DELAYQ/20260314/1031/c.req");  // the next minute
  Schedule("DELAYQ/20260315/0000/d.req");  // tomorrow
  ProcessDelayQueuePass();
  EXPECT_EQ(ReadTextFile(queue_ + "a.req"), "[SMS]\r\nData=DELAYQ/20260313/2359/a.req\r\n");
  EXPECT_TRUE(EntryExists(queue_ + "b.req"));
  EXPECT_FALSE(EntryExists(queue_ + "c.req"));
  EXPECT_FALSE(EntryExists(queue_ + "d.req"));
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ/20260313"));
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ/20260314/1030"));
  EXPECT_TRUE(EntryExists(queue_ + "DELAYQ/20260314/1031/c.req"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 2u);

  clock_.AdvanceMs(40'000);  // 10:31:00
  ProcessDelayQueuePass();
  EXPECT_TRUE(EntryExists(queue_ + "c.req"));
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ/20260314"));
  EXPECT_FALSE(EntryExists(queue_ + "d.req"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 3u);
}

TEST_F(DelayQueue, FilesReachTheSamePlaceInTheLiveQueue) {
  const std::string route = "RT_-_SMPP - a-1_-_";
  Schedule("DELAYQ/20260314/1000/x1.req");
  Schedule("DELAYQ/20260314/1000/x2.req");
  Schedule("DELAYQ/20260314/1000/" + route + "/y1.req");
  Schedule("DELAYQ/20260314/1000/" + route + "/y2.req");
  Schedule("DELAYQ/20260314/1000/alice/z.req");
  fs::create_directories(queue_ + "alice");  // one sub-folder exists already
  ProcessDelayQueuePass();

  const std::string released[] = {"x1.req", "x2.req", route + "/y1.req", route + "/y2.req",
                                  "alice/z.req"};
  for (const std::string& relative : released) {
    EXPECT_EQ(ReadTextFile(queue_ + relative),
              "[SMS]\r\nData=DELAYQ/20260314/1000/" + relative + "\r\n")
        << relative;
  }
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 5u);
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ/20260314"));
  EXPECT_TRUE(EntryExists(queue_ + "DELAYQ"));
}

TEST_F(DelayQueue, DelayFolderIsFoundIgnoringCase) {
  Schedule("DelayQ/20260314/1000/a.req");
  ProcessDelayQueuePass();
  EXPECT_TRUE(EntryExists(queue_ + "a.req"));
  EXPECT_FALSE(EntryExists(queue_ + "DelayQ/20260314"));
}

TEST_F(DelayQueue, FileOfTheSameNameInTheLiveQueueIsNotReplaced) {
  ASSERT_TRUE(WriteTextFile(queue_ + "dup.req", "live"));
  const std::string scheduled = Schedule("DELAYQ/20260314/1000/dup.req");
  Schedule("DELAYQ/20260314/1000/other.req");
  ProcessDelayQueuePass();
  EXPECT_EQ(ReadTextFile(queue_ + "dup.req"), "live");
  EXPECT_TRUE(EntryExists(scheduled));
  EXPECT_TRUE(EntryExists(queue_ + "other.req"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 1u);

  // Once the live file has been sent, the next pass releases the scheduled one.
  fs::remove(queue_ + "dup.req");
  ProcessDelayQueuePass();
  EXPECT_EQ(ReadTextFile(queue_ + "dup.req"), "[SMS]\r\nData=DELAYQ/20260314/1000/dup.req\r\n");
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ/20260314"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 2u);
}

TEST_F(DelayQueue, MalformedFolderNamesAreLeftAlone) {
  const char* kept[] = {
      "DELAYQ/2024xx01/0000/a.req",   // date with letters
      "DELAYQ/2024030/0000/b.req",    // seven digits
      "DELAYQ/202403011/0000/c.req",  // nine digits
      "DELAYQ/20240301/123/d.req",    // time folder of three characters
      "DELAYQ/20240301/12x4/e.req",   // time folder not beginning with four digits
  };
  for (const char* relative : kept) Schedule(relative);
  Schedule("DELAYQ/20240301/0000x/f.req");  // four digits and more: due
  ProcessDelayQueuePass();
  for (const char* relative : kept) EXPECT_TRUE(EntryExists(queue_ + relative)) << relative;
  EXPECT_TRUE(EntryExists(queue_ + "f.req"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 1u);
}

TEST_F(DelayQueue, MissingDelayFolderOnlyWaits) {
  ProcessDelayQueuePass();
  EXPECT_FALSE(EntryExists(queue_ + "DELAYQ"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
}

TEST_F(DelayQueue, MoveAcrossFileSystemsKeepsTheCreationTime) {
  struct stat queueInfo {};
  struct stat shmInfo {};
  if (stat(queue_.c_str(), &queueInfo) != 0 || stat("/dev/shm", &shmInfo) != 0 ||
      queueInfo.st_dev == shmInfo.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  TempDir unused;  // a unique name for the folder on the other file system
  const std::string other = "/dev/shm/" + fs::path(unused.path()).filename().string();
  fs::create_directories(other + "/20260314/1000/RT_-_a_-_");
  ASSERT_EQ(symlink(other.c_str(), (queue_ + "DELAYQ").c_str()), 0);
  Schedule("DELAYQ/20260314/1000/a.req");
  const std::string routed = Schedule("DELAYQ/20260314/1000/RT_-_a_-_/b.req");
  const FileTime created = PosixTimeToFileTime(1'700'000'000);
  const bool timeSet = SetFileCreationTime(routed, created);

  ProcessDelayQueuePass();
  EXPECT_EQ(ReadTextFile(queue_ + "a.req"), "[SMS]\r\nData=DELAYQ/20260314/1000/a.req\r\n");
  EXPECT_EQ(ReadTextFile(queue_ + "RT_-_a_-_/b.req"),
            "[SMS]\r\nData=DELAYQ/20260314/1000/RT_-_a_-_/b.req\r\n");
  EXPECT_FALSE(EntryExists(other + "/20260314"));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 2u);
  if (timeSet) {
    FileTime kept = 0;
    ASSERT_TRUE(GetFileCreationTime(queue_ + "RT_-_a_-_/b.req", &kept));
    EXPECT_EQ(kept, created);
  }
  fs::remove_all(other);
}

TEST_F(DelayQueue, ThreadReleasesOnItsTimerAndStopsOnTheFlag) {
  std::thread worker(ThreadProcessDelayQ, nullptr);
  Schedule("DELAYQ/20260314/1031/a.req");
  // The clock moves a second at a time (for at most 2000 s), however slowly the machine
  // lets the thread run its passes.
  int advanced = 0;
  EXPECT_TRUE(WaitUntil(60000, [&] {
    if (EntryExists(queue_ + "a.req")) return true;
    if (advanced++ < 2000) clock_.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return false;
  }));
  SetShutdownFlag();
  worker.join();
}

}  // namespace
