// Send limits, the error queue, re-routing of a queued file and link status files.
//
// Subtle: ReRouteQueuedFile edits a file its caller holds claimed, in place (written from the
// start and cut), never by a rename; and it matches "[ErrorDetail]" and "SMSCRoute=" only
// where the message-file loader sees a line start, so a message text holding either survives.
#include "gateway/messaging/queue/error_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_retry.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/queue/queue_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr std::string_view kRouteFolderStart = "RT_-_";
constexpr std::string_view kRouteFolderEnd = "_-_";

// Writes the text over the file from its start and cuts the file after it.
bool RewriteInPlace(int fd, std::string_view text) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  if (!text.empty() &&
      !WriteFileWithRetry(fd, text.data(), static_cast<unsigned>(text.size()), nullptr)) {
    return false;
  }
  return ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

// The message text for the new route: retry state dropped, the old route line replaced.
// Lines are found where the loader sees them start, so text inside a value never matches.
std::string RewriteForRoute(std::string text, std::string_view route) {
  const size_t retry = FindMessageSectionLine(text, MessageSection::kErrorDetail);
  if (retry != std::string::npos) text.resize(retry);
  const size_t oldRoute = FindMessageKeyLine(text, kKeySmscRoute);
  if (oldRoute != std::string::npos) {
    size_t end = oldRoute;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x20) ++end;
    if (end < text.size()) {
      end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    }
    text.erase(oldRoute, end - oldRoute);
  }
  if (text.empty() || text.back() != '\n') text += "\r\n";
  MessageFileText routeLine;
  routeLine.AddKey(kKeySmscRoute, route);
  return text + routeLine.Text();
}

// The path with its route folder "RT_-_<old>_-_..." turned into the new route's; "" when the
// path holds no route folder or the new folder name would not be a safe name.
std::string PathInRouteFolder(const std::string& path, std::string_view route) {
  size_t componentStart = 0;
  const size_t nameStart = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  while (componentStart < nameStart) {
    const size_t componentEnd = path.find('/', componentStart);
    const std::string_view component(path.data() + componentStart, componentEnd - componentStart);
    if (StartsWithNoCase(component, kRouteFolderStart)) {
      const size_t close = component.find(kRouteFolderEnd, kRouteFolderStart.size());
      if (close != std::string_view::npos) {
        std::string folder(kRouteFolderStart);
        folder += ReplaceSeparatorsInName(route);
        folder += kRouteFolderEnd;
        folder.append(component.substr(close + kRouteFolderEnd.size()));
        if (!IsSafeNameComponent(folder)) return "";
        std::string result = path.substr(0, componentStart);
        result += folder;
        result.append(path, componentEnd, std::string::npos);
        return result;
      }
    }
    componentStart = componentEnd + 1;
  }
  return "";
}

// Publishes a copy of the open file (from its start) under path, replacing an older file.
bool PublishCopy(int source, const std::string& path) {
  SharedFile copy;
  if (CreateAlwaysFile(path, &copy) != FileStatus::kOk) return false;
  if (::lseek(source, 0, SEEK_SET) != 0 || !CopyFileContents(source, copy.Fd())) {
    copy.Abandon();
    return false;
  }
  return copy.Close() == FileStatus::kOk;
}

}  // namespace

unsigned ParseSMSCSendLimit(const char* text) {
  if (text == nullptr || !(*text >= '0' && *text <= '9')) return 0;
  uint64_t count = 0;
  while (*text >= '0' && *text <= '9') {
    count = count * 10 + static_cast<unsigned>(*text - '0');
    if (count > 0xFFFFFFFFu) count = 0xFFFFFFFFu;
    ++text;
  }
  while (*text == ' ' || *text == '\t') ++text;
  uint64_t seconds = 0;
  if (*text == '/') {
    ++text;
    // The digits must follow the "/" directly.
    while (*text >= '0' && *text <= '9') {
      seconds = seconds * 10 + static_cast<unsigned>(*text - '0');
      if (seconds > 0xFFFFFFFFu) seconds = 0xFFFFFFFFu;
      ++text;
    }
  }
  if (count == 0) return 0;
  const uint64_t interval = (seconds != 0 ? seconds : 1) * 1000 / count;
  return interval > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(interval);
}

