// foundation/http/socket/: TCP sockets: addresses, options, listening sockets, activity.
// Options and liveness of the gateway's TCP sockets.
#pragma once

// Switches off the send delay (TCP_NODELAY) unless [TOLLAN] "TCPNoDelay" is false; the
// setting (default Yes) is read at each call, so a change applies to the next socket.
void SetTCPNoDelay(int socket);

// Buffers of an SMPP socket after log-on: a 32768-byte receive buffer, then TCP_NODELAY
// when [TOLLAN] "SMPPNoDelay" is true, else a 16384-byte send buffer. Read at each call.
void SetSMPPSocketOptions(int socket);

// One look without waiting: true when nothing is waiting to be read, or data is; false
// when the look fails or the socket is readable with nothing to read (the peer closed).
bool IsSocketConnected(int socket);
