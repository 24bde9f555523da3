// The settings read by the message-file code: the connection's route name a loaded record
// takes, and the [TOLLAN] switches of encoding and segment locks. Each is read at its use.
//
// Subtle: "RouteName" is also a member of the SMPP connection's settings; it is declared
// here, on the lowest floor that reads it, and the SMPP table takes this row.
#pragma once

#include <span>

#include "foundation/base/settings_source.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kRouteNameSetting =
    TextSetting(kConnectionSection, "RouteName", 100, "",
                "Route name of this connection, for messages that ask for a route.");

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
