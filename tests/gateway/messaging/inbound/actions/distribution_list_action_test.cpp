// The "dlistadd:" and "dlistremove:" actions: the list file read back after each change, the
// names that may never become a path, and many threads changing one list at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/files/files.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace {

// Each test gets its own temporary folder, so a list written by one test is not there for the
// next. List compares raw bytes, while Members drops display names and order.
class DistributionListAction : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolderWithDebugLog(dir_)); }
  void TearDown() override { StopDebugLogForTest(); }

  std::string ListPath(const std::string& file) const { return dir_.File("DLists/" + file); }
  // Returns nothing because ASSERT_TRUE needs a void function. A failure in it ends only this
  // helper, and the calling test runs on.
  void WriteList(const std::string& file, const std::string& text) {
    // The result is not checked because the folder may exist from an earlier call. If it could not
    // be made, the write below fails instead.
    mkdir(dir_.File("DLists").c_str(), 0700);
    ASSERT_TRUE(WriteTextFile(ListPath(file), text));
  }
  std::string List(const std::string& file) const { return ReadTextFile(ListPath(file)); }

  // The members as the list readers see them: each line's part before its first blank.
  std::multiset<std::string> Members(const std::string& file) const {
    // A multiset ignores the order of the lines but still counts a member written twice, which a
    // set would hide.
    std::multiset<std::string> members;
    std::string text = List(file);
    // The three octets of the byte-order mark would otherwise become part of the first member's
    // number.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find("\r\n", at);
      EXPECT_NE(end, std::string::npos) << "a line without CR LF";
      // EXPECT_NE does not stop the loop, so the end must be set here. Left at npos, end + 2 would
      // wrap to 1 and the loop would start again near the beginning of the text.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      // For "+15550001 - Ann" this keeps "+15550001". Without a blank, find gives npos and substr
      // keeps the whole line.
      members.insert(line.substr(0, line.find(' ')));
      at = end + 2;
    }
    return members;
  }

  TempDir dir_;
};

