// Segment group locks and order, send limits, the error queue, re-routing and link status.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/file/segment_locks.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

// Lines of the text that begin with the prefix (after CR LF).
int CountLinesStartingWith(const std::string& text, const std::string& prefix) {
  int count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, prefix.size(), prefix) == 0) ++count;
    start = end + 2;
  }
  return count;
}

// A fresh data folder with its own TOLLAN.INI, the queue folder Q/ and default options.
class SegmentLock : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    PublishGatewayOptions(nullptr);
    UseSettings("");
    queue_ = dir_.path() + "/Q/";
    ASSERT_EQ(mkdir(queue_.c_str(), 0700), 0);
    mkdir(PrivateDataDirectory().c_str(), 0700);
    ResetPendingLockDeletesForTest();
  }
  void TearDown() override {
    InstallClock(nullptr);
    ResetPendingLockDeletesForTest();
    PublishGatewayOptions(nullptr);
  }

  // Binds a new TOLLAN.INI holding [TOLLAN] with the lines, then the extra sections.
  void UseSettings(const std::string& tollanLines, const std::string& sections = "") {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++settingsVersion_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tollanLines + sections));
    SMSIniSetFilename(path.c_str());
  }

  std::string Segment(unsigned number, unsigned count = 3, const char* reference = "1a") {
    return "SAR-+4477-" + std::string(reference) + "-" + std::to_string(count) + "-" +
           std::to_string(number) + ".req";
  }
  void Queue(const std::string& name, const std::string& folder = "") {
    ASSERT_TRUE(WriteTextFile(queue_ + folder + name, "[SMS]\r\nData=x\r\n"));
  }
  std::string LockPath(const std::string& folder = "") {
    return queue_ + folder + "SAR-+4477-1a.LCK";
  }
  // The lock's text up to its terminator.
  std::string LockText(const std::string& folder = "") {
    const std::string bytes = ReadTextFile(LockPath(folder));
    return bytes.substr(0, bytes.find('\0'));
  }
  void SetLockText(const std::string& text) {
    ASSERT_TRUE(WriteTextFile(LockPath(), text + std::string(1, '\0')));
  }

  void UseManualClock() {
    clock_.SetLocal(2026, 5, 6, 7, 8, 9);
    InstallClock(&clock_);
  }
  // True when this file system keeps our creation times (user attributes).
  bool CreationTimesKept() {
    const std::string probe = dir_.File("probe");
    WriteTextFile(probe, "x");
    return SetFileCreationTime(probe, PosixTimeToFileTime(1000000));
  }

  TempDir dir_;
  std::string queue_;
  int settingsVersion_ = 0;
  ManualClock clock_;
};

// ---- Group names and order ----------------------------------------------------------------

TEST_F(SegmentLock, GroupAndLockNameOfASegment) {
  const struct {
    const char* name;
    const char* subFolder;
    bool isSegment;
    std::string lock;
  } cases[] = {
      {"SAR-+4477-1a-3-2.req", nullptr, true, "SAR-+4477-1a.LCK"},
      {"sar-+4477-1a-3-2.req", nullptr, true, "sar-+4477-1a.LCK"},
      {"SAR-+4477-1a-3-2.req", "acct", true, "acct/SAR-+4477-1a.LCK"},
      {"SAR-+4477-1a-3-2.req", "RT_-_SMPP - a:1_-_", true, "RT_-_SMPP - a-1_-_/SAR-+4477-1a.LCK"},
      {"SAR-nodash.req", nullptr, false, ""},
      {"SAR-+4477-only.req", nullptr, false, ""},
      {"00000001.req", nullptr, false, ""},
  };
  for (const auto& c : cases) {
    std::string lock;
    std::string pattern;
    EXPECT_EQ(BuildSegmentLockPath(c.name, c.subFolder, &lock, &pattern), c.isSegment) << c.name;
    if (!c.isSegment) continue;
    EXPECT_EQ(lock, queue_ + c.lock) << c.name;
    EXPECT_EQ(pattern, lock.substr(0, lock.size() - 4) + "-*.REQ") << c.name;
  }
  std::string group;
  ASSERT_TRUE(GetSegmentGroupName("SAR-+4477-1a-3-2.req", &group));
  EXPECT_EQ(group, "SAR-+4477-1a");
}

