// The retry schedule: message retry waits, attempt and age limits, the connection retry
// time, and the "[ErrorDetail]" section written into a failed message's own file.
//
// Subtle: the section is cut only where the loader would see a line start, and only after
// the message's own "[SMS]"/"[SMS-IN]" line, so a message text that contains "[ErrorDetail]"
// keeps its "Data=" line; and local times are compared as wall-clock values (no time zone
// applied to either side), as the 14-digit stamps in the file are plain local times.
#include "gateway/messaging/queue/retry_schedule.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_retry.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/queue/queue_settings.h"
#include "platform/files/files.h"

namespace {

// The connection's own section (none for a null or empty name), then [TOLLAN].
SettingsSource RetrySource(const char* connection) {
  return GatewaySettingsSource(connection != nullptr && connection[0] != '\0' ? EncodeConnectionName(connection)
                                                                              : std::string());
}

// Connection names come from message files too: past this many the list starts again.
constexpr size_t kMaxRetryNumbersKept = 256;

// The retry rows of the connections asked for since the record was read, filled as asked
// (every queue pass and every file waiting for a retry asks for its connection's).
struct RetryNumbers {
  struct Known {
    std::string connection;
    const SettingDecl* row;
    uint32_t value;
  };
  mutable std::vector<Known> known;
};

void LoadRetryNumbers(RetryNumbers*) {}

uint32_t ReadRetryNumber(const char* connection, const SettingDecl& row) {
  const std::string_view name = connection != nullptr ? connection : "";
  const RetryNumbers& numbers = LoadedSettingsRecord<RetryNumbers, LoadRetryNumbers>();
  for (const RetryNumbers::Known& known : numbers.known) {
    if (known.row == &row && known.connection == name) return known.value;
  }
  if (numbers.known.size() >= kMaxRetryNumbersKept) numbers.known.clear();
  const auto value = static_cast<uint32_t>(ReadSetting(row, RetrySource(connection)).number);
  numbers.known.push_back({std::string(name), &row, value});
  return value;
}

// Leading decimal digits (after blanks), held at the largest 32-bit value as the number rows
// hold theirs; anything else 0.
uint32_t ParseSettingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

// Local wall-clock times as one seconds scale: both sides are read as if they were UTC, so
// no time zone rule shifts either of them.
FileTime WallClockValue(const LocalTime& local) { return UtcTimeToFileTime(local); }

FileTime NowWallClockValue() {
  LocalTime now;
  GetLocalTime(&now);
  return WallClockValue(now);
}

// wait = 0 while the count is within the free attempts, else M × (n − k) × D (D when M is
// 0), bounded by X when X is set. Unsigned 32-bit, as the schedule has always computed it.
uint32_t ScheduledWait(uint32_t n, uint32_t delay, uint32_t multiplier, uint32_t afterAttempts,
                       uint32_t maximum) {
  const uint32_t freeAttempts = afterAttempts > 0 ? afterAttempts - 1 : 0;
  if (freeAttempts >= n) return 0;
  uint32_t wait = multiplier == 0 ? delay : multiplier * (n - freeAttempts) * delay;
  if (maximum != 0 && maximum < wait) wait = maximum;
  return wait;
}

bool WriteAt(int fd, off_t offset, const std::string& text) {
  if (::lseek(fd, offset, SEEK_SET) < 0) return false;
  return text.empty() ||
         WriteFileWithRetry(fd, text.data(), static_cast<unsigned>(text.size()), nullptr);
}

// Where the retry section starts: at an existing "[ErrorDetail]" line after the message's
// own section line, else at the end of the text.
size_t RetrySectionPosition(const std::string& text) {
  size_t from = FindMessageSectionLine(text, MessageSection::kSms);
  const size_t inbound = FindMessageSectionLine(text, MessageSection::kSmsIn);
  if (inbound < from) from = inbound;
  if (from == std::string_view::npos) from = 0;
  const size_t found = FindMessageSectionLine(text, MessageSection::kErrorDetail, from);
  return found == std::string_view::npos ? text.size() : found;
}

bool RewriteRetrySection(int fd, uint32_t newRetryCount, const char* errorText,
                         const char* connection, bool withError) {
  std::string text;
  if (!ReadMessageFileText(fd, &text)) {
    const int error = errno;
    WriteDebugLogF("WriteRetrySection", "Error %u reading message file", static_cast<unsigned>(error));
    errno = error;
    return false;
  }
  const size_t cut = RetrySectionPosition(text);

  MessageFileText section;
  // A last line without its line end would swallow the section header into its value.
  if (cut > 0 && static_cast<unsigned char>(text[cut - 1]) >= 0x20) section.AddRawText("\r\n");
  section.AddSection(MessageSection::kErrorDetail);
  section.AddKeyNumber(kKeyRetryCount, newRetryCount);
  char stamp[16];
  FormatTimestamp14(stamp);
  section.AddKey(kKeyLastRetryTime, stamp);
  if (withError) {
    std::string info = errorText != nullptr && errorText[0] != '\0' ? errorText : "ERROR";
    info += " -- ";
    info += connection != nullptr ? connection : "";
    section.AddKey(kKeyLastErrorInfo, info);
  }

  const off_t end = static_cast<off_t>(cut + section.Text().size());
  if (!WriteAt(fd, static_cast<off_t>(cut), section.Text()) || ::ftruncate(fd, end) != 0) {
    const int error = errno;
    WriteDebugLogF("WriteRetrySection", "Error %u writing retry section", static_cast<unsigned>(error));
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

bool IsRetryDelayElapsed(int32_t retryCount, const LocalTime* lastRetryTime,
                         const char* connection) {
  const uint32_t n = static_cast<uint32_t>(retryCount);
  if (n == 0 || lastRetryTime == nullptr || lastRetryTime->year == 0) return true;
  const uint32_t delay = ReadRetryNumber(connection, kRetryDelaySetting);
  const uint32_t multiplier = ReadRetryNumber(connection, kRetryDelayMultiplierSetting);
  const uint32_t afterAttempts = ReadRetryNumber(connection, kRetryDelayAfterAttemptsSetting);
  const uint32_t maximum = ReadRetryNumber(connection, kRetryDelayMaxSetting);
  const uint32_t wait = ScheduledWait(n, delay, multiplier, afterAttempts, maximum);
  const FileTime due = WallClockValue(*lastRetryTime) + wait * kFileTimeUnitsPerSecond;
  return NowWallClockValue() >= due;
}

uint32_t GetRetryMaxAttempts(const char* connection) {
  return ReadRetryNumber(connection, kRetryMaxAttemptsSetting);
}

bool IsMessageTooOld(int fd, const char* connection) {
  FileTime created = 0;
  if (!GetFileCreationTimeFd(fd, &created)) return false;
  const uint32_t minutes = ReadRetryNumber(connection, kRetryMaxAgeSetting);
  return created + static_cast<FileTime>(minutes) * 60 * kFileTimeUnitsPerSecond <
         GetSystemTimeAsFileTime();
}

bool IsTimeElapsed(uint32_t minutes, const LocalTime* time) {
  if (minutes == 0 || time == nullptr || time->year == 0) return true;
  const FileTime due =
      WallClockValue(*time) + static_cast<FileTime>(minutes) * 60 * kFileTimeUnitsPerSecond;
  return NowWallClockValue() >= due;
}

time_t GetInitRetryTime(uint32_t failedAttempts, const char* connection) {
  const time_t now = CurrentPosixTime();
  if (failedAttempts == 0) return now;
  const std::string initialDelay = ReadSetting(kInitRetryDelaySetting, RetrySource(connection)).text;
  if (initialDelay.empty()) {
    const uint64_t maximum = ReadRetryNumber(connection, kInitRetryDelayMaxSetting);
    const uint64_t wait = std::min<uint64_t>(maximum, 20ULL * failedAttempts);
    return now + static_cast<time_t>(wait);
  }
  const uint64_t delay = ParseSettingNumber(initialDelay);
  const uint64_t multiplier = ReadRetryNumber(connection, kInitRetryDelayMultiplierSetting);
  const uint64_t afterAttempts = ReadRetryNumber(connection, kInitRetryDelayAfterAttemptsSetting);
  const uint64_t maximum = ReadRetryNumber(connection, kInitRetryDelayMaxSetting);
  const uint64_t freeAttempts = afterAttempts > 0 ? afterAttempts - 1 : 0;
  if (freeAttempts >= failedAttempts) return now;
  // Wide and capped, so a long run of failures never wraps round to a short wait.
  unsigned __int128 wait = delay;
  if (multiplier != 0) wait = static_cast<unsigned __int128>(multiplier) * (failedAttempts - freeAttempts) * delay;
  if (maximum != 0 && maximum < wait) wait = maximum;
  if (wait > INT32_MAX) wait = INT32_MAX;
  return now + static_cast<time_t>(wait);
}

bool WriteRetrySection(int fd, uint32_t newRetryCount) {
  return RewriteRetrySection(fd, newRetryCount, nullptr, nullptr, false);
}

bool WriteRetrySectionWithError(int fd, uint32_t newRetryCount, const char* errorText,
                                const char* connection) {
  return RewriteRetrySection(fd, newRetryCount, errorText, connection, true);
}
