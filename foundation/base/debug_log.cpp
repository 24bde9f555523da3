// The debug log SMSDEBUG.LOG: one line per call while "Debug" is on, rotated to SMSDEBUG.BAK
// at the first line after start, at the first line of a new day and when it outgrows
// "DebugMaxSize".
//
// Subtle: the line is formatted (and masked) outside the lock, then written with a single
// write() under the lock, so lines never interleave and a rotation never closes the file
// under a writer. The descriptor stays open and its size is counted here, so a line costs
// one system call.
#include "foundation/base/debug_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/base/line_escaping.h"
#include "foundation/base/secret_mask.h"
#include "foundation/base/thread_table.h"
#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr uint64_t kMegabyte = 1048576;
constexpr int kNoDay = -1;
constexpr int64_t kReopenIntervalMs = 1000;
constexpr size_t kFormatBufferSize = 16 * 1024;

// Guards the descriptor, its size, the remembered day and every line's write. Not
// recursive on purpose: a line logged from inside the log itself (a platform call made
// during rotation) is dropped by the thread-local guard instead of re-entering rotation.
std::mutex g_logLock;
int g_fd = -1;
uint64_t g_size = 0;
int g_openedDay = kNoDay;  // date (yyyymmdd) the file was opened for
bool g_closedForGood = false;
int64_t g_lastOpenAttemptMs = 0;

// The switches the settings pushed in; plain atomics, so the crash handler reads them too.
std::atomic<bool> g_debugOn{false};
std::atomic<bool> g_debug2On{false};
std::atomic<unsigned> g_maxSizeMegabytes{DebugLogSwitches{}.maxSizeMegabytes};
std::atomic<bool> g_console{false};

// The program's name for its log ("SMSDEBUG" for the gateway, "ORLIXDEBUG" for the relay),
// set once at start before the first line.
std::string g_baseName = "SMSDEBUG";

thread_local bool t_insideDebugLog = false;

struct LineClock {
  unsigned hour, minute, second, milliseconds;
  int date;  // yyyymmdd
};

int DateKey(const tm& t) { return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday; }

// Local time on the clock seam; localtime_r runs once per second per thread.
LineClock NowForLog() {
  thread_local int64_t t_cachedSecond = INT64_MIN;
  thread_local tm t_cachedTm{};
  const int64_t ns = CurrentClock().RealtimeNs();
  int64_t seconds = ns / 1'000'000'000;
  int64_t remainder = ns % 1'000'000'000;
  if (remainder < 0) {
    remainder += 1'000'000'000;
    --seconds;
  }
  if (seconds != t_cachedSecond) {
    const time_t posix = static_cast<time_t>(seconds);
    localtime_r(&posix, &t_cachedTm);
    t_cachedSecond = seconds;
  }
  return LineClock{static_cast<unsigned>(t_cachedTm.tm_hour), static_cast<unsigned>(t_cachedTm.tm_min),
                   static_cast<unsigned>(t_cachedTm.tm_sec), static_cast<unsigned>(remainder / 1'000'000),
                   DateKey(t_cachedTm)};
}

int TodayKey() { return NowForLog().date; }

std::string LogPath(const char* name) {
  char folder[kQuillonPathSize];
  GetDebugLogDirectory(folder);
  return std::string(folder) + name;
}

bool WriteAll(int fd, const char* data, size_t length, size_t* written) {
  *written = 0;
  while (*written < length) {
    const ssize_t n = ::write(fd, data + *written, length - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += static_cast<size_t>(n);
  }
  return true;
}

// Moves SMSDEBUG.LOG to SMSDEBUG.BAK (losing the old .BAK); when the move fails the log is
// deleted so it cannot grow without bound. Lock held.
void RotateLocked() {
  if (g_fd >= 0) {
    close(g_fd);
    g_fd = -1;
  }
  const std::string logPath = LogPath((g_baseName + ".LOG").c_str());
  const std::string backupPath = LogPath((g_baseName + ".BAK").c_str());
  unlink(backupPath.c_str());
  if (rename(logPath.c_str(), backupPath.c_str()) != 0) unlink(logPath.c_str());
}

// Opens (creating when missing) the log for appending; a file left from an earlier day is
// rotated first. Lock held.
bool OpenLocked() {
  if (g_fd >= 0) return true;
  g_lastOpenAttemptMs = MonotonicMs();
  const int today = TodayKey();
  const std::string logPath = LogPath((g_baseName + ".LOG").c_str());
  FileTime created = 0;
  if (PathExists(logPath) && GetFileCreationTime(logPath, &created)) {
    LocalTime local;
    if (FileTimeToLocalTime(created, &local) &&
        local.year * 10000 + local.month * 100 + local.day != today) {
      RotateLocked();
    }
  }
  bool newFile = true;
  int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
  if (fd < 0 && errno == EEXIST) {
    newFile = false;
    fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }
  // The day is remembered even when the open failed: a failing open must not rotate (and
  // so delete) the logs on every later line. The open is retried once a second.
  g_openedDay = today;
  if (fd < 0) return false;
  if (newFile) SetFileCreationTimeFd(fd, GetSystemTimeAsFileTime());
  struct stat info {};
  g_size = fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  g_fd = fd;
  return true;
}

class InsideDebugLog {
 public:
  InsideDebugLog() { t_insideDebugLog = true; }
  ~InsideDebugLog() { t_insideDebugLog = false; }
};

void AppendUnsigned(std::string* out, unsigned value, int minDigits) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count < minDigits) digits[count++] = '0';
  while (count > 0) *out += digits[--count];
}

}  // namespace