TEST_F(SegmentLock, PriorSegmentsHoldBackALaterOne) {
  for (unsigned n = 1; n <= 3; ++n) Queue(Segment(n));
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(1).c_str()), 1);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(2).c_str()), 0);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(3).c_str()), 0);
  ASSERT_EQ(unlink((queue_ + Segment(1)).c_str()), 0);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(2).c_str()), 1);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(3).c_str()), 0);
  // Another group, and names that are no segments, never wait.
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), Segment(3, 3, "1b").c_str()), 1);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), "00000001.req"), 1);
  EXPECT_EQ(AllPriorSegmentsSent(queue_.c_str(), "SAR-+4477-1a-0-2.req"), 1);
  // The folder may be given without its final "/".
  const std::string bare = queue_.substr(0, queue_.size() - 1);
  EXPECT_EQ(AllPriorSegmentsSent(bare.c_str(), Segment(3).c_str()), 0);
}

TEST_F(SegmentLock, AdditionalSegmentsAreFoundInOrder) {
  for (unsigned n = 1; n <= 3; ++n) Queue(Segment(n));
  std::string name = Segment(1);
  ASSERT_EQ(CheckAdditionalLongMessageSegments(queue_.c_str(), &name), 1);
  EXPECT_EQ(name, Segment(2));
  ASSERT_EQ(unlink((queue_ + Segment(2)).c_str()), 0);
  name = Segment(1);
  ASSERT_EQ(CheckAdditionalLongMessageSegments(queue_.c_str(), &name), 1);
  EXPECT_EQ(name, Segment(3));
  name = Segment(3);
  EXPECT_EQ(CheckAdditionalLongMessageSegments(queue_.c_str(), &name), 0);
  EXPECT_EQ(name, Segment(3)) << "unchanged when nothing follows";
  name = "00000001.req";
  EXPECT_EQ(CheckAdditionalLongMessageSegments(queue_.c_str(), &name), 0);
  // A reference written in capitals is still found under its own spelling.
  Queue("SAR-+4477-FF-2-2.req");
  name = "SAR-+4477-FF-2-1.req";
  ASSERT_EQ(CheckAdditionalLongMessageSegments(queue_.c_str(), &name), 1);
  EXPECT_EQ(name, "SAR-+4477-FF-2-2.req");
}

// ---- Group locks --------------------------------------------------------------------------

TEST_F(SegmentLock, PendingClaimIsTakenOverButACompletedOneRefuses) {
  Queue(Segment(1));
  Queue(Segment(2));
  SetLockText("Pending:A");
  SharedFile lock;
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "B", &lock), 1);
  EXPECT_TRUE(lock.IsOpen());
  EXPECT_EQ(LockText(), "Pending:B");
  SARLockRelease(Segment(1).c_str(), nullptr, "B", false, &lock);
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_EQ(LockText(), "B") << "the connection that completed a segment owns the group";

  SetLockText("A");
  EXPECT_EQ(SARLockAcquire(Segment(2).c_str(), nullptr, "B", &lock), 0);
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_EQ(LockText(), "A");
  ASSERT_EQ(SARLockAcquire(Segment(2).c_str(), nullptr, "a", &lock), 1) << "names ignore case";
  SARLockRelease(Segment(2).c_str(), nullptr, "a", false, &lock);
  EXPECT_EQ(LockText(), "A") << "a lock naming a connection is not rewritten";
}

TEST_F(SegmentLock, SegmentKeptForRetryLeavesTheClaimPending) {
  Queue(Segment(1));
  SharedFile lock;
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "A", &lock), 1);
  SARLockRelease(Segment(1).c_str(), nullptr, "A", true, &lock);
  EXPECT_EQ(LockText(), "Pending:A");
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "B", &lock), 1);
  EXPECT_EQ(LockText(), "Pending:B");
  SARLockRelease(Segment(1).c_str(), nullptr, "B", true, &lock);
}

