#include "foundation/alerts/alert_settings.h"

namespace {

constexpr SettingDecl kRelayHostName =
    TextSetting(kOrlixSection, "HostName", 256, "",
                "Host name of the relay; its mail addresses use it when DomainName is empty.")
        .EachCall();

constexpr SettingDecl kRelayDomainName =
    TextSetting(kOrlixSection, "DomainName", 256, "", "Mail domain of the relay.")
        .EmptyIsDefault()
        .FallBackTo(&kRelayHostName)
        .EachCall();

constexpr const SettingDecl* kDecls[] = {
    &kAlertMailSendInfoSetting, &kAlertMailSendErrorSetting, &kAlertMailSendWarningSetting,
    &kAlertMailRecipientsSetting, &kAlertMailSenderSetting, &kAlertMailServerSetting,
    &kAlertMailPortSetting, &kAlertMailUseTlsSetting, &kAlertMailUserSetting,
    &kAlertMailPasswordSetting, &kRelayDomainName, &kRelayHostName,
};

}  // namespace

const SettingDecl& RelayHostNameSetting() { return kRelayHostName; }
const SettingDecl& RelayDomainNameSetting() { return kRelayDomainName; }

std::span<const SettingDecl* const> AlertSettingDecls() { return kDecls; }
