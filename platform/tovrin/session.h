// Per-socket CIMD2 sessions: the registry, the state of one link and the exchange of packets
// on it (whole packets out, bytes in, the response to a request awaited while the SMS
// centre's own operations are served).
//
// Subtle: descriptor numbers are reused. A session remembers its socket's identity (the
// socket's inode), so a later socket of the same number always starts a fresh session
// instead of inheriting a failed one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/events/events.h"
#include "platform/tovrin/codec/packet.h"
#include "platform/tovrin/tovrin.h"

namespace tovrin {

// How long the engine waits for the response to one of its operations (program clock).
constexpr int64_t kResponseTimeoutMs = 30000;
// Bytes outside packets, or packets that do not decode in a row, after which the stream is
// taken as unreadable and the link closed.
constexpr size_t kMostStrayBytes = 4096;
constexpr int kMostBadPacketsInRow = 3;

struct Session {
  Session(int socket, uint64_t identity, std::string connection);
  ~Session();  // closes the "SMSOut" event
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const int socket;
  const uint64_t identity;
  std::recursive_mutex mutex;  // serialises every call on this socket
  std::string connection;      // empty for a receive socket the caller names none
  bool outgoing = false;       // made by CIMDConnect: its yield also wakes on "SMSOut"
  bool loggedIn = false;       // a login was accepted: logged out when the program stops
  int nextNumber = 1;          // odd, 001-255, rolling
  bool failed = false;         // closed, a read or write failed, a response was missed
  std::string input;           // bytes read and not yet taken as packets
  size_t strayBytes = 0;       // bytes outside packets since the last good packet
  int badInRow = 0;            // packets that did not decode since the last good one
  EventHandle smsOutEvent = nullptr;
  bool smsOutEventTried = false;

  int TakeNumber();
};

using SessionPtr = std::shared_ptr<Session>;

// A fresh session for the socket, replacing any older one of that descriptor.
SessionPtr RegisterSession(int socket, const std::string& connection);
// The socket's session; a new one when there is none or the descriptor is another socket now.
// Null for a descriptor that is not a socket.
SessionPtr SessionFor(int socket, const char* connection);

bool DebugOn();
void SetDebugOn(bool on);
void ProgramLog(const std::string& text);
CIMDReceiveMessageCallbackFn BasicCallback();
void SetBasicCallback(CIMDReceiveMessageCallbackFn callback);
CIMDReceiveMessageCallbackExFn ExtendedCallback();
void SetExtendedCallback(CIMDReceiveMessageCallbackExFn callback);

// ---- Exchange (session_io.cpp); the caller holds the session's mutex -----------------------

// Sends the request (its number taken from the session) and waits for its response, serving
// the SMS centre's operations meanwhile. 0 with *response filled when it came, else
// kTransportFailure, kNoResponse or kLinkNotOpen; the last two leave the session failed.
int Exchange(Session& session, Packet request, Packet* response);
// Serves what has arrived; waitMs > 0 waits up to that long for something to serve (or the
// connection's "SMSOut" event). Returns the packets served.
int Serve(Session& session, unsigned waitMs);
// Sends logout (02) and waits briefly for its response; the session is closed afterwards.
void Logout(Session& session);

}  // namespace tovrin