void SetDebugLogName(const char* baseName) {
  std::lock_guard<std::mutex> lock(g_logLock);
  g_baseName = baseName;
}

void SetDebugLogSwitches(const DebugLogSwitches& switches) {
  g_maxSizeMegabytes.store(switches.maxSizeMegabytes, std::memory_order_relaxed);
  g_console.store(switches.console, std::memory_order_relaxed);
  g_debug2On.store(switches.debug2, std::memory_order_relaxed);
  g_debugOn.store(switches.on, std::memory_order_relaxed);
}

bool DebugLogOn() { return g_debugOn.load(std::memory_order_relaxed); }
bool DebugLog2On() { return g_debug2On.load(std::memory_order_relaxed); }

extern "C" void WriteDebugLog(const char* tag, const char* text) {
  if (!g_debugOn.load(std::memory_order_relaxed) || t_insideDebugLog) return;
  if (tag == nullptr) tag = "";
  if (text == nullptr) text = "";

  const LineClock now = NowForLog();
  std::string_view body = text;
  std::string masked;
  if (MayHoldSecret(body)) {
    masked = MaskSecrets(body);
    body = masked;
  }
  // A value from a peer never adds a line: CR and LF inside a text are written as \r and \n,
  // any other control byte as a blank (the tag too, which may name a connection).
  std::string escaped;
  if (ContainsControlByte(body)) {
    escaped = EscapeLineValue(body);
    body = escaped;
  }
  std::string escapedTag;
  if (ContainsControlByte(tag)) {
    escapedTag = EscapeLineValue(tag);
    tag = escapedTag.c_str();
  }

  thread_local std::string t_line;
  std::string& line = t_line;
  line.clear();
  AppendUnsigned(&line, now.hour, 2);
  line += ':';
  AppendUnsigned(&line, now.minute, 2);
  line += ':';
  AppendUnsigned(&line, now.second, 2);
  line += ':';
  AppendUnsigned(&line, now.milliseconds, 3);
  line += " [";
  AppendUnsigned(&line, GetThreadNumber(), 1);
  line += "] ";
  line += tag;
  line += ":  ";
  line += body;
  line += "\r\n";

  {
    InsideDebugLog guard;
    std::lock_guard<std::mutex> hold(g_logLock);
    if (!g_closedForGood) {
      const unsigned maxSizeMegabytes = g_maxSizeMegabytes.load(std::memory_order_relaxed);
      if (g_fd >= 0 && maxSizeMegabytes != 0 &&
          g_size > static_cast<uint64_t>(maxSizeMegabytes) * kMegabyte) {
        g_openedDay = kNoDay;
      }
      // Only a later day rotates: a thread whose line was stamped just before midnight
      // may reach the lock after another already rotated for the new day.
      if (g_openedDay == kNoDay || now.date > g_openedDay) {
        RotateLocked();
        OpenLocked();
      } else if (g_fd < 0 && MonotonicMs() - g_lastOpenAttemptMs >= kReopenIntervalMs) {
        OpenLocked();
      }
      if (g_fd >= 0) {
        size_t written = 0;
        WriteAll(g_fd, line.data(), line.size(), &written);
        g_size += written;
      }
    }
  }

  if (line.capacity() > kFormatBufferSize * 4) {
    line.clear();
    line.shrink_to_fit();  // one huge dump must not stay with the thread
  }

  if (g_console.load(std::memory_order_relaxed)) {
    std::string console;
    console.reserve(std::char_traits<char>::length(tag) + body.size() + 3);
    console += tag;
    console += ": ";
    console += body;
    console += '\n';
    // Standard error: standard output carries the program's start line and answers.
    fwrite(console.data(), 1, console.size(), stderr);
  }
}

void WriteDebugLogF(const char* tag, const char* format, ...) {
  if (!g_debugOn.load(std::memory_order_relaxed)) return;
  char buffer[kFormatBufferSize];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  WriteDebugLog(tag, buffer);
}

bool OpenDebugLogFile() {
  InsideDebugLog guard;
  std::lock_guard<std::mutex> hold(g_logLock);
  if (g_closedForGood) return false;
  return OpenLocked();
}

void CloseDebugLogFile() {
  std::lock_guard<std::mutex> hold(g_logLock);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_closedForGood = true;
}

void ResetDebugLogForTest() {
  std::lock_guard<std::mutex> hold(g_logLock);
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
  g_size = 0;
  g_openedDay = kNoDay;
  g_closedForGood = false;
  g_lastOpenAttemptMs = 0;
}

bool WriteDebugLogLineFromSignal(const char* line, unsigned length) {
  if (!g_debugOn.load(std::memory_order_relaxed) || t_insideDebugLog) return false;
  if (!g_logLock.try_lock()) return false;
  bool written = false;
  if (g_fd >= 0 && !g_closedForGood) {
    size_t done = 0;
    written = WriteAll(g_fd, line, length, &done);
    g_size += done;
  }
  g_logLock.unlock();
  return written;
}

void InstallDebugLogHooks() { SetPlatformLogFunction(WriteDebugLog); }
