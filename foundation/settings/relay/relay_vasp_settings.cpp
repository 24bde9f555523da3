// The list of the relay's VASP queue rows, for the settings tables.
#include "foundation/settings/relay/relay_vasp_settings.h"

#include "foundation/base/settings_source.h"

namespace {

const SettingDecl* const kRelayVaspSettingsDecls[] = {&kVaspRetryDelaySetting,
                                     &kVaspRetryDelayMultiplierSetting,
                                     &kVaspRetryDelayAfterAttemptsSetting,
                                     &kVaspRetryDelayMaxSetting,
                                     &kVaspRetryMaxAgeSetting,
                                     &kVaspInitRetryDelaySetting,
                                     &kVaspInitRetryDelayMultiplierSetting,
                                     &kVaspInitRetryDelayAfterAttemptsSetting,
                                     &kVaspInitRetryDelayMaxSetting,
                                     &kVaspRetryMaxAttemptsSetting,
                                     &kVaspQueueRetryMaxAttemptsSetting,
                                     &kVaspSslVerifyServerSetting,
                                     &kUseCustomRecipHeadersSetting};

}  // namespace

std::string ReadVaspTimingText(const SettingDecl& orlix, const SettingDecl& tollan) {
  std::string text = ReadGatewaySetting(orlix).text;
  if (text.empty()) text = ResolveSettingText(tollan, GatewaySettingsSource());
  return text;
}

unsigned ReadVaspTimingSetting(const SettingDecl& orlix, const SettingDecl& tollan) {
  const std::string own = ReadGatewaySetting(orlix).text;
  if (own.empty()) return static_cast<unsigned>(ReadGatewaySetting(tollan).number);
  // A value present in ORLIX.INI is read by the [TOLLAN] row's own number rule.
  return static_cast<unsigned>(ParseSettingText(tollan, own).number);
}

std::span<const SettingDecl* const> RelayVaspSettingDecls() { return kRelayVaspSettingsDecls; }
