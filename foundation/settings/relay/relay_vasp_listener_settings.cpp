// The list of the SMS-link listener's rows, for the settings tables.
#include "foundation/settings/relay/relay_vasp_listener_settings.h"

namespace {
const SettingDecl* const kRelayVaspListenerSettingsDecls[] = {&kMmsSmsServerPortSetting};
}  // namespace

std::span<const SettingDecl* const> RelayVaspListenerSettingDecls() { return kRelayVaspListenerSettingsDecls; }
