// Per-socket SMPP sessions: the registry, the state of one link and the exchange of PDUs on
// it (sending whole PDUs, reading in large chunks, serving what the SMS centre sends).
//
// Subtle: descriptor numbers are reused, so a session is keyed by the descriptor only
// between SMPPConnect (which replaces any older session of that number) and the next
// SMPPConnect; once closed (unbind, failed bind) nothing is ever written to it again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/events/events.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/pondrel.h"

namespace pondrel {

struct Session {
  Session(int socket, std::string connection);
  ~Session();  // closes the "SMSOut" event
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const int socket;
  std::recursive_mutex mutex;  // serialises every call on this socket
  std::string connection;
  int version = 0x34;
  uint32_t lastSequence = 0;
  bool bound = false;
  bool broken = false;  // the link failed: reads and writes stop
  bool closed = false;  // unbound or bind refused: nothing more is written
  std::string input;    // bytes read and not yet decoded
  size_t inputStart = 0;
  EventHandle smsOutEvent = nullptr;
  bool smsOutEventTried = false;
  uint64_t pdusRead = 0;  // every PDU taken from the input, for "was there traffic"

  uint32_t NextSequence();
  bool Usable() const { return !broken && !closed; }
};

using SessionPtr = std::shared_ptr<Session>;

// A fresh session for the socket, replacing any older one of that descriptor.
SessionPtr RegisterSession(int socket, const std::string& connection);
// The socket's session, or null.
SessionPtr FindSession(int socket);
// The socket's session, registered when missing (a socket connected by the caller itself).
SessionPtr FindOrRegisterSession(int socket, const std::string& connection);

// ---- Debug mode and the receive callback (engine-wide) ----------------------------------
void SetEngineDebugMode(int mode);
bool EngineDebugMode();
void SetClientReceiveCallback(SMPPReceiveMessageCallbackFn callback);
SMPPReceiveMessageCallbackFn ClientReceiveCallback();

// "CommandTimeout" of the connection in milliseconds (0 or empty: 120 s).
int CommandTimeoutMs(const std::string& connection);

// ---- Exchange (session_io.cpp); the caller holds session.mutex --------------------------
// Encodes and writes the whole PDU (sequence taken as is). False marks the link broken.
bool SendPdu(Session& session, void* tls, const SmppPdu& pdu);

// What one serving round found.
enum class ServeResult {
  kIdle,      // nothing (more) to handle now
  kAwaited,   // the awaited response (or a generic_nack for its sequence) arrived
  kBroken,    // the link broke (closed, read error, bad length, unbind by the peer)
};

// The response a caller waits for; sequence 0 means none.
struct AwaitedResponse {
  uint32_t sequence = 0;
  uint32_t commandId = 0;  // the *_resp command expected
  SmppPdu response;        // filled when it arrived (generic_nack included)
};

// Handles everything complete in the read buffer and everything readable now, without
// waiting. Stops early when the awaited response arrives.
ServeResult ServeAvailable(Session& session, void* tls, AwaitedResponse* awaited);
// Waits at most timeoutMs for the awaited response, serving the other PDUs meanwhile.
// kIdle means the time ran out.
ServeResult AwaitResponse(Session& session, void* tls, AwaitedResponse* awaited,
                          int timeoutMs);
// A received deliver_sm or data_sm mapped and handed to the receive callback; the status
// for its response (receive.cpp).
uint32_t DeliverToCallback(Session& session, const SmppPdu& pdu);

// Sends a request (its sequence assigned here) and waits for its response: 0 with the
// response filled, kSmppTimeout, or kSmppLinkBroken.
int Transact(Session& session, void* tls, SmppPdu* request, uint32_t responseCommand,
             int timeoutMs, SmppPdu* response);

}  // namespace pondrel
