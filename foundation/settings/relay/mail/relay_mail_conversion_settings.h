// The [ORLIX] keys of mail turned into MMS and SMS, each read at every message.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsNoSubjectSetting =
    TextSetting(kOrlixSection, "MMSNoSubject", 100, "", "Subject given to an MMS made from mail without one; empty: none.")
        .EachCall();
inline constexpr SettingDecl kSmsEMailTemplateSetting =
    TextSetting(kOrlixSection, "SMSEMailTemplate", 4096, "@@FromAddress@@ /@@Subject@@ /@@Text@@",
                "Text of an SMS made from mail; @@FromName@@, @@FromAddress@@, @@Subject@@ and @@Text@@ are replaced, \\r and \\n are line breaks.")
        .EmptyIsDefault()
        .EachCall();
inline constexpr SettingDecl kSmsPerEMailSetting =
    NumberSetting(kOrlixSection, "SMSPerEMail", "1", "Most SMS one mail gives each recipient; 0 counts as 1.").EachCall();
inline constexpr SettingDecl kSmsEMailUseMmsSetting =
    YesNoSetting(kOrlixSection, "SMSEMailUseMMS", "No",
                 "SMS recipients get the mail as MMS when it holds more than text or its text needs more than SMSPerEMail messages.")
        .EachCall();
inline constexpr SettingDecl kSmsEMailForceMmsSetting =
    YesNoSetting(kOrlixSection, "SMSEMailForceMMS", "No", "With SMSEMailUseMMS, SMS recipients always get the mail as MMS.")
        .EachCall();
inline constexpr SettingDecl kSmsEMailTrackSenderSetting =
    YesNoSetting(kOrlixSection, "SMSEMailTrackSender", "No",
                 "Each SMS made from mail is sent from a number of SMSEMailSender recorded for the mail's sender, so replies from phones find the mail they answer.")
        .EachCall();
inline constexpr SettingDecl kSmsEMailSenderSetting =
    TextSetting(kOrlixSection, "SMSEMailSender", 1024, "",
                "Sender numbers of SMS made from mail: numbers and ranges (1000-1099) separated by commas; without tracking the first is used; empty: replies are matched by the phone number alone.")
        .EachCall();

std::span<const SettingDecl* const> RelayMailConversionSettingDecls();
