// Modem connection settings.
#include "gateway/smsc/modem_settings.h"

#include "foundation/settings/connection_names.h"

namespace {

std::string ForwardSlashes(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

constexpr SettingDecl kDevicePath =
    TextSetting(kConnectionSection, "DevicePath", 250, "",
                "The serial device of this modem (/dev/ttyUSB0, /dev/serial/by-id/...) when its name is not "
                "the device path.")
        .Filter(ForwardSlashes)
        .EachCall();

constexpr const SettingDecl* kDecls[] = {
    &kTestZeroMRSetting,        &kOldModemTimeoutsSetting,      &kDebugModemPollSetting,
    &kDevicePath,               &kMinimumReadDelaySetting,      &kAlphaSenderAddressBugSetting,
    &kProcessReadMessagesSetting, &kOldPollingLogicSetting,     &kCommandPrePollSetting,
    &kCommandPostPollSetting,
};

}  // namespace

std::string ModemDevicePath(std::string_view connectionName) {
  return ReadSetting(kDevicePath, ConnectionSettingsSource(connectionName)).text;
}

std::span<const SettingDecl* const> ModemSettingDecls() { return kDecls; }
