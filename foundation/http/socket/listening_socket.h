// The listening sockets of the gateway's servers (web ports, companion-device port, SMPP
// ports): opening one on the bind address, publishing it for shutdown, and waking it.
//
// Subtle: a listener alone closes its own socket, under one lock, and WakeListeningSockets
// only shuts sockets down under that same lock; so shutdown never touches a descriptor number
// the listener has already closed (and another thread may have reused). The woken listener
// sees its wait end and closes the socket itself.
#pragma once

#include <initializer_list>
#include <string_view>

#include "foundation/state/gateway_state_types.h"

// A socket bound to GetBindIPAddress() and the port, listening with a backlog of 100; -1 when
// it could not be opened ("<openErrorText>" and "Winsock Error %lu") or could not listen
// ("Error %lu from socket listen"), both logged under tag.
int OpenListeningSocket(const char* tag, const char* openErrorText, unsigned port);

// Records the listener's open socket so that shutdown can wake it.
void PublishListeningSocket(ListeningSocket& state, int fd);
// The listener's own close: the record back to -1, the socket closed.
void CloseOwnListeningSocket(ListeningSocket& state, int fd);
// Shuts every published socket of the list down (without closing it), waking its listener.
void WakeListeningSockets(std::initializer_list<ListeningSocket*> states);

// Refuses an accepted connection without a thread and without waiting on the client: what it
// sent so far is read first, so that the close does not reset the connection under the
// answer, then the answer (none when empty) goes out and the socket is closed.
void RefuseAcceptedConnection(int client, std::string_view answer);
// The same without the close (the caller's socket owner closes it).
void SendRefusalWithoutWaiting(int client, std::string_view answer);
