// Per-socket SMPP sessions: the registry, the state of one link and the exchange of PDUs on
// it (sending whole PDUs, reading in large chunks, serving what the SMS centre sends).
//
// Subtle: descriptor numbers are reused, so a session is keyed by the descriptor only
// between SMPPConnect (which replaces any older session of that number) and the next
// SMPPConnect; once closed (unbind, failed bind) nothing is ever written to it again.
// A session that stops being usable completes every asynchronous submission still
// pending on it, so the gateway's window never waits for a link that is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events/events.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/connection_settings.h"
#include "platform/pondrel/pondrel.h"

namespace pondrel {

// One asynchronous submission waiting for its submit_sm_resp.
struct PendingSubmission {
  SmppAsyncSlot* slot = nullptr;
  char* smscMessageId = nullptr;  // kSmppMessageIdSize bytes of the caller's
  int64_t deadlineMs = 0;         // on the program's monotonic clock
  bool registeredDelivery = false;
  int yieldsSinceCancel = 0;  // yields that ended with the slot's cancel set
};

struct Session : std::enable_shared_from_this<Session> {
  Session(int socket, std::string connection);
  ~Session();  // closes the "SMSOut" event; completes what is still pending
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const int socket;
  std::recursive_mutex mutex;  // serialises every call on this socket
  std::string connection;
  ConnectionSettings settings;  // read by the bind; defaults before it
  int version = 0x34;
  uint32_t lastSequence = 0;
  bool bound = false;
  bool broken = false;  // the link failed: reads and writes stop
  bool closed = false;  // unbound or bind refused: nothing more is written
  std::string endReason;  // why the link broke, for the program's log lines (the first cause)
  std::string input;    // bytes read and not yet decoded
  size_t inputStart = 0;
  // Where a read lands before its bytes join the input: sized once, so a read that finds
  // nothing costs no clearing of a fresh chunk.
  std::vector<char> readChunk;
  EventHandle smsOutEvent = nullptr;
  bool smsOutEventTried = false;
  uint64_t pdusRead = 0;  // every PDU taken from the input, for "was there traffic"
  // While the caller holds its sends (SMPPHoldSends), the encoded PDUs wait here in order and
  // go out together in one write when it lets them go or before any wait for the peer.
  bool holdingSends = false;
  std::string heldOutput;
  // Encoded PDUs the socket has not taken yet, from outputStart on: a write never waits for
  // the peer under the lock, so what does not fit at once waits here and goes out as the
  // socket takes it (the reader's waits include room to write, and the receive threads
  // write what waits). outputStalledMs: when the socket last took nothing of it (0 while it
  // takes, or nothing waits).
  std::string output;
  size_t outputStart = 0;
  int64_t outputStalledMs = 0;
  // The socket was found empty after the last write went out: while sends are held nothing
  // of ours has left since that could be answered, so a submission need not ask again.
  bool emptySinceWrite = false;
  // Received deliver_sm/data_sm go to the connection's receive queue instead of the
  // callback ("WindowSize" not 0 at the bind); how many of this session's wait there now.
  bool queueReceived = false;
  std::atomic<size_t> receivedWaiting{0};
  std::map<uint32_t, PendingSubmission> pending;  // by sequence
  int64_t earliestDeadlineMs = INT64_MAX;         // of the pending submissions
  // A PDU begun but not complete: the link ends if it is still incomplete at this time (the
  // program's clock, "CommandTimeout" after its first octets were seen); 0 while none is.
  int64_t incompleteDeadlineMs = 0;
  // The rest of a received deliver_sm / data_sm above the length limit, read and dropped;
  // answered with a generic_nack once it is all gone.
  uint64_t overlongLeft = 0;
  uint32_t overlongSequence = 0;

  // A client of the gateway's SMPP server (SMPPServerWaitForLogin) rather than a link to an
  // SMS centre: it submits and receives deliver_sm, and its pending entries await
  // deliver_sm_resp.
  bool server = false;
  uint32_t bindCommand = 0;  // bind_receiver, bind_transmitter or bind_transceiver
  std::string systemId;      // as the client bound
  std::string peerAddress;   // the client's address as text

