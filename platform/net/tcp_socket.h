// TCP sockets for both programs: dual-stack listeners and outgoing connections with a time
// limit that a stop request cuts short, plus address text in the forms the programs compare.
//
// Every descriptor is close-on-exec. Failures return -1 (or false) with errno set, so the
// caller's "Winsock Error %lu" line can show it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

// True when an AF_INET6 socket can be made and bound to ::1.
bool ProbeIpv6();

// A bound TCP socket or -1. With dualStack and address 0: AF_INET6, IPV6_V6ONLY off, bound
// to "::" (one listener for both families); otherwise AF_INET bound to the address
// (network byte order). SO_REUSEADDR is set when the port is not 0.
int OpenBoundTcpSocket(uint32_t localAddress, uint16_t port, bool dualStack);

// Whether a stop request ends a connect's wait. A caller whose exchange must finish during
// shutdown (an alert mail) keeps only its time limit.
enum class ConnectStop { kEndsWait, kIgnored };

// Connects the socket to the host (a name, dotted IPv4, or IPv6 literal with or without
// brackets): each resolved address in turn, without blocking, at most limitSeconds each
// on the installed clock, ending early when the stop check says so (unless ignored). The
// addresses tried fit the socket: IPv4 only for AF_INET, IPv4 as ::ffff:a.b.c.d on a
// dual-stack socket. After a failed attempt the socket is replaced in place (dup3 onto the
// same descriptor, with its bind and options), so the descriptor stays usable. Returns 0
// when connected (the socket is then blocking), else -1.
int ConnectTcpSocket(int socket, std::string_view host, uint16_t port, int limitSeconds,
                     ConnectStop stop = ConnectStop::kEndsWait);

// Address text: IPv4 dotted, IPv4-mapped IPv6 as plain dotted IPv4, other IPv6 in RFC 5952
// form (lower case, longest run of two or more zero groups shortened, the first on a tie).
std::string FormatSocketAddress(const sockaddr_storage& address);

// Splits "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 literal. portOut is left
// alone when the text names no port. False when the text is empty or the port is not a
// number from 0 to 65535.
bool SplitHostAndPort(std::string_view text, std::string* hostOut, uint16_t* portOut);
