// The settings of retention and the queue watcher, read at each run so that an operator's
// change applies to the next one.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kLogRetainDaysSetting =
    NumberSetting(kTollanSection, "LogRetainDays", "90", "Days the dated message logs are kept.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kSmppDataRetainDaysSetting =
    NumberSetting(kTollanSection, "SMPPDataRetainDays", "15",
                  "Days the message-id tracking data of the connections is kept.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kMessageIdTrackingDirSetting =
    TextSetting(kTollanSection, "MessageIDTrackingDir", kSettingTextSize, "",
                "Folder of the message-id tracking data, under the data folder unless absolute; empty: SMPPData.")
        .EachCall();
inline constexpr SettingDecl kErrorQueueRetainDaysSetting =
    NumberSetting(kTollanSection, "ErrorQRetainDays", "3", "Days the error copies of queued messages are kept.")
        .NotANumberIsDefault()
        .EachCall();
inline constexpr SettingDecl kAttachFileTimeoutSetting =
    NumberSetting(kTollanSection, "SMSAttachFileTimeout", "120",
                  "Minutes the received attachments in the inbound archive are kept.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kAlertMailQueueSizeSetting =
    NumberSetting(kTollanSection, "AlertEMailQueueSize", "0",
                  "Messages waiting in the outbound SMS or MMS queue beyond which an alert is sent (again each "
                  "hour, and once more when it is resolved); 0 never.")
        .EachCall();

std::span<const SettingDecl* const> HousekeepingSettingDecls();
