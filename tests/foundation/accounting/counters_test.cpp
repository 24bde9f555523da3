// Daily statistics counters and link counters: slots, files on disk, the year change,
// sums over a month boundary and idle closing, on the manual clock.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Bytes of a file; empty when missing.
std::vector<unsigned char> FileBytes(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return std::vector<unsigned char>(text.begin(), text.end());
}

uint32_t SlotValue(const std::string& path, unsigned slot) {
  const std::vector<unsigned char> bytes = FileBytes(path);
  if (bytes.size() < (slot + 1) * 4) return 0;
  const unsigned char* p = bytes.data() + slot * 4;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

off_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// True when this process holds a descriptor on the path.
bool HeldOpen(const std::string& path) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(folder)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, n) == path) found = true;
  }
  closedir(folder);
  return found;
}

// A fresh data folder, default options and a manual clock; statistics started as main does.
class Counters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    PublishGatewayOptions(nullptr);
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    private_ = PrivateDataDirectory();
    stats_ = private_ + "STATS/";
    InitStatistics();
  }

  void TearDown() override {
    CloseStatCounters();
    SetInboundQueueSizeFunction(nullptr);
    PublishGatewayOptions(nullptr);
    InstallClock(nullptr);
  }

  TempDir dir_;
  ManualClock clock_;
  std::string private_;
  std::string stats_;
};

TEST_F(Counters, SlotOfADate) {
  struct Case {
    unsigned year, month, day, slot;
  };
  const Case cases[] = {
      {2025, 1, 1, 0},    {2025, 2, 28, 58},  {2025, 3, 1, 59},  {2024, 3, 1, 60},
      {2024, 2, 29, 59},  {2100, 3, 1, 60},   // no century rule
      {2025, 12, 31, 364}, {2024, 12, 31, 365},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DailyCounterSlot(c.year, c.month, c.day), c.slot)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST_F(Counters, FirstOfMarchOnDiskInAYearDivisibleByFourAndNot) {
  clock_.SetLocal(2024, 3, 1, 12, 0, 0);
  IncrementStatCounter(SMSSENT, 7);
  clock_.SetLocal(2023, 3, 1, 12, 0, 0);  // a year change back also closes and reopens
  IncrementStatCounter(SMSSENT, 5);
  FlushStatCounters();
  EXPECT_EQ(SlotValue(stats_ + "SMSSENT-2024.CTR", 60), 7u);
  EXPECT_EQ(SlotValue(stats_ + "SMSSENT-2024.CTR", 59), 0u);
  EXPECT_EQ(SlotValue(stats_ + "SMSSENT-2023.CTR", 59), 5u);
  EXPECT_EQ(FileSize(stats_ + "SMSSENT-2023.CTR"), 1464);
}

TEST_F(Counters, KindsAndTheirFiles) {
  const StatCounter kinds[] = {SMSSUBMIT, SMSSENT,  SMSRECEIVED, SMSFAILED,   SMSRETRY,
                               MMSIN_MODEM, SMSQSIZE, SMSINQSIZE, SMSRCPTQSIZE, MMSIN_USER,
                               MMSIN_VASP, MMSOUT_ORLIX, MMSOUT_VASP, MMSOUT_SMTP, MMSRETRIEVED};
  const char* files[] = {"SMSSUBMIT-2025.CTR", "SMSSENT-2025.CTR", "SMSRECEIVED-2025.CTR",
                         "SMSFAILED-2025.CTR", "SMSRETRY-2025.CTR", "MMSIN-MODEM-2025.CTR",
                         "SMSQSIZE.CTR",       "SMSINQSIZE.CTR",   "SMSRCPTQSIZE.CTR",
                         "MMSIN-USER-2025.CTR", "MMSIN-VASP-2025.CTR", "MMSOUT-ORLIX-2025.CTR",
                         "MMSOUT-VASP-2025.CTR", "MMSOUT-SMTP-2025.CTR", "MMSRETRIEVED-2025.CTR"};
  static_assert(std::size(kinds) == kStatCounterKinds);
  for (unsigned i = 0; i < kStatCounterKinds; ++i) IncrementStatCounter(kinds[i], i + 1);
  FlushStatCounters();
  const unsigned today = DailyCounterSlot(2025, 3, 5);
  for (unsigned i = 0; i < kStatCounterKinds; ++i) {
    const std::string path = stats_ + files[i];
    EXPECT_EQ(BuildStatCounterPath(kinds[i], 2025), path);
    EXPECT_EQ(FileSize(path), 1464) << files[i];
    const unsigned slot = i >= 6 && i <= 8 ? 0 : today;  // the queue sizes live in slot 0
    EXPECT_EQ(SlotValue(path, slot), i + 1) << files[i];
    EXPECT_EQ(GetStatCounterToday(kinds[i]), i + 1) << files[i];
  }
}

TEST_F(Counters, NewYearWritesBackAndClosesTheOldYearsFiles) {
  clock_.SetLocal(2024, 12, 31, 23, 59, 59, 500);
  IncrementStatCounter(SMSSENT, 2);
  IncrementStatCounter(SMSSUBMIT, 3);
  const std::string oldSent = stats_ + "SMSSENT-2024.CTR";
  const std::string oldSubmit = stats_ + "SMSSUBMIT-2024.CTR";
  ASSERT_TRUE(HeldOpen(oldSent));
  EXPECT_EQ(SlotValue(oldSent, 365), 0u);  // not flushed yet

  clock_.AdvanceMs(1000);  // 2025-01-01 00:00:00.500
  IncrementStatCounter(SMSSENT, 1);
  // Without any flush, the old year's arrays are on disk and their files closed.
  EXPECT_EQ(SlotValue(oldSent, 365), 2u);
  EXPECT_EQ(SlotValue(oldSubmit, 365), 3u);
  EXPECT_FALSE(HeldOpen(oldSent));
  EXPECT_FALSE(HeldOpen(oldSubmit));
  EXPECT_TRUE(HeldOpen(stats_ + "SMSSENT-2025.CTR"));

  FlushStatCounters();
  EXPECT_EQ(SlotValue(stats_ + "SMSSENT-2025.CTR", 0), 1u);
  EXPECT_EQ(SlotValue(oldSent, 365), 2u);
  EXPECT_EQ(SlotValue(oldSent, 0), 0u);
}

TEST_F(Counters, DecrementStopsAtZero) {
  IncrementStatCounter(SMSQSIZE, 3);
  DecrementStatCounter(SMSQSIZE, 5);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  IncrementStatCounter(SMSQSIZE, 4);
  DecrementStatCounter(SMSQSIZE, 1);
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 3u);
  FlushStatCounters();
  EXPECT_EQ(SlotValue(stats_ + "SMSQSIZE.CTR", 0), 3u);
}

