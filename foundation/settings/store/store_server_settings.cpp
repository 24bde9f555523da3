// The store server row, read at each use of a store so that a reload applies at once.
#include "foundation/settings/store/store_server_settings.h"

#include "foundation/base/settings_source.h"
#include "platform/clock/log_hook.h"
#include "platform/quillon/dated_database.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kSqlConnectionSetting};

std::string ReadStoreServer() { return ReadGatewaySetting(kSqlConnectionSetting).text; }

}  // namespace

std::span<const SettingDecl* const> StoreServerSettingDecls() { return kDecls; }

void InstallStoreServerSetting(void (*eventReport)(int kind, const char* text)) {
  SetStoreServerSource(ReadStoreServer);
  SetPlatformEventFunction(eventReport);
}
