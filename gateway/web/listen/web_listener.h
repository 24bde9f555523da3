// listen/: the web ports: listeners, the request processor, login, web menu.
// The web listeners: the plain web port, the SSL web port and the companion-device port, the
// port settings they follow, and the door ports (foundation/http/door/door.h) their accepted
// connections wait in: a connection costs a thread only while one of its requests is served.
//
// Subtle: each listener alone opens and closes its listening socket; shutdown only wakes it
// (WakeWebListeners shuts the sockets down without closing them), so a descriptor number is
// never polled or accepted on after another thread has closed and reused it.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "foundation/http/access/peer_connections.h"
#include "foundation/http/door/door.h"

// Thread entry points of the three listeners (argument unused).
void ThreadListenForConnections(void* argument);
void ThreadListenForSSLConnections(void* argument);
void ThreadListenForInboundConnections(void* argument);

// The door ports of the three listeners: the plain web port and the SSL one (the handshake in
// the door) hand their requests to the request processor, the device port to the inbound
// handler; the heads of the web ports' requests are screened before their bodies are read.
extern const DoorPort kWebDoorPort;
extern const DoorPort kSslWebDoorPort;
extern const DoorPort kDeviceDoorPort;
// Their time limits now: "WebHeaderTimeout" (and "WebHeaderTimeoutBusy" while the port is
// busy, "PortBusyPercent"), "WebIdleTimeout", "WebRequestTimeout", "WebMinimumBodyRate" and
// "WebMinimumBodyRateGrace".
DoorTimes WebDoorTimesNow();

// The listeners, for their connection counts.
enum class WebListenerKind { kPlain, kSsl, kDevice };
// The most connections one listener serves at once: [TOLLAN] "MaxWebConnections" (default
// 1000), never more than the open-file limit less a quarter of it (at least 256) kept for
// files, logs and links. A new connection that finds it full closes the oldest connection
// waiting in the door; only when none waits is it answered "503 Service Unavailable" and
// closed (on the SSL port just closed: the answer would need a handshake).
unsigned MaxWebConnectionsNow();
// That limit and the one of each client address ("MaxWebConnectionsPerPeer", default 100),
// so that one address can never hold every connection of a port.
PeerConnectionLimits WebConnectionLimitsNow();
// Connections of the listener being served now, in all and of one client address.
unsigned WebConnectionsInUse(WebListenerKind kind);
unsigned WebConnectionsInUseBy(WebListenerKind kind, std::string_view peer);

// [TOLLAN] "WebPort": 0, empty, unreadable or above 65535 = 8800.
unsigned ReadWebPortSetting();
// [TOLLAN] "WebPortSSL": no default; 0, empty or unreadable = 0 (no SSL port).
unsigned ReadSSLWebPortSetting();
// [TOLLAN] "SarvosmsModemPort": 0, empty, unreadable or above 65535 = 8990.
unsigned ReadDevicePortSetting();
// True when a [TOLLAN] "Modem%u" value (n = 1, 2, ... up to the first empty one) begins,
// in any letter case, with "SarvoSMSModem - ".
bool IsDeviceModemConfigured();

// Shuts the listening sockets down so that their waits end at once (shutdown, after the
// stop flag is set); each listener then closes its own socket and ends.
void WakeWebListeners();

// What serves the units of the web ports' connections (the request processor's
// ThreadProcessConnection) and of the device port's (ThreadProcessInboundConnection), unless a
// test installed another; each owns the connection it is given (door.h).
using WebConnectionHandler = void (*)(std::unique_ptr<DoorConnection> connection);
extern std::atomic<WebConnectionHandler> g_WebConnectionHandler;
extern std::atomic<WebConnectionHandler> g_DeviceConnectionHandler;
