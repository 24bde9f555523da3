// The relay's listeners: the web port, the SSL web port, the dynamic web port (a fall-back
// the web listener starts when its port cannot be opened), the SMTP port and the POP3 port.
// Each re-reads its port after every 15-second accept wait, moves to a changed port, retries
// a port it cannot open every 5 seconds and starts one thread per accepted connection.
//
// Subtle: a listener alone closes its listening socket, under RelayListenerLock; shutdown only
// wakes it (WakeRelayListeners), so a descriptor number is never shut down after reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/http/access/peer_connections.h"
#include "foundation/http/door/door.h"

// Thread entry points (argument unused).
void ThreadListenForRelayConnections(void* argument);
void ThreadListenForRelaySSLConnections(void* argument);
void ThreadListenForConnectionsDynamic(void* argument);
void ThreadListenSMTPIn(void* argument);
void ThreadListenPOP3In(void* argument);

// The door ports of the web port (the dynamic one counts with it) and of the SSL port (its
// handshake in the door): their connections wait in the door between requests and are served
// by the connection worker (InternalProcessConnection) one request at a time.
extern const DoorPort kRelayWebDoorPort;
extern const DoorPort kRelaySslDoorPort;
// Their times now: a silence of 180 s ends a wait, a request must be whole within
// "WebRequestTimeout" of its first byte plus its body's time at "WebMinimumBodyRate", which
// its body must also average after "WebMinimumBodyRateGrace"; while a port is busy
// ("PortBusyPercent") a request's head must come within "WebHeaderTimeoutBusy".
DoorTimes RelayWebDoorTimesNow();

// Each port serves at most [ORLIX] "MaxWebConnections" (the web ports; the dynamic port counts
// with the web port) or "MaxMailConnections" (SMTP, POP3) connections at once, and of those
// at most "MaxWebConnectionsPerPeer" or "MaxMailConnectionsPerPeer" of one client address, so
// one address cannot keep every other client out; a newcomer beyond them closes the oldest
// connection waiting in the door, and only when none waits is it answered (503, SMTP "421",
// POP3 "-ERR"; on the TLS port just closed) and closed.
enum class RelayListenerKind { kWeb, kSsl, kSmtp, kPop3 };
// The connections of a listener being served now.
unsigned RelayConnectionsInUse(RelayListenerKind kind);
// The limits of a web port now (the SMS-link viewer's ports follow them too).
PeerConnectionLimits RelayWebConnectionLimitsNow();

// The ports now, as their rows read them: [ORLIX] WebPort (0, not a number or above 65535:
// 8080), WebPortSSL, SMTPPort, POP3Port (0: closed).
uint16_t ReadRelayWebPort();
uint16_t ReadRelaySslWebPort();
uint16_t ReadRelaySmtpPort();
uint16_t ReadRelayPop3Port();

// What serves the units of the SMTP and POP3 ports' connections (door.h): the mail server
// installs them. While one is unset its listener opens no port.
using RelayMailConnection = void (*)(std::unique_ptr<DoorConnection> connection);
extern std::atomic<RelayMailConnection> g_RelaySmtpConnection;
extern std::atomic<RelayMailConnection> g_RelayPop3Connection;
// Their greetings, which the door sends to a new connection (see DoorPort::greet).
using RelayMailGreeting = std::string (*)(DoorConnection& connection);
extern std::atomic<RelayMailGreeting> g_RelaySmtpGreeting;
extern std::atomic<RelayMailGreeting> g_RelayPop3Greeting;
// The door ports of the SMTP and POP3 ports: the door greets a new connection, which then waits
// in the door for each command line (and SMTP's message data); a client that has logged in is
// never closed for a newcomer.
extern const DoorPort kRelaySmtpDoorPort;
extern const DoorPort kRelayPop3DoorPort;
// Their times now: "MailCommandTimeout" for each command line from when it is awaited
// ("MailCommandTimeoutBusy" while the port is busy, for a client not logged in), and message
// data that must average "MailMinimumDataRate" after "MailMinimumDataRateGrace", with five
// minutes of silence at most.
DoorTimes RelayMailDoorTimesNow();
