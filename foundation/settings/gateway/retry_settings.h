// The retry schedule's rows of messages and of connections: each read from a connection's
// own TOLLAN.INI section and, when empty or absent there, from the same key under [TOLLAN].
// Read without a connection section they give the [TOLLAN] key alone, which is how the relay
// reads them when its own [ORLIX] key is empty.
//
// Subtle: "InitRetryDelay" is text because its being empty in both places chooses another
// schedule, not a number.
#pragma once

#include "platform/settings/setting_rows.h"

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
        .NumberWhenSet()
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
