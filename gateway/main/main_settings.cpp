// The list of the start-up and main loop settings rows, for the settings tables.
#include "gateway/main/main_settings.h"

namespace {

const SettingDecl* const kDecls[] = {
    &kThreadCountSetting,
    &kEnableLocalRoutingThreadSetting,
    &kExtraHttpArgListSetting,
    &kConfigurationUpdateTriggerRestartSetting,
};

}  // namespace

std::span<const SettingDecl* const> MainSettingDecls() { return kDecls; }
