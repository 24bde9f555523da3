// The socket activity table: where the SMPP library's threads record that a client of the
// SMPP server answered (the time) or failed to answer (a flag), and where the client's
// connection thread reads both to end silent or broken connections.
//
// Subtle: times are the raw 32-bit millisecond count (timeGetTime) and wrap after about
// 49.7 days; readers compare them in unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

// Stamps a known socket with now, or adds an entry {socket, now, not failed} at the head.
// True when the socket is in the table afterwards.
bool RegisterSocketActivity(int socket);
// Removes the socket's entry (freed after the table lock is left).
void UnregisterSocketActivity(int socket);
// A client answered: the last activity becomes now. Unknown sockets are ignored.
void TouchSocketActivity(int socket);
// A client failed to answer: the failed flag is set (never cleared). Unknown: ignored.
void FlagSocketActivity(int socket);
// The last activity time; 0 for an unknown socket.
uint32_t GetSocketLastActivity(int socket);
// The failed flag (0 or 1); 0 for an unknown socket.
uint32_t GetSocketActivityFlag(int socket);
