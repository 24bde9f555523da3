// Retention and the queue watcher. The gateway runs unattended for months, so the hourly and
// minute jobs delete what is no longer needed: dated activity logs, tracking data, error
// copies, stale locks, temporaries and received attachments.
//
// Subtle: retention deletes only regular files, never follows a symbolic link, and takes a
// file's lock before deleting it, so a file that somebody holds (a queue claim, a seat lock,
// a publication being written) survives and is tried again at the next run.
#include "foundation/upkeep/housekeeping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/thread_frame.h"
#include "foundation/http/http_settings.h"
#include "foundation/upkeep/housekeeping_settings.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr FileTime kUnitsPerMinute = 60ULL * kFileTimeUnitsPerSecond;
constexpr FileTime kUnitsPerDay = 24ULL * 60 * kUnitsPerMinute;
constexpr unsigned kDefaultLogRetainDays = 90;
constexpr unsigned kStaleTempMinutes = 120;
constexpr unsigned kStaleQueueLockMinutes = 5;
constexpr unsigned kAlertRepeatSeconds = 3600;
constexpr unsigned kScanCycleMs = 30000;
constexpr unsigned kScanStepMs = 2000;

const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

std::atomic<AlertSink> g_alertSink{nullptr};

bool Stopping() { return GetShutdownFlag() != 0; }

// Day number within its year as the retention counts it (month 0 counts as 1).
unsigned DayNumber(unsigned year, unsigned month, unsigned day) {
  if (month == 0) month = 1;
  if (month > 12) month = 12;
  unsigned number = static_cast<unsigned>(kDaysBeforeMonth[month - 1]) + day;
  if (month >= 3 && year % 4 == 0) ++number;
  return number;
}

bool IsDatedLogName(const char* name, unsigned* year, unsigned* month, unsigned* day) {
  static const char* const kPrefixes[] = {"SMS-", "SMSIN-", "SMSOUT-", "SMSWEB-"};
  for (const char* prefix : kPrefixes) {
    const size_t length = strlen(prefix);
    if (strncasecmp(name, prefix, length) != 0) continue;
    const char* digits = name + length;
    for (int i = 0; i < 8; ++i) {
      if (!isdigit(static_cast<unsigned char>(digits[i]))) return false;
    }
    auto number = [&](int from, int count) {
      unsigned value = 0;
      for (int i = from; i < from + count; ++i) value = value * 10 + (digits[i] - '0');
      return value;
    };
    *year = number(0, 4);
    *month = number(4, 2);
    *day = number(6, 2);
    return true;
  }
  return false;
}

// A sub-folder of folder found by its name ignoring case ("" when missing).
std::string FindFolder(const std::string& folder, const char* name) {
  const std::string found = ResolveNameInFolder(folder, name);
  if (found.empty() || !IsDirectory(found)) return "";
  return found + "/";
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

FileTime NowMinus(FileTime units) {
  const FileTime now = GetSystemTimeAsFileTime();
  return now > units ? now - units : 0;
}

std::string OutboundQueueFolder() {
  char folder[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(folder, "", "", 0, nullptr)) return "";
  return folder;
}

// The name of a publication temporary (".<name>.~tmp").
bool IsTemporaryName(const std::string& name) {
  const size_t n = name.size();
  return n >= 6 && name[0] == '.' && name.compare(n - 5, 5, ".~tmp") == 0;
}

// Removes stale publication temporaries (".<name>.~tmp" that nobody holds) older than the
// limit in the folder and its sub-folders.
void DeleteStaleTemporaries(const std::string& folder, FileTime limit) {
  if (folder.empty()) return;
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "*", &entries, true)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + entry.name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      DeleteStaleTemporaries(path + "/", limit);
      continue;
    }
    if (!S_ISREG(info.st_mode) || !IsTemporaryName(entry.name)) continue;
    if (entry.lastWriteTime < limit) RemoveUnheldFile(path);
  }
}

void SendQueueAlert(int kind, const char* text) {
  AlertSink sink = g_alertSink.load();
  if (sink != nullptr) {
    sink(kind, text);
  } else {
    ReportEventToEMail(kind, text);
  }
}

