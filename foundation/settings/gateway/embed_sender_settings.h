// The sender embedded in a subject as "(FM:address)": the relay's outbound routes that force
// their own sender write the tag (and switch the feature on for both programs), and the
// gateway takes the sender of a received MMS back from it.
#pragma once

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kEmbedSenderAddressSetting =
    YesNoSetting(kOrlixSection, "EmbedSenderAddressEnabled", "No",
                 "Route a received MMS whose Subject holds \"(FM: address)\" to that e-mail address.")
        .EachCall();

inline constexpr SettingDecl kEmbedSenderDomainSetting =
    TextSetting(kOrlixSection, "EmbedSenderDefaultDomain", 150, "",
                "Mail domain added to an embedded sender address without \"@\"; empty: DomainName.")
        .EachCall();
