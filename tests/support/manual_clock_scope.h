// Installs a manual clock for a test's life, so that no time passes (and no cached file is
// looked at again) unless the test moves it.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

class ManualClockScope {
 public:
  ManualClockScope() { InstallClock(&clock_); }
  ~ManualClockScope() { InstallClock(nullptr); }
  ManualClockScope(const ManualClockScope&) = delete;
  ManualClockScope& operator=(const ManualClockScope&) = delete;
  void AdvanceMs(int64_t ms) { clock_.AdvanceMs(ms); }

 private:
  ManualClock clock_;
};