// Counts the files matching pattern in the folder and in each of its folders (not deeper).
// Names and types only: a count needs no file's times or size, and a full listing looks at
// every file of a queue that may hold hundreds of thousands.
unsigned CountQueueFilesOneDeep(const std::string& folder, const char* pattern) {
  unsigned count = 0;
  std::vector<FolderEntry> files;
  if (FindFiles(folder + pattern, &files, false, FolderDetail::kNamesAndTypes)) {
    for (const FolderEntry& file : files) count += file.isDirectory ? 0 : 1;
  }
  std::vector<FolderEntry> folders;
  if (!FindFiles(folder + "*", &folders, false, FolderDetail::kDirectoriesOnly)) return count;
  for (const FolderEntry& sub : folders) {
    if (Stopping()) break;
    if (!sub.isDirectory || sub.name == "." || sub.name == "..") continue;
    if (FindFiles(folder + sub.name + "/" + pattern, &files, false,
                  FolderDetail::kNamesAndTypes)) {
      for (const FolderEntry& file : files) count += file.isDirectory ? 0 : 1;
    }
  }
  return count;
}

// One queue's alert state: the time the last alert was sent, 0 when none is active.
struct QueueAlert {
  time_t sentAt = 0;
};

void CheckQueueAlert(QueueAlert* alert, unsigned count, unsigned threshold, const char* queueName) {
  char text[300];
  if (threshold != 0 && count > threshold) {
    const time_t now = CurrentPosixTime();
    if (alert->sentAt == 0 || now - alert->sentAt >= static_cast<time_t>(kAlertRepeatSeconds)) {
      alert->sentAt = now;
      snprintf(text, sizeof(text), "Message Queue Size Alert:  %u messages are in the outbound %s queue",
               count, queueName);
      WriteDebugLog("ThreadScanAlerts", text);
      SendQueueAlert(kEventWarning, text);
    }
  } else if (alert->sentAt != 0) {
    alert->sentAt = 0;
    snprintf(text, sizeof(text),
             "Resolved:  Message Queue Size no longer exceeds threshold (%u messages in outbound "
             "%s queue)",
             count, queueName);
    WriteDebugLog("ThreadScanAlerts", text);
    SendQueueAlert(kEventInformation, text);
  }
}

QueueAlert g_smsAlert;
QueueAlert g_mmsAlert;

}  // namespace

void SetQueueAlertSinkForTest(AlertSink sink) { g_alertSink.store(sink); }

void ResetQueueAlertsForTest() {
  g_smsAlert = QueueAlert{};
  g_mmsAlert = QueueAlert{};
}

void DeleteOldLogFiles(const std::string& folder, unsigned days) {
  LocalTime today;
  GetLocalTime(&today);
  const unsigned todayNumber = DayNumber(today.year, today.month, today.day);
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "SMS*.LOG", &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory) continue;
    unsigned year = 0, month = 0, day = 0;
    if (!IsDatedLogName(entry.name.c_str(), &year, &month, &day)) continue;
    unsigned now = todayNumber;
    if (year < today.year) now += 365 + (year % 4 == 0 ? 1 : 0);
    if (DayNumber(year, month, day) + days < now) RemoveUnheldFile(folder + entry.name);
  }
}

void CleanLogDirectories() {
  unsigned days = static_cast<unsigned>(ReadGatewaySetting(kLogRetainDaysSetting).number);
  // A multiple of 65536 days reads as the default too.
  if ((days & 0xFFFF) == 0) days = kDefaultLogRetainDays;
  DeleteOldLogFiles(LogDirectory(), days);
  char users[kQuillonPathSize];
  if (!GetUsersDirectory(users, nullptr)) return;
  std::vector<FolderEntry> accounts;
  if (!FindFiles(std::string(users) + "*", &accounts)) return;
  for (const FolderEntry& account : accounts) {
    if (!account.isDirectory || account.name == "." || account.name == "..") continue;
    DeleteOldLogFiles(std::string(users) + account.name + "/", days);
  }
}

