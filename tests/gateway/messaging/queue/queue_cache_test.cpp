// Skip lists, the queue cache and its folder searches, the queue folder name tests and the
// per-account queue counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/state/gateway_state.h"
#include "foundation/accounting/user_state.h"
#include "gateway/messaging/queue/queue_cache.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/queue/skip_list.h"
#include "tests/support/queue_tree.h"

namespace {

// ---- Skip lists --------------------------------------------------------------------------

class QCache : public QueueTreeTest {
 protected:
  // The queue cache and the stop flag are process-wide and outlive a test, so both are reset here
  // and again in TearDown. A listing left by an earlier test would make
  // QueueCacheFirstListingDone() true before this test has listed anything.
  void SetUp() override {
    QueueTreeTest::SetUp();
    ResetQueueCacheForTest();
    g_Gateway.stopFlag = 0;
  }
  // Undoes SetUp in reverse order: the list and the cache go first, the base class's queue tree
  // last.
  void TearDown() override {
    SkipQFree(&list_);
    ResetQueueCacheForTest();
    g_Gateway.stopFlag = 0;
    QueueTreeTest::TearDown();
  }
  // On, the QCacheFind calls answer from the last RebuildQueueCache(); off, they read the folders
  // on disk at the time of the call.
  void UseCache(bool on) {
    SetOptions([on](GatewayOptions& o) { o.useQCache = on; });
  }

  // Every "folder/file" the Q-cache searches give (plain names for the queue folder's own).
  std::vector<std::string> ListThroughQCache() {
    std::vector<std::string> names;
    FolderEntry folder;
    // The first call already fills the entry and a null handle means no entry at all, so the loop
    // handles an entry before it asks for the next one.
    QCacheSearch* folders = QCacheFindFirstDir(QueueFolder() + "*", &folder);
    for (bool more = folders != nullptr; more; more = QCacheFindNextDir(folders, &folder)) {
      // ".." turns up only when the cache is off; following it would lead out of the queue folder.
      if (!folder.isDirectory || folder.name == "..") continue;
      const bool own = folder.name == ".";
      // "." stands for the queue folder itself, so its pattern has no subfolder part and its files
      // are listed by their bare names.
      const std::string pattern =
          own ? QueueFolder() + "*.REQ" : QueueFolder() + folder.name + "/*.REQ";
      FolderEntry file;
      // The folder entry has to name the same folder as the pattern, otherwise the search returns
      // null.
      QCacheSearch* files = QCacheFindFirstFile(pattern, &file, folder);
      for (bool moreFiles = files != nullptr; moreFiles;
           moreFiles = QCacheFindNextFile(files, &file)) {
        if (!file.isDirectory) names.push_back(own ? file.name : folder.name + "/" + file.name);
      }
      // Reached with a null handle too, when the folder gave no file.
      QCacheFindCloseFile(files);
    }
    QCacheFindCloseDir(folders);
    return names;
  }

  // Folder names in the order the search gives them, unfiltered: "." and, with the cache off, ".."
  // are included.
  std::vector<std::string> CachedFolders() {
    std::vector<std::string> names;
    FolderEntry folder;
    QCacheSearch* folders = QCacheFindFirstDir(QueueFolder() + "*", &folder);
    for (bool more = folders != nullptr; more; more = QCacheFindNextDir(folders, &folder)) {
      EXPECT_TRUE(folder.isDirectory);
      names.push_back(folder.name);
    }
    QCacheFindCloseDir(folders);
    return names;
  }

  // The reference for the cache tests: a direct scan including subfolders, with results in the
  // same "folder/file" form as ListThroughQCache(), so the two vectors can be compared for order
  // as well as content.
  std::vector<std::string> PlainScan() {
    std::vector<std::string> names;
    QueueScanState scan;
    for (int found = QueueScanFirst(&scan, QueueFolder().c_str(), true, "*.REQ"); found != 0;
         found = QueueScanNext(&scan)) {
      names.push_back(scan.result);
    }
    return names;
  }

