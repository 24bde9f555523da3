#include "relay/delivery/notify/notify_retry.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/log/event_log.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "relay/delivery/notify/phone_notify.h"
#include "relay/delivery/shared/delivery_call.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/store/store_walk.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr size_t kNotifyPduMax = 2047;
constexpr size_t kSubmitUserMax = 149;

bool IsRetrieved(std::string_view state) { return EqualsNoCase(state, "Delivered") || EqualsNoCase(state, "Delivrd"); }

std::string NowStamp() {
  LocalTime now;
  GetLocalTime(&now);
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", now.year, now.month, now.day, now.hour, now.minute,
           now.second);
  return stamp;
}

struct RetryRule {
  unsigned attempts = 0;
  unsigned delayMinutes = 15;
  unsigned multiplier = 1;
  unsigned capMinutes = 0;
};

// True when the message's next retry is due now; count gets the retries made so far.
bool RetryDue(const std::string& path, const RetryRule& rule, time_t now, unsigned* count) {
  if (IsTrueSetting(IniGetString(path, "UndeliveredScan", "Scanned", ""))) return false;
  const std::string lastRetry = IniGetString(path, "Retry", "LastRetry", "");
  time_t base = 0;
  if (!lastRetry.empty()) {
    if (!ParseRetryStamp(lastRetry, &base)) return false;
  } else {
    FileTime created = 0;
    if (!GetFileCreationTime(path, &created)) return false;
    base = FileTimeToPosixTime(created);
  }
  const std::string countText = IniGetString(path, "Retry", "RetryCount", "0");
  *count = static_cast<unsigned>(strtoul(countText.c_str(), nullptr, 10));
  if (*count >= rule.attempts) return false;
  uint64_t delay = static_cast<uint64_t>(rule.delayMinutes) * rule.multiplier * (*count + 1);
  if (rule.capMinutes != 0 && delay > rule.capMinutes) delay = rule.capMinutes;
  // Due once the wait has passed: the per-minute runs then fall on 15, 45, 90 ... minutes.
  return static_cast<int64_t>(base) + static_cast<int64_t>(delay * 60) <= static_cast<int64_t>(now);
}

// A message that gave pushed pages has recipients that were never sent a notification (their
// page was their message): only a recorded notification is sent again for it.
bool HasPushedPages(std::string_view storeName) {
  const std::string stored = StoredMessagePath(storeName);
  return !stored.empty() && PathExists(stored.substr(0, stored.size() - 4) + ".HDR");
}

// The recipient's recorded notification, or, when none was recorded (it went by the push
// proxy or IP notification, or could not be written at the time), one built again from the
// stored message; sent by the transport choice. False when the gateway's queue did not take it.
bool ResendNotification(const std::string& path, std::string_view storeName, const std::string& recipient) {
  const std::string submitter = IniGetString(path, "NotifySubmitUser", recipient, "").substr(0, kSubmitUserMax);
  std::string pdu = IniGetString(path, "NotifyPDU", recipient, "").substr(0, kNotifyPduMax);
  uint8_t reference = 0;
  if (!pdu.empty()) {
    reference = static_cast<uint8_t>(strtoul(IniGetString(path, "NotifyID", recipient, "0").c_str(), nullptr, 10) & 0xFF);
  } else if (HasPushedPages(storeName) ||
             !RebuildStoredMessageNotification(storeName, recipient, submitter, &pdu, &reference)) {
    return true;
  }
  MmsDeliveryCall call;
  call.submitter = submitter;
  call.submitUser = "localsystem-orlix";
  call.storeName.assign(storeName);
  PushWritten written;
  if (!SendPushToPhone(call, recipient, recipient, 0, pdu, storeName, reference, nullptr, &written)) {
    const std::string text = "MMS message " + std::string(storeName) + ": the notification retry for " + recipient +
                             " cannot be queued (" + written.failure + ")";
    WriteDebugLog("RetryMMSNotifications", EscapeLineValue(text).c_str());
    ReportMessageEvent(kEventWarning, text.c_str());
    return false;
  }
  return true;
}

void RetryMessage(const std::string& path, std::string_view storeName, unsigned count) {
  std::vector<std::pair<std::string, std::string>> states;
  IniGetSection(path, "Recipient Status", &states);
  bool pending = false;
  bool untaken = false;
  for (const auto& [recipient, state] : states) {
    if (IsRetrieved(state)) continue;
    pending = true;
    if (!ResendNotification(path, storeName, recipient)) untaken = true;
  }
  if (pending) {
    // A retry the gateway's queue did not take is no attempt: a message answered Ok on the
    // strength of its recorded notification keeps its retries until the queue takes one.
    const std::string stamp = NowStamp();
    const std::string countText = std::to_string(untaken ? count : count + 1);
    const IniKeyValue pairs[] = {{"LastRetry", stamp}, {"RetryCount", countText}};
    IniWriteStrings(path, "Retry", pairs);
  } else {
    IniWriteString(path, "UndeliveredScan", "Scanned", "Yes");
  }
}

}  // namespace

bool ParseRetryStamp(std::string_view stamp, time_t* out) {
  const size_t widths[] = {4, 2, 2, 2, 2, 2};
  int parts[6] = {};
  size_t at = 0;
  bool anyDigit = false;
  for (size_t i = 0; i < 6; ++i) {
    for (size_t n = 0; n < widths[i] && at < stamp.size() && std::isdigit(static_cast<unsigned char>(stamp[at])); ++n) {
      parts[i] = parts[i] * 10 + (stamp[at++] - '0');
      anyDigit = true;
    }
    if (at < stamp.size() && !std::isdigit(static_cast<unsigned char>(stamp[at]))) break;
  }
  if (!anyDigit) return false;
  struct tm local = {};
  local.tm_year = parts[0] - 1900;
  local.tm_mon = parts[1] - 1;
  local.tm_mday = parts[2];
  local.tm_hour = parts[3];
  local.tm_min = parts[4];
  local.tm_sec = parts[5];
  local.tm_isdst = -1;
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  *out = when;
  return true;
}

void RetryMMSNotifications() {
  const RelayOptionsPtr options = RelaySettings();
  RetryRule rule;
  rule.attempts = options->notifyRetryAttempts;
  if (rule.attempts == 0) return;
  rule.delayMinutes = options->notifyRetryDelayMinutes == 0 ? 15 : options->notifyRetryDelayMinutes;
  rule.multiplier = options->notifyRetryDelayMultiplier == 0 ? 1 : options->notifyRetryDelayMultiplier;
  rule.capMinutes = options->notifyRetryDelayMaxMinutes;
  const time_t now = CurrentPosixTime();
  WalkMessageStatusFiles([&](const std::string& path, std::string_view storeName) {
    unsigned count = 0;
    if (RetryDue(path, rule, now, &count)) RetryMessage(path, storeName, count);
    IniDropCache(path);  // a walk over a large store keeps no file in the cache
    return true;
  });
}
