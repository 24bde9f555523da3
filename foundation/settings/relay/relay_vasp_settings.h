// The [ORLIX] keys of the relay's outbound VASP queues, each read at its use: the retry
// timing (shared with the gateway: empty in ORLIX.INI, the [TOLLAN] key of TOLLAN.INI
// counts), the retry limit chain, and the defaults of route keys left empty in a VASP.INI.
//
// Subtle: the timing keys are text rows: a key present with the value 0 counts as 0, and only
// an empty or absent key goes on to the [TOLLAN] row of foundation/settings/gateway/retry_settings.h
// (ReadVaspTimingSetting), whose default then holds.
#pragma once

#include <span>
#include <string>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kVaspRetryDelaySetting =
    TextSetting(kOrlixSection, "RetryDelay", 100, "",
                "Seconds a VASP queue entry waits after a refused attempt, the base of its retry wait; empty: [TOLLAN] RetryDelay, else 30.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayMultiplierSetting =
    TextSetting(kOrlixSection, "RetryDelayMultiplier", 100, "",
                "The entry's wait grows by this times RetryDelay per refused attempt, 0 always RetryDelay; empty: [TOLLAN], else 1.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayAfterAttemptsSetting =
    TextSetting(kOrlixSection, "RetryDelayAfterAttempts", 100, "",
                "The refused attempt from which an entry waits before its next, earlier ones retried at once; empty: [TOLLAN], else 2.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspRetryDelayMaxSetting =
    TextSetting(kOrlixSection, "RetryDelayMax", 100, "",
                "Longest retry wait of a VASP queue entry in seconds, 0 no limit; empty: [TOLLAN], else 0.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspRetryMaxAgeSetting =
    TextSetting(kOrlixSection, "RetryMaxAge", 100, "",
                "Minutes after its queueing when a VASP queue entry still not delivered is given up; empty: [TOLLAN], else 1440.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelaySetting =
    TextSetting(kOrlixSection, "InitRetryDelay", 100, "",
                "Seconds a VASP route waits after failing to reach its peer, the base of that wait; empty here and in [TOLLAN]: 20 seconds per failure in a row, up to InitRetryDelayMax.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayMultiplierSetting =
    TextSetting(kOrlixSection, "InitRetryDelayMultiplier", 100, "",
                "The route's wait grows by this times InitRetryDelay per failure, 0 always InitRetryDelay; empty: [TOLLAN], else 1.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayAfterAttemptsSetting =
    TextSetting(kOrlixSection, "InitRetryDelayAfterAttempts", 100, "",
                "The failure from which a VASP route waits before it tries again, earlier ones retry at once; empty: [TOLLAN], else 1.")
        .NumberWhenSet()
        .EachCall();
inline constexpr SettingDecl kVaspInitRetryDelayMaxSetting =
    TextSetting(kOrlixSection, "InitRetryDelayMax", 100, "",
                "Longest wait of a VASP route before it tries its peer again in seconds, 0 no limit; empty: [TOLLAN], else 300.")
        .NumberWhenSet()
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

// The number of an [ORLIX] timing row, else of its [TOLLAN] row (tollan, from
// foundation/settings/gateway/retry_settings.h), else that row's default.
unsigned ReadVaspTimingSetting(const SettingDecl& orlix, const SettingDecl& tollan);
// The same as text ("" when both are empty and the [TOLLAN] row's default is empty).
std::string ReadVaspTimingText(const SettingDecl& orlix, const SettingDecl& tollan);

std::span<const SettingDecl* const> RelayVaspSettingDecls();
