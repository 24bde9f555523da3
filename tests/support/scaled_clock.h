// A clock that runs a fixed number of times faster than real time, for tests against a peer
// that answers in real time (the simulated modem): the code under test keeps its waits of
// seconds (power-up pauses, reset pauses, read time-outs) while they pass in a fraction of
// that, and a peer's answer still arrives long before a read of a second or more gives up.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/clock/clock.h"

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(int64_t factor) : factor_(factor) {}
  int64_t RealtimeNs() const override { return startRealtime_ + Elapsed(); }
  int64_t MonotonicNs() const override { return kStartNs + Elapsed(); }
  int64_t PollSliceNs() const override { return 1'000'000; }

 private:
  int64_t Elapsed() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count() *
           factor_;
  }
  static constexpr int64_t kStartNs = 1'000'000'000;
  int64_t factor_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  int64_t startRealtime_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
};
