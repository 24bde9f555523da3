// The stored form of the administrator passwords: each byte mixed with a key and written as
// two letters ('A'..'P' for the high half, 'K'..'Z' for the low half), so a settings file
// never holds the clear text. Both programs use it; the key is a setting of TOLLAN.INI.
//
// Subtle: this hides a password from a reader of the file, it does not protect it; anyone
// with the key restores it. Decoding is lenient (a letter out of range adds nothing, a lone
// last letter is a high half only) because the stored form comes from a hand-edited file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kPasswordScrambleKeySetting =
    TextSetting(kTollanSection, "PasswordScrambleKey", 64, "qumbesk",
                "Key of the stored form of AdminPassword (tollans --scramble-password makes it).")
        .EachCall();

// Longest password the scrambler takes (bytes); a longer one is cut.
constexpr size_t kScrambledPasswordBytes = 499;

// The stored text of password under key (empty when either is empty).
std::string ScramblePassword(std::string_view key, std::string_view password);
// The clear password of a stored text under key (empty when either is empty).
std::string UnscramblePassword(std::string_view key, std::string_view stored);
// Whether a text can be a stored form at all (pairs of a letter 'A'..'P' and one 'K'..'Z'),
// whatever the key: a password written in clear almost never is one.
bool IsScrambledPasswordForm(std::string_view text);

// The key of TOLLAN.INI ("PasswordScrambleKey").
std::string PasswordScrambleKey();

std::span<const SettingDecl* const> PasswordSettingDecls();
