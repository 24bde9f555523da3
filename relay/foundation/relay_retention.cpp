#include "relay/foundation/relay_retention.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_time_math.h"
#include "foundation/files/spool_directories.h"
#include "foundation/settings/relay/relay_retention_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_main.h"

namespace {

constexpr unsigned kDefaultStoreDays = 30;
constexpr unsigned kDefaultWebLinkDays = 15;
constexpr unsigned kDefaultLogDays = 90;
constexpr size_t kStatusReadLimit = 256 * 1024;

unsigned RetentionDays(const SettingDecl& decl, unsigned fallback) {
  const unsigned days = static_cast<unsigned>(ReadGatewaySetting(decl).number) & 0xFFFF;
  return days == 0 ? fallback : days;
}

bool AllDigits(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

long DaysFromCivil(long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

std::vector<FolderEntry> List(const std::string& pattern, FolderDetail detail = FolderDetail::kFull) {
  std::vector<FolderEntry> entries;
  FindFiles(pattern, &entries, false, detail);
  std::erase_if(entries, [](const FolderEntry& e) { return e.name == "." || e.name == ".."; });
  return entries;
}

bool IsDateFolder(const FolderEntry& entry) { return entry.isDirectory && AllDigits(entry.name, 8); }

// Every "=" entry of [Recipient Status] is "Delivered" or "Delivrd"; an unreadable file or an
// empty section counts as delivered.
bool AllRecipientsDelivered(const std::string& path, std::string* buffer) {
  buffer->clear();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return true;
  buffer->resize(kStatusReadLimit);
  const ssize_t got = read(fd.Get(), buffer->data(), buffer->size());
  buffer->resize(got > 0 ? static_cast<size_t>(got) : 0);
  bool inSection = false;
  size_t at = 0;
  while (at < buffer->size()) {
    size_t end = buffer->find_first_of("\r\n", at);
    if (end == std::string::npos) end = buffer->size();
    std::string_view line(buffer->data() + at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty() && line.front() == '[') {
      inSection = strncasecmp(line.data(), "[Recipient Status]", 18) == 0;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const bool delivered = (value.size() == 9 && strncasecmp(value.data(), "Delivered", 9) == 0) ||
                           (value.size() == 7 && strncasecmp(value.data(), "Delivrd", 7) == 0);
    if (!delivered) return false;
  }
  return true;
}

// Removes the retrieval content of one fully delivered message; true when nothing of it
// stays but its status file.
bool RemoveMessageContent(const std::string& base) {
  bool removed = true;
  if (PathExists(base)) {
    if (IsDirectory(base)) DeleteDirectoryTree(base.c_str());
    else unlink(base.c_str());
    removed = !PathExists(base);
  }
  for (const char* extension : {".wml", ".mms", ".hdr"}) {
    for (const FolderEntry& entry : List(base + extension)) {
      const std::string path = base.substr(0, base.rfind('/') + 1) + entry.name;
      unlink(path.c_str());
      removed = removed && !PathExists(path);
    }
  }
  return removed;
}

}  // namespace

bool DateNameAgeDays(std::string_view name, const LocalTime& today, long* age) {
  if (!AllDigits(name, 8)) return false;
  const unsigned year = std::stoul(std::string(name.substr(0, 4)));
  unsigned month = std::stoul(std::string(name.substr(4, 2)));
  const unsigned day = std::stoul(std::string(name.substr(6, 2)));
  if (month == 0) month = 1;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month > 12 || day == 0 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  *age = DaysFromCivil(today.year, today.month, today.day) - DaysFromCivil(year, month, day);
  return true;
}

void RelayDeleteFilesOlderThan(const std::string& folder, FileTime limit) {
  for (const FolderEntry& entry : List(folder + "/*")) {
    const std::string path = folder + "/" + entry.name;
    if (entry.isDirectory) {
      if (entry.name.find('.') == std::string::npos) RelayDeleteFilesOlderThan(path, limit);
    } else if (entry.creationTime < limit) {
      WriteDebugLog("DeleteFilesOlderThan", path.c_str());
      unlink(path.c_str());
    }
  }
  rmdir(folder.c_str());
}

bool SenderMatchesPatternList(std::string_view address, std::string_view patterns) {
  while (!patterns.empty()) {
    while (!patterns.empty() && (patterns.front() == ' ' || patterns.front() == '\t')) patterns.remove_prefix(1);
    const size_t comma = patterns.find(',');
    std::string_view pattern = patterns.substr(0, comma);
    patterns = comma == std::string_view::npos ? std::string_view() : patterns.substr(comma + 1);
    while (!pattern.empty() && (pattern.back() == ' ' || pattern.back() == '\t')) pattern.remove_suffix(1);
    if (!pattern.empty() && CheckPatternMatch(pattern, address)) return true;
  }
  return false;
}

void PurgeOldMessageData() {
  const unsigned days = RetentionDays(kRelayDataRetainDaysSetting, kDefaultStoreDays);
  char data[kQuillonPathSize];
  if (!GetORLIXDataDirectory(data)) return;
  LocalTime today;
  GetLocalTime(&today);
  for (const FolderEntry& entry : List(std::string(data) + "*", FolderDetail::kDirectoriesOnly)) {
    long age = 0;
    if (IsDateFolder(entry) && DateNameAgeDays(entry.name, today, &age) && age > static_cast<long>(days)) {
      DeleteDirectoryTree((std::string(data) + entry.name).c_str());
    }
  }
}

void PurgeOldLogFiles() {
  const unsigned days = RetentionDays(kRelayLogRetainDaysSetting, kDefaultLogDays);
  char logs[kQuillonPathSize];
  GetORLIXLogDirectory(logs);
  LocalTime today;
  GetLocalTime(&today);
  for (const FolderEntry& entry : List(std::string(logs) + "ORLIX-*.LOG")) {
    if (entry.isDirectory || entry.name.size() != 18 || strncasecmp(entry.name.c_str(), "ORLIX-", 6) != 0) continue;
    long age = 0;
    if (DateNameAgeDays(std::string_view(entry.name).substr(6, 8), today, &age) && age > static_cast<long>(days)) {
      unlink((std::string(logs) + entry.name).c_str());
    }
  }
}

void PurgeOldMMSSMSData() {
  const unsigned days = RetentionDays(kRelayDataRetainDaysSetting, kDefaultWebLinkDays);
  char store[kQuillonPathSize];
  if (!GetMmsSmsDataDirectory(store)) return;
  FileTime limit = GetSystemTimeAsFileTime();
  FileTimeSubtractMinutes(&limit, static_cast<uint64_t>(days) * 1440);
  for (const FolderEntry& entry : List(std::string(store) + "*", FolderDetail::kDirectoriesOnly)) {
    if (entry.isDirectory && entry.name.find('.') == std::string::npos) {
      RelayDeleteFilesOlderThan(std::string(store) + entry.name, limit);
    }
  }
}

namespace {

// Writers publish an entry's .INI a moment before its .MMS, so only a routing file that has
// been alone for more than a minute is a leftover; one a worker holds is left to it.
void PurgeOrphanVASPQFolder(const std::string& folder, FileTime limit) {
  for (const FolderEntry& entry : List(folder + "*.INI")) {
    if (entry.isDirectory || entry.lastWriteTime >= limit) continue;
    // The gateway names its pairs ".mms" and ".ini": the partner is found without regard to case.
    const std::string message = entry.name.substr(0, entry.name.rfind('.')) + ".MMS";
    if (ResolveNameInFolder(folder, message).empty()) RemoveUnheldFile(folder + entry.name);
  }
}

bool IsBulkFolderName(const std::string& name) {
  return name.size() == 8 && std::all_of(name.begin(), name.end(), [](char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

void PurgeOrphanVASPQFiles() {
  char queue[kQuillonPathSize];
  LocateVASPQDirectory(queue);
  FileTime limit = GetSystemTimeAsFileTime();
  FileTimeSubtractMinutes(&limit, 1);
  PurgeOrphanVASPQFolder(queue, limit);
  for (const FolderEntry& entry : List(std::string(queue) + "*", FolderDetail::kDirectoriesOnly)) {
    if (entry.isDirectory && IsBulkFolderName(entry.name)) PurgeOrphanVASPQFolder(std::string(queue) + entry.name + "/", limit);
  }
}

void ExpireDynamicLinks() {
  const unsigned minutes = static_cast<unsigned>(ReadGatewaySetting(kExpireDynamicLinksSetting).number);
  if (minutes == 0) return;
  char data[kQuillonPathSize];
  if (!GetORLIXDataDirectory(data)) return;
  FileTime limit = GetSystemTimeAsFileTime();
  FileTimeSubtractMinutes(&limit, minutes);
  LocalTime today;
  GetLocalTime(&today);
  char todayName[16];
  std::snprintf(todayName, sizeof(todayName), "%04u%02u%02u", today.year, today.month, today.day);
  std::string buffer;
  buffer.reserve(kStatusReadLimit);
  for (const FolderEntry& day : List(std::string(data) + "*", FolderDetail::kDirectoriesOnly)) {
    if (!IsDateFolder(day)) continue;
    const std::string dayPath = std::string(data) + day.name + "/";
    for (const FolderEntry& hour : List(dayPath + "*", FolderDetail::kDirectoriesOnly)) {
      if (!hour.isDirectory || !AllDigits(hour.name, 2)) continue;
      const std::string hourPath = dayPath + hour.name + "/";
      for (const FolderEntry& status : List(hourPath + "*.INI")) {
        if (RelayStopRequested()) return;
        // Unchanged for the whole span: lastWrite + M minutes before now.
        if (status.isDirectory || status.lastWriteTime >= limit) continue;
        const std::string path = hourPath + status.name;
        if (!AllRecipientsDelivered(path, &buffer)) continue;
        const std::string base = path.substr(0, path.rfind('.'));
        WriteDebugLogF("ExpireDynamicLinks", "Expiring dynamic link for message %s", base.c_str());
        if (RemoveMessageContent(base)) unlink(path.c_str());
        Sleep(0);
      }
      if (day.name != todayName) rmdir(hourPath.c_str());
    }
    rmdir(dayPath.c_str());
  }
}
