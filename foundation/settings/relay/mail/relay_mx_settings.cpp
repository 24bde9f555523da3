// The list of the MX resolver's rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mx_settings.h"

namespace {

const SettingDecl* const kRelayMxSettingsDecls[] = {&kDnsServersSetting};

}  // namespace

std::span<const SettingDecl* const> RelayMxSettingDecls() { return kRelayMxSettingsDecls; }
