// Repeated log lines (see repeat_limit.h).
#include "foundation/log/repeat_limit.h"

#include "platform/clock/clock.h"

namespace {

std::atomic<uint64_t> g_generation{0};

}  // namespace

void ResetRepeatLimitsForTest() { g_generation.fetch_add(1); }

bool RepeatLimit::Allow(unsigned* heldBack) {
  const uint64_t generation = g_generation.load();
  if (generation_.exchange(generation) != generation) {
    lastMs_.store(kNever);
    heldBack_.store(0);
  }
  const int64_t now = MonotonicMs();
  int64_t last = lastMs_.load();
  do {
    if (last != kNever && now >= last && now - last < static_cast<int64_t>(intervalMs_)) {
      heldBack_.fetch_add(1);
      return false;
    }
  } while (!lastMs_.compare_exchange_weak(last, now));
  const unsigned held = heldBack_.exchange(0);
  if (heldBack != nullptr) *heldBack = held;
  return true;
}

bool RepeatLimitTable::Allow(std::string_view cause, unsigned* heldBack) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = causes_.find(std::string(cause));
  if (found == causes_.end()) {
    if (causes_.size() >= causeLimit_) {
      auto oldest = causes_.begin();
      for (auto it = causes_.begin(); it != causes_.end(); ++it) {
        if (it->second.LastAllowedMs() < oldest->second.LastAllowedMs()) oldest = it;
      }
      if (oldest != causes_.end()) causes_.erase(oldest);
    }
    found = causes_.try_emplace(std::string(cause), intervalMs_).first;
  }
  return found->second.Allow(heldBack);
}

void RepeatLimitTable::Reset() {
  std::lock_guard<std::mutex> hold(lock_);
  causes_.clear();
}

std::string HeldBackNote(unsigned heldBack) {
  if (heldBack == 0) return "";
  return " (" + std::to_string(heldBack) + " more like this not logged)";
}
