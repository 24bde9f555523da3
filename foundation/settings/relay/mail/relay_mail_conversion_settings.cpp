// The list of the relay's mail conversion rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mail_conversion_settings.h"

namespace {

const SettingDecl* const kRelayMailConversionSettingsDecls[] = {&kMmsNoSubjectSetting,        &kSmsEMailTemplateSetting,
                                     &kSmsPerEMailSetting,         &kSmsEMailUseMmsSetting,
                                     &kSmsEMailForceMmsSetting,    &kSmsEMailTrackSenderSetting,
                                     &kSmsEMailSenderSetting};

}  // namespace

std::span<const SettingDecl* const> RelayMailConversionSettingDecls() { return kRelayMailConversionSettingsDecls; }
