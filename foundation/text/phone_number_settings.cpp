#include "foundation/text/phone_number_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {&kGlobalRecipPrefixConvertSetting, &kGlobalSenderPrefixConvertSetting};

}  // namespace

std::span<const SettingDecl* const> PhoneNumberSettingDecls() { return kDecls; }
