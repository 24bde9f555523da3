// The default message limits of the relay's user accounts in ORLIX.INI: what an account whose
// own limits are 0 may send a day and a month. Both programs read them at each use: the
// gateway's relay user pages show them, the relay's quota checks apply them.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kOrlixDefaultMsgLimitPerDaySetting =
    LimitSetting(kOrlixSection, "DefaultMsgLimitPerDay",
                 "Messages a relay user may send a day unless the account's own limit says.")
        .EachCall();
inline constexpr SettingDecl kOrlixDefaultMsgLimitPerMonthSetting =
    LimitSetting(kOrlixSection, "DefaultMsgLimitPerMonth",
                 "Messages a relay user may send a month unless the account's own limit says.")
        .EachCall();

std::span<const SettingDecl* const> RelayUserLimitSettingDecls();
