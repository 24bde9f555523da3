// The relay's routing rows read at each message, for the settings tables.
#include "foundation/settings/relay/relay_routing_settings.h"

namespace {

const SettingDecl* const kRelayRoutingSettingsDecls[] = {
    &kLocalNumberMaxLengthCountrySetting, &kLocalNumberMaxLengthSetting, &kLocalNumberPrefixCountrySetting,
    &kLocalNumberPrefixSetting,           &kCityCodeLengthCountrySetting, &kCityCodeLengthSetting,
    &kMsisdnLocalPrefixCountrySetting,    &kMmsRoutingUrlRemovePlusSetting, &kSystemUserSetting,
    &kShortCodeSection,                   &kEnableVaspQuotaSetting,       &kEnableBulkVaspQSetting,
    &kMm1FingerprintKeySetting,           &kMmsAccountingPreAuthPerRecipSetting,
};

}  // namespace

std::span<const SettingDecl* const> RelayRoutingSettingDecls() { return kRelayRoutingSettingsDecls; }
