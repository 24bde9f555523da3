// Walks of queue folder trees, removal of emptied sub-folders and the start-up queue count.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/upkeep/queue_scan.h"
#include "platform/files/files.h"
#include "tests/support/queue_tree.h"

namespace {

class QueueScan : public QueueTreeTest {
 protected:
  // Every result of one pass.
  std::vector<std::string> Scan(const std::string& base, bool allFolders,
                                const char* pattern = "*.REQ", unsigned slot = 0,
                                unsigned slots = 1) {
    std::vector<std::string> results;
    QueueScanState scan;
    scan.slot = slot;
    scan.slots = slots;
    for (int found = QueueScanFirst(&scan, base.c_str(), allFolders, pattern); found != 0;
         found = QueueScanNext(&scan)) {
      results.push_back(scan.result);
    }
    EXPECT_FALSE(scan.fileSearchOpen);
    EXPECT_FALSE(scan.folderSearchOpen);
    return results;
  }
};

TEST_F(QueueScan, BaseFilesFirstThenSubFoldersInNameOrder) {
  MakeFile(QueueFolder(), "0002.req");
  MakeFile(QueueFolder(), "0001.REQ");
  MakeFile(QueueFolder(), "note.txt");
  MakeFile(QueueFolder(), "b/0003.req");
  MakeFile(QueueFolder(), "a/0004.req");
  MakeFile(QueueFolder(), "a/deeper/0005.req");  // two levels only
  MakeFolder(QueueFolder() + "a/folder.req");      // a folder is never a result
  MakeFile(QueueFolder(), "RT_-_x.y_-_/0006.req");

  EXPECT_EQ(Scan(QueueFolder(), true),
            (std::vector<std::string>{"0001.REQ", "0002.req", "a/0004.req", "b/0003.req",
                                      "RT_-_x.y_-_/0006.req"}));
  // Without the all-folders switch, folders with a dot in their name are passed over.
  EXPECT_EQ(Scan(QueueFolder(), false),
            (std::vector<std::string>{"0001.REQ", "0002.req", "a/0004.req", "b/0003.req"}));
  // A base folder given without the trailing separator is the same folder.
  std::string base = QueueFolder();
  base.pop_back();
  EXPECT_EQ(Scan(base, true).size(), 5u);
}

TEST_F(QueueScan, WorkersOfOtherSlotsStartFurtherInAndStillMeetEveryFile) {
  for (const char* name : {"0001.in", "0002.in", "0003.in", "0004.in", "a/0005.in", "a/0006.in"}) {
    MakeFile(QueueFolder(), name);
  }
  const std::vector<std::string> inOrder{"0001.in", "0002.in", "0003.in",
                                         "0004.in", "a/0005.in", "a/0006.in"};
  EXPECT_EQ(Scan(QueueFolder(), false, "*.IN", 0, 2), inOrder);
  // Half-way into each folder's files, round to its start.
  EXPECT_EQ(Scan(QueueFolder(), false, "*.IN", 1, 2),
            (std::vector<std::string>{"0003.in", "0004.in", "0001.in", "0002.in", "a/0006.in",
                                      "a/0005.in"}));
  EXPECT_EQ(Scan(QueueFolder(), false, "*.IN", 3, 4),
            (std::vector<std::string>{"0004.in", "0001.in", "0002.in", "0003.in", "a/0006.in",
                                      "a/0005.in"}));
}

TEST_F(QueueScan, MissingOrEmptyBaseFolderFindsNothing) {
  EXPECT_TRUE(Scan(dir_.File("absent/"), true).empty());
  EXPECT_TRUE(Scan(QueueFolder(), true).empty());
  QueueScanState scan;
  EXPECT_EQ(QueueScanFirst(&scan, nullptr, true, "*.REQ"), 0);
  EXPECT_EQ(QueueScanNext(&scan), 0);
}

// An empty sub-folder is removed once its last change is more than a
// minute old, and kept while it is younger.
TEST_F(QueueScan, EmptySubFolderRemovedOnlyWhenOlderThanAMinute) {
  struct Case {
    const char* name;
    int ageSeconds;
    bool removed;
  };
  for (const Case& c : {Case{"ten seconds", 10, false}, Case{"two minutes", 120, true}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = QueueFolder() + "EMPTY";
    MakeFolder(folder);
    // A fresh manual clock reads the real time, which the folder's change time follows.
    clock_.SetRealtimeNs(ManualClock().RealtimeNs() + int64_t{c.ageSeconds} * 1'000'000'000);
    EXPECT_TRUE(Scan(QueueFolder(), true).empty());
    EXPECT_EQ(!IsDirectory(folder), c.removed);
    rmdir(folder.c_str());
  }
}

TEST_F(QueueScan, OldFolderWithOtherFilesOrTheBaseItselfStays) {
  MakeFile(QueueFolder(), "LOCKS/group.LCK");
  MakeFolder(InboundFolder() + "EMPTY");
  clock_.AdvanceMs(10 * 60 * 1000);
  EXPECT_TRUE(Scan(QueueFolder(), true).empty());
  EXPECT_TRUE(IsDirectory(QueueFolder() + "LOCKS"));
  EXPECT_TRUE(IsDirectory(QueueFolder()));
  // An old empty base folder is never removed by its own scan.
  EXPECT_TRUE(Scan(InboundFolder() + "EMPTY", true).empty());
  EXPECT_TRUE(IsDirectory(InboundFolder() + "EMPTY"));
}

// A sub-folder whose files were taken while the scan was inside it is offered for removal
// when the scan leaves it; the change time counts, so only an old one goes.
TEST_F(QueueScan, FolderEmptiedDuringThePassIsRemovedWhenOld) {
  MakeFile(QueueFolder(), "A/0001.req");
  MakeFile(QueueFolder(), "B/0002.req");
  QueueScanState scan;
  ASSERT_EQ(QueueScanFirst(&scan, QueueFolder().c_str(), true, "*.REQ"), 1);
  ASSERT_EQ(scan.result, "A/0001.req");
  ASSERT_EQ(unlink((QueueFolder() + scan.result).c_str()), 0);
  clock_.AdvanceMs(2 * 60 * 1000);
  ASSERT_EQ(QueueScanNext(&scan), 1);
  EXPECT_EQ(scan.result, "B/0002.req");
  EXPECT_FALSE(IsDirectory(QueueFolder() + "A"));
  EXPECT_EQ(QueueScanNext(&scan), 0);
  EXPECT_TRUE(IsDirectory(QueueFolder() + "B"));  // still holds its file
}

TEST_F(QueueScan, ClosedScanStartsOverAndEarlyCloseReleasesSearches) {
  MakeFile(QueueFolder(), "0001.req");
  MakeFile(QueueFolder(), "x.y/0002.req");
  QueueScanState scan;
  ASSERT_EQ(QueueScanFirst(&scan, QueueFolder().c_str(), false, "*.REQ"), 1);
  EXPECT_TRUE(scan.fileSearchOpen);
  EXPECT_TRUE(scan.folderSearchOpen);
  QueueScanClose(&scan);
  EXPECT_FALSE(scan.fileSearchOpen);
  EXPECT_FALSE(scan.folderSearchOpen);
  QueueScanClose(&scan);  // twice is harmless
  // Next on a closed scan starts again, over all folders.
  ASSERT_EQ(QueueScanNext(&scan), 1);
  EXPECT_EQ(scan.result, "0001.req");
  ASSERT_EQ(QueueScanNext(&scan), 1);
  EXPECT_EQ(scan.result, "x.y/0002.req");
  EXPECT_EQ(QueueScanNext(&scan), 0);
}

TEST_F(QueueScan, PatternsMatchIgnoringCaseAndLeaveOutWritersTemporaries) {
  MakeFile(InboundFolder(), "a.in");
  MakeFile(InboundFolder(), "B.IN");
  MakeFile(InboundFolder(), "c.rec");
  MakeFile(InboundFolder(), "20240101/d.In");
  SharedFile pending;
  ASSERT_EQ(CreateNewFile(InboundFolder() + "e.in", &pending), FileStatus::kOk);
  EXPECT_EQ(Scan(InboundFolder(), false, "*.IN"),
            (std::vector<std::string>{"a.in", "B.IN", "20240101/d.In"}));
  pending.Abandon();
}

// The start-up count: "MMSQ__" folders are the relay's and are not
// counted, route folders are.
TEST_F(QueueScan, CountQueueFilesSetsTheThreeQueueSizes) {
  MakeFile(QueueFolder(), "0001.req");
  MakeFile(QueueFolder(), "0002.REQ");
  MakeFile(QueueFolder(), "RT_-_SMPP - a-1_-_/0003.req");
  MakeFile(QueueFolder(), "RT_-_SMPP - a-1_-_/0004.req");
  MakeFile(QueueFolder(), "alice###0001/0005.req");
  MakeFile(QueueFolder(), "MMSQ__relay/0006.req");
  MakeFile(QueueFolder(), "mmsq__Other/0007.req");
  MakeFile(QueueFolder(), "0008.ERR");
  MakeFile(InboundFolder(), "1.in");
  MakeFile(InboundFolder(), "2.IN");
  MakeFile(InboundFolder(), "3.rec");
  MakeFile(InboundFolder(), "0000ABCD/4.in");
  MakeFile(InboundFolder(), "5.rct");
  MakeFile(InboundFolder(), "6.RCT");
  MakeFile(InboundFolder(), "7.txt");

  InitStatistics();
  CountQueueFiles();
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 5u);
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), 4u);
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), 2u);
  CloseStatCounters();
}

TEST_F(QueueScan, CountQueueFilesOnEmptyQueuesCountsNothing) {
  InitStatistics();
  CountQueueFiles();
  EXPECT_EQ(GetStatCounterToday(SMSQSIZE), 0u);
  EXPECT_EQ(GetStatCounterToday(SMSINQSIZE), 0u);
  EXPECT_EQ(GetStatCounterToday(SMSRCPTQSIZE), 0u);
  CloseStatCounters();
}

}  // namespace