  uint32_t NextSequence();
  bool Usable() const { return !broken && !closed; }
  bool OutputWaiting() const { return outputStart < output.size(); }
  // Both end the session for good and complete every pending submission with
  // kSmppLinkBroken. The caller holds the mutex. The first reason given stays.
  void MarkBroken(std::string_view reason);
  void MarkClosed();
};

using SessionPtr = std::shared_ptr<Session>;

// A fresh session for the socket, replacing any older one of that descriptor.
SessionPtr RegisterSession(int socket, const std::string& connection);
// The socket's session, or null.
// Drops the socket's registry entry when it is still this session (the descriptor is about
// to be closed); the session itself lives on while calls or queued messages hold it.
void UnregisterSession(int socket, const Session* session);
SessionPtr FindSession(int socket);
// The socket's session, registered when missing (a socket connected by the caller itself).
SessionPtr FindOrRegisterSession(int socket, const std::string& connection);

// ---- Debug mode and the receive callback (engine-wide) ----------------------------------
void SetEngineDebugMode(int mode);
bool EngineDebugMode();
void SetClientReceiveCallback(SMPPReceiveMessageCallbackFn callback);
SMPPReceiveMessageCallbackFn ClientReceiveCallback();

// The message of a submit or delivery call as the mapping takes it: the call's fields and,
// from its options text, the service type and SMPP options (null texts are empty).
SubmitInput MessageInput(int version, const char* sender, const char* recipient, unsigned pid,
                         unsigned dcs, const char* udh, const char* data, unsigned flags,
                         int binary, const SubmitOptions& options);
// The mapping's notes, one debug-log line each.
void LogNote(const std::string& note);

// "CommandTimeout" of the session's bind in milliseconds. The caller holds session.mutex.
int CommandTimeoutMs(const Session& session);
// [SMPPOptions] as it is now (read at each use).
std::vector<OptionDefinition> SmppOptionDefinitions();

// ---- The SMPP server's callbacks (engine-wide, receive.cpp) -------------------------------
void SetServerReceiveCallback(SMPPServerReceiveMessageCallbackFn callback);
void SetServerActivityCallback(SMPPServerActivityCallbackFn callback);
// The activity callback, when there is one, with terminate 0.
void StampClientActivity(const Session& session);
// A bound client's submit_sm / data_sm through the server's receive callback: the status of
// the response, and *messageId the id it carries when that is 0.
uint32_t SubmitFromClient(Session& session, const SmppPdu& pdu, std::string* messageId);

// ---- Asynchronous submissions (async_submit.cpp); the caller holds session.mutex -----------
// Completes the pending submission of that sequence from its response (a generic_nack
// included). False when none is pending with that sequence.
bool CompletePendingFromResponse(Session& session, const SmppPdu& response);
// Completes it with the status of a response that could not be decoded.
bool CompletePendingWithStatus(Session& session, uint32_t sequence, int status);
// Completes with kSmppTimeout every pending submission whose "CommandTimeout" has passed.
void ExpirePending(Session& session);
// Called at the end of each yield: a submission whose cancel was already set at the end of
// the previous yield, and got no answer since, completes with kSmppTimeout.
void SettleCancelledPending(Session& session);
// Completes every pending submission with the code.
void FailAllPending(Session& session, int code);

// ---- Receive queue (receive_queue.cpp) ----------------------------------------------------
// Queues a received deliver_sm/data_sm for SMPPReceiveFromAsyncQ of the session's
// connection and sets its "SmppReceiveAsync" event. False when the queue is full (the
// caller answers it at once with a system error, so the SMS centre delivers again).
bool QueueReceived(Session& session, void* tls, const SmppPdu& pdu);
// Answers with a system error (the SMS centre delivers them again) the session's queued
// messages that waited longer than its "ReceiveAnswerTimeout" for a receive thread, so none
// is left unanswered while every receive thread is busy; they are not stored then.
void AnswerOverdueReceived(Session& session, void* tls);

// ---- Exchange (session_io.cpp); the caller holds session.mutex --------------------------
// The deliver_sm_resp or data_sm_resp to a received deliver_sm or data_sm, with the status.
SmppPdu DeliveryAnswer(const SmppPdu& delivery, uint32_t status);
// Encodes the PDU (sequence taken as is) and writes what the socket takes now, never
// waiting: the rest waits in the session's output. False when the link is broken (a failed
// write, or output the SMS centre left unread beyond the limits below, marks it so).
bool SendPdu(Session& session, void* tls, const SmppPdu& pdu);
// Moves the PDUs held back so far to the output (the hold itself stays as it is) and writes
// what fits. False when the link is broken.
bool FlushHeldOutput(Session& session, void* tls);
// Writes what the socket takes now of the waiting output, without waiting. Ends the link
// when the SMS centre has taken nothing of it for 60 s, or left more than 1 MiB unread.
// False when the link is broken.
bool WriteWaitingOutput(Session& session, void* tls);
// Waits, without the session's lock, at most timeoutMs (real time) for room to write on
// the socket; then writes what fits under the lock. True while output still waits.
bool WriteWaitingOutputWhenRoom(const std::shared_ptr<Session>& session, void* tls,
                                int timeoutMs);
// A reader's wait for its socket (the event may be null): the program's wait for input or
// the event, or, with output waiting (as the session said under its lock), a short poll
// that room to write ends too. 1 socket, 2 event, 0 time-out, -1 failure.
int WaitForSessionSocket(int socket, bool outputWaiting, EventHandle event, unsigned timeoutMs);

// What one serving round found.
enum class ServeResult {
  kIdle,      // nothing (more) to handle now
  kAwaited,   // the awaited response (or a generic_nack for its sequence) arrived
  kBroken,    // the link broke (closed, read error, bad length, a PDU never completed,
              // unbind by the peer)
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
// The first whole PDU within timeoutMs, taken without serving it (a client's bind). False on
// time-out, shutdown, a closed link or a PDU that does not decode. decoded (may be null) gets
// the decoder's verdict on the first PDU (kNeedMore when none came whole); for kMalformed and
// kUnknown the PDU stays in the input with its command id and sequence in *pdu.
bool TakeFirstPdu(Session& session, void* tls, int timeoutMs, SmppPdu* pdu, DecodeStatus* decoded = nullptr);
// Who is at the other end, for log lines: "SMS centre" or "client".
const char* PeerKind(const Session& session);
// A received deliver_sm or data_sm mapped and handed to the receive callback; the status
// for its response (receive.cpp).
uint32_t DeliverToCallback(Session& session, const SmppPdu& pdu);
uint32_t DeliverToCallback(const std::string& connection, const SmppPdu& pdu);

// Sends a request (its sequence assigned here) and waits for its response: 0 with the
// response filled, kSmppTimeout, or kSmppLinkBroken. afterSend, when given, runs once the
// request is on the wire and before the wait (the session's lock still held).
int Transact(Session& session, void* tls, SmppPdu* request, uint32_t responseCommand,
             int timeoutMs, SmppPdu* response, void (*afterSend)(void*) = nullptr,
             void* afterSendContext = nullptr);

}  // namespace pondrel