TEST_F(SegmentLock, ThreadsOfOneConnectionShareAGroupAndKeepOthersOut) {
  Queue(Segment(1));
  Queue(Segment(2));
  SharedFile first;
  SharedFile second;
  SharedFile other;
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "A", &first), 1);
  ASSERT_EQ(SARLockAcquire(Segment(2).c_str(), nullptr, "A", &second), 1);
  EXPECT_EQ(SARLockAcquire(Segment(2).c_str(), nullptr, "B", &other), 0)
      << "a pending claim cannot be taken while its connection sends";
  EXPECT_FALSE(other.IsOpen());
  SARLockRelease(Segment(1).c_str(), nullptr, "A", false, &first);
  SARLockRelease(Segment(2).c_str(), nullptr, "A", true, &second);
  EXPECT_EQ(LockText(), "A");
}

TEST_F(SegmentLock, NonSegmentsAndTheSwitchNeedNoLock) {
  SharedFile lock;
  EXPECT_EQ(SARLockAcquire("00000001.req", nullptr, "A", &lock), 1);
  EXPECT_FALSE(lock.IsOpen());
  EXPECT_EQ(SARLockAcquire("SAR-nodash.req", nullptr, "A", &lock), 1);
  EXPECT_FALSE(lock.IsOpen());

  UseSettings("DisableLongMessageSMSCCheck=Yes\r\n");
  Queue(Segment(1));
  SetLockText("A");
  EXPECT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "B", &lock), 1);
  EXPECT_FALSE(lock.IsOpen());
  SARLockRelease(Segment(1).c_str(), nullptr, "B", false, &lock);  // nothing to release
  EXPECT_EQ(LockText(), "A");
}

TEST_F(SegmentLock, LockInTheSubFolderOfTheFile) {
  ASSERT_EQ(mkdir((queue_ + "acct").c_str(), 0700), 0);
  Queue(Segment(1), "acct/");
  SharedFile lock;
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), "acct", "A", &lock), 1);
  EXPECT_TRUE(PathExists(LockPath("acct/")));
  EXPECT_FALSE(PathExists(LockPath()));
  ASSERT_EQ(unlink((queue_ + "acct/" + Segment(1)).c_str()), 0);
  SARLockRelease(Segment(1).c_str(), "acct", "A", false, &lock);
  EXPECT_FALSE(PathExists(LockPath("acct/")));
}

TEST_F(SegmentLock, LockRemovedAfterTheLastSegment) {
  Queue(Segment(1));
  Queue(Segment(2));
  for (unsigned n = 1; n <= 2; ++n) {
    SharedFile lock;
    ASSERT_EQ(SARLockAcquire(Segment(n).c_str(), nullptr, "A", &lock), 1);
    ASSERT_EQ(unlink((queue_ + Segment(n)).c_str()), 0);  // sent
    SARLockRelease(Segment(n).c_str(), nullptr, "A", false, &lock);
    EXPECT_EQ(PathExists(LockPath()), n == 1) << "after segment " << n;
  }
  EXPECT_EQ(PendingLockDeleteCount(), 0u);
}

TEST_F(SegmentLock, HeldLockIsRetriedAboutEveryFiveSeconds) {
  ManualClock& clock = clock_;
  InstallClock(&clock);
  Queue(Segment(1));
  SharedFile lock;
  ASSERT_EQ(SARLockAcquire(Segment(1).c_str(), nullptr, "A", &lock), 1);
  ASSERT_EQ(unlink((queue_ + Segment(1)).c_str()), 0);

  // Another holder (here: the test) keeps the lock while the sender releases it.
  SharedFile holder;
  ASSERT_EQ(ClaimFileShared(LockPath(), &holder), FileStatus::kOk);
  SARLockRelease(Segment(1).c_str(), nullptr, "A", false, &lock);
  ASSERT_TRUE(PathExists(LockPath()));
  ASSERT_EQ(PendingLockDeleteCount(), 1u);

  clock.AdvanceMs(5001);
  CheckPendingLockDeletes(false);  // tried while still held: stays, time renewed
  EXPECT_TRUE(PathExists(LockPath()));
  EXPECT_EQ(PendingLockDeleteCount(), 1u);

  holder.Abandon();
  clock.AdvanceMs(4000);
  CheckPendingLockDeletes(false);  // 4 s after the last attempt: not yet
  EXPECT_TRUE(PathExists(LockPath()));
  clock.AdvanceMs(1001);
  CheckPendingLockDeletes(false);
  EXPECT_FALSE(PathExists(LockPath()));
  EXPECT_EQ(PendingLockDeleteCount(), 0u);
}

