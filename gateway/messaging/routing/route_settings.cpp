// The per-connection routing switches of TOLLAN.INI (kept per settings load), and the
// route-name checks built on the "Modem%u" list.
//
// Subtle: a connection's keys live in the section named by EncodeConnectionName, so a
// connection typed without a link prefix ("COM1") is read from "Modem - COM1".
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "platform/quillon/quillon.h"

namespace {

const char* RouteSettingsText(const char* text) { return text == nullptr ? "" : text; }

bool RouteSettingsSameText(const char* a, const char* b) { return StringKeysEqual(RouteSettingsText(a), RouteSettingsText(b)); }

// Connection names come from requests and files too: past this many the list starts again.
constexpr size_t kMaxConnectionsKept = 64;

// One connection's routing switches.
struct ConnectionSwitches {
  std::string connection;
  bool prefOnly = false;
  bool allowedUserOnly = false;
  std::vector<std::string> allowedUsers;  // "AllowedUser%u" up to the first empty one
  int64_t binaryOrTextOnly = 0;
};

// The switches of the connections asked for since the last settings load, filled as asked:
// every route choice tests each configured connection.
struct RoutingSwitches {
  mutable std::vector<ConnectionSwitches> byConnection;
};

void LoadRoutingSwitches(RoutingSwitches*) {}

ConnectionSwitches ReadSwitches(const char* connection) {
  ConnectionSwitches switches;
  switches.connection = connection;
  const SettingsSource source = ConnectionSettingsSource(connection);
  switches.prefOnly = ReadSetting(kRoutePrefOnlySetting, source).Yes();
  switches.allowedUserOnly = ReadSetting(kAllowedUserOnlySetting, source).Yes();
  if (switches.allowedUserOnly) {
    for (unsigned n = kAllowedUserSetting.firstIndex; n <= kAllowedUserSetting.lastIndex; ++n) {
      std::string allowed = ReadSetting(kAllowedUserSetting, source, n).text;
      if (allowed.empty()) break;
      switches.allowedUsers.push_back(std::move(allowed));
    }
  }
  switches.binaryOrTextOnly = ReadSetting(kBinaryOrTextOnlySetting, source).number;
  return switches;
}

const ConnectionSwitches& SwitchesOf(const char* connection) {
  const RoutingSwitches& switches = LoadedSettingsRecord<RoutingSwitches, LoadRoutingSwitches>();
  for (const ConnectionSwitches& known : switches.byConnection) {
    if (known.connection == connection) return known;
  }
  if (switches.byConnection.size() >= kMaxConnectionsKept) switches.byConnection.clear();
  switches.byConnection.push_back(ReadSwitches(connection));
  return switches.byConnection.back();
}

}  // namespace

bool ConnectionRoutePrefOnly(const char* connection) { return SwitchesOf(RouteSettingsText(connection)).prefOnly; }

bool CheckAllowedUser(const char* account, const char* connection) {
  const ConnectionSwitches& switches = SwitchesOf(RouteSettingsText(connection));
  if (!switches.allowedUserOnly) return true;
  const char* user = RouteSettingsText(account);
  for (const std::string& allowed : switches.allowedUsers) {
    if (RouteSettingsSameText(allowed.c_str(), user)) return true;
    // The system's own messages ("localsystem-orlix", "localsystem-2way") pass one entry.
    if (RouteSettingsSameText(allowed.c_str(), "localsystem") && StartsWithNoCase(user, "localsystem-")) {
      return true;
    }
  }
  return false;
}

bool CheckBinaryOrTextOnly(const char* connection, bool binary) {
  const int64_t only = SwitchesOf(RouteSettingsText(connection)).binaryOrTextOnly;
  if (only == kBinaryOnly && !binary) return false;
  if (only == kTextOnly && binary) return false;
  return true;
}

bool CheckInvalidRoute(const char* route, bool* invalid) {
  if (!RouteSettingsSameText(route, kInvalidRoute)) return false;
  if (invalid != nullptr) *invalid = true;
  WriteDebugLog("CheckInvalidRoute", RouteSettingsText(route));
  return true;
}

bool ValidateSMSCRoute(const char* route) {
  if (RouteSettingsText(route)[0] == '\0') return false;
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) break;
    if (RouteSettingsSameText(connection.c_str(), route)) return true;
    const std::string& routeName = ConnectionRouteName(connection);
    if (!routeName.empty() && RouteSettingsSameText(routeName.c_str(), route)) return true;
  }
  WriteDebugLogF("ValidateSMSCRoute", "Unknown smscRoute=%s", route);
  return false;
}

void GetRouteName(const char* connection, char* output) {
  const std::string name = GetRouteName(connection);
  std::strncpy(output, name.c_str(), kRouteNameSize - 1);
  output[kRouteNameSize - 1] = '\0';
}

std::string GetRouteName(const char* connection) {
  std::string name = ConnectionRouteName(RouteSettingsText(connection));
  if (name.empty()) name = RouteSettingsText(connection);
  if (name.size() > kRouteNameSize - 1) name.resize(kRouteNameSize - 1);
  return name;
}

bool IsSMSCConnectionSection(const char* section) {
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) return false;
    if (RouteSettingsSameText(EncodeConnectionName(connection).c_str(), section)) return true;
  }
}
