// The relay's listening ports and the MM1 keys read at each request, all [ORLIX] keys read
// at every use so a change applies without a restart.
//
// Subtle: a port above 65535 reads as its row's default, as the gateway reads the relay's web
// port to reach it; the web port's 0, empty and non-number all mean 8080 too.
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
    TextSetting(kOrlixSection, "WebPortSSL", 1024, "",
                "Port of the relay's web interface over TLS; empty, 0 or above 65535: none.")
        .Port()
        .EachCall();
inline constexpr SettingDecl kRelaySmtpPortSetting =
    TextSetting(kOrlixSection, "SMTPPort", 1024, "25",
                "Port of the relay's SMTP server; empty or 0: none; above 65535 reads as the default.")
        .Port()
        .EachCall();
inline constexpr SettingDecl kRelayPop3PortSetting =
    TextSetting(kOrlixSection, "POP3Port", 1024, "", "Port of the relay's POP3 server; empty, 0 or above 65535: none.")
        .Port()
        .EachCall();
inline constexpr SettingDecl kMm1AcceptFromHeaderSetting =
    YesNoSetting(kOrlixSection, "MM1AcceptFromHeader", "No",
                 "A phone's MM1 submission may name its own sender in From (else the account is the sender).")
        .EachCall();
// A submission's PDU is read field by field only once its sender is known, and then only up
// to this many header fields (the gateway's own account, which sends for its users' lists,
// is not held to it).
inline constexpr SettingDecl kMm1MaxHeaderFieldsSetting =
    NumberSetting(kOrlixSection, "MM1MaxHeaderFields", "10000",
                  "Most header fields (recipients included) an MM1 or EAIF submission's PDU may carry; more are "
                  "refused as a corrupt message. Raise it with MMSMaxRecipients.")
        .AtLeast(100)
        .AtMost(10000000)
        .EachCall();
inline constexpr SettingDecl kAutoBccSetting =
    TextSetting(kOrlixSection, "AutoBCC", 500, "", "Address that gets a blind copy of every accepted message.")
        .EachCall();
inline constexpr SettingDecl kMm7SslRequiredSetting =
    YesNoSetting(kOrlixSection, "MM7SSLRequired", "No", "Providers must post to /mm7 over TLS; plain requests get 403.")
        .EachCall();

// The connections each listener serves at once, in all and of one client address (an IPv6
// client counted by its /64), so that one address can never hold every connection of a port;
// a web connection beyond them is answered 503, a mail connection "421" and closed.
inline constexpr SettingDecl kRelayMaxWebConnectionsSetting =
    NumberSetting(kOrlixSection, "MaxWebConnections", "1000",
                  "Most connections each of the relay's web ports serves at once (also kept below the open-file "
                  "limit); more get a 503 answer.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayMaxWebConnectionsPerPeerSetting =
    NumberSetting(kOrlixSection, "MaxWebConnectionsPerPeer", "100",
                  "Most connections of one client address each of the relay's web ports serves at once; 0 = no "
                  "limit of their own.")
        .EachCall();
inline constexpr SettingDecl kRelayMaxMailConnectionsSetting =
    NumberSetting(kOrlixSection, "MaxMailConnections", "200",
                  "Most connections the relay's SMTP port, and its POP3 port, each serve at once (also kept below "
                  "the open-file limit).")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayMaxMailConnectionsPerPeerSetting =
    NumberSetting(kOrlixSection, "MaxMailConnectionsPerPeer", "50",
                  "Most connections of one client address the relay's SMTP port, and its POP3 port, each serve at "
                  "once; 0 = no limit of their own.")
        .EachCall();
// The time a client of the relay's SMTP and POP3 ports has for each command line, from when
// the server waits for it (a line trickled in a byte at a time ends there too), and the rate
// of a message sent with DATA (with five minutes at most of silence in it).
inline constexpr SettingDecl kRelayMailCommandTimeoutSetting =
    NumberSetting(kOrlixSection, "MailCommandTimeout", "120",
                  "Seconds a client of the relay's SMTP and POP3 ports has for a whole command line from when the "
                  "server waits for it, however its bytes trickle in.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayMailMinimumDataRateSetting =
    NumberSetting(kOrlixSection, "MailMinimumDataRate", "1024",
                  "Bytes a second a message sent to the relay's SMTP port must at least average from DATA on, "
                  "once MailMinimumDataRateGrace seconds have passed.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayMailMinimumDataRateGraceSetting =
    NumberSetting(kOrlixSection, "MailMinimumDataRateGrace", "30",
                  "Seconds a message sent to the relay's SMTP port may take before MailMinimumDataRate is looked "
                  "at.")
        .AtLeast(1)
        .EachCall();
// The time a client has for one request on the relay's web ports: the whole request from its
// first byte within WebRequestTimeout seconds, plus one for every WebMinimumBodyRate bytes of
// its body, besides the 180 seconds any silence may last.
inline constexpr SettingDecl kRelayWebRequestTimeoutSetting =
    NumberSetting(kOrlixSection, "WebRequestTimeout", "60",
                  "Seconds a client of the relay's web ports has for a whole request from its first byte, plus one "
                  "second for every WebMinimumBodyRate bytes of its body.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayWebMinimumBodyRateSetting =
    NumberSetting(kOrlixSection, "WebMinimumBodyRate", "1024",
                  "Bytes a second a request body must at least average on the relay's web ports from its "
                  "start, once WebMinimumBodyRateGrace seconds have passed (see also WebRequestTimeout).")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayWebMinimumBodyRateGraceSetting =
    NumberSetting(kOrlixSection, "WebMinimumBodyRateGrace", "10",
                  "Seconds a request body on the relay's web ports may take before WebMinimumBodyRate is looked "
                  "at.")
        .AtLeast(1)
        .EachCall();
// While a port is busy (its connections at PortBusyPercent of its limit), the first request
// of a connection, and a command of a mail client that has not logged in, have the shorter
// times; a newcomer to a full port closes the oldest connection still waiting for one.
inline constexpr SettingDecl kRelayWebHeaderTimeoutBusySetting =
    NumberSetting(kOrlixSection, "WebHeaderTimeoutBusy", "5",
                  "Seconds a client of a busy web port of the relay has to send a request's line and headers "
                  "(the TLS handshake included).")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayMailCommandTimeoutBusySetting =
    NumberSetting(kOrlixSection, "MailCommandTimeoutBusy", "10",
                  "Seconds a client of a busy SMTP or POP3 port that has not logged in has for each command "
                  "line.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kRelayPortBusyPercentSetting =
    NumberSetting(kOrlixSection, "PortBusyPercent", "75",
                  "A port of the relay is busy while its connections reach this percent of its limit.")
        .AtLeast(1)
        .AtMost(100)
        .EachCall();

std::span<const SettingDecl* const> RelayWebSettingDecls();