TEST_F(DistributionListAction, AddingFollowsTheNameRules) {
  struct Case {
    const char* name;
    // An empty string would mean something else: a list file that exists with nothing in it.
    const char* before;  // null: no list file yet
    const char* argument;
    const char* after;
  };
  const Case cases[] = {
      {"a new list is created", nullptr, "news", "+15550001\r\n"},
      {"a new list with a display name", nullptr, "news?Ann Lee", "+15550001 - Ann Lee\r\n"},
      {"appended at the end", "+15550009\r\n", "news", "+15550009\r\n+15550001\r\n"},
      {"already present without a name: unchanged", "+15550009\r\n+15550001\r\n+15550008\r\n", "news?Ann",
       "+15550009\r\n+15550001\r\n+15550008\r\n"},
      {"already present, no name asked: unchanged", "+15550001 - Ann\r\n", "news", "+15550001 - Ann\r\n"},
      {"same name in other letter case: unchanged", "+15550001 - Ann Lee\r\n+15550009\r\n", "news?ANN LEE",
       "+15550001 - Ann Lee\r\n+15550009\r\n"},
      {"a new name replaces the old line at the end", "+15550001 - Ann\r\n+15550009 - Bo\r\n", "news?Annie",
       "+15550009 - Bo\r\n+15550001 - Annie\r\n"},
      {"a byte-order mark is kept", "\xEF\xBB\xBF+15550009\r\n", "news", "\xEF\xBB\xBF+15550009\r\n+15550001\r\n"},
      {"a byte-order mark alone", "\xEF\xBB\xBF", "news", "\xEF\xBB\xBF+15550001\r\n"},
      {"a last line without its line break", "+15550009", "news", "+15550009\r\n+15550001\r\n"},
      {"line breaks in the display name are dropped", nullptr, "news?Ann\r\n+15559999", "+15550001 - Ann+15559999\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one file name, so the previous case's result must go first. The call simply
    // fails when there is no file yet, as in the first case.
    unlink(ListPath("news.TXT").c_str());
    if (c.before != nullptr) WriteList("news.TXT", c.before);
    // The action returns true for unchanged lists as well, so only the file comparison below tells
    // the cases apart.
    EXPECT_TRUE(RunDistributionListAdd(c.argument, "+15550001"));
    EXPECT_EQ(List("news.TXT"), c.after);
  }
}

TEST_F(DistributionListAction, RemovingTakesTheFirstMatchingLine) {
  // The sender is listed twice, first with a name and then without. Only the first of the two
  // lines may go, whatever its display name.
  WriteList("news.TXT", "\xEF\xBB\xBF+15550009\r\n+15550001 - Ann\r\n+15550008\r\n+15550001\r\n");
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550001"));
  EXPECT_EQ(List("news.TXT"), "\xEF\xBB\xBF+15550009\r\n+15550008\r\n+15550001\r\n");
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550007"));  // not a member: unchanged
  EXPECT_EQ(List("news.TXT"), "\xEF\xBB\xBF+15550009\r\n+15550008\r\n+15550001\r\n");
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550009"));
  EXPECT_EQ(List("news.TXT"), "\xEF\xBB\xBF+15550008\r\n+15550001\r\n");
}

TEST_F(DistributionListAction, TheLastMemberRemovedDeletesTheList) {
  // With a single member, the removal must leave no file at all, not an empty one.
  WriteList("news.TXT", "+15550001 - Ann\r\n");
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550001"));
  EXPECT_FALSE(PathExists(ListPath("news.TXT")));
  // A missing list is nothing to do, not a failure.
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550001"));
  EXPECT_FALSE(PathExists(ListPath("news.TXT")));
}

TEST_F(DistributionListAction, AListIsFoundInOtherLetterCase) {
  // The test needs a file system that tells letter case apart. Elsewhere NEWS.TXT would be this
  // same file and the check that it is absent would fail.
  WriteList("News.txt", "+15550009\r\n");
  EXPECT_TRUE(RunDistributionListAdd("NEWS", "+15550001"));
  EXPECT_EQ(List("News.txt"), "+15550009\r\n+15550001\r\n");
  EXPECT_FALSE(PathExists(ListPath("NEWS.TXT")));
  EXPECT_TRUE(RunDistributionListRemove("news", "+15550009"));
  EXPECT_EQ(List("News.txt"), "+15550001\r\n");
}

TEST_F(DistributionListAction, NamesThatWouldLeaveTheFolderAreRefused) {
  ASSERT_EQ(mkdir(dir_.File("DLists").c_str(), 0700), 0);
  // This is the file that "../x" would reach from inside DLists. Its only member is the number
  // removed below, so a wrong removal would show as well as a wrong add.
  ASSERT_TRUE(WriteTextFile(dir_.File("x.TXT"), "+15550009\r\n"));
  // The folder gives "a/b" an existing parent. Without it, writing a/b.TXT would fail for that
  // reason alone and prove nothing about the name check.
  ASSERT_EQ(mkdir(dir_.File("DLists/a").c_str(), 0700), 0);
  for (const char* name : {"../x", "a/b", "a\\b", "", ".", "..", "ne\nws", "ne\x7Fws"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(RunDistributionListAdd(std::string(name) + "?Ann", "+15550001"));
    EXPECT_TRUE(RunDistributionListRemove(name, "+15550009"));
  }
  // Both actions return true for refused names, so what is on disk and the log line are the only
  // evidence of the refusal.
  EXPECT_EQ(ReadTextFile(dir_.File("x.TXT")), "+15550009\r\n");
  EXPECT_FALSE(PathExists(dir_.File("DLists/a/b.TXT")));
  std::vector<FolderEntry> entries;
  FindFiles(dir_.File("DLists/*"), &entries);
  for (const FolderEntry& entry : entries) {
    EXPECT_TRUE(entry.name == "." || entry.name == ".." || entry.name == "a") << entry.name;
  }
  EXPECT_TRUE(ReadDebugLog(dir_).find("Distribution list name \"../x\" refused") != std::string::npos);
}

TEST_F(DistributionListAction, ASenderWithALineBreakIsNeverWritten) {
  // Written as it stands, this sender would add two members. The whole add is dropped, and no list
  // file is created.
  EXPECT_TRUE(RunDistributionListAdd("news", "+15550001\r\n+15559999"));
  EXPECT_FALSE(PathExists(ListPath("news.TXT")));
}

TEST_F(DistributionListAction, ThreadsChangingOneListLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;  // 200 adds and 200 removes of distinct senders in all
  // Members to remove are on the list first; the others are added meanwhile.
  std::string initial;
  for (int i = 0; i < kThreads * kPerThread; ++i) initial += "+4470000" + std::to_string(10000 + i) + "\r\n";
  WriteList("crowd.TXT", initial);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread has its own block of 25 numbers. Even threads also take the next block,
        // which belongs to an odd thread: thread 0 removes 0 to 49, thread 2 removes 50 to 99, up
        // to 199 for thread 6.
        const int n = t * kPerThread + i;
        if (t % 2 == 0) {
          EXPECT_TRUE(RunDistributionListRemove("crowd", "+4470000" + std::to_string(10000 + n)));
          EXPECT_TRUE(RunDistributionListRemove("crowd", "+4470000" + std::to_string(10000 + n + kPerThread)));
        } else {
          // Half of the adds carry a display name with a blank in it. Members cuts at the first
          // blank, so the final comparison sees just the number.
          EXPECT_TRUE(RunDistributionListAdd("crowd?Member " + std::to_string(n), "+4480000" + std::to_string(10000 + n)));
          EXPECT_TRUE(RunDistributionListAdd("crowd", "+4480000" + std::to_string(20000 + n)));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::multiset<std::string> expected;
  // Only the odd threads add: 4 threads of 25 rounds with two numbers each give 200 members. Every
  // +4470000 number was removed, so one left over, like an add lost or doubled, makes the sets
  // differ.
  for (int t = 1; t < kThreads; t += 2) {
    for (int i = 0; i < kPerThread; ++i) {
      const int n = t * kPerThread + i;
      expected.insert("+4480000" + std::to_string(10000 + n));
      expected.insert("+4480000" + std::to_string(20000 + n));
    }
  }
  EXPECT_EQ(Members("crowd.TXT"), expected);
}

}  // namespace