void DeleteFilesOlderThan(const std::string& folderIn, const char* mask, FileTime limit) {
  std::string folder = folderIn;
  if (folder.empty()) return;
  if (folder.back() != '/') folder += '/';
  const bool allFiles = mask == nullptr || mask[0] == '\0' || strcmp(mask, "*") == 0 ||
                        strcmp(mask, "*.*") == 0;
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "*", &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    const std::string path = folder + entry.name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    DeleteFilesOlderThan(path + "/", mask, limit);
  }
  for (const FolderEntry& entry : entries) {
    if (entry.name == "." || entry.name == "..") continue;
    if (!allFiles && !MatchFileName(mask, entry.name)) continue;
    if (strcasecmp(entry.name.c_str(), "HTTPSMSIN.DB") == 0) continue;
    const std::string path = folder + entry.name;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) continue;
    // A link may go by its own age; what it points at is never touched. FIFOs, sockets
    // and devices are left alone.
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode)) continue;
    const FileTime written = PosixTimeToFileTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
    if (written >= limit) continue;
    const bool removed = S_ISLNK(info.st_mode) ? unlink(path.c_str()) == 0
                                               : RemoveUnheldFile(path) == FileStatus::kOk;
    if (removed) WriteDebugLog("DeleteFilesOlderThan", path.c_str());
  }
  if (allFiles) rmdir(WithoutTrailingSlashes(folder).c_str());
}

std::string GetMessageIdTrackingDir() {
  std::string value = ToForwardSlashes(ReadGatewaySetting(kMessageIdTrackingDirSetting).text);
  if (!value.empty()) {
    if (value[0] != '/') value = ProgramDataDirectory() + value;
    if (value.back() != '/') value += '/';
    return value;
  }
  std::string folder = FindFolder(ProgramDataDirectory(), "SMPPData");
  if (folder.empty()) {
    folder = ProgramDataDirectory() + "SMPPData/";
    mkdir(folder.c_str(), 0770);
  }
  return folder;
}

void CleanDataDirectories() {
  const std::string privateData = PrivateDataDirectory();
  const std::string programData = ProgramDataDirectory();

  // SMPP login flags, whatever their age (a held one survives).
  const std::string smppData = FindFolder(privateData, "SMPPDATA");
  if (!smppData.empty()) {
    const std::string activeUsers = FindFolder(smppData, "ActiveUsers");
    if (!activeUsers.empty()) DeleteFilesOlderThan(activeUsers, "*.FLG", ~FileTime{0});
  }

  // Tracking data.
  const unsigned days = static_cast<unsigned>(ReadGatewaySetting(kSmppDataRetainDaysSetting).number);
  FileTime limit = NowMinus(days * kUnitsPerDay);
  const std::string tracking = FindFolder(programData, "SMPPData");
  if (!tracking.empty()) DeleteFilesOlderThan(tracking, nullptr, limit);
  const std::string trackingSetting = ToForwardSlashes(ReadGatewaySetting(kMessageIdTrackingDirSetting).text);
  if (!trackingSetting.empty()) {
    std::string folder = WithoutTrailingSlashes(trackingSetting);
    if (folder[0] != '/') folder = programData + folder;
    DeleteFilesOlderThan(folder, nullptr, limit);
  }
  const std::string mmsInQ = FindFolder(privateData, "MMSINQ");
  if (!mmsInQ.empty()) DeleteFilesOlderThan(mmsInQ, "*.D2?", limit);

  // Error copies of the outbound queue.
  const std::string queue = OutboundQueueFolder();
  // 0 keeps none; unset or not a number: 3.
  const unsigned errorDays = static_cast<unsigned>(ReadGatewaySetting(kErrorQueueRetainDaysSetting).number);
  if (!queue.empty()) DeleteFilesOlderThan(queue, "*.ERR", NowMinus(errorDays * kUnitsPerDay));

  // Stale locks and temporaries.
  limit = NowMinus(kStaleTempMinutes * kUnitsPerMinute);
  if (!queue.empty()) DeleteFilesOlderThan(queue, "*.LCK", limit);
  const std::string temp = FindFolder(privateData, "TEMP");
  if (!temp.empty()) DeleteFilesOlderThan(temp, nullptr, limit);
  DeleteFilesOlderThan(privateData, "*.TMP", limit);
  char folder[kQuillonPathSize];
  DeleteStaleTemporaries(queue, limit);
  if (GetSMSInDirectory(folder)) DeleteStaleTemporaries(folder, limit);
  if (GetBulkQueueDirectory(folder)) DeleteStaleTemporaries(folder, limit);
  DeleteStaleTemporaries(privateData, limit);

  // Received attachments.
  const unsigned minutes = static_cast<unsigned>(ReadGatewaySetting(kAttachFileTimeoutSetting).number);
  if (GetSMSInArchiveDirectory(folder)) {
    DeleteFilesOlderThan(folder, nullptr, NowMinus(minutes * kUnitsPerMinute));
  }
}

