// EVENTLOG.LOG and syslog: "YYYY-MM-DD HH:MM:SS,<kind>,<source>,<text>\r\n", appended under
// an flock on the file, rotated to EVENTLOG.BAK past 16 MiB.
//
// Subtle: after taking the lock a writer checks that the path still names the file it
// holds; another process may have rotated it meanwhile, and a line must never land in the
// .BAK that was renamed away under it.
#include "foundation/log/event_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/state/product_banner.h"
#include "foundation/files/file_helpers.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/log_settings.h"
#include "foundation/log/log_stamp.h"
#include "foundation/base/secret_mask.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr uint64_t kRotateSize = 16 * 1024 * 1024;
constexpr int kOpenAttempts = 5;

std::atomic<bool> g_syslogEnabled{true};
std::atomic<unsigned> g_warningsWritten{0};
std::atomic<unsigned> g_errorsWritten{0};

void CountWrittenEvent(int kind) {
  if (kind == kEventWarning) g_warningsWritten.fetch_add(1);
  if (kind == kEventError) g_errorsWritten.fetch_add(1);
}

std::string CountOf(unsigned count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}
std::mutex g_syslogLock;
char g_syslogIdent[64] = {};  // openlog keeps the pointer, so the text lives here

const char* KindWord(int kind) {
  switch (kind) {
    case kEventError:
      return "Error";
    case kEventWarning:
      return "Warning";
    default:
      return "Information";
  }
}

int SyslogPriority(int kind) {
  switch (kind) {
    case kEventError:
      return LOG_ERR;
    case kEventWarning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

std::string EventLogPath() { return LogDirectory() + "EVENTLOG.LOG"; }

// The event log, opened and locked, that the path still names; -1 on failure.
int OpenLockedEventLog() {
  const std::string path = EventLogPath();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) return -1;
    int result;
    do {
      result = flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(fd);
      return -1;
    }
    struct stat held {};
    struct stat named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return fd;
    }
    close(fd);  // rotated away meanwhile: take the new file
  }
  return -1;
}

void WriteSyslog(const char* source, int kind, const std::string& text) {
  if (!g_syslogEnabled.load()) return;
  std::lock_guard<std::mutex> hold(g_syslogLock);
  if (std::strncmp(g_syslogIdent, source, sizeof(g_syslogIdent)) != 0) {
    std::snprintf(g_syslogIdent, sizeof(g_syslogIdent), "%s", source);
    openlog(g_syslogIdent, LOG_PID, LOG_DAEMON);
  }
  syslog(LOG_DAEMON | SyslogPriority(kind), "%s", text.c_str());
}

bool EventLogDisabled() { return ReadGatewaySetting(kDisableEventLogSetting).Yes(); }

// True when the flag file's last write (local time) falls on today's local date.
bool FlagWrittenToday(const std::string& path) {
  FileTime written = 0;
  LocalTime flagDay;
  LocalTime today;
  if (!GetFileLastWriteTime(path, &written) || !FileTimeToLocalTime(written, &flagDay)) return false;
  GetLocalTime(&today);
  return flagDay.year == today.year && flagDay.month == today.month && flagDay.day == today.day;
}

// Creates the flag stamped with the program's clock (tests move it); false when another
// thread or process created it first, which then reports the condition itself.
bool CreateDailyFlag(const std::string& path) {
  UniqueFd flag(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660));
  if (!flag.Valid()) {
    if (errno == EEXIST) return false;
    // Reported anyway: a condition is better repeated than never reported.
    WriteDebugLogF("ReportEventOncePerDay", "Unable to create %s (error %d)", path.c_str(), errno);
    return true;
  }
  const int64_t now = CurrentClock().RealtimeNs();
  const timespec stamp{static_cast<time_t>(now / 1'000'000'000), static_cast<long>(now % 1'000'000'000)};
  const timespec times[2] = {stamp, stamp};
  futimens(flag.Get(), times);
  return true;
}

// The flag is created before the report, so a report that fails is not repeated that day.
void ReportOncePerDayWithFlag(const char* program, const std::string& path, int kind, const char* text) {
  if (PathExists(path)) {
    if (FlagWrittenToday(path)) return;
    if (unlink(path.c_str()) != 0) {
      WriteDebugLogF("ReportEventOncePerDay", "Unable to delete %s (error %d)", path.c_str(), errno);
    }
  }
  CreateDirectoryPath(path);  // the users' folders are made on demand
  if (!CreateDailyFlag(path)) return;
  ReportEventFrom(program, kind, text);
}

}  // namespace

