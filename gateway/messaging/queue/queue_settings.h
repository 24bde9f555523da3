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
#include "foundation/settings/gateway/retry_settings.h"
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

// The retry rows of messages and connections live in foundation/settings/gateway/retry_settings.h,
// where the relay reads the [TOLLAN] keys too.

std::span<const SettingDecl* const> QueueSettingDecls();