TEST_F(SegmentLock, ShutdownRetriesEveryPendingDeletionAtOnce) {
  Queue(Segment(1));
  SetLockText("A");
  AddPendingLockDelete((queue_ + "SAR-+4477-1a-*.REQ").c_str(), LockPath().c_str());
  CheckPendingLockDeletes(true);
  EXPECT_TRUE(PathExists(LockPath())) << "a segment of the group is still queued";
  EXPECT_EQ(PendingLockDeleteCount(), 1u);
  ASSERT_EQ(unlink((queue_ + Segment(1)).c_str()), 0);
  CheckPendingLockDeletes(true);
  EXPECT_FALSE(PathExists(LockPath()));
  EXPECT_EQ(PendingLockDeleteCount(), 0u);
}

// Each sender thread works through the group as a connection thread does: it sends (deletes)
// a segment only when the earlier ones are gone and the group lock lets it.
struct SentRecord {
  std::mutex lock;
  std::map<std::string, std::vector<std::string>> senders;  // file -> connections
};

void SendGroup(const std::string& queue, const std::vector<std::string>& names,
               const std::string& connection, SentRecord* record) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    bool anyLeft = false;
    for (const std::string& name : names) {
      if (!PathExists(queue + name)) continue;
      anyLeft = true;
      if (AllPriorSegmentsSent(queue.c_str(), name.c_str()) == 0) continue;
      SharedFile lock;
      if (SARLockAcquire(name.c_str(), nullptr, connection.c_str(), &lock) == 0) continue;
      const bool sent = unlink((queue + name).c_str()) == 0;
      if (sent) {
        std::lock_guard<std::mutex> guard(record->lock);
        record->senders[name].push_back(connection);
      }
      SARLockRelease(name.c_str(), nullptr, connection.c_str(), !sent, &lock);
    }
    if (!anyLeft || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::yield();
  }
}

TEST_F(SegmentLock, TwoConnectionsRacingForAGroupOneSendsItAll) {
  for (int round = 0; round < 30; ++round) {
    const std::string reference = "r" + std::to_string(round);
    std::vector<std::string> names;
    for (unsigned n = 1; n <= 3; ++n) {
      names.push_back("SAR-+4477-" + reference + "-3-" + std::to_string(n) + ".req");
      Queue(names.back());
    }
    SentRecord record;
    std::thread a(SendGroup, queue_, names, "SMPP - a:1", &record);
    std::thread b(SendGroup, queue_, names, "SMPP - b:2", &record);
    a.join();
    b.join();
    ASSERT_EQ(record.senders.size(), 3u) << "round " << round;
    const std::string owner = record.senders[names[0]].at(0);
    for (const std::string& name : names) {
      ASSERT_EQ(record.senders[name].size(), 1u) << name;
      EXPECT_EQ(record.senders[name][0], owner) << name;
    }
    CheckPendingLockDeletes(true);
    EXPECT_FALSE(PathExists(queue_ + "SAR-+4477-" + reference + ".LCK")) << "round " << round;
  }
}

