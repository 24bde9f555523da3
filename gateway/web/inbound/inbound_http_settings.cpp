// The connection keys of messages handed in over HTTP (see inbound_http_settings.h).
#include "gateway/web/inbound/inbound_http_settings.h"

#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/gateway/gateway_settings_table.h"

std::span<const SettingDecl* const> InboundHttpSettingDecls() {
  static const SettingDecl* const kDecls[] = {&kServerTypeSetting,  &kConnectionUserNameSetting,
                                              &kSenderAddressSetting, &kDeviceNameSetting,
                                              &kDeviceIdSetting,    &kPhoneNumberSetting};
  return kDecls;
}

InboundConnectionSettings ReadInboundConnectionSettings(const std::string& connectionName) {
  const SettingsSource source = ConnectionSettingsSource(connectionName);
  InboundConnectionSettings settings;
  settings.serverType = ReadSetting(kServerTypeSetting, source).text;
  settings.userName = ReadSetting(kConnectionUserNameSetting, source).text;
  settings.senderAddress = ReadSetting(kSenderAddressSetting, source).text;
  settings.deviceName = ReadSetting(kDeviceNameSetting, source).text;
  settings.deviceId = ReadSetting(kDeviceIdSetting, source).text;
  settings.phoneNumber = ReadSetting(kPhoneNumberSetting, source).text;
  return settings;
}
