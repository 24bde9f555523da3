// The list of the MX resolver's rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mx_settings.h"

namespace {

const SettingDecl* const kDecls[] = {&kDnsServersSetting};

}  // namespace

std::span<const SettingDecl* const> RelayMxSettingDecls() { return kDecls; }
