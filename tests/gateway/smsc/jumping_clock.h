// A clock for the link tests: monotonic time moves a millisecond at every look, so an
// engine's one-second waits pass quickly, and jumps when a test moves it; the wall clock
// stands at the real time the clock was made.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/clock/clock.h"

class JumpingClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return realtime_; }
  int64_t MonotonicNs() const override { return monotonic_.fetch_add(1'000'000); }
  int64_t PollSliceNs() const override { return 100'000; }
  void JumpMs(int64_t ms) { monotonic_.fetch_add(ms * 1'000'000); }

 private:
  int64_t realtime_ = static_cast<int64_t>(time(nullptr)) * 1'000'000'000;
  mutable std::atomic<int64_t> monotonic_{1'000'000'000};
};
