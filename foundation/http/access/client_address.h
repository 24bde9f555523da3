// foundation/http/access/: who may connect and log in: address lists, login delay, cross-site.
// Client address checks: IPv4 masks with "*" parts, the allowed and blocked lists of the
// web interface ([IPRestrictions]) and whether an address belongs to this machine.
//
// Subtle: a mask may have fewer than four parts and the missing ones count as 0, not as
// "*": "192.168.*" matches 192.168.1.0 but not 192.168.1.5. A malformed mask matches
// nothing, so a typo in a blocked list never blocks everyone, and in an allowed list never
// lets everyone in. The loopback addresses "127.0.0.1" and "::1" are always this machine.
#pragma once

#include <string>
#include <string_view>

// Mask part meaning "any value".
constexpr int kMaskAny = -1;
// Part value of a mask that matches nothing (all four parts).
constexpr int kMaskNone = -2;

// True for a well-formed address or mask: blanks around it ignored; only digits, "*" and
// dots; at most three dots; each part "*" (kMaskAny) or 0 to 255; missing parts are 0.
// parts is written only on success.
bool ParseIPMask(std::string_view text, int parts[4]);
// As ParseIPMask, but a malformed text gives kMaskNone in all four parts and false.
bool ParseIPMaskOrNone(std::string_view text, int parts[4]);
// True when both texts parse and every mask part is "*" or equals the address part.
bool IPMatchesMask(std::string_view mask, std::string_view address);
// True when the list (masks separated by "," or ";", blanks around them ignored) is empty
// or one of its masks matches the address.
bool IsIPInMaskList(std::string_view address, std::string_view list);

// The web interface's check of a client address: "127.0.0.1" and "::1" always pass; a match
// in the blocked list ([IPRestrictions] "Blocked%u") refuses; then an empty allowed list
// ("Allowed%u") accepts, else only a match in it does. An IPv4 client seen through an IPv6
// socket ("::ffff:a.b.c.d") is checked as a.b.c.d. Each list entry may hold several masks
// separated by "," or ";".
bool IsClientIPAllowed(std::string_view address);

// True for "127.0.0.1", "::1" and every address of this machine: those its host name
// resolves to (at most 100) and those of its interfaces, IPv4 and IPv6.
bool IsLocalHostAddress(std::string_view address);

// The check of a door whose setting lists the peers it takes: a match in the list (masks
// separated by "," or ";"), or with an empty list only this machine's own addresses.
bool IsPeerInAllowedList(std::string_view address, std::string_view list);

// The peer of a connected socket as IPV6inet_ntoa writes it (IPv4-mapped peers dotted);
// "" when it cannot be read. port (may be null) receives the peer's port, 0 then.
std::string PeerAddressText(int socket, unsigned* port = nullptr);
// The same for this end of the connection: the address the peer reached (IPv4-mapped ones
// dotted); "" when it cannot be read (a socket that is no IP socket).
std::string LocalAddressText(int socket);
