// The list of the relay's VASP queue rows, for the settings tables.
#include "foundation/settings/relay_vasp_settings.h"

namespace {

const SettingDecl* const kDecls[] = {&kVaspRetryDelaySetting,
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
                                     &kUseCustomRecipHeadersSetting,
                                     &kSystemUser1Setting};

}  // namespace

std::span<const SettingDecl* const> RelayVaspSettingDecls() { return kDecls; }
