// The settings of alert mail, read at every alert so that an operator's change applies to the
// next one, and the relay's host and domain names its sender address falls back to.
//
// Subtle: the domain name falls back to the host name, so those two rows live in the source
// file (see setting_rows.h) and are reached through functions.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

// Longest value kept of the addresses, the server and the account of the mail server.
constexpr unsigned kAlertSettingSize = 2000;

inline constexpr SettingDecl kAlertMailSendInfoSetting =
    YesNoSetting(kTollanSection, "AlertEMailSendInfo", "Yes", "Information events are mailed too.").EachCall();
inline constexpr SettingDecl kAlertMailSendErrorSetting =
    YesNoSetting(kTollanSection, "AlertEMailSendError", "Yes", "Error events are mailed.").EachCall();
inline constexpr SettingDecl kAlertMailSendWarningSetting =
    YesNoSetting(kTollanSection, "AlertEMailSendWarning", "Yes", "Warning events are mailed.").EachCall();
inline constexpr SettingDecl kAlertMailRecipientsSetting =
    TextSetting(kTollanSection, "AlertEMailRecip", kAlertSettingSize, "",
                "Addresses alert mail goes to, separated by commas; empty: no alert mail.")
        .EachCall();
inline constexpr SettingDecl kAlertMailSenderSetting =
    TextSetting(kTollanSection, "AlertEMailSender", kAlertSettingSize, "",
                "Sender address of alert mail; empty: sarvosms@ and the relay's domain or host name.")
        .EachCall();
inline constexpr SettingDecl kAlertMailServerSetting =
    TextSetting(kTollanSection, "AlertEMailSMTPServer", kAlertSettingSize, "",
                "Mail server alert mail is handed to.")
        .EachCall();
inline constexpr SettingDecl kAlertMailPortSetting =
    TextSetting(kTollanSection, "AlertEMailSMTPPort", 32, "25",
                "Port of that mail server; empty, 0 or not a port: 25.")
        .EachCall();
inline constexpr SettingDecl kAlertMailUseTlsSetting =
    YesNoSetting(kTollanSection, "AlertEMailSMTPUseSSL", "No",
                 "Alert mail goes over TLS (STARTTLS, or TLS from the start where the server expects it).")
        .EachCall();
inline constexpr SettingDecl kAlertMailUserSetting =
    TextSetting(kTollanSection, "AlertEMailSMTPUser", kAlertSettingSize, "",
                "Account on that mail server; empty: no log-in.")
        .EachCall();
inline constexpr SettingDecl kAlertMailPasswordSetting =
    TextSetting(kTollanSection, "AlertEMailSMTPPass", kAlertSettingSize, "", "Password of that account.")
        .EachCall();


std::span<const SettingDecl* const> AlertSettingDecls();
