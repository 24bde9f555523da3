// The [ORLIX] keys of the relay's outbound mail thread, each read at its use: the smart host
// with its credentials and sender, and the subject tag switch; and the [MXLookup] table of
// static mail servers.
#pragma once

#include <span>

#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"  // kSmsDomainNameSetting
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kRelayHostSetting =
    TextSetting(kOrlixSection, "RelayHost", 250, "",
                "Smart host for outbound e-mail, host or host:port; empty: deliver to the recipient domain's mail servers.")
        .EachCall();
inline constexpr SettingDecl kRelayHostUsernameSetting =
    TextSetting(kOrlixSection, "RelayHostUsername", 100, "",
                "AUTH LOGIN user name at the smart host; empty: no authentication.")
        .EachCall();
inline constexpr SettingDecl kRelayHostPasswordSetting =
    TextSetting(kOrlixSection, "RelayHostPassword", 100, "", "AUTH LOGIN password at the smart host.").EachCall();
inline constexpr SettingDecl kRelayHostSenderSetting =
    TextSetting(kOrlixSection, "RelayHostSender", 250, "",
                "Sender address that replaces the message's own on mail through the smart host (MAIL FROM, From and Sender).")
        .EachCall();
inline constexpr SettingDecl kRelayHostSenderNameSetting =
    TextSetting(kOrlixSection, "RelayHostSenderName", 150, "", "Display name added to RelayHostSender.").EachCall();
inline constexpr SettingDecl kRelayHostUseSslSetting =
    YesNoSetting(kOrlixSection, "RelayHostUseSSL", "No", "TLS towards the smart host.").EachCall();
inline constexpr SettingDecl kEMailSubjectBlockSenderSetting =
    YesNoSetting(kOrlixSection, "EMailSubjectBlockSender", "No",
                 "Never tag the subject of outbound e-mail with the sending phone's name.")
        .EachCall();
inline constexpr SettingDecl kMxLookupSection =
    SectionSetting("MXLookup", "Static mail server per recipient domain: <domain>=host or host:port (port 25 by default).",
                   SettingsFile::kOrlix);

std::span<const SettingDecl* const> RelayMailOutSettingDecls();
