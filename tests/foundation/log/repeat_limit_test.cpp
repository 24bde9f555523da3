// Repeated log lines: one line of a cause per interval on the installed clock, the count of
// those held back carried by the next line written, causes kept apart and bounded, and the
// event log's rate-limited reports saying how many were held back.
#include "foundation/log/repeat_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/log/event_log.h"
#include "tests/support/manual_clock_scope.h"

TEST(RepeatLimit, OneLineAMinuteCarryingTheCountHeldBack) {
  ManualClockScope clock;
  RepeatLimit limit;
  unsigned heldBack = 99;
  EXPECT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(heldBack, 0u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(limit.Allow());
  clock.AdvanceMs(59999);
  EXPECT_FALSE(limit.Allow());
  clock.AdvanceMs(1);
  EXPECT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(heldBack, 5u);
  EXPECT_EQ(HeldBackNote(heldBack), " (5 more like this not logged)");
  EXPECT_EQ(HeldBackNote(0), "");
  // The test reset starts every limit again.
  ResetRepeatLimitsForTest();
  EXPECT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(heldBack, 0u);
}

TEST(RepeatLimit, ManyThreadsAtOnceLetOneLineThroughAndLoseNoCount) {
  ManualClockScope clock;
  RepeatLimit limit;
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (limit.Allow()) ++allowed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 1);
  clock.AdvanceMs(60000);
  unsigned heldBack = 0;
  EXPECT_TRUE(limit.Allow(&heldBack));
  EXPECT_EQ(heldBack, 799u);
}

TEST(RepeatLimitTable, CausesAreLimitedApartAndTheirNumberIsBounded) {
  ManualClockScope clock;
  RepeatLimitTable table(60000, 3);
  struct Step {
    const char* cause;
    bool allowed;
  };
  const Step steps[] = {
      {"a", true}, {"a", false}, {"b", true}, {"b", false}, {"c", true},
      {"d", true},   // a fourth cause: the one allowed longest ago ("a") is forgotten
      {"b", false},  // the others are kept with their counts
  };
  for (const Step& step : steps) {
    EXPECT_EQ(table.Allow(step.cause), step.allowed) << step.cause;
    clock.AdvanceMs(1);
  }
  unsigned heldBack = 77;
  EXPECT_TRUE(table.Allow("a", &heldBack));  // known no more: a first line again
  EXPECT_EQ(heldBack, 0u);
  clock.AdvanceMs(60000);
  EXPECT_TRUE(table.Allow("d", &heldBack));
  EXPECT_EQ(heldBack, 0u);
  EXPECT_TRUE(table.Allow("c", &heldBack));
  EXPECT_EQ(heldBack, 0u);
}
