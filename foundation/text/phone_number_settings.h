// The gateway-wide prefix rules for phone numbers, read at every message so that an
// operator's change applies to the next one.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

// Longest rule list kept, plus one.
constexpr unsigned kPrefixRuleSettingSize = 1000;

inline constexpr SettingDecl kGlobalRecipPrefixConvertSetting =
    TextSetting(kTollanSection, "GlobalRecipPrefixConvert", kPrefixRuleSettingSize, "",
                "Recipient prefix rules prefix:replacement for every connection, separated by commas; the first "
                "that fits applies.")
        .EachCall();
inline constexpr SettingDecl kGlobalSenderPrefixConvertSetting =
    TextSetting(kTollanSection, "GlobalSenderPrefixConvert", kPrefixRuleSettingSize, "",
                "The same rules for the sender.")
        .EachCall();

std::span<const SettingDecl* const> PhoneNumberSettingDecls();