  // Account names are unique per test: the records live for the whole process.
  void LayOutAccounts(const std::string& a, const std::string& b) {
    // Account a ends up with 3 + 2 = 5 requests in two folders, account b with one.
    for (int i = 0; i < 3; ++i) MakeFile(QueueFolder(), a + "/" + std::to_string(i) + ".req");
    for (int i = 0; i < 2; ++i) {
      // The account is the part between "_-_" and "###", so these two files belong to a although
      // the folder carries a route and a number.
      MakeFile(QueueFolder(), "RT_-_SMPP - x-1_-_" + a + "###0001/" + std::to_string(i) + ".REQ");
    }
    // The .req counts for b; the .txt beside it is no request and must not.
    MakeFile(QueueFolder(), b + "/0.req");
    MakeFile(QueueFolder(), b + "/1.txt");
    // Neither this file nor the bulk one below belongs to an account, so no count may include
    // them.
    MakeFile(QueueFolder(), "top.req");
    MakeFile(QueueFolder(), "####0A1B/bulk.req");
  }

  // Starts empty; tests may leave it filled, since TearDown frees it.
  SkipQ list_;
};

TEST_F(QCache, SkipListTakesKeysUpTo47Characters) {
  // The longer key is dropped whole, not cut to 47 characters: the count stays 1 and only the
  // shorter key is found.
  const std::string key47(47, 'k');
  const std::string key48(48, 'k');
  SkipQAdd(&list_, key47.c_str());
  SkipQAdd(&list_, key48.c_str());
  SkipQSort(&list_);
  EXPECT_EQ(SkipQCount(&list_), 1u);
  ASSERT_NE(SkipQFind(&list_, key47.c_str()), nullptr);
  EXPECT_EQ(SkipQFind(&list_, key48.c_str()), nullptr);
  // The last 46 characters of the stored key do not match, as keys compare as a whole.
  EXPECT_EQ(SkipQFind(&list_, key47.substr(1).c_str()), nullptr);
}

TEST_F(QCache, SkipListAddsNothingWithOldRoutingLogic) {
  // With this option on, an add neither stores the key nor allocates room for it.
  SetOptions([](GatewayOptions& o) { o.oldRoutingLogic = true; });
  SkipQAdd(&list_, "RT_-_A_-_/0001.req");
  EXPECT_EQ(SkipQCount(&list_), 0u);
  EXPECT_EQ(SkipQCapacity(&list_), 0u);
}

TEST_F(QCache, SkipListSearchesInByteOrderOnlyAfterSorting) {
  // Chosen to tell byte order from alphabetical order: in ASCII "B" (0x42) comes before "_"
  // (0x5F), and that before "a" (0x61).
  for (const char* key : {"b/0002.req", "B/0002.req", "a/0001.req", "_x/0003.req"}) {
    SkipQAdd(&list_, key);
  }
  EXPECT_EQ(SkipQFind(&list_, "a/0001.req"), nullptr);  // not searchable before sorting
  SkipQSort(&list_);
  std::vector<std::string> order;
  for (const SkipQEntry& entry : list_.entries) order.push_back(entry.key);
  EXPECT_EQ(order, (std::vector<std::string>{"B/0002.req", "_x/0003.req", "a/0001.req",
                                             "b/0002.req"}));
  for (const std::string& key : order) EXPECT_NE(SkipQFind(&list_, key.c_str()), nullptr) << key;
  EXPECT_EQ(SkipQFind(&list_, "A/0001.req"), nullptr);  // exact bytes, case counts
  // Keys added after the sort join the search at the next sort.
  SkipQAdd(&list_, "c/0004.req");
  EXPECT_EQ(SkipQFind(&list_, "c/0004.req"), nullptr);
  SkipQSort(&list_);
  EXPECT_NE(SkipQFind(&list_, "c/0004.req"), nullptr);
}

// One pass of a connection thread: the file deleted by its connection is not seen again,
// so the clean drops its entry and the rest stays searchable.
TEST_F(QCache, SkipQCleanDropsTheEntryOfADeletedFile) {
  for (const char* key : {"RT_-_B_-_/0001.req", "RT_-_B_-_/0002.req", "0003.req"}) {
    SkipQAdd(&list_, key);
  }
  SkipQSort(&list_);
  // Clears the seen marks, which starts a new pass. From here on a successful SkipQFind marks its
  // entry as seen, and SkipQClean drops the entries left unmarked.
  SkipQResetSeen(&list_);
  // The next pass finds two of the three files still queued.
  ASSERT_NE(SkipQFind(&list_, "RT_-_B_-_/0001.req"), nullptr);
  // These lookups are part of the scenario, not just checks: 0002.req is not looked up and is
  // therefore the one to go.
  ASSERT_NE(SkipQFind(&list_, "0003.req"), nullptr);
  SkipQAdd(&list_, "0004.req");  // a new foreign file of this pass
  SkipQClean(&list_);
  // The new key was added after the last sort and could not be found without this one.
  SkipQSort(&list_);
  // Three entries, less the deleted file's, plus the new one.
  EXPECT_EQ(SkipQCount(&list_), 3u);
  EXPECT_EQ(SkipQFind(&list_, "RT_-_B_-_/0002.req"), nullptr);
  EXPECT_NE(SkipQFind(&list_, "RT_-_B_-_/0001.req"), nullptr);
  EXPECT_NE(SkipQFind(&list_, "0003.req"), nullptr);
  EXPECT_NE(SkipQFind(&list_, "0004.req"), nullptr);
}

TEST_F(QCache, SkipListGrowsAndShrinksInStepsOf1000) {
  char key[32];
  // One key more than the first step of 1000 holds, so the capacity moves on to 2000.
  for (int i = 0; i < 1001; ++i) {
    snprintf(key, sizeof(key), "%08X.req", i);
    SkipQAdd(&list_, key);
  }
  EXPECT_EQ(SkipQCapacity(&list_), 2000u);
  SkipQSort(&list_);
  SkipQResetSeen(&list_);
  for (int i = 0; i < 10; ++i) {
    // Marks keys 0, 100, ... 900 as seen, ten entries spread over the list, so the clean has to
    // close gaps between the survivors.
    snprintf(key, sizeof(key), "%08X.req", i * 100);
    ASSERT_NE(SkipQFind(&list_, key), nullptr);
  }
  // Unsorted keys added in the pass are seen and survive too; the sorted part keeps order.
  SkipQAdd(&list_, "ZZ.req");
  SkipQClean(&list_);
  EXPECT_EQ(SkipQCount(&list_), 11u);
  // Shrinking leaves one step of spare room: 11 entries + 1000.
  EXPECT_EQ(SkipQCapacity(&list_), 1011u);
  // "ZZ.req" was never sorted in, so the searchable part is the ten older keys.
  EXPECT_EQ(list_.sortedCount, 10u);
  // 500 is one of the marked keys ("000001F4.req"); it is found without a new sort because the
  // clean kept the order.
  snprintf(key, sizeof(key), "%08X.req", 500);
  EXPECT_NE(SkipQFind(&list_, key), nullptr);
  // TearDown frees the same list again, so SkipQFree has to accept a list that is already empty.
  SkipQFree(&list_);
  EXPECT_EQ(SkipQCount(&list_), 0u);
  EXPECT_EQ(SkipQCapacity(&list_), 0u);
  EXPECT_EQ(SkipQFind(&list_, key), nullptr);
}

// ---- Queue cache and Q-cache searches ----------------------------------------------------

TEST_F(QCache, FolderWithoutRequestFilesIsNotOffered) {
  UseCache(true);
  MakeFile(QueueFolder(), "0001.req");
  MakeFile(QueueFolder(), "alice/0002.req");
  MakeFile(QueueFolder(), "bob/0003.ERR");
  MakeFolder(QueueFolder() + "carol");
  // With the cache on, files on disk stay invisible until the first listing.
  EXPECT_TRUE(CachedFolders().empty());  // nothing listed yet: the invalid handle
  RebuildQueueCache();
  EXPECT_TRUE(QueueCacheFirstListingDone());
  // "bob" holds only an .ERR file and "carol" nothing, so neither is offered.
  EXPECT_EQ(CachedFolders(), (std::vector<std::string>{".", "alice"}));
  EXPECT_EQ(ListThroughQCache(), (std::vector<std::string>{"0001.req", "alice/0002.req"}));
  // A folder whose last file left is no longer offered after the next listing.
  ASSERT_EQ(unlink((QueueFolder() + "alice/0002.req").c_str()), 0);
  RebuildQueueCache();
  EXPECT_EQ(CachedFolders(), (std::vector<std::string>{"."}));
}

TEST_F(QCache, ListingEqualsAPlainScanOfThreeFoldersOfAThousandFiles) {
  UseCache(true);
  char name[32];
  for (const char* folder : {"alice", "RT_-_SMPP - a-1_-_", "####0A1B"}) {
    for (int i = 0; i < 1000; ++i) {
      snprintf(name, sizeof(name), "%08X.req", i);
      MakeFile(QueueFolder(), std::string(folder) + "/" + name, "");
    }
  }
  // Upper-case extension: the match has to ignore case. With this file the total is 3 × 1000 + 1.
  MakeFile(QueueFolder(), "0000FFFF.REQ", "");
  RebuildQueueCache();
  const std::vector<std::string> cached = ListThroughQCache();
  EXPECT_EQ(cached.size(), 3001u);
  EXPECT_EQ(cached, PlainScan());
  // The same helper now reads the disk, so both modes must give the same names in the same order.
  UseCache(false);
  const std::vector<std::string> plain = ListThroughQCache();
  EXPECT_EQ(cached, plain);
}

// A search keeps the listing it started on; the next listing does not change it under it.
TEST_F(QCache, SearchWalksItsOwnCopyWhileTheCacheIsRebuilt) {
  UseCache(true);
  MakeFile(QueueFolder(), "a/0001.req");
  MakeFile(QueueFolder(), "a/0002.req");
  RebuildQueueCache();
  FolderEntry folder;
  QCacheSearch* folders = QCacheFindFirstDir(QueueFolder() + "*", &folder);
  ASSERT_NE(folders, nullptr);
  // "." is missing here because the queue folder has no request file of its own.
  ASSERT_EQ(folder.name, "a");
  FolderEntry file;
  QCacheSearch* files = QCacheFindFirstFile(QueueFolder() + "a/*.REQ", &file, folder);
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(file.name, "0001.req");
  // Disk and cache both change while the two searches are open.
  ASSERT_EQ(unlink((QueueFolder() + "a/0002.req").c_str()), 0);
  MakeFile(QueueFolder(), "b/0003.req");
  RebuildQueueCache();
  ASSERT_TRUE(QCacheFindNextFile(files, &file));
  // Still given although the file is gone: a name from a search may no longer exist when its user
  // opens it.
  EXPECT_EQ(file.name, "0002.req");
  EXPECT_FALSE(QCacheFindNextFile(files, &file));
  // "b" belongs to the newer listing, which only a new search sees.
  EXPECT_FALSE(QCacheFindNextDir(folders, &folder));
  QCacheFindCloseFile(files);
  QCacheFindCloseDir(folders);
  EXPECT_EQ(ListThroughQCache(), (std::vector<std::string>{"a/0001.req", "b/0003.req"}));
}

TEST_F(QCache, FileSearchOutsideTheQueueOrForAnotherFolderIsInvalid) {
  UseCache(true);
  MakeFile(QueueFolder(), "a/0001.req");
  RebuildQueueCache();
  // A hand-made entry, so pattern and entry can be made to disagree.
  FolderEntry a;
  a.name = "a";
  a.isDirectory = true;
  FolderEntry unknown = a;
  unknown.name = "zzz";
  FolderEntry file;
  QCacheSearch* search = QCacheFindFirstFile(QueueFolder() + "A/*.REQ", &file, a);
  EXPECT_NE(search, nullptr) << "folder names compare ignoring case";
  EXPECT_EQ(file.name, "0001.req");
  QCacheFindCloseFile(search);
  // Same folder name "a", but the path is not under the queue folder.
  EXPECT_EQ(QCacheFindFirstFile(dir_.File("elsewhere/a/*.REQ"), &file, a), nullptr);
  // Here pattern and entry agree, but the listing has no such folder.
  EXPECT_EQ(QCacheFindFirstFile(QueueFolder() + "zzz/*.REQ", &file, unknown), nullptr);
  // The pattern names "b" and the entry "a"; in the next check the pattern means the queue folder
  // itself.
  EXPECT_EQ(QCacheFindFirstFile(QueueFolder() + "b/*.REQ", &file, a), nullptr);
  EXPECT_EQ(QCacheFindFirstFile(QueueFolder() + "*.REQ", &file, a), nullptr);
}

TEST_F(QCache, CacheOffSearchesTheFolderItself) {
  UseCache(false);
  MakeFile(QueueFolder(), "a/0001.req");
  MakeFile(QueueFolder(), "a/note.txt");
  // Nothing was listed beforehand, and "." is given although it holds no request: the filtering by
  // content belongs to the cache.
  EXPECT_EQ(CachedFolders(), (std::vector<std::string>{".", "..", "a"}));
  EXPECT_EQ(ListThroughQCache(), (std::vector<std::string>{"a/0001.req"}));
  FolderEntry file;
  FolderEntry folder;
  folder.name = "absent";
  EXPECT_EQ(QCacheFindFirstFile(QueueFolder() + "absent/*.REQ", &file, folder), nullptr);
}

TEST_F(QCache, ListingRemovesOldEmptySubFoldersOnly) {
  MakeFolder(QueueFolder() + "old");
  MakeFolder(QueueFolder() + "young");
  MakeFile(QueueFolder(), "locks/x.LCK");
  // "old" last changed two minutes before the clock's time, the others just now.
  const timespec times[2] = {{clock_.RealtimeNs() / 1'000'000'000 - 120, 0},
                             {clock_.RealtimeNs() / 1'000'000'000 - 120, 0}};
  // The times are set after the files are made, because creating a file in a folder renews the
  // folder's modification time.
  ASSERT_EQ(utimensat(AT_FDCWD, (QueueFolder() + "old").c_str(), times, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (QueueFolder() + "locks").c_str(), times, 0), 0);
  RebuildQueueCache();
  EXPECT_FALSE(IsDirectory(QueueFolder() + "old"));
  EXPECT_TRUE(IsDirectory(QueueFolder() + "young"));
  // As old as "old" but not empty, so age alone does not remove a folder; "young" shows that
  // emptiness alone does not either.
  EXPECT_TRUE(IsDirectory(QueueFolder() + "locks"));
  EXPECT_TRUE(IsDirectory(QueueFolder()));
}

TEST_F(QCache, ThreadRelistsEvery250MsUntilTheStopFlag) {
  UseCache(true);
  MakeFile(QueueFolder(), "0001.req");
  std::atomic<bool> ended{false};
  std::thread cache([&] {
    ThreadProcessQCache(nullptr);
    ended = true;
  });
  // Waits up to about 5 s of real time, since the thread runs on its own schedule.
  for (int i = 0; i < 5000 && !QueueCacheFirstListingDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(QueueCacheFirstListingDone());
  EXPECT_EQ(ListThroughQCache(), (std::vector<std::string>{"0001.req"}));
  MakeFile(QueueFolder(), "b/0002.req");
  // The thread sleeps on the manual clock: the new file shows only after 250 ms of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ListThroughQCache().size(), 1u);
  std::vector<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    // Advances repeatedly because the thread may not be asleep yet when the clock moves; a single
    // advance could be missed.
    clock_.AdvanceMs(250);
    seen = ListThroughQCache();
    if (seen.size() == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0001.req", "b/0002.req"}));
  // The flag does not end a sleep on the manual clock, so the clock has to keep moving until the
  // thread has left.
  SetShutdownFlag();
  // The thread may still be listing and start its next sleep after one advance.
  for (int i = 0; i < 5000 && !ended; ++i) {
    clock_.AdvanceMs(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  cache.join();
}

// ---- Queue folder names ------------------------------------------------------------------

TEST_F(QCache, IsOtherRouteQueueFolderComparesRoutePartWithTheFourNames) {
  struct Case {
    const char* folder;
    const char* routeName;
    const char* connection;
    const char* backupConnection;
    const char* backupRoute;
    bool other;
  };
  // A folder is another route's only if its name has a closed, non-empty route part that equals
  // none of the four names. The comparison of that part ignores case, while the "RT_-_" prefix
  // needs capitals. Null backup names behave like empty ones.
  const Case cases[] = {
      // The route folder of a connection whose name holds ":" is stored with "-".
      {"RT_-_SMPP - a-1_-_", "", "SMPP - a:1", "", "", false},
      {"RT_-_smpp - A-1_-_alice", "", "SMPP - a:1", "", "", false},
      {"RT_-_SMPP - a-1_-_", "", "SMPP - b:1", "", "", true},
      {"RT_-_SMPP - a-1_-_", "", "SMPP - b:1", nullptr, nullptr, true},
      {"RT_-_SMPP - a-1_-_", "", "SMPP - b:1", "SMPP - a:1", "", false},
      {"RT_-_R1_-_", "R1", "SMPP - b:1", "", "", false},
      {"RT_-_R2_-_", "R1", "SMPP - b:1", "", "R2", false},
      {"RT_-_a/b_-_", "", "x", "", "", true},
      {"RT_-_R1", "", "x", "", "", false},  // no end of the route part
      {"RT_-__-_", "", "x", "", "", false},  // empty route part
      {"alice", "", "x", "", "", false},
      {"rt_-_R1_-_", "", "x", "", "", false},
      {"", "", "x", "", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsOtherRouteQueueFolder(c.folder, c.routeName, c.connection, c.backupConnection,
                                      c.backupRoute),
              c.other)
        << c.folder << " / " << c.connection;
  }
  // Without route queues no folder counts as another route's, not even one that did above.
  SetOptions([](GatewayOptions& o) { o.useRouteQueues = false; });
  EXPECT_FALSE(IsOtherRouteQueueFolder("RT_-_SMPP - a-1_-_", "", "SMPP - b:1", "", ""));
}

TEST_F(QCache, IsDifferentQueueFolderComparesAccounts) {
  struct Case {
    const char* previous;
    const char* current;
    bool different;
  };
  // Only accounts are compared, ignoring case, after the route part and the "###" number are taken
  // off: "RT_-_R1_-_alice" and "RT_-_R2_-_ALICE###0002" are both alice, hence not different.
  const Case cases[] = {
      {"RT_-_R_-_A###0001", "A", false},
      {"RT_-_R_-_A###0001", "B", true},
      {"A###00FF", "a", false},
      {"RT_-_R1_-_alice", "RT_-_R2_-_ALICE###0002", false},
      {"alice", "bob", true},
      {"A", ".", true},
      {"A", "", true},
      {"A", nullptr, true},
      {nullptr, "A", true},
      {"", "####0A1B", false},  // bulk folders belong to nobody
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDifferentQueueFolder(c.previous, c.current), c.different)
        << (c.previous ? c.previous : "(null)") << " / " << (c.current ? c.current : "(null)");
  }
  EXPECT_EQ(QueueFolderAccount("RT_-_SMPP - a-1_-_carol###0003"), "carol");
  // The route part is never closed, so the whole name is taken as the account.
  EXPECT_EQ(QueueFolderAccount("RT_-_R"), "RT_-_R");
}

// ---- Per-account queue counts ------------------------------------------------------------

TEST_F(QCache, CountsEqualTheFilesPerAccountWithAndWithoutTheCache) {
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache ? "cache on" : "cache off");
    // Files of the first round are still in the tree in the second; different names keep the two
    // rounds' counts apart.
    const std::string a = cache ? "AliceC" : "AliceP";
    const std::string b = cache ? "BobC" : "BobP";
    LayOutAccounts(a, b);
    UseCache(cache);
    WriteTollan("[TOLLAN]\r\nUserOutboundQueueLimit=100\r\n");
    // Must come before the count: with the cache on, nothing is found until a listing exists.
    if (cache) RebuildQueueCache();
    CountUserQueuedMessages();
    EXPECT_EQ(GetUserQueuedMessageCount(a.c_str()), 5u);
    EXPECT_EQ(GetUserQueuedMessageCount(b.c_str()), 1u);
    ASSERT_NE(FindUserState(a.c_str()), nullptr);
    // Neither the count nor the lookups leave a reference on the record.
    EXPECT_EQ(FindUserState(a.c_str())->referenceCount.load(), 0u);
    // The files without an account have not created a record under an empty name.
    EXPECT_EQ(FindUserState(""), nullptr);
  }
}

TEST_F(QCache, NothingCountedWithoutAQueueLimit) {
  LayOutAccounts("AliceN", "BobN");
  WriteTollan("[TOLLAN]\r\nUserOutboundQueueLimit=100\r\n");
  CountUserQueuedMessages();
  // The folder is "AliceN": the lookup ignores case.
  EXPECT_EQ(GetUserQueuedMessageCount("alicen"), 5u);
  WriteTollan("[TOLLAN]\r\n");
  CountUserQueuedMessages();
  // Removing the limit sets the earlier count of 5 back to 0 instead of leaving it stale.
  EXPECT_EQ(GetUserQueuedMessageCount("AliceN"), 0u);
  EXPECT_EQ(GetUserQueuedMessageCount("nobody-at-all"), 0u);
}

TEST_F(QCache, ThreadCountsAgainAfterEachInterval) {
  WriteTollan("[TOLLAN]\r\nUserOutboundQueueLimit=10\r\nUserOutboundQueueLimitInterval=0\r\n");
  MakeFile(QueueFolder(), "AliceT/0.req");
  std::thread counter(ThreadProcessUserQLimits, nullptr);
  // Polls until the count is the wanted one and returns the last value, so a failure shows the
  // actual count. With advance false the clock stands still, which proves the count needed no
  // waiting.
  auto waitFor = [&](unsigned wanted, bool advance) {
    for (int i = 0; i < 5000 && GetUserQueuedMessageCount("AliceT") != wanted; ++i) {
      if (advance) clock_.AdvanceMs(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return GetUserQueuedMessageCount("AliceT");
  };
  EXPECT_EQ(waitFor(1, false), 1u);
  MakeFile(QueueFolder(), "AliceT/1.req");
  MakeFile(QueueFolder(), "AliceT/2.req");
  // An interval of 0 means 30 s, slept in 1-second steps: 29 of them leave the count.
  for (int i = 0; i < 29; ++i) {
    clock_.AdvanceMs(1000);
    // Real time for the thread to wake and begin its next one-second step before the clock moves
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(GetUserQueuedMessageCount("AliceT"), 1u);
  EXPECT_EQ(waitFor(3, true), 3u);
  // Set before the clock moves, so the thread finds the flag when its current step ends.
  SetShutdownFlag();
  clock_.AdvanceMs(1000);
  counter.join();
}

}  // namespace