TEST_F(Counters, ShortStatisticsFileIsZeroedToAFullYearAtOnce) {
  const std::string path = stats_ + "SMSFAILED-2025.CTR";
  ASSERT_EQ(mkdir(stats_.c_str(), 0700), 0);
  ASSERT_TRUE(WriteTextFile(path, std::string(100, '\xFF')));
  IncrementStatCounter(SMSFAILED, 1);
  // Before any flush the file is already a zeroed year.
  EXPECT_EQ(FileBytes(path), std::vector<unsigned char>(1464, 0));
  FlushStatCounters();
  EXPECT_EQ(SlotValue(path, DailyCounterSlot(2025, 3, 5)), 1u);
  EXPECT_EQ(SlotValue(path, 0), 0u);
}

TEST_F(Counters, FullFileKeepsItsCountsAndMissingFileIsCreated) {
  const std::string path = stats_ + "SMSSENT-2025.CTR";
  ASSERT_EQ(mkdir(stats_.c_str(), 0700), 0);
  std::string year(1464, '\0');
  const unsigned today = DailyCounterSlot(2025, 3, 5);
  year[today * 4] = 40;
  year[today * 4 + 1] = 1;  // 296
  ASSERT_TRUE(WriteTextFile(path, year));
  IncrementStatCounter(SMSSENT, 4);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 300u);
  IncrementStatCounter(SMSRETRY, 1);
  FlushStatCounters();
  EXPECT_EQ(SlotValue(path, today), 300u);
  EXPECT_EQ(FileSize(stats_ + "SMSRETRY-2025.CTR"), 1464);
}

