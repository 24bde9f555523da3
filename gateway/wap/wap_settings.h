// Settings the WAP push intake and the MMS store read where they use them.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsRoutingSetting =
    TextSetting(kConnectionSection, "MMSRouting", kSettingTextSize, "",
                "Where MMS delivery and read reports that come in on this connection go when no sent MMS "
                "tells: a VASP, an e-mail address or localuser:<name>.")
        .EachCall();

inline constexpr SettingDecl kReceiveMmsCallbackSetting =
    TextSetting(kTollanSection, "ReceiveMMSCallback", 500, "",
                "Run for each MMS stored in MMS-IN: an http://, https://, httppost:// or httpspost:// URL, "
                "or a command line; @@Filename@@ is replaced by the header file's name.")
        .EachCall();

std::span<const SettingDecl* const> WapSettingDecls();
