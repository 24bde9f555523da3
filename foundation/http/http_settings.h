// The settings of the gateway's sockets, its HTTP client and its web ports as other parts
// reach them, each read at each use unless its note says otherwise.
//
// Subtle: a web port row holds any number; a port above 65535 is not a port, and the row
// reads the default for it rather than the largest port.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kBindAddressSetting =
    TextSetting(kTollanSection, "IPAddress", 251, "",
                "This host's IPv4 address the gateway listens on and connects from; empty, or not one of this "
                "host's addresses: any.")
        .EachCall();
// One key for both programs: where the relay listens and connects from, and so where the
// gateway reaches it (at 127.0.0.1 when empty, the relay then listening on every address).
inline constexpr SettingDecl kRelayAddressSetting =
    TextSetting(kOrlixSection, "IPAddress", 251, "",
                "This host's IPv4 address the relay listens on and connects from, and the gateway posts MMS "
                "to; empty, or not one of this host's addresses: any (the gateway uses 127.0.0.1).")
        .EachCall();
inline constexpr SettingDecl kWebPortSetting =
    NumberSetting(kTollanSection, "WebPort", "8800", "Port of the web interface (HTTP); above 65535 reads as the default.")
        .AtLeast(1)
        .NotANumberIsDefault()
        .Port()
        .EachCall();
inline constexpr SettingDecl kWebPortSslSetting =
    NumberSetting(kTollanSection, "WebPortSSL", "0", "Port of the web interface over TLS; 0 none, as is a value above 65535.")
        .Port()
        .EachCall();
inline constexpr SettingDecl kPhpEnableSetting =
    YesNoSetting(kTollanSection, "PHPEnable", "No", "Answers requests under /PHP/ with the PHP pages.").EachCall();
inline constexpr SettingDecl kHttpMaxBodySizeSetting =
    TextSetting(kTollanSection, "HttpMaxBodySize", 64, "",
                "Largest body in bytes of an HTTP request or answer; empty or not a positive number: 67108864 "
                "(64 MiB); at most 2147483647.")
        .EachCall();
// Bodies of requests held in memory at once by each program (request bodies of at most 64 KiB
// are not counted): above the whole limit, or above a peer's share, a body is refused before
// it is read.
inline constexpr SettingDecl kHttpMaxBodyMemorySetting =
    NumberSetting(kTollanSection, "HttpMaxBodyMemory", "268435456",
                  "Most bytes of request bodies each program holds in memory at once; a body that does not fit "
                  "now is answered 503, one larger than this 413; 0 = no limit.")
        .EachCall();
inline constexpr SettingDecl kHttpMaxBodyMemoryPerPeerSetting =
    NumberSetting(kTollanSection, "HttpMaxBodyMemoryPerPeer", "67108864",
                  "Most bytes of request bodies of one client address held in memory at once (an IPv6 client "
                  "counted by its /64); 0 = no limit.")
        .EachCall();
inline constexpr SettingDecl kHttpMaxBodyBeforeLoginSetting =
    NumberSetting(kTollanSection, "HttpMaxBodyBeforeLogin", "1048576",
                  "Largest request body in bytes read before the request's login is known (a form that carries "
                  "its account's name and password in the body); a larger one is answered 413; 0 = "
                  "HttpMaxBodySize.")
        .EachCall();
inline constexpr SettingDecl kTcpNoDelaySetting =
    YesNoSetting(kTollanSection, "TCPNoDelay", "Yes", "Sockets send small writes at once (TCP_NODELAY).")
        .EachCall();
inline constexpr SettingDecl kSmppNoDelaySetting =
    YesNoSetting(kTollanSection, "SMPPNoDelay", "No",
                 "SMPP sockets send small writes at once instead of using a 16384-byte send buffer.")
        .EachCall();
inline constexpr SettingDecl kSslVerifyServerSetting =
    YesNoSetting(kTollanSection, "SSLVerifyServer", "Yes",
                 "Outgoing TLS checks the server's certificate and host name.")
        .EachCall();

inline constexpr SettingSection kWapPpgSection{SettingsFile::kOrlix, "WAPPPG"};
inline constexpr SettingDecl kWapPpgUrlSetting =
    TextSetting(kWapPpgSection, "URL", 150, "", "URL of the WAP push proxy gateway.").AtStart();
inline constexpr SettingDecl kWapPpgPushAddressDomainSetting =
    TextSetting(kWapPpgSection, "PushAddressDomain", 250, "",
                "Domain appended with \"@\" to the push address sent to the push proxy gateway.")
        .EachCall();
inline constexpr SettingDecl kWapPpgUserSetting =
    TextSetting(kWapPpgSection, "User", 100, "",
                "User name for Basic authorization at the push proxy gateway; empty sends none.")
        .EachCall();
inline constexpr SettingDecl kWapPpgPasswordSetting =
    TextSetting(kWapPpgSection, "Password", 100, "", "Password for Basic authorization at the push proxy gateway.")
        .EachCall();

// Keys are MMS recipients (without "/TYPE=..."), values the address their notification goes
// to over IP.
inline constexpr SettingDecl kIpNotifySection =
    SectionSetting("IPNotify",
                   "Recipient=address lines: MMS notifications for that recipient go to the address over IP.",
                   SettingsFile::kOrlix);

std::span<const SettingDecl* const> HttpSettingDecls();
