// The list of the relay's web port rows, for the settings tables.
#include "foundation/settings/relay/relay_web_settings.h"

namespace {

// WebPort and WebPortDynamic are listed with the gateway's mail relay rows.
const SettingDecl* const kRelayWebSettingsDecls[] = {&kRelayWebPortSslSetting, &kRelaySmtpPortSetting, &kRelayPop3PortSetting,
                                     &kMm1AcceptFromHeaderSetting, &kMm1MaxHeaderFieldsSetting, &kAutoBccSetting,
                                     &kMm7SslRequiredSetting, &kRelayMaxWebConnectionsSetting,
                                     &kRelayMaxWebConnectionsPerPeerSetting, &kRelayMaxMailConnectionsSetting,
                                     &kRelayMaxMailConnectionsPerPeerSetting, &kRelayWebRequestTimeoutSetting,
                                     &kRelayWebMinimumBodyRateSetting, &kRelayMailCommandTimeoutSetting,
                                     &kRelayMailMinimumDataRateSetting,
                                     &kRelayWebMinimumBodyRateGraceSetting, &kRelayWebHeaderTimeoutBusySetting,
                                     &kRelayMailCommandTimeoutBusySetting, &kRelayPortBusyPercentSetting,
                                     &kRelayMailMinimumDataRateGraceSetting};

}  // namespace

std::span<const SettingDecl* const> RelayWebSettingDecls() { return kRelayWebSettingsDecls; }
