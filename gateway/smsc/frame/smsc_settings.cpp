// The list of the connection threads' settings rows, for the settings tables.
#include "gateway/smsc/frame/smsc_settings.h"

namespace {

const SettingDecl* const kSmscSettingsDecls[] = {
    &kReRouteOnErrorSetting,        &kConnectionSslVerifyServerSetting,
    &kAsyncReceiveMessagesSetting, &kListenMmsNotificationIpSetting,
    &kListenMmsNotificationAllowedAddressesSetting,
};

}  // namespace

std::span<const SettingDecl* const> SmscSettingDecls() { return kSmscSettingsDecls; }
