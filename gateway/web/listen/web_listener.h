// listen/: the web ports: listeners, connection and idle threads, the request processor, login, web menu.
// The web listeners: the plain web port, the SSL web port and the companion-device port,
// the port settings they follow and the threads they start per accepted connection.
//
// Subtle: each listener alone opens and closes its listening socket; shutdown only wakes it
// (WakeWebListeners shuts the sockets down without closing them), so a descriptor number is
// never polled or accepted on after another thread has closed and reused it.
#pragma once

#include <atomic>
#include <string_view>

#include "foundation/http/access/peer_connections.h"

// Thread entry points of the three listeners (argument unused).
void ThreadListenForConnections(void* argument);
void ThreadListenForSSLConnections(void* argument);
void ThreadListenForInboundConnections(void* argument);

// Thread entry points per accepted socket; the argument is the socket as intptr_t.
void ThreadProcessWebConnection(void* socket);
void ThreadProcessSSLConnection(void* socket);
void ThreadRunInboundConnection(void* socket);
// The plain listener's thread entry: the argument is an AcceptedSocket (peer_connections.h)
// the thread owns; its place in the counts goes when its connection has ended, and the
// thread may then park for the next socket as ThreadProcessWebConnection does.
void ServePlainWebConnections(void* accepted);

// The listeners, for their connection counts.
enum class WebListenerKind { kPlain, kSsl, kDevice };
// The most connections one listener serves at once: [TOLLAN] "MaxWebConnections" (default
// 1000), never more than the open-file limit less a quarter of it (at least 256) kept for
// files, logs and links. A connection above it is answered "503 Service Unavailable" and
// closed by the listener (on the SSL port just closed: the answer would need a handshake).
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

// What serves one accepted web connection until it ends and closes the socket: the request
// processor (ThreadProcessConnection) unless a test installed another.
using WebConnectionHandler = void (*)(int socket, void* tls);
extern std::atomic<WebConnectionHandler> g_WebConnectionHandler;
// What serves one device-port connection: ThreadProcessInboundConnection (inbound_request.h)
// unless a test installed another.
using DeviceConnectionHandler = void (*)(int socket);
extern std::atomic<DeviceConnectionHandler> g_DeviceConnectionHandler;
