// The settings read by the queue code, each at its use: a connection's send limit and backup
// role, the interval of the per-account queue count, and the retry schedules of messages and
// of connections.
//
// Subtle: the retry rows are read from the connection's own section and, when that is empty
// or absent, from the same key under [TOLLAN]; "InitRetryDelay" is text because its being
// empty in both places chooses another schedule, not a number.
#pragma once

#include <span>

#include "foundation/accounting/accounting_settings.h"
#include "foundation/base/settings_source.h"
#include "foundation/upkeep/housekeeping_settings.h"
#include "platform/settings/setting_rows.h"

// ---- Send limit, backups and the error queue ----------------------------------------------

inline constexpr SettingDecl kSmscSendLimitSetting =
    TextSetting(kConnectionSection, "SMSCSendLimit", 1000, "",
                "Most messages this connection sends, as N (a second) or N/S (in S seconds); empty no "
                "limit.")
        .EachCall();

inline constexpr SettingDecl kBackupForRouteSetting =
    TextSetting(kConnectionSection, "BackupForRoute", 501, "",
                "Makes this connection a backup: it waits until the connection or route named here is "
                "down, then sends its messages.")
        .EachCall();

// ---- Queued messages per account ----------------------------------------------------------

inline constexpr SettingDecl kUserOutboundQueueLimitIntervalSetting =
    NumberSetting(kTollanSection, "UserOutboundQueueLimitInterval", "30",
                  "Seconds between two counts of each account's waiting messages.")
        .AtLeast(1)
        .EachCall();

// ---- Retries of a message -----------------------------------------------------------------

inline constexpr SettingDecl kRetryDelaySetting =
    NumberSetting(kConnectionSection, "RetryDelay", "30", "Seconds a failed message waits, the base of its retry wait.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kRetryDelayMultiplierSetting =
    NumberSetting(kConnectionSection, "RetryDelayMultiplier", "1",
                  "The retry wait is RetryDelay times this times the failed attempts counted; 0 always "
                  "RetryDelay.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kRetryDelayAfterAttemptsSetting =
    NumberSetting(kConnectionSection, "RetryDelayAfterAttempts", "2",
                  "The failed attempt from which a message waits before its next; earlier ones are "
                  "retried at once.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kRetryDelayMaxSetting =
    NumberSetting(kConnectionSection, "RetryDelayMax", "0", "Longest retry wait of a message in seconds; 0 no limit.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kRetryMaxAttemptsSetting =
    NumberSetting(kConnectionSection, "RetryMaxAttempts", "20", "Attempts after which a message is given up.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kRetryMaxAgeSetting =
    NumberSetting(kConnectionSection, "RetryMaxAge", "1440",
                  "Minutes after which a message still not sent is given up.")
        .OrTollan()
        .EachCall();

// ---- Retries of a connection --------------------------------------------------------------

inline constexpr SettingDecl kInitRetryDelaySetting =
    TextSetting(kConnectionSection, "InitRetryDelay", 100, "",
                "Seconds a connection waits after a failure before it tries again, the base of that "
                "wait; empty: 20 seconds for each failure in a row, up to InitRetryDelayMax.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kInitRetryDelayMultiplierSetting =
    NumberSetting(kConnectionSection, "InitRetryDelayMultiplier", "1",
                  "The connection's wait is InitRetryDelay times this times the failures counted; 0 always "
                  "InitRetryDelay.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kInitRetryDelayAfterAttemptsSetting =
    NumberSetting(kConnectionSection, "InitRetryDelayAfterAttempts", "1",
                  "The failure from which a connection waits before it tries again; earlier ones retry "
                  "at once.")
        .OrTollan()
        .EachCall();

inline constexpr SettingDecl kInitRetryDelayMaxSetting =
    NumberSetting(kConnectionSection, "InitRetryDelayMax", "300",
                  "Longest wait of a connection before it tries again, in seconds.")
        .OrTollan()
        .EachCall();

std::span<const SettingDecl* const> QueueSettingDecls();
