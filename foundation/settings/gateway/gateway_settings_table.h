// This folder: the gateway's global settings table and its loading, and the retry, handset and embedded-sender rows.
// The gateway's global settings as one table: [TOLLAN] of TOLLAN.INI, [ORLIX] of ORLIX.INI
// and [SharedVolume] of SHAREDVOLUME.INI, each row with its key, default and bounds, and
// the source that reads the program's settings files.
//
// Subtle: a row read where it is used (kEachCall) is still a row of this table; its call
// site reads it with ReadSetting(row, GatewaySettingsSource()), never by its key.
#pragma once

#include <span>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state_types.h"
#include "platform/settings/setting_rows.h"

// ---- Rows read outside the options loader ---------------------------------------------------

inline constexpr SettingDecl kModemSetting =
    TextSetting(kTollanSection, "Modem%u", kSettingTextSize, "",
                "The connections, one key each, in order: \"SMPP - host:port\" for an SMPP link, "
                "\"UCP - host:port\" for a UCP link, \"CIMD - host:port\" for a CIMD link (their settings "
                "are the section of that name); the list ends at the first number without one.")
        .Numbered(1, 0)
        .EachCall();

// Keys of a connection's own section that more than one kind of link reads.
inline constexpr SettingDecl kConnectionUserNameSetting =
    TextSetting(kConnectionSection, "UserName", 150, "",
                "Account name of the connection at its SMS centre: the system_id of an SMPP bind, or the "
                "name an HTTP SMS centre sends with the messages it hands in.");

// Rows of the HTTP SMS centre and companion device connections that their links and the
// inbound HTTP interface both read.
inline constexpr SettingDecl kServerTypeSetting =
    TextSetting(kConnectionSection, "ServerType", 150, "",
                "Server type of an HTTP SMS centre connection: the template folder HTTPSMSC/<type> and the "
                "path /INBOUNDSMS/<type> at which the centre hands in received messages.")
        .EachCall();
inline constexpr SettingDecl kDeviceNameSetting =
    TextSetting(kConnectionSection, "DeviceName", 150, "",
                "Companion device connection: the name the device sends in X-SarvoSMS-DeviceName when it "
                "differs from the name after \"SarvoSMSModem - \".")
        .EachCall();
inline constexpr SettingDecl kDeviceIdSetting =
    TextSetting(kConnectionSection, "DeviceID", 150, "",
                "Companion device connection: the identifier the device sends in X-SarvoSMS-DeviceID; "
                "the last choice of recipient for a message it hands in without one.")
        .EachCall();

inline constexpr SettingDecl kSenderAddressSetting =
    TextSetting(kConnectionSection, "SenderAddress", kSettingTextSize, "",
                "Sender addresses of this connection, separated by commas; the first is used for a message "
                "without one (or with one not in the list, unless SenderAddressOverride), and as the "
                "recipient of a message handed in over HTTP without one.");

inline constexpr SettingDecl kPhoneNumberSetting =
    TextSetting(kConnectionSection, "PhoneNumber", kSettingTextSize, "",
                "The connection's own numbers, separated by commas: messages from them go out here (empty: "
                "SenderAddress); also the recipient of a message a companion device hands in without one "
                "when SenderAddress is empty.")
        .EachCall();

inline constexpr SettingDecl kSdkLinkEnabledSetting =
    YesNoSetting(kTollanSection, "SDKLinkEnabled", "No",
                 "Starts the local routing thread and routes to local SDK links.")
        .AtStart();

inline constexpr SettingDecl kDebugAsyncSmppSetting =
    YesNoSetting(kTollanSection, "DebugAsyncSMPP", "No",
                 "Debug lines of the SMPP submission window even without Debug.");

inline constexpr SettingDecl kSmppSubmitAsyncHelperThreadSetting =
    YesNoSetting(kTollanSection, "SmppSubmitAsyncHelperThread", "Yes",
                 "A helper thread completes the SMPP window's answers (none where the process "
                 "has only one or two processors: the link's own thread completes them there).");

// "LocalSystemPassword" of [TOLLAN], else of [ORLIX], else kDefaultLocalSystemPassword.
const SettingDecl& LocalSystemPasswordSetting();
// [TOLLAN] "BinaryDCS" (read in place of an empty PushDCS, and by the relay).
const SettingDecl& BinaryDcsSetting();

inline constexpr SettingSection kIpRestrictionsSection{SettingsFile::kTollan, "IPRestrictions"};

inline constexpr SettingDecl kAllowedAddressSetting =
    TextSetting(kIpRestrictionsSection, "Allowed%u", 150, "",
                "Web clients let in, as addresses or masks such as 10.0.0.*; with no entry every client "
                "is (loop-back always is); the list ends at the first number without one.")
        .Numbered(1, 0)
        .EachCall();

inline constexpr SettingDecl kBlockedAddressSetting =
    TextSetting(kIpRestrictionsSection, "Blocked%u", 150, "",
                "Web clients refused, as addresses or masks; the list ends at the first number without "
                "one.")
        .Numbered(1, 0)
        .EachCall();

// ---- The table ----------------------------------------------------------------------------

std::span<const SettingRow<GatewayOptions>> GatewayOptionRows();

// Every loaded row of the table from the source, then the derived members (the start-only
// rows keep their defaults).
GatewayOptions ReadGatewayOptions(const SettingsSource& source);
