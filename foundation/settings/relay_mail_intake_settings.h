// The [ORLIX] keys of the relay's mail intake: the two mailboxes the e-mail parts share and
// the local mail domains the SMTP server accepts recipients for, all read at each use.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSmsMailboxSetting =
    TextSetting(kOrlixSection, "SMSMailbox", 500, "",
                "Name of the SMS mailbox; its keys are in the section [Mailbox-<name>].")
        .EachCall();
inline constexpr SettingDecl kMmsMailboxSetting =
    TextSetting(kOrlixSection, "MMSMailbox", 500, "",
                "Name of the MMS mailbox; its keys are in the section [Mailbox-<name>].")
        .EachCall();
inline constexpr SettingDecl kDomainNameAliasSetting =
    TextSetting(kOrlixSection, "DomainNameAlias%u", 260, "",
                "Further local mail domains of the SMTP server; the list ends at the first number without one.")
        .Numbered(1, 10)
        .EachCall();
inline constexpr SettingDecl kSmsEMailSetting =
    YesNoSetting(kOrlixSection, "SMSEMail", "No", "Mail to SMSDomainName is taken by the SMTP server as SMS.")
        .EachCall();
// Listed with the gateway's mail relay rows, which read it for the From: of texters' mail.
inline constexpr SettingDecl kSmsDomainNameSetting =
    TextSetting(kOrlixSection, "SMSDomainName", 251, "sms",
                "Mail domain of the From: address of mail sent for a text (number@domain), and the domain "
                "whose recipients the SMTP server takes as SMS when SMSEMail is on.")
        .EmptyIsDefault()
        .EachCall();
inline constexpr SettingDecl kSmsDomainNameAliasSetting =
    TextSetting(kOrlixSection, "SMSDomainNameAlias%u", 260, "",
                "Further SMS mail domains, accepted without SMSEMail; the list ends at the first number without one.")
        .Numbered(1, 10)
        .EachCall();
inline constexpr SettingDecl kAuthEMailSection =
    SectionSetting("AuthEMail", "User1..User10000 = sender pattern[,sender override]: senders the SMTP server takes mail from "
                   "without a login; the list ends at the first number without one.",
                   SettingsFile::kOrlix);
inline constexpr SettingDecl kAuthEMailSmsSection =
    SectionSetting("AuthEMailSMS", "User1..User10000 = sender pattern[,sender override]: senders taken without a login, "
                   "text only unless also in [AuthEMail].",
                   SettingsFile::kOrlix);

std::span<const SettingDecl* const> RelayMailIntakeSettingDecls();
