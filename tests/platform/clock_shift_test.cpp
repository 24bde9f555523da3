// The clock shift of the built programs (platform/clock/clock_shift.h), driven through the
// test's end of it (tests/support/clock_shift_file.h) in this process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "platform/clock/clock_shift.h"
#include "tests/support/clock_shift_file.h"
#include "tests/support/test_support.h"

namespace {

int64_t SystemMonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Puts the variable back and the system clock in place, whatever the test left.
class ClockShift : public ::testing::Test {
 protected:
  void TearDown() override {
    InstallClock(nullptr);
    unsetenv(kClockShiftVariable);
  }
  TempDir dir_;
};

TEST_F(ClockShift, ProgramClockRunsAheadByWhatTheTestWritesAndALongSleepEndsWhenItMoves) {
  ClockShiftFile shift(dir_.File("shift"));
  ASSERT_TRUE(shift.Valid());
  ASSERT_EQ(setenv(kClockShiftVariable, dir_.File("shift").c_str(), 1), 0);
  ASSERT_TRUE(InstallClockShiftFromEnvironment());
  EXPECT_LT(MonotonicMs() - SystemMonotonicMs(), 60'000) << "no shift written yet";

  const time_t wallBefore = CurrentPosixTime();
  shift.AdvanceMs(10 * 60 * 1000);
  EXPECT_GE(MonotonicMs() - SystemMonotonicMs(), 10 * 60 * 1000);
  EXPECT_LT(MonotonicMs() - SystemMonotonicMs(), 11 * 60 * 1000);
  EXPECT_GE(CurrentPosixTime() - wallBefore, 10 * 60) << "the wall clock moves with it";

  // A sleep of five minutes, measured on the program's clock, ends once the test moves it.
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(5 * 60 * 1000);
    woke = true;
  });
  // The sleeper may take its start time only after an advance: advance until it wakes.
  for (int advances = 0; !woke && advances < 1000; ++advances) {
    shift.AdvanceMs(5 * 60 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sleeper.join();
  EXPECT_TRUE(woke);
}

// A program started without the variable keeps the system clock; one whose variable names a
// file it cannot use says so and keeps the clock it had.
TEST_F(ClockShift, MissingOrShortFileIsRefusedAndNoVariableLeavesTheSystemClock) {
  ASSERT_TRUE(WriteTextFile(dir_.File("short"), "123"));
  struct Case {
    const char* what;
    const char* value;  // null: unset
    bool accepted;
  };
  const Case cases[] = {
      {"no variable", nullptr, true},
      {"empty variable", "", true},
      {"missing file", "missing", false},
      {"file shorter than 8 bytes", "short", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock manual;
    InstallClock(&manual);
    if (c.value == nullptr) {
      unsetenv(kClockShiftVariable);
    } else {
      const std::string value = c.value[0] == '\0' ? "" : dir_.File(c.value);
      ASSERT_EQ(setenv(kClockShiftVariable, value.c_str(), 1), 0);
    }
    EXPECT_EQ(InstallClockShiftFromEnvironment(), c.accepted);
    EXPECT_EQ(&CurrentClock(), &manual) << "the clock in place was replaced";
    InstallClock(nullptr);
  }
}

}  // namespace
