// The [ORLIX] keys the relay's inbound mail processing reads at each message.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSmsEMailReceiptRequestedSetting =
    YesNoSetting(kOrlixSection, "SMSEMailReceiptRequested", "No",
                 "Mail turned into SMS asks for delivery and read reports.")
        .EachCall();
inline constexpr SettingDecl kDisableCircularRoutingCheckSetting =
    YesNoSetting(kOrlixSection, "DisableCircularRoutingCheck", "No",
                 "MM4 messages whose recipient routes back to the submitting VASP's own acknowledgement route are delivered.")
        .EachCall();
inline constexpr SettingDecl kMm4AckFailTestSetting =
    YesNoSetting(kOrlixSection, "MM4AckFailTest", "No",
                 "Test aid: MM4 acknowledgements of direct submissions report an error even after delivery.")
        .EachCall();

std::span<const SettingDecl* const> RelayInboundMailSettingDecls();
