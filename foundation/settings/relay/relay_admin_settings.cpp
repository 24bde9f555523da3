// The relay's operator login, for the settings tables.
#include "foundation/settings/relay/relay_admin_settings.h"

namespace {

const SettingDecl* const kDecls[] = {&kRelayAdminUserSetting, &kRelayAdminPasswordSetting,
                                     &kRelayAdminPasswordDeleteSetting, &kRelayAdminPasswordModifySetting};

}  // namespace

std::span<const SettingDecl* const> RelayAdminSettingDecls() { return kDecls; }
