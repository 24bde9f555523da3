// Rows that the settings tables of more than one subfolder list, declared below all of them.
#pragma once

#include "platform/settings/setting_rows.h"

// Both programs follow it (the gateway's console copy of its debug lines too).
inline constexpr SettingDecl kOrlixDebugConsoleSetting =
    YesNoSetting(kOrlixSection, "DebugConsole", "No", "Debug lines are also shown on the console.");
