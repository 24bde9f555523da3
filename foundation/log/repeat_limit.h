// How often a line of one cause reaches a log: a fault that repeats many times a second (a
// full disk, a guesser's refused logins, a mailbox server's overlong reply at every poll)
// writes one line an interval instead of flooding the log, and that line says how many like
// it were held back since the last one written.
//
// Subtle: the held-back count travels with the next line of the same cause; a cause that
// stops repeating keeps its count until it comes back, which is when a reader looks for it.
// A clock that reads earlier than the last line (another clock installed) lets the line through.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// One cause, at most one line per interval of the installed clock's steady time.
class RepeatLimit {
 public:
  explicit RepeatLimit(uint32_t intervalMs = 60000) : intervalMs_(intervalMs) {}
  // True when a line may be written now (the time is then noted, and *heldBack, when given,
  // gets the number of lines refused since the last one allowed); false within the interval
  // of the last one (the line is counted as held back). One caller of many wins when they
  // ask at the same moment.
  bool Allow(unsigned* heldBack = nullptr);
  // When the last line was allowed (steady milliseconds), INT64_MIN before the first.
  int64_t LastAllowedMs() const { return lastMs_.load(); }

 private:
  static constexpr int64_t kNever = INT64_MIN;
  uint32_t intervalMs_;
  std::atomic<int64_t> lastMs_{kNever};
  std::atomic<unsigned> heldBack_{0};
  std::atomic<uint64_t> generation_{0};
};

// Every RepeatLimit of the process (the tables' too) starts again as if no line had been
// written (tests).
void ResetRepeatLimitsForTest();

// Many causes, each a RepeatLimit of its own, named by a text of the caller's (an event and
// a peer, say). Bounded: past causeLimit causes the one allowed longest ago is forgotten.
class RepeatLimitTable {
 public:
  explicit RepeatLimitTable(uint32_t intervalMs = 60000, size_t causeLimit = 1024)
      : intervalMs_(intervalMs), causeLimit_(causeLimit) {}
  bool Allow(std::string_view cause, unsigned* heldBack = nullptr);
  // Forgets every cause.
  void Reset();

 private:
  uint32_t intervalMs_;
  size_t causeLimit_;
  std::mutex lock_;
  std::unordered_map<std::string, RepeatLimit> causes_;
};

// The words a written line gets for the lines held back before it: "" for none, else
// " (N more like this not logged)".
std::string HeldBackNote(unsigned heldBack);
