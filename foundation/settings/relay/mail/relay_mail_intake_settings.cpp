// The list of the relay's mail intake rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"

namespace {

const SettingDecl* const kRelayMailIntakeSettingsDecls[] = {&kSmsMailboxSetting,    &kMmsMailboxSetting,    &kMailboxSection,  &kDomainNameAliasSetting,
                                     &kSmsEMailSetting,      &kSmsDomainNameAliasSetting,
                                     &kAuthEMailSection,     &kAuthEMailSmsSection,
                                     &kSmtpMaxRecipientsSetting, &kSmtpAnonymousSizeLimitSetting,
                                     &kMailboxDownloadSizeLimitSetting};

}  // namespace

std::span<const SettingDecl* const> RelayMailIntakeSettingDecls() { return kRelayMailIntakeSettingsDecls; }
