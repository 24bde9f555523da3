#include "gateway/admin/admin_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kAdminIPAddressListSetting,  &kAdminUserSetting,           &kAdminPasswordSetting,
    &kAdminPasswordDeleteSetting, &kAdminPasswordModifySetting, &kAdminCommandsSection,
    &kSdkLinkAllowedAddressesSetting,
};

}  // namespace

std::span<const SettingDecl* const> AdminSettingDecls() { return kDecls; }