TEST_F(SegmentLock, TwoThreadsOfOneConnectionBothSend) {
  std::vector<std::string> names;
  for (unsigned n = 1; n <= 6; ++n) {
    names.push_back("SAR-+4477-2b-6-" + std::to_string(n) + ".req");
    Queue(names.back());
  }
  // Each thread may send any segment whose predecessors are gone; hold each lock a moment
  // so that the two holds overlap.
  SentRecord record;
  std::atomic<int> overlapping{0};
  std::atomic<int> maxOverlap{0};
  auto worker = [&] {
    for (int pass = 0; pass < 2000; ++pass) {
      bool anyLeft = false;
      for (const std::string& name : names) {
        if (!PathExists(queue_ + name)) continue;
        anyLeft = true;
        SharedFile lock;
        if (SARLockAcquire(name.c_str(), nullptr, "A", &lock) == 0) continue;
        const int now = overlapping.fetch_add(1) + 1;
        int seen = maxOverlap.load();
        while (now > seen && !maxOverlap.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const bool sent = unlink((queue_ + name).c_str()) == 0;
        overlapping.fetch_sub(1);
        if (sent) {
          std::lock_guard<std::mutex> guard(record.lock);
          record.senders[name].push_back("A");
        }
        SARLockRelease(name.c_str(), nullptr, "A", !sent, &lock);
      }
      if (!anyLeft) return;
    }
  };
  std::thread first(worker);
  std::thread second(worker);
  first.join();
  second.join();
  EXPECT_EQ(record.senders.size(), names.size());
  EXPECT_EQ(maxOverlap.load(), 2) << "both threads held the group at once";
}

// ---- Send limit ----------------------------------------------------------------------------

TEST_F(SegmentLock, SendLimitOfAConnection) {
  const struct {
    const char* value;
    unsigned expectedMs;
  } cases[] = {
      {"10", 100},   {"1/60", 60000}, {"3 / 2", 333}, {"0/5", 0},  {"", 0},
      {"2/3", 1500}, {"x5", 0},       {"5 ", 200},    {"4/0", 250},
  };
  for (const auto& c : cases) {
    UseSettings("Modem1=SMPP - a:1\r\n",
                std::string("[SMPP - a:1]\r\nSMSCSendLimit=") + c.value + "\r\n");
    EXPECT_EQ(GetSMSCSendLimit("SMPP - a:1"), c.expectedMs) << '"' << c.value << '"';
    EXPECT_EQ(ParseSMSCSendLimit(c.value), c.expectedMs) << '"' << c.value << '"';
  }
  EXPECT_EQ(GetSMSCSendLimit("SMPP - other:2"), 0u);
}

// ---- Error queue ---------------------------------------------------------------------------

TEST_F(SegmentLock, ErrorQueueCopyFollowsErrorQRetainDays) {
  const struct {
    const char* setting;
    bool copied;
  } cases[] = {{"ErrorQRetainDays=0\r\n", false},
               {"ErrorQRetainDays=00\r\n", false},
               {"ErrorQRetainDays=7\r\n", true},
               {"ErrorQRetainDays=\r\n", true},
               {"", true},
               {"ErrorQRetainDays=07\r\n", true}};
  const std::string content = "[SMS]\r\nPhoneNumber=+1555\r\nData=failed\r\n";
  for (const auto& c : cases) {
    UseSettings(c.setting);
    const std::string path = queue_ + "00000001.req";
    ASSERT_TRUE(WriteTextFile(path, content));
    unlink((queue_ + "00000001.ERR").c_str());
    SharedFile file;
    ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
    ASSERT_EQ(lseek(file.Fd(), 9, SEEK_SET), 9);
    MoveToErrorQ(file.Fd(), path.c_str());
    EXPECT_EQ(lseek(file.Fd(), 0, SEEK_CUR), 9) << "position restored";
    EXPECT_EQ(PathExists(queue_ + "00000001.ERR"), c.copied) << c.setting;
    if (c.copied) {
      EXPECT_EQ(ReadTextFile(queue_ + "00000001.ERR"), content);
    }
  }
}

TEST_F(SegmentLock, ErrorQueueNames) {
  EXPECT_EQ(BuildErrorQueuePath("/q/00000001.req"), "/q/00000001.ERR");
  EXPECT_EQ(BuildErrorQueuePath("/q/a.b/NOEXT"), "/q/a.b/NOEXT.ERR");
  // An older, longer copy is replaced whole.
  const std::string path = queue_ + "00000002.req";
  ASSERT_TRUE(WriteTextFile(queue_ + "00000002.ERR", std::string(500, 'z')));
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nData=short\r\n"));
  SharedFile file;
  ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
  MoveToErrorQ(file.Fd(), path.c_str());
  EXPECT_EQ(ReadTextFile(queue_ + "00000002.ERR"), "[SMS]\r\nData=short\r\n");
}

// ---- Re-routing ----------------------------------------------------------------------------

TEST_F(SegmentLock, ReRouteFromARouteFolderToAnother) {
  UseManualClock();
  const std::string oldFolder = queue_ + "RT_-_SMPP - a-1_-_/";
  ASSERT_EQ(mkdir(oldFolder.c_str(), 0700), 0);
  const std::string path = oldFolder + "00000007.req";
  const std::string data = "Data=report SMSCRoute=evil and [ErrorDetail] inside\r\n";
  ASSERT_TRUE(WriteTextFile(path,
                            "[SMS]\r\nPhoneNumber=+15550001\r\nSMSCRoute=SMPP - a:1\r\n" + data +
                                "[ErrorDetail]\r\nRetryCount=3\r\n"
                                "LastRetryTime=20260101000000\r\n"));
  SharedFile file;
  ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
  std::string newPath;
  ASSERT_TRUE(ReRouteQueuedFile(file.Fd(), path.c_str(), "SMPP - b:2", &newPath));

  const std::string expectedPath = queue_ + "RT_-_SMPP - b-2_-_/00000007.req";
  EXPECT_EQ(newPath, expectedPath);
  const std::string copy = ReadTextFile(expectedPath);
  EXPECT_EQ(copy, "[SMS]\r\nPhoneNumber=+15550001\r\n" + data + "SMSCRoute=SMPP - b:2\r\n");
  EXPECT_EQ(CountLinesStartingWith(copy, "SMSCRoute="), 1);
  EXPECT_EQ(CountLinesStartingWith(copy, "[ErrorDetail]"), 0);
  EXPECT_EQ(ReadTextFile(path), "") << "the old file is emptied";

  // The loader agrees: route B, no retry state, the text intact.
  SharedFile reread;
  ASSERT_EQ(OpenForReading(expectedPath, &reread), FileStatus::kOk);
  auto record = std::make_unique<SmsMessageRecord>();
  LoadSMSMessage(reread.Fd(), record.get());
  EXPECT_STREQ(record->SMSCRoute, "SMPP - b:2");
  EXPECT_STREQ(record->Data, "report SMSCRoute=evil and [ErrorDetail] inside");

  if (CreationTimesKept()) {
    FileTime created = 0;
    ASSERT_TRUE(GetFileCreationTime(expectedPath, &created));
    EXPECT_EQ(FileTimeToPosixTime(created), CurrentPosixTime());
  }
}

TEST_F(SegmentLock, ReRouteInPlaceWhenTheFileIsNotInARouteFolder) {
  UseManualClock();
  const std::string path = queue_ + "00000008.req";
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nsmscroute=old\r\nData=x"));  // no final line end
  SharedFile file;
  ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
  const bool timesKept = CreationTimesKept();
  if (timesKept) {
    ASSERT_TRUE(SetFileCreationTime(path, PosixTimeToFileTime(1000000)));
  }
  std::string newPath = "stale";
  ASSERT_TRUE(ReRouteQueuedFile(file.Fd(), path.c_str(), "R2", &newPath));
  EXPECT_EQ(newPath, "");
  EXPECT_EQ(ReadTextFile(path), "[SMS]\r\nData=x\r\nSMSCRoute=R2\r\n");
  if (CreationTimesKept()) {
    FileTime created = 0;
    ASSERT_TRUE(GetFileCreationTime(path, &created));
    EXPECT_EQ(FileTimeToPosixTime(created), CurrentPosixTime()) << "RetryMaxAge starts again";
  }
}

TEST_F(SegmentLock, ReRouteFolderOfAnAccountKeepsItsAccountPart) {
  const std::string oldFolder = queue_ + "RT_-_A_-_alice###0001/";
  ASSERT_EQ(mkdir(oldFolder.c_str(), 0700), 0);
  const std::string path = oldFolder + "SAR-+1-5-2-1.req";
  ASSERT_TRUE(WriteTextFile(path, "[SMS]\r\nSMSCRoute=A\r\nData=x\r\n"));
  SharedFile file;
  ASSERT_EQ(ClaimFile(path, &file), FileStatus::kOk);
  std::string newPath;
  ASSERT_TRUE(ReRouteQueuedFile(file.Fd(), path.c_str(), "HTTP - x/y", &newPath));
  EXPECT_EQ(newPath, queue_ + "RT_-_HTTP - x-y_-_alice###0001/SAR-+1-5-2-1.req");
  EXPECT_EQ(ReadTextFile(newPath), "[SMS]\r\nData=x\r\nSMSCRoute=HTTP - x/y\r\n");
}

// ---- Link status ---------------------------------------------------------------------------

TEST_F(SegmentLock, LinkStatusFileIsWrittenAndCleared) {
  const std::string path = PrivateDataDirectory() + "SMPP - a-1.ERR";
  EXPECT_EQ(BuildLinkStatusPath("SMPP - a:1"), path);
  EXPECT_TRUE(IsConnectionErrorFree("SMPP - a:1"));
  SetLinkErrorFile("SMPP - a:1", "Bind failed, a rather long error text");
  EXPECT_EQ(ReadTextFile(path), "Bind failed, a rather long error text");
  EXPECT_FALSE(IsConnectionErrorFree("SMPP - a:1"));
  SetLinkErrorFile("SMPP - a:1", "Timeout");
  EXPECT_EQ(ReadTextFile(path), "Timeout") << "rewritten and cut";
  SetLinkErrorFile("SMPP - a:1", "");
  EXPECT_FALSE(PathExists(path));
  EXPECT_TRUE(IsConnectionErrorFree("SMPP - a:1"));
  // An empty file also means no error.
  ASSERT_TRUE(WriteTextFile(path, ""));
  EXPECT_TRUE(IsConnectionErrorFree("SMPP - a:1"));
}

TEST_F(SegmentLock, RouteDownOnlyWhenEveryConnectionOfItIsInError) {
  UseSettings("Modem1=SMPP - a:1\r\nModem2=SMPP - b:2\r\nModem3=SMPP - c:3\r\n",
              "[SMPP - a:1]\r\nRouteName=R\r\n"
              "[SMPP - b:2]\r\nRouteName=R\r\n"
              "[SMPP - c:3]\r\nRouteName=R\r\nBackupForRoute=R\r\n");
  EXPECT_FALSE(IsRouteDown("R"));
  SetLinkErrorFile("SMPP - a:1", "down");
  EXPECT_FALSE(IsRouteDown("R")) << "b still works";
  EXPECT_TRUE(IsRouteDown("SMPP - a:1")) << "a connection named alone decides alone";
  EXPECT_FALSE(IsRouteDown("SMPP - b:2"));
  SetLinkErrorFile("SMPP - b:2", "down");
  EXPECT_TRUE(IsRouteDown("R")) << "the backup connection c is not examined";
  EXPECT_TRUE(IsRouteDown("r")) << "names ignore case";
  EXPECT_FALSE(IsRouteDown("Unknown"));
  SetLinkErrorFile("SMPP - a:1", "");
  EXPECT_FALSE(IsRouteDown("R"));
}

TEST_F(SegmentLock, ConfiguredConnectionsAreTheModemEntries) {
  UseSettings("Modem1=SMPP - a:1\r\nModem2=COM1\r\nModem4=SMPP - late:4\r\n");
  EXPECT_TRUE(IsConnectionConfigured("SMPP - a:1"));
  EXPECT_TRUE(IsConnectionConfigured("com1"));
  EXPECT_FALSE(IsConnectionConfigured("SMPP - late:4")) << "the walk stops at the first gap";
  EXPECT_FALSE(IsConnectionConfigured("R"));
  EXPECT_FALSE(IsConnectionConfigured(""));
}

}  // namespace