void CleanStaleQueueLocks(bool atStart, QueueLockDone lockDone) {
  const std::string queue = OutboundQueueFolder();
  if (queue.empty()) return;
  const FileTime lockLimit = NowMinus(kStaleQueueLockMinutes * kUnitsPerMinute);
  // A writer that died left its temporary unheld; at start any age will do (writers of the
  // same name remove such a one too), later only those a minute old.
  const FileTime temporaryLimit = atStart ? ~FileTime{0} : NowMinus(kUnitsPerMinute);
  std::vector<std::string> folders{queue};
  for (size_t i = 0; i < folders.size(); ++i) {
    std::vector<FolderEntry> entries;
    if (!FindFiles(folders[i] + "*", &entries, true)) continue;
    for (const FolderEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      const std::string path = folders[i] + entry.name;
      struct stat info {};
      if (lstat(path.c_str(), &info) != 0) continue;
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(path + "/");
      } else if (!S_ISREG(info.st_mode)) {
        continue;
      } else if (MatchFileName("*.LCK", entry.name)) {
        if (entry.lastWriteTime < lockLimit || (lockDone != nullptr && lockDone(path))) {
          RemoveUnheldFile(path);
        }
      } else if (IsTemporaryName(entry.name) && entry.lastWriteTime < temporaryLimit) {
        RemoveUnheldFile(path);
      }
    }
  }
}

void NoteRelayNotifiesOverIp() {
  if (g_Gateway.orlixIniPath.empty()) return;
  // Read from the file itself: the relay may have added entries since the cache was filled.
  IniDropCache(g_Gateway.orlixIniPath);
  if (!ReadSettingSection(kIpNotifySection, GatewaySettingsSource()).empty()) g_Gateway.relayNotifiesOverIP = true;
}

void ScanQueueAlertsOnce() {
  NoteRelayNotifiesOverIp();
  const unsigned threshold = static_cast<unsigned>(ReadGatewaySetting(kAlertMailQueueSizeSetting).number);

  const std::string queue = OutboundQueueFolder();
  if (!queue.empty()) {
    const unsigned count = CountQueueFilesOneDeep(queue, "*.REQ");
    g_Gateway.outboundSmsQueueCount = count;
    if (!Stopping()) CheckQueueAlert(&g_smsAlert, count, threshold, "SMS");
  }
  char vaspQueue[kQuillonPathSize];
  LocateVASPQDirectory(vaspQueue);
  const unsigned mmsCount = CountQueueFilesOneDeep(vaspQueue, "*.MMS");
  g_Gateway.outboundMmsQueueCount = mmsCount;
  if (!Stopping()) CheckQueueAlert(&g_mmsAlert, mmsCount, threshold, "MMS");
}

void ThreadScanAlerts(void*) {
  ThreadFrame frame("ThreadScanAlerts");
  WriteDebugLog("ThreadScanAlerts", "Before CheckDatabaseIntegrity");
  CheckDatabaseIntegrity(false);
  WriteDebugLog("ThreadScanAlerts", "After CheckDatabaseIntegrity");
  while (!Stopping()) {
    ScanQueueAlertsOnce();
    for (unsigned waited = 0; waited < kScanCycleMs && !Stopping(); waited += kScanStepMs) {
      Sleep(kScanStepMs);
    }
    if (!Stopping()) SaveUniqueIdSeed();
  }
}
