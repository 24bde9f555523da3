// The list of the web ports' settings rows, for the settings tables.
#include "gateway/web/web_settings.h"

namespace {

const SettingDecl* const kWebSettingsDecls[] = {
    &kDevicePortSetting, &kWebAuthSetting, &kWebMenuSetting, &kReceiptRequestedSetting,
};

}  // namespace

std::span<const SettingDecl* const> WebSettingDecls() { return kWebSettingsDecls; }
