// The per-connection routing switches read from TOLLAN.INI at each decision, and the
// route-name checks built on the "Modem%u" list.
//
// Subtle: a connection's keys live in the section named by EncodeConnectionName, so a
// connection typed without a link prefix ("COM1") is read from "Modem - COM1".
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/settings/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "foundation/settings/gateway_settings_table.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "platform/quillon/quillon.h"

namespace {

const char* Text(const char* text) { return text == nullptr ? "" : text; }

bool SameText(const char* a, const char* b) { return StringKeysEqual(Text(a), Text(b)); }

}  // namespace

bool CheckAllowedUser(const char* account, const char* connection) {
  const SettingsSource source = ConnectionSettingsSource(Text(connection));
  if (!ReadSetting(kAllowedUserOnlySetting, source).Yes()) return true;
  const char* user = Text(account);
  for (unsigned n = kAllowedUserSetting.firstIndex; n <= kAllowedUserSetting.lastIndex; ++n) {
    const std::string allowed = ReadSetting(kAllowedUserSetting, source, n).text;
    if (allowed.empty()) break;
    if (SameText(allowed.c_str(), user)) return true;
    // The system's own messages ("localsystem-orlix", "localsystem-2way") pass one entry.
    if (SameText(allowed.c_str(), "localsystem") && StartsWithNoCase(user, "localsystem-")) {
      return true;
    }
  }
  return false;
}

bool CheckBinaryOrTextOnly(const char* connection, bool binary) {
  const auto only = ReadSetting(kBinaryOrTextOnlySetting, ConnectionSettingsSource(Text(connection))).number;
  if (only == kBinaryOnly && !binary) return false;
  if (only == kTextOnly && binary) return false;
  return true;
}

bool CheckInvalidRoute(const char* route, bool* invalid) {
  if (!SameText(route, kInvalidRoute)) return false;
  if (invalid != nullptr) *invalid = true;
  WriteDebugLog("CheckInvalidRoute", Text(route));
  return true;
}

bool ValidateSMSCRoute(const char* route) {
  if (Text(route)[0] == '\0') return false;
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) break;
    if (SameText(connection.c_str(), route)) return true;
    const std::string routeName = ReadSetting(kRouteNameSetting, ConnectionSettingsSource(connection)).text;
    if (!routeName.empty() && SameText(routeName.c_str(), route)) return true;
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
  std::string name = ReadSetting(kRouteNameSetting, ConnectionSettingsSource(Text(connection))).text;
  if (name.empty()) name = Text(connection);
  if (name.size() > kRouteNameSize - 1) name.resize(kRouteNameSize - 1);
  return name;
}

bool IsSMSCConnectionSection(const char* section) {
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) return false;
    if (SameText(EncodeConnectionName(connection).c_str(), section)) return true;
  }
}
