// The send limiter shared by a route's workers, on the manual clock: SendLimit texts as a
// table, records shared by name and freed with their last holder, and three workers of one
// route whose sends come out one delay apart in total, not one delay each.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock/clock.h"
#include "relay/vasp/vasp_send_limiter.h"
#include "tests/relay/vasp/vasp_folder_fixture.h"

namespace {

class SendLimiter : public VaspFolderFixture {
 protected:
  void TearDown() override {
    InstallClock(nullptr);
    VaspFolderFixture::TearDown();
  }
};

TEST_F(SendLimiter, SendLimitTexts) {
  struct Case {
    const char* text;
    uint32_t delayMs;
  };
  const Case cases[] = {
      {"10", 100},     {"10/60", 6000}, {"10 /60", 6000}, {"10/ 60", 100}, {"3/1", 333},
      {"0", 0},        {"0/60", 0},     {"", 0},          {" 10", 0},      {"x10", 0},
      {"1/0", 1000},   {"2/", 500},     {"1/2", 2000},    {"99999999999/1", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVASPSendLimit(c.text), c.delayMs) << '"' << c.text << '"';
}

TEST_F(SendLimiter, RecordsAreSharedByNameAndFreedWithTheLastHolder) {
  Route("Alpha", "Protocol=MM7\r\nSendLimit=10/60\r\n");
  VaspSendLimiter* first = GetVASPSendLimiter("Alpha");
  VaspSendLimiter* second = GetVASPSendLimiter("ALPHA");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->references, 2u);
  EXPECT_NE(GetVASPSendLimiter("Beta"), first);
  ReleaseVASPSendLimiter("Beta");

  LoadVASPOutTickDelay(first);
  EXPECT_EQ(first->delayMs.load(), 6000u);
  ReleaseVASPSendLimiter("alpha");
  EXPECT_EQ(first->references, 1u);
  ReleaseVASPSendLimiter("Alpha");

  // The next worker of the route starts afresh: no pacing until its first load.
  VaspSendLimiter* fresh = GetVASPSendLimiter("Alpha");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->references, 1u);
  EXPECT_EQ(fresh->delayMs.load(), 0u);
  EXPECT_EQ(fresh->lastSendTick, 0u);
  WaitVASPSendLimit(fresh);
  EXPECT_EQ(fresh->lastSendTick, 0u);  // no pacing: no time recorded
  WaitVASPSendLimit(nullptr);
  ReleaseVASPSendLimiter("Alpha");
  ReleaseVASPSendLimiter("Alpha");  // one release too many does no harm
}

TEST_F(SendLimiter, WorkersOfARouteTakeTurns) {
  ManualClock clock;
  InstallClock(&clock);
  VaspSendLimiter* limiter = GetVASPSendLimiter("Paced");
  ASSERT_NE(limiter, nullptr);
  LoadVASPOutTickDelay(limiter, "1/2");
  ASSERT_EQ(limiter->delayMs.load(), 2000u);

  auto worker = [] {
    VaspSendLimiter* own = GetVASPSendLimiter("paced");
    WaitVASPSendLimit(own);
    ReleaseVASPSendLimiter("paced");
  };
  worker();  // the first send goes at once
  const uint32_t first = limiter->lastSendTick;
  EXPECT_EQ(first, timeGetTime());
  std::atomic<bool> done{false};
  std::thread second(worker);
  std::thread third(worker);
  std::thread mover([&] {
    while (!done.load()) {
      clock.AdvanceMs(1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  second.join();
  third.join();
  done.store(true);
  mover.join();

  // Each send waited for the delay after the one before it, whichever worker made it: the
  // last of the three is two delays after the first (with a delay per worker it would be one).
  EXPECT_GE(limiter->lastSendTick - first, 4000u);
  EXPECT_EQ(limiter->references, 1u);
  ReleaseVASPSendLimiter("Paced");
}

}  // namespace