namespace {

// Connection names come from callers too: past this many the list starts again.
constexpr size_t kMaxSendLimitsKept = 64;

// The send intervals of the connections asked for since the record was read, filled as asked
// (every queue pass asks for its connection's).
struct SendLimits {
  mutable std::vector<std::pair<std::string, unsigned>> byConnection;
};

void LoadSendLimits(SendLimits*) {}

}  // namespace

unsigned GetSMSCSendLimit(const char* connection) {
  if (connection == nullptr || *connection == '\0') return 0;
  const SendLimits& limits = LoadedSettingsRecord<SendLimits, LoadSendLimits>();
  for (const auto& [name, interval] : limits.byConnection) {
    if (name == connection) return interval;
  }
  if (limits.byConnection.size() >= kMaxSendLimitsKept) limits.byConnection.clear();
  const std::string limit = ReadSetting(kSmscSendLimitSetting, ConnectionSettingsSource(connection)).text;
  const unsigned interval = ParseSMSCSendLimit(limit.c_str());
  limits.byConnection.emplace_back(connection, interval);
  return interval;
}

bool IsErrorQueueDisabled() {
  // "0" turns the copies off; text that is not a number keeps the default.
  return ReadGatewaySetting(kErrorQueueRetainDaysSetting).number == 0;
}

std::string BuildErrorQueuePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return path + ".ERR";
  }
  return path.substr(0, dot) + ".ERR";
}

void MoveToErrorQ(int file, const char* path) {
  if (path == nullptr || *path == '\0' || IsErrorQueueDisabled()) return;
  const std::string errorPath = BuildErrorQueuePath(path);
  const off_t position = ::lseek(file, 0, SEEK_CUR);
  if (!PublishCopy(file, errorPath)) {
    WriteDebugLogF("MoveToErrorQ", "Error %d writing %s", errno, errorPath.c_str());
  }
  if (position >= 0) ::lseek(file, position, SEEK_SET);
}

bool ReRouteQueuedFile(int file, const char* path, const char* route, std::string* newPath) {
  if (newPath != nullptr) newPath->clear();
  if (path == nullptr || route == nullptr) return false;

  bool rewritten = false;
  std::string text;
  if (ReadMessageFileText(file, &text)) {
    rewritten = RewriteInPlace(file, RewriteForRoute(std::move(text), route));
  }
  if (!rewritten) WriteDebugLogF("ReRouteQueuedFile", "Error %d rewriting %s", errno, path);
  // "RetryMaxAge" counts from the re-routing.
  SetFileCreationTimeFd(file, GetSystemTimeAsFileTime());

  const std::string target = PathInRouteFolder(path, route);
  if (target.empty() || target == path) return rewritten;
  if (!CreateDirectoryPath(target) || !PublishCopy(file, target)) {
    WriteDebugLogF("ReRouteQueuedFile", "Error %d copying to %s", errno, target.c_str());
    return rewritten;
  }
  // The copy is the message now; the caller decides about the emptied old file.
  TruncateFile(file);
  if (newPath != nullptr) *newPath = target;
  return rewritten;
}

bool IsRouteDown(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  bool examined = false;
  for (unsigned number = 1;; ++number) {
    const std::string connection = GetConfiguredConnection(number);
    if (connection.empty()) break;
    if (EqualsNoCase(connection, name)) return !IsConnectionErrorFree(connection.c_str());
    if (!ReadSetting(kBackupForRouteSetting, ConnectionSettingsSource(connection)).text.empty()) continue;
    if (!EqualsNoCase(ReadSetting(kRouteNameSetting, ConnectionSettingsSource(connection)).text, name)) continue;
    examined = true;
    if (IsConnectionErrorFree(connection.c_str())) return false;
  }
  return examined;
}

bool IsConnectionConfigured(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  for (unsigned number = 1;; ++number) {
    const std::string connection = GetConfiguredConnection(number);
    if (connection.empty()) return false;
    if (EqualsNoCase(connection, name)) return true;
  }
}
