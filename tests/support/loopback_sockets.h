// Loopback socket helpers for socket tests: the bound port, and an accept with a real-time
// limit that also reports the peer's address text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The local port of a bound socket (0 on failure).
uint16_t BoundPort(int socket);
// Waits up to timeoutMs (real time) for a connection; its descriptor, or -1. peerText
// (may be null) receives IPV6inet_ntoa of the peer.
int AcceptWithin(int listener, int timeoutMs, std::string* peerText);
// A listening socket on 127.0.0.1 with the given backlog (plain AF_INET), or -1.
int ListenOnLoopbackV4(int backlog);
// A connection to 127.0.0.1:port from the loopback address given (e.g. "127.0.0.2", which the
// server sees as another peer); the socket, or -1.
int ConnectFromLoopback(const char* localAddress, unsigned port);
// Sends head, then bodyBytes bytes of fill while the server reads them, stopping as soon as an
// answer comes (as curl does), and closes fd. The answer's status line, or "" when none came
// (or 60 s passed without progress).
std::string SendBodyUntilAnswered(int fd, const std::string& head, uint64_t bodyBytes, char fill);
// Runs serve on one end of a socket pair and returns all it wrote to the other, whose reader
// runs beside it (an answer larger than the socket buffer never blocks) after writing sent and
// ending its side, when sent is not empty. serve returns true when it closed its end itself.
std::string AnswerOverSocketPair(const std::function<bool(int socket)>& serve, const std::string& sent = "");
