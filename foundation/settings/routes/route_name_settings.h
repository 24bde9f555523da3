// The settings that name routes: a connection's own route name, which every part of the
// gateway matches a message's route against, and the folder of the relay's VASP settings.
//
// Subtle: the route name is also a row of the SMPP connection table, which loads it; the two
// must stay one declaration (the settings tables test holds them to that), so this row keeps
// the SMPP table's size and note.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/quillon/quillon.h"
#include "platform/settings/setting_rows.h"

// A connection section's "RouteName"; read with the connection's encoded section.
inline constexpr SettingDecl kRouteNameSetting =
    TextSetting(kConnectionSection, "RouteName", 100, "",
                "Route name of this connection, for messages that ask for a route.");

inline constexpr SettingDecl kVaspConfigDirSetting =
    TextSetting(kOrlixSection, "VASPConfigDir", kQuillonPathSize, "",
                "Folder of the relay's VASP settings (VASPOUT/<name>/VASP.INI), under the data folder unless "
                "absolute; empty: the data folder.")
        .EachCall();

std::span<const SettingDecl* const> RouteNameSettingDecls();

// The connection's "RouteName" (empty when none, or for no connection), kept in a record of
// the settings (foundation/base/settings_record.h). The text stays valid until this thread's
// next call.
const std::string& ConnectionRouteName(std::string_view connection);
