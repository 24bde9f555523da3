// Settings the WAP push intake reads where it uses them.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsRoutingSetting =
    TextSetting(kConnectionSection, "MMSRouting", kSettingTextSize, "",
                "Where MMS delivery and read reports that come in on this connection go when no sent MMS "
                "tells: a VASP, an e-mail address or localuser:<name>.")
        .EachCall();

std::span<const SettingDecl* const> WapSettingDecls();
