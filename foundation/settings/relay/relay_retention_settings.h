// The [ORLIX] keys of the relay's retention jobs, read at each run.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kRelayDataRetainDaysSetting =
    NumberSetting(kOrlixSection, "DataRetainDays", "0",
                  "Days stored messages are kept; 0: 30 days for the message store and 15 days for the "
                  "messages delivered as web links.")
        .NotANumberIsDefault()
        .EachCall();
inline constexpr SettingDecl kRelayLogRetainDaysSetting =
    NumberSetting(kOrlixSection, "LogRetainDays", "90", "Days the relay's dated activity logs are kept; 0: 90.")
        .NotANumberIsDefault()
        .EachCall();
// Listed with the gateway's MMS submission keys (it reads the key too).
inline constexpr SettingDecl kExpireDynamicLinksSetting =
    NumberSetting(kOrlixSection, "ExpireDynamicLinks", "0",
                  "Minutes after the last change of a message delivered to all its recipients before its "
                  "retrieval content is removed; 0 never.")
        .NotANumberIsDefault()
        .EachCall();

std::span<const SettingDecl* const> RelayRetentionSettingDecls();
