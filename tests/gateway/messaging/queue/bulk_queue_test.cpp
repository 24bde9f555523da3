// Bulk job expansion, with the test playing the job's writer through the same platform calls
// (a held "BUILD.LCK", templates and ".BLK" files published whole) on the manual clock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/count_matching_files.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/queue/bulk_queue.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/entry_exists.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Publishes a whole file as the writer does ("create new", then Close).
void Publish(const std::string& path, const std::string& text) {
  SharedFile file;
  ASSERT_EQ(CreateNewFile(path, &file), FileStatus::kOk) << path;
  ASSERT_EQ(write(file.Fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ASSERT_EQ(file.Close(), FileStatus::kOk) << path;
}

// One bulk job as the URL submission writes it.
class JobWriter {
 public:
  JobWriter(const std::string& bulkFolder, const std::string& name)
      : folder_(bulkFolder + name + "/") {
    fs::create_directories(folder_);
    EXPECT_EQ(HoldLockFile(folder_ + "BUILD.LCK", &build_), FileStatus::kOk);
  }
  const std::string& Folder() const { return folder_; }
  void Template(unsigned number, const std::string& text) {
    Publish(folder_ + "M" + std::to_string(number) + ".REQ", text);
  }
  void Recipients(unsigned number, const std::string& text) {
    char name[32];
    std::snprintf(name, sizeof(name), "R%07u.BLK", number);
    Publish(folder_ + name, text);
  }
  void Flag(const std::string& name) { Publish(folder_ + name, ""); }
  // The writer is done: its "BUILD.LCK" goes with its hold.
  void Finish() { build_.Close(); }
  // The writer was killed: the lock file stays behind, held by nobody.
  void Die() { build_.Abandon(); }

 private:
  std::string folder_;
  SharedFile build_;
};

class BulkQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    fs::create_directories(dir_.File("LOGS"));
    SetMaxQDirEntries(10000);
    g_Gateway.stopFlag.store(0);
    InstallDebugLogHooks();
    InstallSleepStopCheck();
    ResetDebugLogForTest();
    clock_.SetLocal(2026, 3, 14, 10, 30, 20);
    InstallClock(&clock_);
    InitStatistics();
    bulk_ = dir_.File("BULKQ") + "/";
    fs::create_directories(bulk_);
  }

  void TearDown() override {
    g_Gateway.stopFlag.store(0);
    CloseStatCounters();
    ResetDebugLogForTest();
    InstallClock(nullptr);
    PublishGatewayOptions(nullptr);
  }

  void SetMaxQDirEntries(unsigned limit) {
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    options->maxQDirEntries = limit;
    PublishGatewayOptions(options);
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  // Every expanded file: name → content, over all "####" sub-folders of the queue.
  std::multimap<std::string, std::string> Expanded() const {
    std::multimap<std::string, std::string> files;
    const fs::path queue = dir_.File("Q");
    if (!fs::exists(queue)) return files;
    for (const auto& folder : fs::directory_iterator(queue)) {
      if (!folder.is_directory() || folder.path().filename().string().rfind("####", 0) != 0) {
        continue;
      }
      for (const auto& file : fs::directory_iterator(folder.path())) {
        files.emplace(file.path().filename().string(), ReadTextFile(file.path().string()));
      }
    }
    return files;
  }

  // Runs one pass on a thread of its own, for the passes that wait on the manual clock.
  void StartPass() {
    passDone_.store(false);
    pass_ = std::thread([this] {
      ProcessBulkQueuePass();
      passDone_.store(true);
    });
  }
  // Moves the manual clock a second at a time until the pass has ended (bounded).
  void AdvanceUntilPassEnds() {
    for (int i = 0; i < 5000 && !passDone_.load(); ++i) {
      clock_.AdvanceMs(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pass_.join();
  }
  bool WaitForLogText(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (DebugLog().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  TempDir dir_;
  ManualClock clock_;
  std::string bulk_;
  std::thread pass_;
  std::atomic<bool> passDone_{false};
};

TEST_F(BulkQueue, ScheduleFlagHoldsTheJobUntilItsMinute) {
  // The clock stands at 2026-03-14 10:30:20 local time. Writers still hold "BUILD.LCK", so
  // the folders outlive the pass and the flags can be looked at.
  const struct {
    const char* flag;
    bool expandedNow;
    bool flagStays;
  } cases[] = {
      {"QDelay-202603141030.FLG", true, false},   // the current minute
      {"QDelay-202603132359.FLG", true, false},   // yesterday
      {"QDelay-202603141031.FLG", false, true},   // the next minute
      {"QDelay-x.FLG", true, true},               // no 12 digits: holds nothing
      {"QDelay-20260314103.FLG", true, true},     // 11 digits
  };
  std::vector<std::unique_ptr<JobWriter>> writers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto writer = std::make_unique<JobWriter>(bulk_, "JOB0000000" + std::to_string(i));
    writer->Flag(cases[i].flag);
    writer->Template(1, "[SMS]\r\nData=hello\r\n");
    writer->Recipients(1, "J" + std::to_string(i) + ".req=+1555000\r\n");
    writers.push_back(std::move(writer));
  }
  ProcessBulkQueuePass();
  const auto files = Expanded();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "J" + std::to_string(i) + ".req";
    EXPECT_EQ(files.count(name), cases[i].expandedNow ? 1u : 0u) << cases[i].flag;
    EXPECT_EQ(EntryExists(writers[i]->Folder() + cases[i].flag), cases[i].flagStays) << cases[i].flag;
  }

  // A minute later the held job goes and its flag with it.
  clock_.AdvanceMs(60'000);
  ProcessBulkQueuePass();
  EXPECT_EQ(Expanded().count("J2.req"), 1u);
  EXPECT_FALSE(EntryExists(writers[2]->Folder() + cases[2].flag));
}

TEST_F(BulkQueue, EachSegmentGetsItsTemplateAndTheRecipient) {
  JobWriter writer(bulk_, "ABC01234567");
  writer.Template(1, "[SMS]\r\nData=part one\r\nUDH=050003AB0201\r\n");
  writer.Template(2, "[SMS]\r\nData=part two\r\nUDH=050003AB0202\r\n");
  writer.Recipients(1,
                    "SAR-ABC+15550001-ab-2-@@CTR@@.req=+15550001\r\n"
                    "SAR-ABC+15550002-ab-2-@@CTR@@.req=+15550002\r\n");
  writer.Finish();
  ProcessBulkQueuePass();

  const auto files = Expanded();
  ASSERT_EQ(files.size(), 4u);
  for (const char* number : {"+15550001", "+15550002"}) {
    const std::string base = std::string("SAR-ABC") + number + "-ab-2-";
    ASSERT_EQ(files.count(base + "1.req"), 1u) << number;
    ASSERT_EQ(files.count(base + "2.req"), 1u) << number;
    EXPECT_EQ(files.find(base + "1.req")->second,
              std::string("[SMS]\r\nData=part one\r\nUDH=050003AB0201\r\nPhoneNumber=") + number +
                  "\r\n");
    EXPECT_EQ(files.find(base + "2.req")->second,
              std::string("[SMS]\r\nData=part two\r\nUDH=050003AB0202\r\nPhoneNumber=") + number +
                  "\r\n");
  }
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 4u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, RecipientLineKeys) {
  const struct {
    const char* line;
    const char* name;
    const char* keys;  // what follows the template
  } cases[] = {
      {"A.req=+1;SMPP - a:1;UserData=u1 with blanks;and semicolons", "A.req",
       "PhoneNumber=+1\r\nSMSCRoute=SMPP - a:1\r\nUserData=u1 with blanks;and semicolons\r\n"},
      {"B.req=   +2;UserData=u2", "B.req", "PhoneNumber=+2\r\nUserData=u2\r\n"},
      {"C.req=+3;Route C", "C.req", "PhoneNumber=+3\r\nSMSCRoute=Route C\r\n"},
      {"D.req=+4", "D.req", "PhoneNumber=+4\r\n"},
      // A TAB in a value must not start a key line of its own.
      {"E.req=+5\tSMSCRoute=forged;UserData=x\ty", "E.req",
       "PhoneNumber=+5 SMSCRoute=forged\r\nUserData=x y\r\n"},
  };
  JobWriter writer(bulk_, "ABC00000001");
  writer.Template(1, "[SMS]\r\nData=hi\r\n");
  // Lines separated by runs of CR, LF and blanks; a line without "=" is ignored.
  std::string list = "  \r\n\r\n";
  for (const auto& c : cases) list += std::string(c.line) + "\r\n \n\r";
  list += "no equals sign here\r\n";
  writer.Recipients(1, list);
  writer.Finish();
  ProcessBulkQueuePass();

  const auto files = Expanded();
  EXPECT_EQ(files.size(), std::size(cases));
  for (const auto& c : cases) {
    ASSERT_EQ(files.count(c.name), 1u) << c.line;
    EXPECT_EQ(files.find(c.name)->second, std::string("[SMS]\r\nData=hi\r\n") + c.keys) << c.line;
  }
}

TEST_F(BulkQueue, TemplateWithoutFinalLineEndKeepsTheRecipientOnItsOwnLine) {
  JobWriter writer(bulk_, "ABC00000002");
  writer.Template(1, "[SMS]\r\nData=no line end");
  writer.Recipients(1, "A.req=+1\r\n");
  writer.Finish();
  ProcessBulkQueuePass();
  const auto files = Expanded();
  ASSERT_EQ(files.count("A.req"), 1u);
  EXPECT_EQ(files.find("A.req")->second, "[SMS]\r\nData=no line end\r\nPhoneNumber=+1\r\n");
}

TEST_F(BulkQueue, PaceWaitsWhileTheExpansionFolderHoldsHalfTheLimit) {
  const struct {
    unsigned limit;
    unsigned lines;
    bool waits;
  } cases[] = {{10000, 5000, true}, {10000, 4999, false}, {3, 2, true}, {3, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("MaxQDirEntries " + std::to_string(c.limit) + ", " + std::to_string(c.lines));
    fs::remove_all(dir_.File("Q"));
    fs::remove(dir_.File("LOGS/SMSDEBUG.LOG"));
    ResetDebugLogForTest();
    SetMaxQDirEntries(c.limit);
    JobWriter writer(bulk_, "PACE0000" + std::to_string(c.lines));
    writer.Template(1, "[SMS]\r\nData=x\r\n");
    std::string list;
    for (unsigned i = 0; i < c.lines; ++i) list += "P" + std::to_string(i) + ".req=+1\r\n";
    writer.Recipients(1, list);
    writer.Finish();

    StartPass();
    if (c.waits) {
      ASSERT_TRUE(WaitForLogText("Waiting on q directory"));
      // Seconds go by while the folder stays full: the pass keeps waiting.
      for (int i = 0; i < 5; ++i) {
        clock_.AdvanceMs(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_FALSE(passDone_.load());
      // A connection sends one file: the count drops below the threshold.
      const auto files = Expanded();
      ASSERT_EQ(files.size(), c.lines);
      std::string folder;
      for (const auto& entry : fs::directory_iterator(dir_.File("Q"))) folder = entry.path();
      fs::remove(folder + "/P0.req");
      AdvanceUntilPassEnds();
      const std::string log = DebugLog();
      EXPECT_NE(log.find("ThreadProcessBulkQ:  Waiting on q directory " + folder + "/"),
                std::string::npos);
      EXPECT_NE(log.find("ThreadProcessBulkQ:  Done waiting on q directory"), std::string::npos);
    } else {
      AdvanceUntilPassEnds();
      EXPECT_EQ(DebugLog().find("Waiting on q directory"), std::string::npos);
      EXPECT_EQ(Expanded().size(), c.lines);
    }
    EXPECT_FALSE(EntryExists(writer.Folder()));
  }
}

TEST_F(BulkQueue, JobWhoseWriterHoldsBuildLockIsKept) {
  JobWriter writer(bulk_, "ABC00000003");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Recipients(1, "A.req=+1\r\n");
  ProcessBulkQueuePass();
  EXPECT_EQ(Expanded().count("A.req"), 1u);
  EXPECT_FALSE(EntryExists(writer.Folder() + "R0000001.BLK"));
  ASSERT_TRUE(EntryExists(writer.Folder() + "BUILD.LCK"));
  EXPECT_TRUE(EntryExists(writer.Folder() + "M1.REQ"));
  EXPECT_FALSE(EntryExists(writer.Folder() + "LOCK.LCK"));

  // The writer goes on with its next list, then finishes.
  writer.Recipients(2, "B.req=+2\r\n");
  writer.Finish();
  ProcessBulkQueuePass();
  EXPECT_EQ(Expanded().count("B.req"), 1u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, BuildLockOfAKilledWriterIsRemovedAndTheJobFinished) {
  JobWriter writer(bulk_, "ABC00000004");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Recipients(1, "A.req=+1\r\n");
  writer.Die();
  ASSERT_TRUE(EntryExists(writer.Folder() + "BUILD.LCK"));
  ProcessBulkQueuePass();
  EXPECT_EQ(Expanded().count("A.req"), 1u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, JobHeldByAnotherExpanderIsLeftAlone) {
  JobWriter writer(bulk_, "ABC00000005");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Recipients(1, "A.req=+1\r\n");
  writer.Finish();
  SharedFile otherExpander;
  ASSERT_EQ(HoldLockFile(writer.Folder() + "LOCK.LCK", &otherExpander), FileStatus::kOk);
  ProcessBulkQueuePass();
  EXPECT_TRUE(Expanded().empty());
  EXPECT_TRUE(EntryExists(writer.Folder() + "R0000001.BLK"));
  otherExpander.Close();
  ProcessBulkQueuePass();
  EXPECT_EQ(Expanded().count("A.req"), 1u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, ThreeThreadsExpandEveryLineOfTenJobsExactlyOnce) {
  constexpr unsigned kJobs = 10;
  constexpr unsigned kListsPerJob = 3;
  constexpr unsigned kLinesPerList = 40;
  for (unsigned job = 0; job < kJobs; ++job) {
    JobWriter writer(bulk_, "MULTI00" + std::to_string(job));
    writer.Template(1, "[SMS]\r\nData=x\r\n");
    for (unsigned list = 1; list <= kListsPerJob; ++list) {
      std::string text;
      for (unsigned line = 0; line < kLinesPerList; ++line) {
        text += "J" + std::to_string(job) + "L" + std::to_string(list) + "N" +
                std::to_string(line) + ".req=+1\r\n";
      }
      writer.Recipients(list, text);
    }
    writer.Finish();
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([] {
      for (int pass = 0; pass < 3; ++pass) ProcessBulkQueuePass();
    });
  }
  for (std::thread& thread : threads) thread.join();

  const auto files = Expanded();
  constexpr unsigned kTotal = kJobs * kListsPerJob * kLinesPerList;
  EXPECT_EQ(files.size(), kTotal);
  for (unsigned job = 0; job < kJobs; ++job) {
    for (unsigned list = 1; list <= kListsPerJob; ++list) {
      for (unsigned line = 0; line < kLinesPerList; ++line) {
        const std::string name = "J" + std::to_string(job) + "L" + std::to_string(list) + "N" +
                                 std::to_string(line) + ".req";
        ASSERT_EQ(files.count(name), 1u) << name;
      }
    }
  }
  // A list expanded twice into one folder would hide in the file count, not in the counter.
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), kTotal);
  EXPECT_TRUE(fs::is_empty(bulk_));
}

TEST_F(BulkQueue, StopAfterTheFirstListAndARestartWriteEveryRecipientOnce) {
  SetMaxQDirEntries(3);  // the first list's two files make the pass wait
  JobWriter writer(bulk_, "ABC00000006");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Recipients(1, "A.req=+1\r\nB.req=+2\r\n");
  writer.Recipients(2, "C.req=+3\r\nD.req=+4\r\n");
  writer.Finish();

  StartPass();
  ASSERT_TRUE(WaitForLogText("Waiting on q directory"));
  SetShutdownFlag();
  AdvanceUntilPassEnds();
  EXPECT_FALSE(EntryExists(writer.Folder() + "R0000001.BLK"));
  EXPECT_TRUE(EntryExists(writer.Folder() + "R0000002.BLK"));
  EXPECT_FALSE(EntryExists(writer.Folder() + "LOCK.LCK"));

  // A new start.
  g_Gateway.stopFlag.store(0);
  SetMaxQDirEntries(10000);
  ProcessBulkQueuePass();
  const auto files = Expanded();
  EXPECT_EQ(files.size(), 4u);
  for (const char* name : {"A.req", "B.req", "C.req", "D.req"}) {
    EXPECT_EQ(files.count(name), 1u) << name;
  }
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 4u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, UnsafeFileNamesCreateNothingAndAreLogged) {
  JobWriter writer(bulk_, "ABC00000007");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Template(2, "[SMS]\r\nData=y\r\n");
  writer.Recipients(1,
                    "../x.req=+1\r\n"
                    "a/b.req=+2\r\n"
                    "=+3\r\n"
                    "a\\b.req=+4\r\n"
                    "..=+5\r\n"
                    "@@CTR@@/../y.req=+6\r\n"
                    "ok-@@CTR@@.req=+7\r\n");
  writer.Finish();
  ProcessBulkQueuePass();

  const auto files = Expanded();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count("ok-1.req"), 1u);
  EXPECT_EQ(files.count("ok-2.req"), 1u);
  EXPECT_FALSE(EntryExists(dir_.File("Q/x.req")));
  EXPECT_FALSE(EntryExists(dir_.File("Q/y.req")));
  EXPECT_FALSE(EntryExists(dir_.File("x.req")));
  EXPECT_FALSE(EntryExists(dir_.File("Q/a")));
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 2u);
  const std::string log = DebugLog();
  const std::string line = "Invalid file name in " + writer.Folder() + "R0000001.BLK";
  size_t count = 0;
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 12u);  // six unsafe lines, two segments each
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, JobWithoutTemplatesIsDeletedWhole) {
  JobWriter writer(bulk_, "ABC00000008");
  writer.Recipients(1, "A.req=+1\r\n");
  writer.Recipients(2, "B.req=+2\r\n");
  writer.Finish();
  ProcessBulkQueuePass();
  EXPECT_TRUE(Expanded().empty());
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
}

TEST_F(BulkQueue, FolderWithoutListsIsNotTouched) {
  // A writer still writing its templates: no ".BLK" yet, so no expander takes the job.
  JobWriter writer(bulk_, "ABC00000009");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Die();
  ProcessBulkQueuePass();
  EXPECT_TRUE(EntryExists(writer.Folder() + "M1.REQ"));
  EXPECT_TRUE(EntryExists(writer.Folder() + "BUILD.LCK"));
  EXPECT_FALSE(EntryExists(writer.Folder() + "LOCK.LCK"));
}

TEST_F(BulkQueue, ThreadExpandsOnItsTimerAndStopsOnTheFlag) {
  std::thread worker(ThreadProcessBulkQ, nullptr);
  JobWriter writer(bulk_, "ABC0000000A");
  writer.Template(1, "[SMS]\r\nData=x\r\n");
  writer.Recipients(1, "A.req=+1\r\n");
  writer.Finish();
  for (int i = 0; i < 2000 && EntryExists(writer.Folder()); ++i) {
    clock_.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Expanded().count("A.req"), 1u);
  EXPECT_FALSE(EntryExists(writer.Folder()));
  SetShutdownFlag();
  worker.join();
}

TEST_F(BulkQueue, CountMatchingFilesCountsFilesOnly) {
  const std::string folder = dir_.File("count") + "/";
  fs::create_directories(folder + "d.REQ");  // a folder is no file
  for (const char* name : {"a.REQ", "b.req", "c.txt"}) Publish(folder + name, "x");
  SharedFile pending;  // a writer's file still being written is no queue file yet
  ASSERT_EQ(CreateNewFile(folder + "e.REQ", &pending), FileStatus::kOk);
  EXPECT_EQ(CountMatchingFiles((folder + "*.REQ").c_str()), 2u);
  EXPECT_EQ(CountMatchingFiles((folder + "*").c_str()), 3u);
  EXPECT_EQ(CountMatchingFiles((folder + "*.BLK").c_str()), 0u);
  EXPECT_EQ(CountMatchingFiles((dir_.File("missing") + "/*.REQ").c_str()), 0u);
  EXPECT_EQ(CountMatchingFiles(""), 0u);
}

}  // namespace
