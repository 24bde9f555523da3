// The list of the relay's mail intake rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"

namespace {

const SettingDecl* const kDecls[] = {&kSmsMailboxSetting,    &kMmsMailboxSetting,    &kDomainNameAliasSetting,
                                     &kSmsEMailSetting,      &kSmsDomainNameAliasSetting,
                                     &kAuthEMailSection,     &kAuthEMailSmsSection,
                                     &kSmtpMaxRecipientsSetting, &kSmtpAnonymousSizeLimitSetting,
                                     &kMailboxDownloadSizeLimitSetting};

}  // namespace

std::span<const SettingDecl* const> RelayMailIntakeSettingDecls() { return kDecls; }
