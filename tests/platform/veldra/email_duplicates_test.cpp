// test-exports
// Mail fetched from mailboxes: the second sighting of a key is a duplicate, for 7 days after
// the last sighting, across restarts; two threads given one message take it once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/veldra_module.h"

namespace {

using CheckFunction = int (*)(const char*);

class VeldraEMailDuplicates : public ::testing::Test {
 protected:
  VeldraModule module_;
  CheckFunction check_ = module_.Entry<CheckFunction>("sqlCheckEMailDuplicate");
};

TEST_F(VeldraEMailDuplicates, SecondSightingIsADuplicateForSevenDaysAfterTheLast) {
  EXPECT_EQ(check_("<m1@example.com>"), 0);
  module_.Reopen();
  EXPECT_EQ(check_("<m1@example.com>"), 1);
  EXPECT_EQ(check_("<M1@example.com>"), 0);
  EXPECT_EQ(check_("bob@example.com//Mon, 4 Mar 2024 10:00:00 +0000//Hello"), 0);
  // A message the server keeps offering stays a duplicate.
  for (int day = 0; day < 10; ++day) {
    module_.AdvanceDays(1);
    EXPECT_EQ(check_("<m1@example.com>"), 1) << "day " << day;
  }
  module_.AdvanceDays(7);
  module_.clock().AdvanceMs(1);
  EXPECT_EQ(check_("<m1@example.com>"), 0);
  EXPECT_EQ(check_(nullptr), 0);
  EXPECT_EQ(check_(""), 0);
  // An over-long key is refused, so it is never recorded and never a duplicate either.
  EXPECT_EQ(check_(std::string(1024, 'k').c_str()), 0);
  EXPECT_EQ(check_(std::string(1024, 'k').c_str()), 0);
}

TEST_F(VeldraEMailDuplicates, TwoThreadsGivenOneMessageTakeItOnce) {
  constexpr int kMessages = 200;
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kMessages; ++i) {
        if (check_(("<" + std::to_string(i) + "@example.com>").c_str()) == 0) ++taken;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(taken.load(), kMessages);
}

}  // namespace
