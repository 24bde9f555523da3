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

inline constexpr SettingDecl kEmbedSenderAddressSetting =
    YesNoSetting(kOrlixSection, "EmbedSenderAddressEnabled", "No",
                 "Route a received MMS whose Subject holds \"(FM: address)\" to that e-mail address.")
        .EachCall();

inline constexpr SettingDecl kEmbedSenderDomainSetting =
    TextSetting(kOrlixSection, "EmbedSenderDefaultDomain", 150, "",
                "Mail domain added to an embedded sender address without \"@\"; empty: DomainName.")
        .EachCall();

std::span<const SettingDecl* const> WapSettingDecls();
