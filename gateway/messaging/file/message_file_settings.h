// The settings read by the message-file code: the [TOLLAN] switches of encoding and segment
// locks, each read at its use. A loaded record's route name is the connection's "RouteName"
// (foundation/settings/routes/route_name_settings.h).
#pragma once

#include <span>

#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/route_name_settings.h"
#include "platform/settings/setting_rows.h"


inline constexpr SettingDecl kShiftTablesSetting =
    TextSetting(kTollanSection, "ShiftTables", 256, "",
                "National language shift tables (language numbers, separated by commas) tried before a "
                "text goes out as Unicode.")
        .EachCall();

inline constexpr SettingDecl kDisableLongMessageSmscCheckSetting =
    YesNoSetting(kTollanSection, "DisableLongMessageSMSCCheck", "No",
                 "Segments of one long message may go out on different connections.")
        .EachCall();

std::span<const SettingDecl* const> MessageFileSettingDecls();
