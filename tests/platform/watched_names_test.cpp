// test-labels: unit tsan
// Kept folder names looked up from many threads: a look-up made after a change completed sees
// it, whichever thread made the change and whichever thread read the change's notice.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/watched_names.h"
#include "tests/support/test_support.h"

namespace {

class WatchedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_.File("a").c_str(), 0770), 0);
    ASSERT_EQ(::mkdir(dir_.File("b").c_str(), 0770), 0);
  }
  // The answers of both look-ups, asked on a thread of its own.
  static std::pair<bool, std::string> OnOtherThread(const std::string& folder,
                                                    const std::string& name) {
    std::pair<bool, std::string> answer;
    std::thread([&] {
      answer = {WatchedFolderHasName(folder, name), ResolveNameInWatchedFolder(folder, name)};
    }).join();
    return answer;
  }
  TempDir dir_;
};

TEST_F(WatchedNames, ChangesAreSeenByTheNextLookUpOnAnotherThread) {
  const std::string a = dir_.File("a") + "/";
  const std::string b = dir_.File("b") + "/";
  using Answer = std::pair<bool, std::string>;
  EXPECT_EQ(OnOtherThread(a, "Staff"), Answer(false, ""));
  EXPECT_EQ(OnOtherThread(b, "x"), Answer(false, ""));

  ASSERT_TRUE(WriteTextFile(a + "Staff", "x"));
  EXPECT_EQ(OnOtherThread(a, "Staff"), Answer(true, a + "Staff"));
  EXPECT_EQ(OnOtherThread(a, "STAFF"), Answer(false, a + "Staff"));

  // The notice of this change is read by a look-up of the other folder; the changed folder's
  // next look-up must still read it again.
  ASSERT_EQ(::unlink((a + "Staff").c_str()), 0);
  EXPECT_EQ(OnOtherThread(b, "x"), Answer(false, ""));
  EXPECT_EQ(OnOtherThread(a, "Staff"), Answer(false, ""));

  ASSERT_TRUE(WriteTextFile(a + "staff", "x"));
  EXPECT_EQ(OnOtherThread(b, "x"), Answer(false, ""));
  EXPECT_EQ(OnOtherThread(a, "Staff"), Answer(false, a + "staff"));

  ASSERT_EQ(::rename((a + "staff").c_str(), (b + "x").c_str()), 0);
  EXPECT_EQ(OnOtherThread(a, "Staff"), Answer(false, ""));
  EXPECT_EQ(OnOtherThread(b, "x"), Answer(true, b + "x"));
}

// One thread makes and removes names while others look up: "keep<k>" is made and stays,
// "gone<k>" is made and removed. A reader that saw step k completed must find keep<k> (in any
// letter case) and must not find gone<k>, whatever the writer does during the look-up. In
// rounds, the steps a reader saw before its round began count.
void LookUpsDuringChanges(const std::string& a, const std::string& b, bool inRounds) {
  ASSERT_TRUE(WriteTextFile(b + "still", "x"));
  constexpr int kSteps = 200;
  std::atomic<int> kept{0};
  std::atomic<int> removed{0};
  std::atomic<bool> done{false};
  std::atomic<int> faults{0};
  std::atomic<long> lookUps{0};

  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int k = kept.load();
        const int g = removed.load();
        std::optional<WatchedNamesRound> round;
        if (inRounds) round.emplace();
        if (k > 0) {
          const std::string name = "keep" + std::to_string(k);
          if (!WatchedFolderHasName(a, name)) ++faults;
          if (ResolveNameInWatchedFolder(a, "KEEP" + std::to_string(k)) != a + name) ++faults;
        }
        if (g > 0 && WatchedFolderHasName(a, "gone" + std::to_string(g))) ++faults;
        if (!WatchedFolderHasName(b, "still")) ++faults;
        ++lookUps;
      }
    });
  }
  for (int k = 1; k <= kSteps; ++k) {
    const std::string gone = a + "gone" + std::to_string(k);
    ASSERT_TRUE(WriteTextFile(gone, "x"));
    ASSERT_TRUE(WriteTextFile(a + "keep" + std::to_string(k), "x"));
    kept.store(k);
    ASSERT_EQ(::unlink(gone.c_str()), 0);
    removed.store(k);
    // Give the readers a turn now and then, so that look-ups fall between the changes.
    if (k % 8 == 0) std::this_thread::yield();
  }
  // Readers keep looking a while after the last change, when their answers are all cached.
  const long before = lookUps.load();
  while (lookUps.load() < before + 100) std::this_thread::yield();
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_TRUE(WatchedFolderHasName(a, "keep" + std::to_string(kSteps)));
  EXPECT_FALSE(WatchedFolderHasName(a, "gone" + std::to_string(kSteps)));
}

TEST_F(WatchedNames, LookUpsDuringChangesNeverMissACompletedChange) {
  LookUpsDuringChanges(dir_.File("a") + "/", dir_.File("b") + "/", false);
}

TEST_F(WatchedNames, LookUpsInRoundsNeverMissAChangeCompletedBeforeTheRound) {
  LookUpsDuringChanges(dir_.File("a") + "/", dir_.File("b") + "/", true);
}

// A round checks for notices once; changes made between rounds, or before a round whose first
// look-up drains them through another folder, are still seen. Outside a round each look-up
// sees a change at once.
TEST_F(WatchedNames, RoundsSeeChangesMadeBeforeThem) {
  const std::string a = dir_.File("a") + "/";
  const std::string b = dir_.File("b") + "/";
  {
    WatchedNamesRound round;
    EXPECT_FALSE(WatchedFolderHasName(a, "one"));
    EXPECT_FALSE(WatchedFolderHasName(b, "x"));
  }
  ASSERT_TRUE(WriteTextFile(a + "one", "x"));
  {
    WatchedNamesRound round;
    EXPECT_TRUE(WatchedFolderHasName(a, "one"));
    EXPECT_EQ(ResolveNameInWatchedFolder(a, "ONE"), a + "one");
  }
  ASSERT_TRUE(WriteTextFile(a + "two", "x"));
  {
    WatchedNamesRound round;
    WatchedNamesRound inner;  // joins the outer round
    EXPECT_FALSE(WatchedFolderHasName(b, "x"));  // reads the notice of "two"
    EXPECT_TRUE(WatchedFolderHasName(a, "two"));
  }
  ASSERT_EQ(::unlink((a + "one").c_str()), 0);
  EXPECT_FALSE(WatchedFolderHasName(a, "one"));
  ASSERT_TRUE(WriteTextFile(a + "three", "x"));
  EXPECT_TRUE(WatchedFolderHasName(a, "three"));
  {
    WatchedNamesRound round;
    EXPECT_TRUE(WatchedFolderHasName(a, "three"));
  }
  ASSERT_EQ(::unlink((a + "three").c_str()), 0);
  EXPECT_FALSE(WatchedFolderHasName(a, "three"));
}

}  // namespace
