// The [ORLIX] keys of the relay's outbound VASP queues, each read at its use: the retry
// timing (shared with the gateway: empty in ORLIX.INI, the [TOLLAN] key of TOLLAN.INI
// counts), the retry limit chain, and the defaults of route keys left empty in a VASP.INI.
//
// Subtle: a timing key present with the value 0 counts as 0; only an empty or absent key
// goes on to [TOLLAN]. InitRetryDelay is text: being empty in both files chooses the
// 20-seconds-per-failure back-off, not a number.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kVaspRetryDelaySetting =
    NumberSetting(kOrlixSection, "RetryDelay", "30",
                  "Seconds a VASP queue entry waits after a refused attempt, the base of its retry wait; empty: "
                  "[TOLLAN] RetryDelay.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayMultiplierSetting =
    NumberSetting(kOrlixSection, "RetryDelayMultiplier", "1",
                  "The entry's wait grows by this times RetryDelay per refused attempt; 0 always RetryDelay.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayAfterAttemptsSetting =
    NumberSetting(kOrlixSection, "RetryDelayAfterAttempts", "2",
                  "The refused attempt from which an entry waits before its next; earlier ones are retried at "
                  "once.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayMaxSetting =
    NumberSetting(kOrlixSection, "RetryDelayMax", "0", "Longest retry wait of a VASP queue entry in seconds; 0 no limit.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspRetryMaxAgeSetting =
    NumberSetting(kOrlixSection, "RetryMaxAge", "1440",
                  "Minutes after its queueing when a VASP queue entry still not delivered is given up.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelaySetting =
    TextSetting(kOrlixSection, "InitRetryDelay", 100, "",
                "Seconds a VASP route waits after failing to reach its peer, the base of that wait; empty: 20 "
                "seconds per failure in a row, up to InitRetryDelayMax.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayMultiplierSetting =
    NumberSetting(kOrlixSection, "InitRetryDelayMultiplier", "1",
                  "The route's wait grows by this times InitRetryDelay per failure; 0 always InitRetryDelay.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayAfterAttemptsSetting =
    NumberSetting(kOrlixSection, "InitRetryDelayAfterAttempts", "1",
                  "The failure from which a VASP route waits before it tries again; earlier ones retry at once.")
        .OrTollan()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayMaxSetting =
    NumberSetting(kOrlixSection, "InitRetryDelayMax", "300",
                  "Longest wait of a VASP route before it tries its peer again, in seconds; 0 no limit.")
        .OrTollan()
        .EachCall();

// The retry limit: [ORLIX] RetryMaxAttempts, else VASPQRetryMaxAttempts, else [TOLLAN]
// RetryMaxAttempts, else 20 (0 counts as empty in each).
inline constexpr SettingDecl kVaspRetryMaxAttemptsSetting =
    NumberSetting(kOrlixSection, "RetryMaxAttempts", "0",
                  "Refused attempts after which a VASP queue entry is given up; 0: VASPQRetryMaxAttempts.")
        .EachCall();
inline constexpr SettingDecl kVaspQueueRetryMaxAttemptsSetting =
    NumberSetting(kOrlixSection, "VASPQRetryMaxAttempts", "0",
                  "Refused attempts after which a VASP queue entry is given up when RetryMaxAttempts is 0; 0: "
                  "[TOLLAN] RetryMaxAttempts, else 20.")
        .EachCall();
// The gateway's own [TOLLAN] key as the last step of that chain (listed with the gateway's
// queue rows, so not in this table's list).
inline constexpr SettingDecl kVaspTollanRetryMaxAttemptsSetting =
    NumberSetting(kTollanSection, "RetryMaxAttempts", "0", "Attempts after which a message is given up.")
        .FallbackOnly();

// Defaults of route keys.
inline constexpr SettingDecl kVaspSslVerifyServerSetting =
    TextSetting(kOrlixSection, "SSLVerifyServer", 50, "",
                "Whether VASP routes over https check the server's certificate and name when their VASP.INI "
                "does not say; empty: [TOLLAN] SSLVerifyServer.")
        .EachCall();
inline constexpr SettingDecl kUseCustomRecipHeadersSetting =
    YesNoSetting(kOrlixSection, "UseCustomRecipHeaders", "No",
                 "MM1 routes send their own recipient headers when their VASP.INI does not say.")
        .EachCall();
inline constexpr SettingDecl kSystemUser1Setting =
    TextSetting(kOrlixSection, "SystemUser1", 250, "",
                "Originator system named by MM4 routes without MMSOriginatorSystem; empty: \"system-user\".")
        .EachCall();

std::span<const SettingDecl* const> RelayVaspSettingDecls();
