// The settings that every login of both programs follows, read at each login.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

// One switch for the whole installation, in TOLLAN.INI (which the relay reads too): an SMS
// account's password and the loop-back password are checked by both programs, so each password
// compares the same way on every door.
inline constexpr SettingDecl kPasswordsIgnoreCaseSetting =
    YesNoSetting(kTollanSection, "PasswordsIgnoreCase", "No",
                 "Passwords of every login of both programs (SMS accounts, administrators, VASPs, phones, "
                 "localsystem) compare ignoring letter case, as older versions did; No: exactly.")
        .EachCall();

std::span<const SettingDecl* const> LoginSettingDecls();
