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

// The failed-login table (failed_login_delay.h), in TOLLAN.INI for both programs.
inline constexpr SettingDecl kFailedLoginNameDelaySetting =
    NumberSetting(kTollanSection, "FailedLoginNameDelay", "20",
                  "Seconds at most between two wrong answers for one account name (or number), from all addresses "
                  "together: each wrong answer for a name comes a second later than the one before, up to this.")
        .AtLeast(1)
        .AtMost(100)
        .EachCall();
inline constexpr SettingDecl kFailedLoginTableSizeSetting =
    NumberSetting(kTollanSection, "FailedLoginTableSize", "4096",
                  "Addresses whose failed logins each program remembers, and as many account names; when full, "
                  "those that hold the shortest wait are forgotten first.")
        .AtLeast(256)
        .AtMost(1000000)
        .EachCall();

inline constexpr SettingDecl kFailedLoginQueueLimitSetting =
    NumberSetting(kTollanSection, "FailedLoginQueueLimit", "100",
                  "Seconds at most that a login waits behind the wrong answers already due to its address or its "
                  "account name: a login that would wait longer gets no answer, its connection is closed at once "
                  "(a wrong password still counts), so that guessers cannot hold connections for hours.")
        .AtLeast(10)
        .AtMost(3600)
        .EachCall();

std::span<const SettingDecl* const> LoginSettingDecls();
