// The list of the web menu's and PHP pages' settings rows, for the settings tables.
#include "gateway/web/page_settings.h"

namespace {

const SettingDecl* const kDecls[] = {
    &kWebDisableMmsSetting,     &kWebDisableMmWapSetting, &kWebDisableAdvOptionSetting, &kWebDisplaySenderSetting,
    &kWebDisplayRouteSetting,   &kPhpCgiExeSetting,       &kPhpFastCgiEnableSetting,    &kPhpFastCgiDebugSetting,
    &kPhpMaxThreadsSetting,     &kPhpMaxRequestsSetting,  &kPhpProcessIdleTimeoutSetting, &kPhpAllowRemoteSetting,
};

}  // namespace

std::span<const SettingDecl* const> PageSettingDecls() { return kDecls; }
