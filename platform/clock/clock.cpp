#include "platform/clock/clock.h"

#include <sched.h>
#include <time.h>

#include <thread>

namespace {

// Never destroyed: a thread still running while the program exits (a connection's worker, the
// door) may read the time after the static objects went.
union SystemClockHolder {
  constexpr SystemClockHolder() : clock() {}
  ~SystemClockHolder() {}
  SystemClock clock;
};
constinit SystemClockHolder g_systemClockHolder;
SystemClock& g_systemClock = g_systemClockHolder.clock;
std::atomic<Clock*> g_clock{&g_systemClockHolder.clock};
std::atomic<StopCheckFunction> g_stopCheck{nullptr};
std::atomic<long> g_localOffset{0};

int64_t ReadClockNs(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void FromTm(const tm& t, uint16_t milliseconds, LocalTime* out) {
  out->year = static_cast<uint16_t>(t.tm_year + 1900);
  out->month = static_cast<uint16_t>(t.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(t.tm_wday);
  out->day = static_cast<uint16_t>(t.tm_mday);
  out->hour = static_cast<uint16_t>(t.tm_hour);
  out->minute = static_cast<uint16_t>(t.tm_min);
  out->second = static_cast<uint16_t>(t.tm_sec);
  out->milliseconds = milliseconds;
}

tm ToTm(const LocalTime& local) {
  tm t{};
  t.tm_year = local.year - 1900;
  t.tm_mon = local.month - 1;
  t.tm_mday = local.day;
  t.tm_hour = local.hour;
  t.tm_min = local.minute;
  t.tm_sec = local.second;
  t.tm_isdst = -1;
  return t;
}

}  // namespace

int64_t SystemClock::RealtimeNs() const { return ReadClockNs(CLOCK_REALTIME); }
int64_t SystemClock::MonotonicNs() const { return ReadClockNs(CLOCK_MONOTONIC); }

ManualClock::ManualClock() : realtime_(ReadClockNs(CLOCK_REALTIME)), monotonic_(1'000'000'000'000) {}

void ManualClock::SetLocal(int year, int month, int day, int hour, int minute, int second,
                           int milliseconds) {
  LocalTime local;
  local.year = static_cast<uint16_t>(year);
  local.month = static_cast<uint16_t>(month);
  local.day = static_cast<uint16_t>(day);
  local.hour = static_cast<uint16_t>(hour);
  local.minute = static_cast<uint16_t>(minute);
  local.second = static_cast<uint16_t>(second);
  tm t = ToTm(local);
  const time_t seconds = mktime(&t);
  realtime_.store(static_cast<int64_t>(seconds) * 1'000'000'000 +
                  static_cast<int64_t>(milliseconds) * 1'000'000);
}

void ManualClock::AdvanceMs(int64_t ms) {
  realtime_.fetch_add(ms * 1'000'000);
  monotonic_.fetch_add(ms * 1'000'000);
}

Clock& CurrentClock() { return *g_clock.load(); }

void InstallClock(Clock* clock) { g_clock.store(clock != nullptr ? clock : &g_systemClock); }

void SetSleepStopCheck(StopCheckFunction check) { g_stopCheck.store(check); }

bool SleepStopRequested() {
  StopCheckFunction check = g_stopCheck.load();
  return check != nullptr && check();
}

int64_t MonotonicMs() { return CurrentClock().MonotonicNs() / 1'000'000; }

uint32_t timeGetTime() { return static_cast<uint32_t>(MonotonicMs()); }

time_t CurrentPosixTime() { return static_cast<time_t>(CurrentClock().RealtimeNs() / 1'000'000'000); }

FileTime GetSystemTimeAsFileTime() {
  const int64_t ns = CurrentClock().RealtimeNs();
  return PosixTimeToFileTime(static_cast<time_t>(ns / 1'000'000'000),
                             static_cast<uint32_t>(ns % 1'000'000'000));
}

void GetLocalTime(LocalTime* out) { FileTimeToLocalTime(GetSystemTimeAsFileTime(), out); }

void GetSystemTime(LocalTime* out) { FileTimeToUtcTime(GetSystemTimeAsFileTime(), out); }

FileTime PosixTimeToFileTime(time_t seconds, uint32_t nanoseconds) {
  return (static_cast<uint64_t>(seconds) + kFileTimeEpochOffsetSeconds) * kFileTimeUnitsPerSecond +
         nanoseconds / 100;
}

time_t FileTimeToPosixTime(FileTime time) {
  return static_cast<time_t>(time / kFileTimeUnitsPerSecond) -
         static_cast<time_t>(kFileTimeEpochOffsetSeconds);
}

bool FileTimeToLocalTime(FileTime time, LocalTime* out) {
  const time_t seconds = FileTimeToPosixTime(time);
  tm t{};
  if (localtime_r(&seconds, &t) == nullptr) return false;
  FromTm(t, static_cast<uint16_t>((time % kFileTimeUnitsPerSecond) / 10000), out);
  return true;
}

bool FileTimeToUtcTime(FileTime time, LocalTime* out) {
  const time_t seconds = FileTimeToPosixTime(time);
  tm t{};
  if (gmtime_r(&seconds, &t) == nullptr) return false;
  FromTm(t, static_cast<uint16_t>((time % kFileTimeUnitsPerSecond) / 10000), out);
  return true;
}

FileTime LocalTimeToFileTime(const LocalTime& local) {
  tm t = ToTm(local);
  return PosixTimeToFileTime(mktime(&t)) + static_cast<FileTime>(local.milliseconds) * 10000;
}

FileTime UtcTimeToFileTime(const LocalTime& utc) {
  tm t = ToTm(utc);
  t.tm_isdst = 0;
  return PosixTimeToFileTime(timegm(&t)) + static_cast<FileTime>(utc.milliseconds) * 10000;
}

bool Sleep(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return true;
  }
  Clock& clock = CurrentClock();
  const int64_t deadline = clock.MonotonicNs() + static_cast<int64_t>(ms) * 1'000'000;
  for (;;) {
    const int64_t now = clock.MonotonicNs();
    if (now >= deadline) return true;
    if (ms >= 1000 && SleepStopRequested()) return false;
    int64_t slice = clock.PollSliceNs();
    if (deadline - now < slice) slice = deadline - now;
    std::this_thread::sleep_for(std::chrono::nanoseconds(slice));
  }
}

void CacheLocalTimeOffset() {
  const time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  g_localOffset.store(t.tm_gmtoff);
}

long CachedLocalTimeOffsetSeconds() { return g_localOffset.load(); }