TEST_F(Counters, InitDeletesTheQueueSizesAndRegistersTheInboundBacklog) {
  IncrementStatCounter(SMSQSIZE, 9);
  IncrementStatCounter(SMSINQSIZE, 9);
  IncrementStatCounter(SMSRCPTQSIZE, 9);
  IncrementStatCounter(SMSSENT, 9);
  CloseStatCounters();
  ASSERT_EQ(SlotValue(stats_ + "SMSQSIZE.CTR", 0), 9u);

  SetInboundQueueSizeFunction(nullptr);
  InitStatistics();
  EXPECT_EQ(FileSize(stats_ + "SMSQSIZE.CTR"), -1);
  EXPECT_EQ(FileSize(stats_ + "SMSINQSIZE.CTR"), -1);
  EXPECT_EQ(FileSize(stats_ + "SMSRCPTQSIZE.CTR"), -1);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 9u);  // the daily counts stay
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);

  // The inbound folder rolls once inbound messages plus receipts pass the folder limit.
  auto options = std::make_shared<GatewayOptions>();
  options->maxQDirEntries = 2;
  PublishGatewayOptions(options);
  char folder[kQuillonPathSize];
  const std::string plain = dir_.path() + "/SMS-IN/";
  IncrementStatCounter(SMSINQSIZE, 1);
  IncrementStatCounter(SMSRCPTQSIZE, 1);
  ASSERT_TRUE(GetBulkSMSInDirectory(folder));
  EXPECT_EQ(folder, plain);
  IncrementStatCounter(SMSRCPTQSIZE, 1);
  ASSERT_TRUE(GetBulkSMSInDirectory(folder));
  EXPECT_NE(folder, plain);
}

TEST_F(Counters, LinkCounterFileNames) {
  std::string path;
  ASSERT_TRUE(BuildLinkCounterPath("SMPP - 10.0.0.1:75", kLinkCounterSent, path));
  EXPECT_EQ(path, private_ + "SMPP - 10.0.0.1-75-2025.CTR");
  struct Case {
    const char* name;
    int kind;
    const char* file;
  };
  const Case cases[] = {
      {"HTTP - a/b\\c", kLinkCounterReceived, "HTTP - a-b-c-2024-RECEIVED.CTR"},
      {"Modem - x", kLinkCounterRetry, "Modem - x-2024-RETRY.CTR"},
      {"Modem - x", kLinkCounterFailed, "Modem - x-2024-FAILED.CTR"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(BuildLinkCounterPathForYear(c.name, c.kind, path, 2024)) << c.file;
    EXPECT_EQ(path, private_ + c.file);
  }
  EXPECT_FALSE(BuildLinkCounterPath("x", 4, path));
  EXPECT_FALSE(BuildLinkCounterPath(std::string(300, 'a').c_str(), kLinkCounterSent, path));

  IncrementLinkCounter("SMPP - 10.0.0.1:75", kLinkCounterSent, 2);
  IncrementLinkCounter("SMPP - 10.0.0.1:75", kLinkCounterSent);
  EXPECT_EQ(GetLinkCounterToday("SMPP - 10.0.0.1:75", kLinkCounterSent), 3u);
  EXPECT_EQ(GetLinkCounterToday("SMPP - 10.0.0.1:75", kLinkCounterFailed), 0u);
  FlushStatCounters();
  const std::string file = private_ + "SMPP - 10.0.0.1-75-2025.CTR";
  EXPECT_EQ(FileSize(file), 1464);
  EXPECT_EQ(SlotValue(file, DailyCounterSlot(2025, 3, 5)), 3u);
}

TEST_F(Counters, LinkCounterSinceSpansTheMonthBoundary) {
  const char* link = "SMPP - a";
  struct Count {
    int month, day;
    unsigned n;
  };
  const Count counts[] = {{2, 19, 1}, {2, 20, 2}, {2, 28, 3}, {3, 1, 4}, {3, 5, 5}};
  for (const Count& c : counts) {
    clock_.SetLocal(2025, c.month, c.day, 9, 0, 0);
    IncrementLinkCounter(link, kLinkCounterSent, c.n);
  }
  clock_.SetLocal(2025, 3, 5, 10, 0, 0);
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterSent, 20), 2u + 3u + 4u + 5u);
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterSent, 5), 5u);   // today
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterSent, 1), 9u);   // this month
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterSent, 30), 9u);  // February has no 30th
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterRetry, 20), 0u);
}

// The last second of a day and the first of the next count into their own days.
TEST_F(Counters, LinkCounterAcrossMidnightCountsIntoTheNewDayAtOnce) {
  const char* link = "SMPP - m";
  clock_.SetLocal(2025, 3, 5, 23, 59, 59);
  IncrementLinkCounter(link, kLinkCounterSent, 1);
  EXPECT_EQ(GetLinkCounterToday(link, kLinkCounterSent), 1u);
  clock_.SetLocal(2025, 3, 6, 0, 0, 0);
  EXPECT_EQ(GetLinkCounterToday(link, kLinkCounterSent), 0u);
  IncrementLinkCounter(link, kLinkCounterSent, 2);
  EXPECT_EQ(GetLinkCounterToday(link, kLinkCounterSent), 2u);
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterSent, 5), 3u);
  clock_.SetLocal(2025, 3, 5, 23, 59, 59);  // a clock set back is followed too
  EXPECT_EQ(GetLinkCounterToday(link, kLinkCounterSent), 1u);
}

