// The list of the relay's outbound mail rows, for the settings tables.
#include "foundation/settings/relay/mail/relay_mail_out_settings.h"

namespace {

const SettingDecl* const kRelayMailOutSettingsDecls[] = {&kRelayHostSetting,           &kRelayHostUsernameSetting,
                                     &kRelayHostPasswordSetting,   &kRelayHostSenderSetting,
                                     &kRelayHostSenderNameSetting, &kRelayHostUseSslSetting,
                                     &kEMailSubjectBlockSenderSetting, &kMxLookupSection};

}  // namespace

std::span<const SettingDecl* const> RelayMailOutSettingDecls() { return kRelayMailOutSettingsDecls; }
