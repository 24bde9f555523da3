// Per-socket UCP sessions: the registry, the state of one link and the exchange of frames on
// it (whole frames out, bytes in, the answer to a request awaited while the SMS centre's own
// operations are served).
//
// Subtle: descriptor numbers are reused. A session remembers its socket's identity (the
// socket's inode), so a later socket of the same number, made by UCPConnect or accepted by
// a receive thread, always starts a fresh session instead of inheriting a failed one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/brenta/brenta.h"
#include "platform/brenta/codec/frame.h"
#include "platform/events/events.h"

namespace brenta {

// How long the engine waits for the answer to one of its operations (program clock).
constexpr int64_t kResponseTimeoutMs = 30000;

struct Session {
  Session(int socket, uint64_t identity, std::string connection);
  ~Session();  // closes the "SMSOut" event
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const int socket;
  const uint64_t identity;
  std::recursive_mutex mutex;  // serialises every call on this socket
  std::string connection;      // empty for a receive socket
  int nextTrn = 0;             // 00-99, rolling
  bool failed = false;         // closed, a read or write failed, or an answer was missed
  std::string input;           // bytes read and not yet taken as frames
  EventHandle smsOutEvent = nullptr;
  bool smsOutEventTried = false;

  int TakeTrn();
};

using SessionPtr = std::shared_ptr<Session>;

// A fresh session for the socket, replacing any older one of that descriptor.
SessionPtr RegisterSession(int socket, const std::string& connection);
// The socket's session; a new one when there is none or the descriptor is another socket now.
// Null for a descriptor that is not a socket.
SessionPtr SessionFor(int socket, const char* connection);

bool DebugOn();
void SetDebugOn(bool on);
UCPReceiveMessageCallbackFn ReceiveCallback();
void SetReceiveCallback(UCPReceiveMessageCallbackFn callback);

// ---- Exchange (session_io.cpp); the caller holds the session's mutex -----------------------

// Sends the frame (its TRN taken from the session) and waits for its result, serving the SMS
// centre's operations meanwhile. 0 with *answer filled when the answer came (ACK or NACK),
// else kTransportFailure, kNoResponse or kLinkNotOpen; the last two leave the session failed.
int Exchange(Session& session, Frame request, Frame* answer);
// Serves what has arrived; waitMs > 0 waits up to that long for something to serve (or the
// connection's "SMSOut" event). Returns the frames served.
int Serve(Session& session, unsigned waitMs);

}  // namespace brenta
