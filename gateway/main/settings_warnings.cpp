// The gateway's start-up warnings about TOLLAN.INI (see settings_warnings.h).
//
// Subtle: a connection name without a kind's prefix is a modem's, so a misspelt kind
// ("SMPPP - host:port") is not refused by the reader: it becomes a serial modem that never
// answers. Only a name that also leads to no modem device is taken for such a mistake.
#include "gateway/main/settings_warnings.h"

#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/upkeep/settings_check.h"
#include "gateway/main/settings_tables.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/modem/modem_link.h"
#include "gateway/smsc/modem/modem_port.h"
#include "gateway/web/web_settings.h"

namespace {

// Connections are numbered without gaps; start-up looks this far for one after a gap.
constexpr unsigned kConnectionNumbersLooked = 200;

struct Connection {
  unsigned number;
  std::string name;
};

std::vector<Connection> ConfiguredConnections() {
  std::vector<Connection> connections;
  for (unsigned number = 1; number <= kConnectionNumbersLooked; ++number) {
    std::string name = GetConfiguredConnection(number);
    if (!name.empty()) connections.push_back(Connection{number, std::move(name)});
  }
  return connections;
}

std::string KindsText() {
  std::string text;
  for (std::string_view prefix : ConnectionKindPrefixes()) text += (text.empty() ? "\"" : ", \"") + std::string(prefix) + "\"";
  return text;
}

bool IsUnknownKind(const std::string& name) {
  return FindLinkKind(name) == &ModemLinkKind() && ResolveModemDevice(name).kind == ModemDeviceKind::kNone;
}

}  // namespace

std::string UnknownConnectionKindMistake(unsigned number, const std::string& name) {
  if (!IsUnknownKind(name)) return "";
  return "TOLLAN.INI: Modem" + std::to_string(number) + "=" + EscapeLineValue(name) +
         " is of no connection kind this gateway knows (a name begins with " + KindsText() +
         ") and names no modem device (/dev/..., COMn: or DevicePath= in its section), so it runs as a "
         "modem that cannot be opened and its messages stay queued";
}

std::string SdkLinkConnectionSection() { return EncodeConnectionName(kSdkLinkConnection); }

std::string OpenWebDoorWarning(bool webAuth) {
  if (webAuth) return "";
  return "TOLLAN.INI: [TOLLAN] WebAuth=No: the web port takes every request without a login, so anyone who "
         "reaches it can send messages; keep it so only where nothing but trusted programs reach the port";
}

std::vector<std::string> FindGatewaySettingsMistakes() {
  const std::vector<const SettingDecl*> decls = AllSettingDecls();
  const std::vector<Connection> connections = ConfiguredConnections();
  SettingsCheck check;
  check.file = SettingsFile::kTollan;
  check.decls = decls;
  for (const Connection& connection : connections) check.connectionSections.push_back(EncodeConnectionName(connection.name));
  check.connectionSections.push_back(SdkLinkConnectionSection());
  std::vector<std::string> mistakes = CheckSettingsFile(check, g_Gateway.tollanIniPath);
  for (const Connection& connection : connections) {
    std::string mistake = UnknownConnectionKindMistake(connection.number, connection.name);
    if (!mistake.empty()) mistakes.push_back(std::move(mistake));
  }
  std::string door = OpenWebDoorWarning(ReadGatewaySetting(kWebAuthSetting).Yes());
  if (!door.empty()) mistakes.push_back(std::move(door));
  return mistakes;
}

void ReportGatewaySettingsMistakes() {
  for (const std::string& mistake : FindGatewaySettingsMistakes()) ReportEvent(kEventWarning, mistake.c_str());
}
