// This folder: the relay's mail settings by role: intake, inbound mail, conversion, outbound mail and MX look-ups.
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
inline constexpr SettingDecl kMailboxSection =
    SectionSetting("Mailbox-<name>",
                   "The mailbox that SMSMailbox or MMSMailbox names: POP3Server or IMAPServer, Username, Password, "
                   "UseSSL and PollInterval, and the keys of its mail out.",
                   SettingsFile::kOrlix);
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
                   "without a login; the list ends at the first number without one. It trusts the sender address a "
                   "client claims, which anyone can write: list only senders whose mail cannot come from elsewhere. "
                   "Not used when SMTPRequireAuth is on.",
                   SettingsFile::kOrlix);
inline constexpr SettingDecl kAuthEMailSmsSection =
    SectionSetting("AuthEMailSMS", "User1..User10000 = sender pattern[,sender override]: senders taken without a login, "
                   "text only unless also in [AuthEMail]. It trusts the sender address a client claims, which anyone "
                   "can write. Not used when SMTPRequireAuth is on.",
                   SettingsFile::kOrlix);
inline constexpr SettingDecl kSmtpMaxRecipientsSetting =
    NumberSetting(kOrlixSection, "SMTPMaxRecipients", "100",
                  "Most distinct recipients one mail to the SMTP server may name; more are refused.")
        .AtLeast(1)
        .AtMost(1000000)
        .EachCall();
inline constexpr SettingDecl kSmtpAnonymousSizeLimitSetting =
    NumberSetting(kOrlixSection, "SMTPAnonymousSizeLimit", "10240",
                  "Largest mail, in kilobytes, that the SMTP server takes from a client without a login (no AUTH "
                  "LOGIN, listed peer or VASP account); a smaller MMSMessageSizeLimitMM4 still applies. 0: no limit of "
                  "its own.")
        .AtMost(4194304)
        .EachCall();
inline constexpr SettingDecl kMailboxDownloadSizeLimitSetting =
    NumberSetting(kOrlixSection, "MailboxDownloadSizeLimit", "32768",
                  "Longest reply line or message taken from a POP3 or IMAP mailbox, in kilobytes; a longer one ends "
                  "the session and stays on the server.")
        .AtLeast(1)
        .AtMost(4194304)
        .EachCall();

std::span<const SettingDecl* const> RelayMailIntakeSettingDecls();