TEST_F(Counters, LinkCounterSinceReadsLastYearsFileInJanuary) {
  const char* link = "SMPP - b";
  clock_.SetLocal(2024, 12, 20, 9, 0, 0);
  IncrementLinkCounter(link, kLinkCounterReceived, 6);
  clock_.SetLocal(2024, 12, 31, 9, 0, 0);
  IncrementLinkCounter(link, kLinkCounterReceived, 1);
  clock_.SetLocal(2024, 12, 19, 9, 0, 0);
  IncrementLinkCounter(link, kLinkCounterReceived, 100);  // before the period
  FlushStatCounters();
  clock_.SetLocal(2025, 1, 3, 9, 0, 0);
  IncrementLinkCounter(link, kLinkCounterReceived, 10);
  clock_.SetLocal(2025, 1, 5, 9, 0, 0);
  EXPECT_EQ(GetLinkCounterSince(link, kLinkCounterReceived, 20), 17u);
}

TEST_F(Counters, IdleLinkCounterFileIsClosedAndReopenedWithItsCounts) {
  const char* link = "SMPP - c";
  IncrementLinkCounter(link, kLinkCounterSent, 4);
  FlushStatCounters();
  const std::string file = private_ + "SMPP - c-2025.CTR";
  EXPECT_TRUE(HeldOpen(file));
  clock_.AdvanceMs(299 * 1000);
  FlushStatCounters();
  EXPECT_TRUE(HeldOpen(file));
  clock_.AdvanceMs(2 * 1000);
  FlushStatCounters();
  EXPECT_FALSE(HeldOpen(file));
  // A held entry is never closed, however long it waits.
  LinkCounterEntry* entry = AcquireLinkCounter(file);
  ASSERT_NE(entry, nullptr);
  clock_.AdvanceMs(1000 * 1000);
  FlushStatCounters();
  EXPECT_TRUE(HeldOpen(file));
  ReleaseLinkCounter(entry);
  EXPECT_EQ(GetLinkCounterToday(link, kLinkCounterSent), 4u);
  IncrementLinkCounter(link, kLinkCounterSent, 1);
  CloseStatCounters();
  EXPECT_FALSE(HeldOpen(file));
  EXPECT_EQ(SlotValue(file, DailyCounterSlot(2025, 3, 5)), 5u);
}

TEST_F(Counters, UnopenableCounterFileCountsNothing) {
  // A folder where the file should be.
  ASSERT_EQ(mkdir(stats_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((stats_ + "SMSSENT-2025.CTR").c_str(), 0700), 0);
  IncrementStatCounter(SMSSENT, 1);
  EXPECT_EQ(GetStatCounterToday(SMSSENT), 0u);
  ASSERT_EQ(mkdir((private_ + "SMPP - d-2025.CTR").c_str(), 0700), 0);
  IncrementLinkCounter("SMPP - d", kLinkCounterSent, 1);
  EXPECT_EQ(GetLinkCounterToday("SMPP - d", kLinkCounterSent), 0u);
  FlushStatCounters();  // nothing to write, nothing breaks
}

TEST_F(Counters, ThreadsCountingWhileFlushing) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done.load()) FlushStatCounters();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string link = "SMPP - " + std::to_string(t % 2);
      for (int i = 0; i < kRounds; ++i) {
        IncrementStatCounter(SMSSENT);
        IncrementStatCounter(SMSQSIZE, 2);
        DecrementStatCounter(SMSQSIZE);
        IncrementLinkCounter(link.c_str(), kLinkCounterSent);
        GetLinkCounterSince(link.c_str(), kLinkCounterSent, 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  done = true;
  flusher.join();
  CloseStatCounters();
  const unsigned today = DailyCounterSlot(2025, 3, 5);
  EXPECT_EQ(SlotValue(stats_ + "SMSSENT-2025.CTR", today), unsigned(kThreads * kRounds));
  EXPECT_EQ(SlotValue(stats_ + "SMSQSIZE.CTR", 0), unsigned(kThreads * kRounds));
  EXPECT_EQ(SlotValue(private_ + "SMPP - 0-2025.CTR", today), unsigned(kThreads / 2 * kRounds));
  EXPECT_EQ(SlotValue(private_ + "SMPP - 1-2025.CTR", today), unsigned(kThreads / 2 * kRounds));
}

}  // namespace
