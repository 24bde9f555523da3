// Retry timing of the VASP queue: the entry's wait after a refusal, its age limit and the
// route's back-off after connection failures.
//
// Subtle: the stamps in [RetryInfo] are plain local times, so the entry's wait compares wall
// clock values on both sides (no time zone applied to either), as the gateway's retry
// schedule does.
#include "relay/vasp/vasp_retry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/relay_vasp_settings.h"
#include "foundation/settings/gateway/retry_settings.h"
#include "platform/files/files.h"

namespace {


// delay x (multiplier x (n - k), or 1 for a multiplier of 0), capped by maximum when it is
// above 0; 0 while n <= k, k being afterAttempts - 1.
uint64_t ScheduledWait(uint32_t n, uint32_t delay, uint32_t multiplier, uint32_t afterAttempts, uint32_t maximum) {
  const uint32_t free = afterAttempts > 0 ? afterAttempts - 1 : 0;
  if (n <= free) return 0;
  uint64_t wait = static_cast<uint64_t>(delay) * (multiplier == 0 ? 1 : static_cast<uint64_t>(multiplier) * (n - free));
  if (maximum > 0 && maximum < wait) wait = maximum;
  return wait;
}

// The leading decimal digits after blanks, held at the largest 32-bit value; else 0.
uint32_t LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
  }
  return static_cast<uint32_t>(value);
}

// Local wall-clock values on one seconds scale.
int64_t WallClockSeconds(const LocalTime& local) {
  return static_cast<int64_t>(UtcTimeToFileTime(local) / kFileTimeUnitsPerSecond);
}

}  // namespace

bool IsVASPRetryDelayElapsed(uint32_t retryCount, const LocalTime& lastAttempt) {
  if (retryCount == 0 || lastAttempt.year == 0) return true;
  const uint64_t wait =
      ScheduledWait(retryCount, ReadVaspTimingSetting(kVaspRetryDelaySetting, kRetryDelaySetting),
                    ReadVaspTimingSetting(kVaspRetryDelayMultiplierSetting, kRetryDelayMultiplierSetting),
                    ReadVaspTimingSetting(kVaspRetryDelayAfterAttemptsSetting, kRetryDelayAfterAttemptsSetting),
                    ReadVaspTimingSetting(kVaspRetryDelayMaxSetting, kRetryDelayMaxSetting));
  LocalTime now;
  GetLocalTime(&now);
  return WallClockSeconds(now) >= WallClockSeconds(lastAttempt) + static_cast<int64_t>(wait);
}

bool IsVASPMessageTooOld(int mmsFd) {
  FileTime created = 0;
  if (!GetFileCreationTimeFd(mmsFd, &created)) return false;
  const uint64_t minutes = ReadVaspTimingSetting(kVaspRetryMaxAgeSetting, kRetryMaxAgeSetting);
  return created + minutes * 60 * kFileTimeUnitsPerSecond < GetSystemTimeAsFileTime();
}

time_t GetVASPInitRetryTime(uint32_t connectErrorCount) {
  const time_t now = CurrentPosixTime();
  if (connectErrorCount == 0) return now;
  const uint32_t maximum = ReadVaspTimingSetting(kVaspInitRetryDelayMaxSetting, kInitRetryDelayMaxSetting);
  const std::string base = ReadVaspTimingText(kVaspInitRetryDelaySetting, kInitRetryDelaySetting);
  if (base.empty()) {
    // A maximum of 0 means no cap here too, not "no wait".
    uint64_t wait = static_cast<uint64_t>(connectErrorCount) * 20;
    if (maximum > 0) wait = std::min<uint64_t>(maximum, wait);
    return now + static_cast<time_t>(wait);
  }
  const uint64_t wait =
      ScheduledWait(connectErrorCount, LeadingNumber(base), ReadVaspTimingSetting(kVaspInitRetryDelayMultiplierSetting, kInitRetryDelayMultiplierSetting),
                    ReadVaspTimingSetting(kVaspInitRetryDelayAfterAttemptsSetting, kInitRetryDelayAfterAttemptsSetting),
                    maximum);
  return now + static_cast<time_t>(wait);
}
