// The choice of the local user a received message goes to: the requested user when it may
// receive, else the [Inbound SMS Routing] rules of TOLLAN.INI.
//
// Subtle: the section is cached as an immutable snapshot behind an atomic shared pointer. A
// refresh (at most every 15 s, under its own lock) publishes a new snapshot only when the
// entries changed; a reader that took the old one keeps it alive until its walk ends, so a
// copy is never freed under a reader.
#include "gateway/messaging/routing/local_users.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/state/gateway_state_types.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "gateway/messaging/routing/wildcard.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr std::string_view kServiceTypePrefix = "service_type=";

using RoutingLines = std::vector<std::string>;  // "user=rules", file order
using RoutingSnapshot = std::shared_ptr<const RoutingLines>;

struct RoutingCache {
  std::mutex refreshLock;                // one refresh at a time
  std::atomic<RoutingSnapshot> lines;    // null: nothing cached
  std::atomic<bool> checked{false};      // false until the first check
  std::atomic<int64_t> lastCheckMs{0};   // MonotonicMs of the last check
};

RoutingCache& Cache() {
  static RoutingCache cache;
  return cache;
}

std::string TollanIniPath() {
  if (!g_Gateway.tollanIniPath.empty()) return g_Gateway.tollanIniPath;
  return ProgramDataDirectory() + "TOLLAN.INI";
}

bool CheckDue(const RoutingCache& cache, int64_t now) {
  return !cache.checked.load() ||
         now - cache.lastCheckMs.load() >= static_cast<int64_t>(kInboundRoutingCheckIntervalMs);
}

// Reads the section again and publishes it when its entries changed (or nothing is cached).
// The settings reader itself notices an edited file by its identity (inode, size, time), so
// a rewrite within one time-stamp tick is not missed. A missing file leaves the previous
// cache; the check time is recorded either way.
void RefreshRoutingCache() {
  RoutingCache& cache = Cache();
  if (!CheckDue(cache, MonotonicMs())) return;
  std::lock_guard<std::mutex> hold(cache.refreshLock);
  const int64_t now = MonotonicMs();
  if (!CheckDue(cache, now)) return;  // another thread refreshed meanwhile

  if (PathExists(TollanIniPath())) {
    const std::vector<std::pair<std::string, std::string>> entries =
        ReadSettingSection(kInboundSmsRoutingSetting, GatewaySettingsSource());
    auto fresh = std::make_shared<RoutingLines>();
    fresh->reserve(entries.size());
    for (const auto& [key, value] : entries) fresh->push_back(key + "=" + value);
    const RoutingSnapshot old = cache.lines.load();
    if (old == nullptr || *old != *fresh) cache.lines.store(std::move(fresh));
  }
  cache.lastCheckMs.store(now);
  cache.checked.store(true);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool Matches(std::string_view pattern, std::string_view text) {
  return WildcardMatch(std::string(pattern).c_str(), std::string(text).c_str());
}

// One rule of a line, taken apart.
struct RoutingRule {
  bool exclusion = false;
  bool serviceType = false;
  std::string_view pattern;
};

RoutingRule ParseRule(std::string_view text) {
  RoutingRule rule;
  if (!text.empty() && text.front() == '!') {
    rule.exclusion = true;
    text.remove_prefix(1);
  }
  if (StartsWithNoCase(text, kServiceTypePrefix)) {
    rule.serviceType = true;
    text.remove_prefix(kServiceTypePrefix.size());
  }
  rule.pattern = text;
  return rule;
}

// The best choice so far while the lines are walked.
struct RoutingChoice {
  std::string user;
  size_t patternLength = 0;
  bool serviceTypeMatched = false;  // a service-type line has matched
};

void ApplyRoutingLine(std::string_view entry, std::string_view recipient,
                      std::string_view serviceType, RoutingChoice* choice) {
  // A copy of bounded length is taken apart; the snapshot itself is never touched.
  const std::string line(entry.substr(0, kInboundRoutingLineMax));
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  const std::string_view user = TrimBlanks(std::string_view(line).substr(0, equals));
  if (user.empty()) return;

  std::vector<RoutingRule> rules;
  std::string_view rest = std::string_view(line).substr(equals + 1);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view ruleText = TrimBlanks(rest.substr(0, comma));
    if (!ruleText.empty()) rules.push_back(ParseRule(ruleText));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  for (const RoutingRule& rule : rules) {
    if (rule.exclusion && Matches(rule.pattern, rule.serviceType ? serviceType : recipient)) {
      return;
    }
  }

  bool hasServiceRules = false;
  bool serviceMatch = false;
  bool hasRecipientRules = false;
  for (const RoutingRule& rule : rules) {
    if (rule.exclusion) continue;
    if (rule.serviceType) {
      hasServiceRules = true;
      if (!serviceMatch && Matches(rule.pattern, serviceType)) serviceMatch = true;
    } else {
      hasRecipientRules = true;
    }
  }
  if (hasServiceRules && !serviceMatch) return;
  if (serviceMatch && !choice->serviceTypeMatched) {
    // Service-type lines outrank the plain lines seen before them.
    choice->user.clear();
    choice->patternLength = 0;
  }

  for (const RoutingRule& rule : rules) {
    if (rule.exclusion || rule.serviceType) continue;
    if (rule.pattern.size() > choice->patternLength && Matches(rule.pattern, recipient)) {
      choice->user.assign(user);
      choice->patternLength = rule.pattern.size();
    }
  }
  if (serviceMatch) {
    if (!hasRecipientRules && choice->user.empty()) choice->user.assign(user);
    choice->serviceTypeMatched = true;
  }
}

}  // namespace

