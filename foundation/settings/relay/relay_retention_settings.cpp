// The relay retention rows and their list, for the settings tables.
#include "foundation/settings/relay/relay_retention_settings.h"

namespace {

const SettingDecl* const kRelayRetentionSettingsDecls[] = {&kRelayDataRetainDaysSetting, &kRelayLogRetainDaysSetting};

}  // namespace

std::span<const SettingDecl* const> RelayRetentionSettingDecls() { return kRelayRetentionSettingsDecls; }
