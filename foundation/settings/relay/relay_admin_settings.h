// The operator login of the relay's administration pages and provisioning requests, all
// [ORLIX] keys read at each request so a change applies without a restart.
//
// Subtle: AdminPassword is stored scrambled (tollans --scramble-password writes it, under
// [TOLLAN] PasswordScrambleKey); the delete and modify passwords are stored as written and,
// when set, are the only ones that may delete, respectively change, relay users.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kRelayAdminUserSetting =
    TextSetting(kOrlixSection, "AdminUser", 250, "",
                "Operator name of the relay's administration pages and provisioning; empty: nobody may log in.")
        .EachCall();
inline constexpr SettingDecl kRelayAdminPasswordSetting =
    TextSetting(kOrlixSection, "AdminPassword", 1024, "",
                "Operator password, stored scrambled (tollans --scramble-password makes it).")
        .StoredScrambled()
        .EachCall();
inline constexpr SettingDecl kRelayAdminPasswordDeleteSetting =
    TextSetting(kOrlixSection, "AdminPasswordDelete", 250, "",
                "Second operator password; when set, the only one that may delete relay users.")
        .EachCall();
inline constexpr SettingDecl kRelayAdminPasswordModifySetting =
    TextSetting(kOrlixSection, "AdminPasswordModify", 250, "",
                "Third operator password; when set, the only one that may change existing relay users.")
        .EachCall();

std::span<const SettingDecl* const> RelayAdminSettingDecls();