bool IsInboundPseudoUser(std::string_view user) {
  if (user.size() < kInboundPseudoUser.size()) return false;
  return EqualsNoCase(user.substr(0, kInboundPseudoUser.size()), kInboundPseudoUser);
}

namespace {

// The account's marker file; empty for a name that is no safe folder name.
std::string ReceiveMarkerPath(std::string_view user) {
  if (!IsSafeNameComponent(user)) return "";
  const std::string name(user);
  char folder[kQuillonPathSize];
  if (!GetUsersDirectory(folder, name.c_str())) return "";
  return std::string(folder) + "RECV.FLG";
}

}  // namespace

bool LocalUserReceives(std::string_view user) {
  const std::string marker = ReceiveMarkerPath(user);
  return !marker.empty() && PathExists(marker);
}

bool SetLocalUserReceives(std::string_view user, bool receives) {
  const std::string marker = ReceiveMarkerPath(user);
  if (marker.empty()) return false;
  if (!receives) return unlink(marker.c_str()) == 0 || errno == ENOENT;
  if (PathExists(marker)) return true;
  CreateDirectoryPath(marker);
  SharedFile file;
  FileStatus status = CreateNewFile(marker, &file);
  if (status == FileStatus::kOk) status = file.Close();  // published by Close
  return status == FileStatus::kOk || status == FileStatus::kExists;
}

bool FindInboundSMSRoute(std::string_view recipient, std::string_view serviceType,
                         std::string_view requestedUser, std::string* user) {
  user->clear();
  if (!requestedUser.empty() &&
      (IsInboundPseudoUser(requestedUser) || LocalUserReceives(requestedUser))) {
    user->assign(requestedUser);
    return true;
  }

  RefreshRoutingCache();
  const RoutingSnapshot lines = Cache().lines.load();  // kept alive for the walk
  if (lines == nullptr) return false;
  RoutingChoice choice;
  for (const std::string& entry : *lines) {
    ApplyRoutingLine(entry, recipient, serviceType, &choice);
  }
  if (choice.user.empty()) return false;
  *user = std::move(choice.user);
  return true;
}

void ResetInboundRoutingCacheForTest() {
  RoutingCache& cache = Cache();
  std::lock_guard<std::mutex> hold(cache.refreshLock);
  cache.lines.store(nullptr);
  cache.checked.store(false);
  cache.lastCheckMs.store(0);
}

bool IsDuplicateUserMessagesFor2Way() { return ReadGatewaySetting(kDuplicateUserMessagesFor2WaySetting).Yes(); }
