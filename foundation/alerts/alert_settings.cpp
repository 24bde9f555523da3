#include "foundation/alerts/alert_settings.h"

namespace {

constexpr const SettingDecl* kDecls[] = {
    &kAlertMailSendInfoSetting, &kAlertMailSendErrorSetting, &kAlertMailSendWarningSetting,
    &kAlertMailRecipientsSetting, &kAlertMailSenderSetting, &kAlertMailServerSetting,
    &kAlertMailPortSetting, &kAlertMailUseTlsSetting, &kAlertMailUserSetting,
    &kAlertMailPasswordSetting,
};

}  // namespace


std::span<const SettingDecl* const> AlertSettingDecls() { return kDecls; }
