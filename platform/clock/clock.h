// Time for both programs: every read of the time and every sleep or timed wait goes
// through the one installed Clock. The program runs on the system clocks; tests install a
// ManualClock and move its time, so waits of seconds or minutes finish in milliseconds.
//
// Subtle: long sleeps (1 s or more) end early once the stop check says so, so that a stop
// completes promptly; shorter sleeps always run their full length.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>

// 100 ns units since 1601-01-01 UTC.
using FileTime = uint64_t;

// Broken-down local (or UTC) time; dayOfWeek 0 = Sunday.
struct LocalTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;
};

constexpr FileTime kFileTimeUnitsPerSecond = 10000000ULL;
// Seconds between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeEpochOffsetSeconds = 11644473600ULL;

class Clock {
 public:
  virtual ~Clock() = default;
  // Nanoseconds since 1970-01-01 UTC.
  virtual int64_t RealtimeNs() const = 0;
  // Nanoseconds on a steady clock.
  virtual int64_t MonotonicNs() const = 0;
  // Real time to wait between looks at the clock while a wait runs.
  virtual int64_t PollSliceNs() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t RealtimeNs() const override;
  int64_t MonotonicNs() const override;
  int64_t PollSliceNs() const override { return 100'000'000; }
};

// A clock whose time moves only when a test moves it.
class ManualClock final : public Clock {
 public:
  ManualClock();
  int64_t RealtimeNs() const override { return realtime_.load(); }
  int64_t MonotonicNs() const override { return monotonic_.load(); }
  int64_t PollSliceNs() const override { return 1'000'000; }

  // Sets the wall time from a local date and time (the machine's time zone).
  void SetLocal(int year, int month, int day, int hour, int minute, int second, int milliseconds = 0);
  void SetRealtimeNs(int64_t ns) { realtime_.store(ns); }
  // Moves both clocks forward.
  void AdvanceMs(int64_t ms);

 private:
  std::atomic<int64_t> realtime_;
  std::atomic<int64_t> monotonic_;
};

// The clock in use; the system clock unless a test installed another. Passing null
// reinstalls the system clock. The clock must outlive its use.
Clock& CurrentClock();
void InstallClock(Clock* clock);

// Stop check for long sleeps (set by the program to its stop flag).
using StopCheckFunction = bool (*)();
void SetSleepStopCheck(StopCheckFunction check);
bool SleepStopRequested();

// Time reads.
int64_t MonotonicMs();
uint32_t timeGetTime();  // steady milliseconds, truncated to 32 bits (wraps after 49.7 days)
inline void timeBeginPeriod(unsigned) {}
inline void timeEndPeriod(unsigned) {}
time_t CurrentPosixTime();
FileTime GetSystemTimeAsFileTime();
void GetLocalTime(LocalTime* out);
void GetSystemTime(LocalTime* out);  // UTC

// Conversions.
FileTime PosixTimeToFileTime(time_t seconds, uint32_t nanoseconds = 0);
time_t FileTimeToPosixTime(FileTime time);
bool FileTimeToLocalTime(FileTime time, LocalTime* out);
bool FileTimeToUtcTime(FileTime time, LocalTime* out);
FileTime LocalTimeToFileTime(const LocalTime& local);  // interprets the record as local time
FileTime UtcTimeToFileTime(const LocalTime& utc);

// Sleeps; Sleep(0) yields the processor. Returns false when a long sleep ended early
// because a stop was requested.
bool Sleep(uint32_t ms);

// Waits on a condition variable for at most ms on the installed clock, or until the
// predicate holds. Returns the predicate's last value.
template <typename Predicate>
bool ClockWaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t ms,
                  Predicate predicate) {
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(ms) * 1'000'000;
  while (!predicate()) {
    const int64_t now = clock.MonotonicNs();
    if (now >= deadline) return predicate();
    if (ms >= 1000 && SleepStopRequested()) return predicate();
    int64_t slice = clock.PollSliceNs();
    if (deadline - now < slice) slice = deadline - now;
    cv.wait_for(lock, std::chrono::nanoseconds(slice));
  }
  return true;
}

// Local time zone offset (seconds east of UTC) cached at start for async-signal-safe use.
void CacheLocalTimeOffset();
long CachedLocalTimeOffsetSeconds();
