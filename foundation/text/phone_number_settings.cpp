#include "foundation/text/phone_number_settings.h"

namespace {

constexpr const SettingDecl* kPhoneNumberSettingsDecls[] = {&kGlobalRecipPrefixConvertSetting, &kGlobalSenderPrefixConvertSetting};

}  // namespace

std::span<const SettingDecl* const> PhoneNumberSettingDecls() { return kPhoneNumberSettingsDecls; }
