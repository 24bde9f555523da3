// The settings of the administration pages and the provisioning interface, read at each
// request.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kAdminIPAddressListSetting =
    TextSetting(kTollanSection, "AdminIPAddressList", 1024, "",
                "Addresses allowed to use /ADMIN and /PROVISION: IPv4 masks (parts may be *) separated by , or ;; "
                "empty: every address.")
        .EachCall();
inline constexpr SettingDecl kSdkLinkAllowedAddressesSetting =
    TextSetting(kTollanSection, "SDKLinkAllowedAddresses", 1024, "",
                "Addresses allowed to register SDK links through /PROVISION (Type=SDKLink): masks separated "
                "by , or ;; empty: only this machine's own addresses.")
        .EachCall();
inline constexpr SettingDecl kAdminUserSetting =
    TextSetting(kTollanSection, "AdminUser", 1024, "",
                "Administrator user name of /ADMIN; empty: only SMS accounts with admin rights log in.")
        .EachCall();
inline constexpr SettingDecl kAdminPasswordSetting =
    TextSetting(kTollanSection, "AdminPassword", 1024, "",
                "Administrator password in its stored form (tollans --scramble-password).")
        .StoredScrambled()
        .EachCall();
inline constexpr SettingDecl kAdminPasswordDeleteSetting =
    TextSetting(kTollanSection, "AdminPasswordDelete", 1024, "",
                "When set, deleting accounts needs this password; it is also accepted at login.")
        .EachCall();
inline constexpr SettingDecl kAdminPasswordModifySetting =
    TextSetting(kTollanSection, "AdminPasswordModify", 1024, "",
                "When set, changing existing accounts needs this password; it is also accepted at login.")
        .EachCall();
// Keys are the names under /ADMIN/, values the programs run for them.
inline constexpr SettingDecl kAdminCommandsSection =
    SectionSetting("AdminCommands",
                   "Programs run for /ADMIN/<name>: name=program (a path, or a name in the program folder); the "
                   "request's CmdLine gives the arguments.");

std::span<const SettingDecl* const> AdminSettingDecls();
