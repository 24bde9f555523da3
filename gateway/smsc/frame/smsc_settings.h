// Settings the connection threads read where they use them: the re-route of a refused message,
// TLS checking of a link, and the [TOLLAN] switches of the receive windows and the MMS
// notification listener. A seat's backup target is a row of the queue code, which shares it.
//
// Subtle: a connection's "SSLVerifyServer" is a text, not a yes/no: empty must stay
// distinct from No, since empty leaves the choice to the program-wide default.
#pragma once

#include <span>

#include "gateway/messaging/queue/queue_settings.h"
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kReRouteOnErrorSetting =
    TextSetting(kConnectionSection, "ReRouteOnError", 251, "",
                "Route a message is moved to when this connection refuses it for good, instead of the "
                "error queue.")
        .EachCall();

inline constexpr SettingDecl kConnectionSslVerifyServerSetting =
    TextSetting(kConnectionSection, "SSLVerifyServer", 50, "",
                "Whether a TLS connection checks the SMS centre's certificate and host name (Yes or No); "
                "empty: as SSLVerifyServer of [TOLLAN].")
        .EachCall();

inline constexpr SettingDecl kAsyncReceiveMessagesSetting =
    YesNoSetting(kTollanSection, "AsyncReceiveMessages", "No",
                 "Kept for older settings files: the SMPP receive threads start for every link with a "
                 "window whatever it says.")
        .EachCall();

inline constexpr SettingDecl kListenMmsNotificationIpSetting =
    YesNoSetting(kTollanSection, "ListenMMSNotificationIP", "No",
                 "Listens on UDP port 2948 for MMS notifications that the relay sends over IP.")
        .AtStart();
inline constexpr SettingDecl kListenMmsNotificationAllowedAddressesSetting =
    TextSetting(kTollanSection, "ListenMMSNotificationAllowedAddresses", 1024, "",
                "Addresses whose datagrams the UDP port 2948 listener takes (a datagram may make the gateway "
                "fetch the MMS it announces): masks separated by , or ;; empty: only this machine's own addresses.")
        .EachCall();

std::span<const SettingDecl* const> SmscSettingDecls();
