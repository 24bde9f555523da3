// The gateway's own address for listening and outgoing sockets.
#pragma once

#include <cstdint>

// [TOLLAN] "IPAddress" (up to 250 characters) in network byte order when it equals,
// ignoring case, the dotted form of one of this host's IPv4 addresses (at most 100 looked
// at: the interfaces' addresses, then those of the host's own name); else 0 (any address).
// Never fails; read at each call.
uint32_t GetBindIPAddress();
// The same rule for the relay's own address, [ORLIX] "IPAddress".
uint32_t GetLocalIPAddress();
// The same rule for any wanted dotted address.
uint32_t FindLocalIPAddress(const char* wanted);
