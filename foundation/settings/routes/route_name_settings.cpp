#include "foundation/settings/routes/route_name_settings.h"

#include <utility>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/settings/routes/connection_names.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kRouteNameSetting, &kVaspConfigDirSetting};

// Connection names from message files are not bounded: past this many the list starts again.
constexpr size_t kMaxRouteNamesKept = 64;

// The route names of the connections asked for since the record was read, filled as asked
// (every message file loaded and every route test asks for its connection's).
struct RouteNameRecord {
  mutable std::vector<std::pair<std::string, std::string>> byConnection;
};

void LoadRouteNameRecord(RouteNameRecord*) {}

}  // namespace

std::span<const SettingDecl* const> RouteNameSettingDecls() { return kDecls; }

const std::string& ConnectionRouteName(std::string_view connection) {
  const RouteNameRecord& record = LoadedSettingsRecord<RouteNameRecord, LoadRouteNameRecord>();
  for (const auto& [name, routeName] : record.byConnection) {
    if (name == connection) return routeName;
  }
  if (record.byConnection.size() >= kMaxRouteNamesKept) record.byConnection.clear();
  std::string routeName = connection.empty() ? std::string()
                                             : ReadSetting(kRouteNameSetting, ConnectionSettingsSource(connection)).text;
  record.byConnection.emplace_back(std::string(connection), std::move(routeName));
  return record.byConnection.back().second;
}
