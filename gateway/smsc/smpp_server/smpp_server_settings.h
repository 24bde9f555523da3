// The settings of the SMPP server for client applications: its two ports, the limits and
// checks of a bound client, and the delivery window with its per-account section.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSmppPortSetting =
    NumberSetting(kTollanSection, "SMPPPort", "0",
                  "Port of the plain SMPP server for client applications; 0 keeps it closed.")
        .AtMost(65535)
        .EachCall();
inline constexpr SettingDecl kSmppPortSslSetting =
    NumberSetting(kTollanSection, "SMPPPortSSL", "0",
                  "Port of the TLS SMPP server for client applications; 0 keeps it closed.")
        .AtMost(65535)
        .EachCall();
inline constexpr SettingDecl kSmppServerEnquireLinkSetting =
    NumberSetting(kTollanSection, "SMPPServerEnquireLink", "120",
                  "Seconds without traffic after which a bound SMPP client is disconnected; 0 never.")
        .EachCall();
inline constexpr SettingDecl kSmppServerMaxConnectionsPerUserSetting =
    NumberSetting(kTollanSection, "SMPPServerMaxConnectionsPerUser", "4",
                  "Most SMPP connections of one account at once (an account's ThrottleSpeed may say otherwise).")
        .EachCall();
inline constexpr SettingDecl kSmppServerValidateUserIntervalSetting =
    NumberSetting(kTollanSection, "SMPPServerValidateUserInterval", "60",
                  "Seconds between checks that a bound SMPP client's account is still valid.")
        .EachCall();
inline constexpr SettingDecl kSmppServerMaxPendingConnectionsSetting =
    NumberSetting(kTollanSection, "SMPPServerMaxPendingConnections", "100",
                  "Most connections of each SMPP server port that have not bound yet; a new one beyond them "
                  "closes the oldest that waits for its bind, and is closed itself when none waits.")
        .EachCall();
inline constexpr SettingDecl kSmppServerMaxPendingPerPeerSetting =
    NumberSetting(kTollanSection, "SMPPServerMaxPendingConnectionsPerPeer", "10",
                  "Most connections of one client address (an IPv6 client by its /64) on each SMPP server port "
                  "that have not bound yet; a new one beyond them closes that address's oldest waiting one; 0 = "
                  "no limit of their own.")
        .EachCall();
// While a port is busy (its connections waiting for a bind at PortBusyPercent of its
// SMPPServerMaxPendingConnections), a client has this long for its bind instead of 120 s; a
// newcomer to a full port closes the oldest connection still waiting for one.
inline constexpr SettingDecl kSmppServerBindTimeoutBusySetting =
    NumberSetting(kTollanSection, "SMPPServerBindTimeoutBusy", "10",
                  "Seconds a client of a busy SMPP server port has to send its bind (the TLS handshake "
                  "included); 120 while the port is not busy.")
        .AtLeast(1)
        .EachCall();
inline constexpr SettingDecl kSmppServerAsyncWindowSizeSetting =
    NumberSetting(kTollanSection, "SMPPServerAsyncWindowSize", "0",
                  "Mailbox deliveries an SMPP client may have unanswered at once; 0 one at a time.")
        .EachCall();
inline constexpr SettingDecl kSmppServerAsyncWindowSizeSection =
    SectionSetting("SMPPServerAsyncWindowSize",
                   "Per-account delivery window of the SMPP server: account=size (a value replaces "
                   "SMPPServerAsyncWindowSize for that account, 0 switches the window off).");

std::span<const SettingDecl* const> SmppServerSettingDecls();
