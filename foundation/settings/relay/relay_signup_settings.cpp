// The sign-up and user page rows, for the settings tables.
#include "foundation/settings/relay/relay_signup_settings.h"

namespace {

const SettingDecl* const kRelaySignupSettingsDecls[] = {&kSmsAuthCodeTemplateSetting, &kSmsPasswordTemplateSetting,
                                     &kSignUpCodesPerHourSetting, &kSignUpCodesPerHourTotalSetting,
                                     &kSignUpCodeLifetimeHoursSetting,
                                     &kSignUpWrongCodesPerHourSetting};

}  // namespace

std::span<const SettingDecl* const> RelaySignupSettingDecls() { return kRelaySignupSettingsDecls; }
