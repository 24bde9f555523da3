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

std::vector<std::string> FindGatewaySettingsMistakes() {
  const std::vector<const SettingDecl*> decls = AllSettingDecls();
  const std::vector<Connection> connections = ConfiguredConnections();
  SettingsCheck check;
  check.file = SettingsFile::kTollan;
  check.decls = decls;
  for (const Connection& connection : connections) check.connectionSections.push_back(EncodeConnectionName(connection.name));
  check.connectionSections.push_back(EncodeConnectionName(kSdkLinkConnection));
  std::vector<std::string> mistakes = CheckSettingsFile(check, g_Gateway.tollanIniPath);
  for (const Connection& connection : connections) {
    if (!IsUnknownKind(connection.name)) continue;
    mistakes.push_back("TOLLAN.INI: Modem" + std::to_string(connection.number) + "=" + EscapeLineValue(connection.name) +
                       " is of no connection kind this gateway knows (a name begins with " + KindsText() +
                       ") and names no modem device (/dev/..., COMn: or DevicePath= in its section), so it runs as a "
                       "modem that cannot be opened and its messages stay queued");
  }
  return mistakes;
}

void ReportGatewaySettingsMistakes() {
  for (const std::string& mistake : FindGatewaySettingsMistakes()) ReportEvent(kEventWarning, mistake.c_str());
}
