// wap_push/: the UDP listener that takes in WAP push datagrams (MMS notifications over IP).

// The UDP listener for WAP push datagrams (MMS notifications over IP, port 2948): each
// datagram becomes an inbound message file from "IPNotify" that the inbound workers take in
// like a WAP push SMS.
//
// Subtle: the listener does not own its socket; whoever opened it (main) closes it at
// shutdown, after the stop flag is set, which is what ends the thread.
#pragma once

#include <netinet/in.h>

// The largest datagram taken in; a longer one is dropped whole.
constexpr unsigned kWAPPushUDPMaxDatagram = 8192;
// The port main listens on when "ListenMMSNotificationIP" is true.
constexpr unsigned short kWAPPushUDPPort = 2948;

// Thread entry. argument: the bound IPv4 datagram socket as an intptr_t. Receives until the
// stop flag is set or the socket fails. Only datagrams from the peers of
// "ListenMMSNotificationAllowedAddresses" (empty: this machine's own addresses) are taken;
// the others are dropped, with a debug and an event-log line at most once a minute.
void ThreadReceiveWAPPushUDP(void* argument);

// Writes the inbound file for one datagram (1 to kWAPPushUDPMaxDatagram octets): the five
// lines "[SMS-IN]", "Sender=IPNotify", "UDH=0605040B8423F0", "DCS=4", "Data=<upper hex>".
// socket is not used. A file that cannot be created drops the datagram.
void ProcessWAPPushPacket(int socket, const sockaddr_in& sender, const unsigned char* data,
                          unsigned length);

// main's start of the listener: with [TOLLAN] "ListenMMSNotificationIP" true, binds an IPv4
// datagram socket to port on all addresses and starts ThreadReceiveWAPPushUDP with it.
// Returns the socket for the caller to close at shutdown, or -1 when the option is off
// (no socket opened), the socket cannot be made or bound (the bind error is logged) or the
// thread cannot start.
int StartWAPPushUDPListener(unsigned short port);
