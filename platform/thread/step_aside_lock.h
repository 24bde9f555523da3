// A shared mutex whose readers step aside for a waiting writer. std::shared_mutex lets new
// readers in ahead of a thread that waits for the exclusive hold, so a steady stream of
// readers could keep that thread waiting for good. Here a reader that finds a thread waiting
// takes the exclusive hold as well, and is not counted as waiting itself, so the stepping
// aside ends once the threads that need the exclusive hold are through.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

class StepAsideLock {
 public:
  // Runs read() under the shared hold when ready(), asked under that hold, says the shared
  // hold suffices, and returns true. Else false, with the exclusive hold in *exclusive (a
  // reader stepping aside goes there without asking ready()).
  template <typename Ready, typename Read>
  bool ReadShared(Ready ready, Read read, std::unique_lock<std::shared_mutex>* exclusive) {
    const bool stepAside = wanted_.load(std::memory_order_acquire) != 0;
    if (!stepAside) {
      std::shared_lock<std::shared_mutex> hold(lock_);
      if (ready()) {
        read();
        return true;
      }
    }
    *exclusive = Hold(!stepAside);
    return false;
  }

  // The exclusive hold, counted as waiting while it is waited for.
  std::unique_lock<std::shared_mutex> Exclusive() { return Hold(true); }

 private:
  std::unique_lock<std::shared_mutex> Hold(bool counted) {
    if (counted) wanted_.fetch_add(1, std::memory_order_acq_rel);
    std::unique_lock<std::shared_mutex> hold(lock_);
    if (counted) wanted_.fetch_sub(1, std::memory_order_acq_rel);
    return hold;
  }

  std::shared_mutex lock_;
  std::atomic<int> wanted_{0};
};