bool WriteEventLogEntry(const char* source, int kind, const char* text) {
  if (source == nullptr) source = kGatewayEventSource;
  const std::string body = EscapeLineValue(MaskSecrets(text != nullptr ? text : ""));

  LocalTime now;
  GetLocalTime(&now);
  std::string line;
  line.reserve(body.size() + 64);
  AppendLogStamp(&line, now, 4);
  line += ',';
  line += KindWord(kind);
  line += ',';
  line += source;
  line += ',';
  line += body;
  line += "\r\n";

  bool written = false;
  const int fd = OpenLockedEventLog();
  if (fd >= 0) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && static_cast<uint64_t>(info.st_size) > kRotateSize) {
      const std::string path = EventLogPath();
      const std::string backup = LogDirectory() + "EVENTLOG.BAK";
      if (rename(path.c_str(), backup.c_str()) == 0) {
        // Still holding the old file's lock: writers waiting on it see the rename and move
        // to the new file. This line starts the new one.
        const int fresh = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
        if (fresh >= 0) {
          if (flock(fresh, LOCK_EX) == 0) written = WriteFully(fresh, line.data(), line.size());
          close(fresh);
        }
        close(fd);
        WriteSyslog(source, kind, body);
        if (written) CountWrittenEvent(kind);
        return written;
      }
    }
    written = WriteFully(fd, line.data(), line.size());
    close(fd);  // releases the lock
  }
  WriteSyslog(source, kind, body);
  if (written) CountWrittenEvent(kind);
  return written;
}

WrittenEventCounts EventsWrittenSinceStart() {
  WrittenEventCounts counts;
  counts.warnings = g_warningsWritten.load();
  counts.errors = g_errorsWritten.load();
  return counts;
}

std::string WrittenEventsNote() {
  const WrittenEventCounts counts = EventsWrittenSinceStart();
  std::string note;
  if (counts.errors > 0) note = CountOf(counts.errors, "error");
  if (counts.warnings > 0) note += (note.empty() ? "" : " and ") + CountOf(counts.warnings, "warning");
  return note.empty() ? note : note + " in the event log.";
}

void ResetWrittenEventCounts() {
  g_warningsWritten.store(0);
  g_errorsWritten.store(0);
}

void ReportEvent(int kind, const char* text) { ReportEventFrom(kGatewayBanner, kind, text); }

void ReportEventFrom(const char* program, int kind, const char* text) {
  if (!EventLogDisabled() && !WriteEventLogEntry(kGatewayEventSource, kind, text)) {
    // The mail still goes out: the operator learns of the event (and the log fault) one way.
    WriteDebugLogF("ReportEvent", "Unable to write the event log %s (error %d)", EventLogPath().c_str(),
                   errno);
  }
  ReportEventToEMailFrom(program, kind, text);
}

void ReportEventRateLimited(EventRateLimit& limit, int kind, const char* text) {
  unsigned heldBack = 0;
  if (!limit.Allow(&heldBack)) return;
  ReportEvent(kind, (std::string(text != nullptr ? text : "") + HeldBackNote(heldBack)).c_str());
}

void ReportEventOncePerDay(const char* flagFileName, int kind, const char* text) {
  ReportEventOncePerDayFrom(kGatewayBanner, flagFileName, kind, text);
}

void ReportEventOncePerDayFrom(const char* program, const char* flagFileName, int kind, const char* text) {
  if (flagFileName == nullptr || !IsSafeNameComponent(flagFileName)) {
    WriteDebugLogF("ReportEventOncePerDay", "Invalid flag file name; event reported without it");
    ReportEventFrom(program, kind, text);
    return;
  }
  ReportOncePerDayWithFlag(program, PrivateDataDirectory() + flagFileName, kind, text);
}

void ReportEventOncePerDayAtPath(const char* program, const std::string& flagPath, int kind, const char* text) {
  ReportOncePerDayWithFlag(program, flagPath, kind, text);
}

void ReportUserQuotaExceeded(const char* account, const char* text) {
  char folder[kQuillonPathSize];
  if (!GetUsersDirectory(folder, account)) {
    // Not a usable account folder name: no flag can be kept, so report plainly.
    ReportEvent(kEventWarning, text);
    return;
  }
  ReportOncePerDayWithFlag(kGatewayBanner, std::string(folder) + "QUOTA.ERR", kEventWarning, text);
}

void ClearEventLog() {
  const int fd = OpenLockedEventLog();
  if (fd < 0) return;
  if (ftruncate(fd, 0) != 0) {
    WriteDebugLogF("ClearEventLog", "Error %d truncating the event log", errno);
  }
  close(fd);
}

void SetEventSyslogForTest(bool enabled) { g_syslogEnabled.store(enabled); }
