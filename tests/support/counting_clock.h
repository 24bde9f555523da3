// A manual clock that counts, per thread, how often the steady time was read, so a test
// can tell that a wait running in another thread has taken its deadline before the test
// moves the time.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/clock/clock.h"

class CountingClock final : public Clock {
 public:
  int64_t RealtimeNs() const override { return manual_.RealtimeNs(); }
  int64_t MonotonicNs() const override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ++reads_[std::this_thread::get_id()];
    }
    return manual_.MonotonicNs();
  }
  int64_t PollSliceNs() const override { return manual_.PollSliceNs(); }

  void AdvanceMs(int64_t ms) { manual_.AdvanceMs(ms); }

  // Waits (real time, at most 10 s) until the thread has read the steady time at least
  // count times; true when it has. Two reads mean a wait has its deadline and runs.
  bool WaitForReadsBy(std::thread::id thread, int count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        const auto found = reads_.find(thread);
        if (found != reads_.end() && found->second >= count) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // How often the thread has read the steady time so far.
  int ReadsBy(std::thread::id thread) const {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = reads_.find(thread);
    return found != reads_.end() ? found->second : 0;
  }

 private:
  ManualClock manual_;
  mutable std::mutex lock_;
  mutable std::map<std::thread::id, int> reads_;
};
