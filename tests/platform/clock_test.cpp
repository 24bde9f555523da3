/*
 * Checks the conversions between file time, POSIX time and calendar fields, then sleeps that run
 * on a manual clock. The installed clock and the stop check are shared by the whole process. A
 * test that sets them therefore puts nullptr back before its local clock goes out of scope.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/clock/clock.h"

namespace {

TEST(Clock, FileTimeRoundTripsThroughPosixTime) {
  EXPECT_EQ(FileTimeToPosixTime(PosixTimeToFileTime(1700000000)), 1700000000);
  EXPECT_EQ(PosixTimeToFileTime(0), kFileTimeEpochOffsetSeconds * kFileTimeUnitsPerSecond);
  LocalTime utc;
  ASSERT_TRUE(FileTimeToUtcTime(PosixTimeToFileTime(0), &utc));
  EXPECT_EQ(utc.year, 1970);
  EXPECT_EQ(utc.dayOfWeek, 4);  // a Thursday
  EXPECT_EQ(UtcTimeToFileTime(utc), PosixTimeToFileTime(0));
}

TEST(Clock, ManualClockRunsLongSleepsWhenAdvanced) {
  ManualClock manual;
  manual.SetLocal(2026, 12, 31, 23, 59, 59, 900);
  InstallClock(&manual);
  LocalTime now;
  GetLocalTime(&now);
  EXPECT_EQ(now.hour, 23);
  EXPECT_EQ(now.milliseconds, 900);

  std::atomic<bool> done{false};
  std::thread sleeper([&] {
    Sleep(60000);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  // On a busy machine the sleeper may take its start time only after an advance: advance
  // again until it wakes.
  int advances = 0;
  // The cap of 1000 one-minute advances is under 17 hours, so the year read below stays 2027.
  for (; !done && advances < 1000; ++advances) {
    manual.AdvanceMs(60000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sleeper.join();
  EXPECT_TRUE(done);
  GetLocalTime(&now);
  EXPECT_EQ(now.year, 2027);  // New Year
  InstallClock(nullptr);
}

bool g_stop = false;

TEST(Clock, LongSleepEndsAtStopRequest) {
  ManualClock manual;
  InstallClock(&manual);
  SetSleepStopCheck([] { return g_stop; });
  // Set before the sleep on the same thread; the manual clock is not advanced here, so the stop
  // check has to end the wait.
  g_stop = true;
  EXPECT_FALSE(Sleep(5000));
  SetSleepStopCheck(nullptr);
  InstallClock(nullptr);
}

}  // namespace
