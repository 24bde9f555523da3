// A clock that moves one millisecond at every look at the steady time: every wait of the
// code under test (a refusal delay, the drain of a closing socket, a throughput interval)
// ends after exactly the looks it takes, whatever the machine's speed, and a test can still
// move it on by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock/clock.h"

class SteppingClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return kStartNs + monotonic_.load(); }
  int64_t MonotonicNs() const override { return monotonic_.fetch_add(kStepNs) + kStepNs; }
  int64_t PollSliceNs() const override { return 0; }
  void AdvanceMs(int64_t ms) { monotonic_.fetch_add(ms * 1'000'000); }

 private:
  static constexpr int64_t kStepNs = 1'000'000;
  static constexpr int64_t kStartNs = 1'700'000'000LL * 1'000'000'000LL;  // November 2023
  mutable std::atomic<int64_t> monotonic_{1'000'000'000};
};
