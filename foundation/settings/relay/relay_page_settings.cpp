// The relay's page texts, for the settings tables.
#include "foundation/settings/relay/relay_page_settings.h"

namespace {

const SettingDecl* const kRelayPageSettingsDecls[] = {&kSystemTitleSetting, &kCancelRedirectUrlSetting, &kSmtpHostNameSetting,
                                     &kMmsWapGatewayIpSetting, &kTestMmsUrlSetting, &kTranslateTextSection};

}  // namespace

std::span<const SettingDecl* const> RelayPageSettingDecls() { return kRelayPageSettingsDecls; }
