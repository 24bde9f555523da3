// The crash filter (UnhandledExceptionFilter) and its hand-made, allocation-free report.
//
// Subtle: only the first fault writes (an atomic once-only flag). A fault in another thread
// meanwhile waits (at most a second) for that report to be complete before it ends the
// process; a fault inside the handler itself ends it at once. The date is the English form of
// the alert mails ("January 5, 2026 @ 09:05") from clock_gettime and the offset cached at
// install time, because localtime_r and the formatting functions are not async-signal-safe.
#include "foundation/base/crash_filter.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/thread_table.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathSize = 4096;

std::once_flag g_installOnce;
std::mutex g_pathLock;  // only outside the handler
char g_exceptLogPath[kPathSize] = {};
std::atomic<bool> g_reported{false};
std::atomic<bool> g_reportComplete{false};
std::atomic<long> g_reportingThread{0};
constexpr int kWaitForReportSteps = 100;  // of 10 ms

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// A fixed buffer filled by hand (no allocation, no stdio).
class SignalText {
 public:
  void Add(const char* text) {
    while (*text != '\0' && length_ < sizeof(buffer_)) buffer_[length_++] = *text++;
  }
  void AddUnsigned(uint64_t value, int minDigits = 1) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count < minDigits) digits[count++] = '0';
    while (count > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = digits[--count];
  }
  const char* Data() const { return buffer_; }
  unsigned Length() const { return static_cast<unsigned>(length_); }

 private:
  char buffer_[768];
  size_t length_ = 0;
};

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second, milliseconds;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, CivilTime* out) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned monthPrime = (5 * dayOfYear + 2) / 153;
  out->day = dayOfYear - (153 * monthPrime + 2) / 5 + 1;
  out->month = monthPrime < 10 ? monthPrime + 3 : monthPrime - 9;
  out->year = static_cast<int64_t>(yearOfEra) + era * 400 + (out->month <= 2 ? 1 : 0);
}

CivilTime LocalNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t local = static_cast<int64_t>(now.tv_sec) + CachedLocalTimeOffsetSeconds();
  int64_t days = local / 86400;
  int64_t secondsOfDay = local % 86400;
  if (secondsOfDay < 0) {
    secondsOfDay += 86400;
    --days;
  }
  CivilTime out{};
  CivilFromDays(days, &out);
  out.hour = static_cast<unsigned>(secondsOfDay / 3600);
  out.minute = static_cast<unsigned>(secondsOfDay / 60 % 60);
  out.second = static_cast<unsigned>(secondsOfDay % 60);
  out.milliseconds = static_cast<unsigned>(now.tv_nsec / 1'000'000);
  return out;
}

void WriteAllSignalSafe(int fd, const char* data, unsigned length) {
  unsigned done = 0;
  while (done < length) {
    const ssize_t n = write(fd, data + done, length - done);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<unsigned>(n);
  }
}

// Written only when the folder changed (tests), so in the program the handler never reads
// a path that is being rewritten.
void CacheExceptLogPath() {
  std::string path = PrivateDataDirectory() + "EXCEPT.LOG";
  if (path.size() > kPathSize - 1) path.resize(kPathSize - 1);
  std::lock_guard<std::mutex> hold(g_pathLock);
  if (path == g_exceptLogPath) return;
  std::memcpy(g_exceptLogPath, path.data(), path.size());
  g_exceptLogPath[path.size()] = '\0';
}

}  // namespace

void UnhandledExceptionFilter(int, siginfo_t*, void*) {
  if (!WriteCrashReport()) {
    // Another thread may be writing the report: let it finish (unless it is this thread,
    // faulting inside the handler).
    const long self = syscall(SYS_gettid);
    for (int step = 0; step < kWaitForReportSteps && !g_reportComplete.load() &&
                       g_reportingThread.load() != self;
         ++step) {
      const timespec pause{0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  _exit(kCrashExitCode);
}

bool WriteCrashReport() {
  if (g_reported.exchange(true)) return false;
  g_reportingThread.store(syscall(SYS_gettid));
  const int savedErrno = errno;
  const unsigned number = GetThreadNumber();
  const CivilTime now = LocalNow();

  SignalText report;
  report.Add("Exception occurred in thread #");
  report.AddUnsigned(number);
  report.Add("\r\nThread Description:  ");
  report.Add(GetThreadDescription(number));
  report.Add("\r\n");
  // The alert mails' local date and time texts ("January 5, 2026 @ 09:05"), by hand.
  report.Add(kMonths[(now.month + 11) % 12]);
  report.Add(" ");
  report.AddUnsigned(now.day);
  report.Add(", ");
  report.AddUnsigned(static_cast<uint64_t>(now.year));
  report.Add(" @ ");
  report.AddUnsigned(now.hour, 2);
  report.Add(":");
  report.AddUnsigned(now.minute, 2);
  report.Add("\r\n");
  report.Add("-------\r\n");

  if (g_exceptLogPath[0] != '\0') {
    const int fd = open(g_exceptLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd >= 0) {
      WriteAllSignalSafe(fd, report.Data(), report.Length());
      close(fd);
    }
  }

  SignalText line;
  line.AddUnsigned(now.hour, 2);
  line.Add(":");
  line.AddUnsigned(now.minute, 2);
  line.Add(":");
  line.AddUnsigned(now.second, 2);
  line.Add(":");
  line.AddUnsigned(now.milliseconds, 3);
  line.Add(" [");
  line.AddUnsigned(number);
  line.Add("] UnhandledExceptionFilter:  Exception occurred in thread #");
  line.AddUnsigned(number);
  line.Add("\r\n");
  WriteDebugLogLineFromSignal(line.Data(), line.Length());
  g_reportComplete.store(true);
  errno = savedErrno;
  return true;
}

void InstallCrashHandlers() {
  CacheLocalTimeOffset();
  CacheExceptLogPath();
  std::call_once(g_installOnce, [] {
    struct sigaction action {};
    action.sa_sigaction = UnhandledExceptionFilter;
    // SA_NODEFER: a fault inside the handler enters it again and ends in _exit, where a
    // blocked fault signal would kill the process with the signal instead.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
  });
}

void ResetCrashHandlerForTest() {
  CacheExceptLogPath();
  g_reported.store(false);
  g_reportComplete.store(false);
  g_reportingThread.store(0);
}
