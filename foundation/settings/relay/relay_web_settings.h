// The relay's listening ports and the MM1 keys read at each request, all [ORLIX] keys read
// at every use so a change applies without a restart.
//
// Subtle: the listeners read the port rows' text and cut a port above 65535 to 16 bits; the
// web port's 0, empty and non-number all mean 8080 (relay/web/relay_listeners.h).
#pragma once

#include <span>

#include "foundation/settings/relay/relay_delivery_settings.h"  // kRelayWebPortSetting
#include "platform/settings/setting_rows.h"

// The gateway reads it to reach the relay; the relay writes it (WebPort itself is declared
// with the delivery rows, relay_delivery_settings.h).
inline constexpr SettingDecl kRelayWebPortDynamicSetting =
    NumberSetting(kOrlixSection, "WebPortDynamic", "0",
                  "The web port the running relay chose for itself (written by the relay); 0: WebPort.")
        .EachCall();
inline constexpr SettingDecl kRelayWebPortSslSetting =
    TextSetting(kOrlixSection, "WebPortSSL", 1024, "", "Port of the relay's web interface over TLS; empty or 0: none.")
        .EachCall();
inline constexpr SettingDecl kRelaySmtpPortSetting =
    TextSetting(kOrlixSection, "SMTPPort", 1024, "25", "Port of the relay's SMTP server; empty or 0: none.").EachCall();
inline constexpr SettingDecl kRelayPop3PortSetting =
    TextSetting(kOrlixSection, "POP3Port", 1024, "", "Port of the relay's POP3 server; empty or 0: none.").EachCall();
inline constexpr SettingDecl kMm1AcceptFromHeaderSetting =
    YesNoSetting(kOrlixSection, "MM1AcceptFromHeader", "No",
                 "A phone's MM1 submission may name its own sender in From (else the account is the sender).")
        .EachCall();
inline constexpr SettingDecl kAutoBccSetting =
    TextSetting(kOrlixSection, "AutoBCC", 500, "", "Address that gets a blind copy of every accepted message.")
        .EachCall();
inline constexpr SettingDecl kMm7SslRequiredSetting =
    YesNoSetting(kOrlixSection, "MM7SSLRequired", "No", "Providers must post to /mm7 over TLS; plain requests get 403.")
        .EachCall();

std::span<const SettingDecl* const> RelayWebSettingDecls();
