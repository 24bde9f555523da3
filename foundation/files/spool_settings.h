// The settings that place the spool folders, read at each use so that a moved folder is
// followed at once. Each folder is a path ("\" read as "/", relative under the data folder);
// empty is unset and the folder's default applies.
#pragma once

#include <span>

#include "platform/quillon/quillon.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kQueueDirSetting =
    TextSetting(kTollanSection, "QDir", kQuillonPathSize, "", "Folder of the outbound queue; empty: Q.").EachCall();
inline constexpr SettingDecl kBulkQueueDirSetting =
    TextSetting(kTollanSection, "BulkQDir", kQuillonPathSize, "", "Folder of the bulk queue; empty: BULKQ.")
        .EachCall();
inline constexpr SettingDecl kSmsInDirSetting =
    TextSetting(kTollanSection, "SmsInDir", kQuillonPathSize, "",
                "Folder of received messages; empty: SMS-IN (its archive beside it with an A added).")
        .EachCall();
inline constexpr SettingDecl kMmsDirSetting =
    TextSetting(kTollanSection, "MMSDir", kQuillonPathSize, "", "Folder of received MMS; empty: MMS-IN.").EachCall();
inline constexpr SettingDecl kUsersDirSetting =
    TextSetting(kTollanSection, "UsersDir", kQuillonPathSize, "",
                "Folder of the accounts' own folders; empty: USERS.")
        .EachCall();
inline constexpr SettingDecl kUsersQueueDirSetting =
    TextSetting(kTollanSection, "UsersQDir", kQuillonPathSize, "",
                "Folder of the accounts' own queues (one folder per account); empty: the accounts' folders.")
        .EachCall();
inline constexpr SettingDecl kUsersLogDirSetting =
    TextSetting(kTollanSection, "UsersLogDir", kQuillonPathSize, "",
                "Folder of the accounts' message logs (one folder per account); empty: the accounts' folders.")
        .EachCall();
inline constexpr SettingDecl kPhpDirSetting =
    TextSetting(kTollanSection, "PHPDir", kQuillonPathSize, "", "Folder of the PHP pages; empty: PHP.").EachCall();
inline constexpr SettingDecl kEnableBulkSmsInSetting =
    YesNoSetting(kTollanSection, "EnableBulkSmsIn", "Yes",
                 "While more received messages wait than MaxQDirEntries, new ones go to numbered sub-folders.")
        .EachCall();
inline constexpr SettingDecl kEnableBulkMmsInSetting =
    YesNoSetting(kOrlixSection, "EnableBulkMmsIn", "No",
                 "The relay's messages for the gateway's MMS inbox go to numbered sub-folders of MaxQDirEntries "
                 "files each.")
        .EachCall();
inline constexpr SettingDecl kMmsSmsDataDirSetting =
    TextSetting(kOrlixSection, "MmsSmsDataDir", kQuillonPathSize, "",
                "Folder of the messages delivered as SMS links; empty: MMSSMS.")
        .EachCall();
inline constexpr SettingDecl kOrlixDataDirSetting =
    TextSetting(kOrlixSection, "DataDir", kQuillonPathSize, "", "Data folder of the relay; empty: ORLIXDATA.")
        .EachCall();
inline constexpr SettingDecl kVaspQueueDirSetting =
    TextSetting(kOrlixSection, "VASPQDir", kQuillonPathSize, "",
                "Folder of the relay's queue of MMS for VASPs; empty: VASPQ.")
        .EachCall();

std::span<const SettingDecl* const> SpoolSettingDecls();
