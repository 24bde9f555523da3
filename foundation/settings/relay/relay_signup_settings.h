// [ORLIX] texts and limits of the relay's sign-up, user and password-recovery pages, read at
// every use so an edit of ORLIX.INI applies at once.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSmsAuthCodeTemplateSetting =
    TextSetting(kOrlixSection, "SMSAuthCodeTemplate", 500,
                "Your authorization code for @@SystemTitle@@ sign-up is @@AUTHCODE@@",
                "Text of the SMS that carries a sign-up code; without @@AUTHCODE@@ no code SMS is sent.")
        .EachCall();
inline constexpr SettingDecl kSmsPasswordTemplateSetting =
    TextSetting(kOrlixSection, "SMSPasswordTemplate", 500,
                "@@SystemTitle@@ Login -- Username: @@UserName@@  Password: @@Password@@",
                "Text of the SMS that tells a relay user the login name and password.")
        .EachCall();
inline constexpr SettingDecl kSignUpCodesPerHourSetting =
    NumberSetting(kOrlixSection, "SignUpCodesPerHour", "5",
                  "Code and password SMS the sign-up, user and password pages send to one phone number, "
                  "and on behalf of one visitor's address, within an hour; 0: no limit.")
        .EachCall();
inline constexpr SettingDecl kSignUpCodesPerHourTotalSetting =
    NumberSetting(kOrlixSection, "SignUpCodesPerHourTotal", "50",
                  "Code and password SMS the sign-up, user and password pages send within an hour in all, to "
                  "whatever numbers for whatever visitors; 0: no limit.")
        .EachCall();

inline constexpr SettingDecl kSignUpCodeLifetimeHoursSetting =
    NumberSetting(kOrlixSection, "SignUpCodeLifetimeHours", "24",
                  "Hours a sign-up code holds after its SMS was sent.")
        .AtLeast(1)
        .AtMost(24)
        .EachCall();
inline constexpr SettingDecl kSignUpWrongCodesPerHourSetting =
    NumberSetting(kOrlixSection, "SignUpWrongCodesPerHour", "5",
                  "Wrong sign-up codes taken for one phone number, and from one visitor's address, within an hour; "
                  "after them every code is refused until the hour is over.")
        .AtLeast(1)
        .EachCall();

std::span<const SettingDecl* const> RelaySignupSettingDecls();
