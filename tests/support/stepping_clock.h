// A clock that moves one millisecond at every look at the steady time: every wait of the
// code under test (a refusal delay, the drain of a closing socket, a throughput interval)
// ends after exactly the looks it takes, whatever the machine's speed, and a test can still
// move it on by hand.
//
// Subtle: a wait for a peer that answers on threads of its own (a loopback server) is a race
// against the looks: a 20 s answer wait spins through its looks in a few milliseconds, less
// than a loaded machine may take to schedule the peer's thread at all. A test whose code
// waits for such a peer calls FollowRealTime, so that wait lasts as long as in the program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/clock/clock.h"

class SteppingClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return kStartNs + Now(); }
  int64_t MonotonicNs() const override {
    if (followsRealTime_.load(std::memory_order_acquire)) return Now();
    return monotonic_.fetch_add(kStepNs) + kStepNs;
  }
  int64_t PollSliceNs() const override {
    return followsRealTime_.load(std::memory_order_acquire) ? kRealTimeSliceNs : 0;
  }
  void AdvanceMs(int64_t ms) { monotonic_.fetch_add(ms * 1'000'000); }

  // From now on the time moves with real time (and AdvanceMs) instead of at each look, and a
  // wait sleeps between its looks instead of spinning.
  void FollowRealTime() {
    followedSinceNs_.store(SteadyNs());
    followsRealTime_.store(true, std::memory_order_release);
  }

 private:
  static int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t Now() const {
    if (!followsRealTime_.load(std::memory_order_acquire)) return monotonic_.load();
    return monotonic_.load() + SteadyNs() - followedSinceNs_.load();
  }

  static constexpr int64_t kStepNs = 1'000'000;
  static constexpr int64_t kRealTimeSliceNs = 1'000'000;
  static constexpr int64_t kStartNs = 1'700'000'000LL * 1'000'000'000LL;  // November 2023
  mutable std::atomic<int64_t> monotonic_{1'000'000'000};
  std::atomic<bool> followsRealTime_{false};
  std::atomic<int64_t> followedSinceNs_{0};
};
