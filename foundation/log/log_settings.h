// The settings of the event log, read at each event.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kDisableEventLogSetting =
    YesNoSetting(kTollanSection, "DisableEventLog", "No",
                 "Events are not written to EVENTLOG.LOG and the system log (they are still mailed).")
        .EachCall();

std::span<const SettingDecl* const> LogSettingDecls();
