// The call surface of the SMPP engine libpondrel.so (our own SMPP 3.3/3.4 code). The gateway
// loads it by name from the program folder and looks up each entry point; the pointer types
// below are what the callers cast the looked-up addresses to.
//
// Conventions every caller relies on:
// - 0 means success; SMPP command statuses come back unchanged; the engine's own codes are
//   kSmppTimeout (-1), kSmppLinkBroken (-2) and kSmppCannotEncode (-3).
// - Session state (sequence numbers, awaited responses, bind state) is per socket; settings
//   the engine reads itself are per connection name (the connection's TOLLAN.INI section).
// - "tls" is a session of the TLS module (libsekrin.so) or null for plain TCP.
// - Calls may come from any thread; calls on one socket are serialised inside the engine.
// - Text (binary 0) is UTF-8 both ways; binary data is hexadecimal octets; GSM 7-bit data
//   behind a UDH travels packed (hex) after the UDH's fill bits.
#pragma once

#include <atomic>

#include "platform/pondrel/message_flags.h"

constexpr int kSmppTimeout = -1;       // no response within "CommandTimeout"
constexpr int kSmppLinkBroken = -2;    // the link broke while waiting
constexpr int kSmppCannotEncode = -3;  // the message cannot be encoded for SMPP

constexpr int kSmppBindReceiver = 1;
constexpr int kSmppBindTransmitter = 2;
constexpr int kSmppBindTransceiver = 9;

// Size of the SMS centre message id buffer SMPPSubmitMessage fills.
constexpr unsigned kSmppMessageIdSize = 150;

extern "C" {

// Called for every message and status report received on a client link; the result is the
// command status of the deliver_sm_resp / data_sm_resp (0 accepts).
// messageFlags: kSmsFlag* bits (kSmsFlagReplyRequested for a reply path; a receipt has
// kSmsFlagIsReceipt plus kSmsFlagReceiptDelivered, kSmsFlagReceiptIntransit for en route or
// accepted, kSmsFlagReceiptFailed for any other state). extraParameters: "name=value" items
// separated by ";".
typedef int (*SMPPReceiveMessageCallbackFn)(const char* connection, const char* sender,
                                            const char* recipient, unsigned pid, unsigned dcs,
                                            const char* udh, const char* data,
                                            unsigned messageFlags, int binary,
                                            const char* receiptMessageId,
                                            const char* extraParameters);

// 1: hex dump of every PDU to the debug log (tag "PONDREL"), bind passwords masked; 0: none.
void SMPPSetDebugMode(int mode);
void SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallbackFn callback);

// 0 when the TCP connection is made (connect limit 30 s). Registers a fresh session for the
// socket, named by the connection.
int SMPPConnect(int socket, const char* connection, const char* host, unsigned short port);
// version 0x33 or 0x34; bindType kSmppBind*. 0 when bound, else the response status or an
// own code. A failed bind marks the session closed.
int SMPPBind(int socket, void* tls, const char* connection, int version, int bindType,
             const char* systemId, const char* password, const char* systemType);
// 0 with smscMessageId (kSmppMessageIdSize bytes) filled when submit_sm_resp says 0; else
// the status or an own code. Serves the socket's other PDUs while it waits. flags:
// kSmsFlagReplyRequested, kSmsFlagReceiptRequested, kSmsFlagNonDelReceiptRequested.
int SMPPSubmitMessage(int socket, void* tls, const char* connection, int version,
                      const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                      const char* udh, const char* data, unsigned flags, int binary,
                      char* smscMessageId, const char* localMessageId, const char* options);
// SMPPSubmitMessage that calls whileWaiting(context) once the submit_sm is on the wire and
// before it waits for the answer (not at all when it was never sent), so the caller's own
// work overlaps the SMS centre's turn. The call runs on the caller's thread with the
// socket's session held: it must not call the engine for the same socket.
typedef void (*SMPPWhileWaitingFn)(void* context);
int SMPPSubmitMessageWhileWaiting(int socket, void* tls, const char* connection, int version,
                                  const char* sender, const char* recipient, unsigned pid,
                                  unsigned dcs, const char* udh, const char* data,
                                  unsigned flags, int binary, char* smscMessageId,
                                  const char* localMessageId, const char* options,
                                  SMPPWhileWaitingFn whileWaiting, void* context);
// 0 when enquire_link_resp came within "CommandTimeout".
int SMPPEnquireLink(int socket, void* tls, const char* connection, int version);
// Handles everything that has arrived; with wait 1 waits at most 1000 ms for traffic or the
// connection's "SMSOut" interface event. Sets *linkFailure when the link broke.
void SMPPYield(int socket, void* tls, const char* connection, int version, int wait,
               int* linkFailure);
// Non-zero while the socket's session is bound and not broken (connection may be null).
int SMPPCheckLinkStatus(int socket, void* tls, const char* connection);
// unbind, waiting at most 5 s for unbind_resp; the session is closed afterwards either way.
int SMPPUnbind(int socket, void* tls, const char* connection, int version);
// Text for a status or own code; valid until the calling thread's next call.
const char* SMPPErrorText(int code);
// Delivers through the callback what the engine queued for the connection, and queues the
// answers (never waiting for the SMS centre to read them).
void SMPPReceiveFromAsyncQ(const char* connection);
// For the connection's receive threads (never a link's reader): waits at most timeoutMs
// for room to write the answers that wait on its sessions, without holding anything the
// sessions' readers need, and writes what fits. 1 while answers still wait, else 0.
int SMPPWriteQueuedAnswers(const char* connection, int timeoutMs);
// Why the socket's link ended ("unbind received from the SMS centre", "the SMS centre read
// nothing for 60 s" ...): 1 with the text (cut to size), 0 while it has not ended or the
// engine knows no reason.
int SMPPLinkEndReason(int socket, char* text, int size);

// ---- Asynchronous submission (the submission window) ---------------------------------------
// The engine's part of one asynchronous submission; the gateway's window entry begins with
// it. The engine writes result, recordMessageId and the SMS centre's id (the smscMessageId
// buffer handed over with the submission), then sets completed last (release); the gateway
// reads completed with acquire before anything else. Every slot handed over with 0 completes
// exactly once: answered, -1 after "CommandTimeout" (or, once cancel is set, when one more
// yield brought no answer), -2 when its session broke.
struct SmppAsyncSlot {
  std::atomic<int> completed{0};
  std::atomic<int> cancel{0};
  int result = 0;
  int recordMessageId = 0;  // registered_delivery was not 0: the gateway stores the id
};
// Encodes as SMPPSubmitMessage does and returns 0 once the submit_sm is on the wire (the
// slot then completes later, on whichever thread reads the response), or at once -2 (link
// broken) or -3 (cannot encode); the slot is not touched then. smscMessageId (kSmppMessageIdSize
// bytes) must live until the slot completed.
int SMPPSubmitMessageAsync(int socket, void* tls, const char* connection, int version,
                           const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                           const char* udh, const char* data, unsigned flags, int binary,
                           char* smscMessageId, const char* localMessageId, const char* options,
                           SmppAsyncSlot* slot);
// hold not 0: the PDUs this session sends from now on are kept back and written together,
// in order, once the caller lets them go (hold 0) or before any wait for the peer's answer.
// 0, or kSmppLinkBroken when the session is gone or the write failed (the link is broken then
// and its pending submissions complete with kSmppLinkBroken).
int SMPPHoldSends(int socket, void* tls, int hold);

// ---- Server side (the SMPP server for client applications) --------------------------------
// A session is registered for the socket by SMPPServerWaitForLogin; systemId is the account
// the client bound with. Statuses are SMPP command statuses; "no answer" is kSmppTimeout
// (0xFFFFFFFF as unsigned), a broken link kSmppLinkBroken: both at or above 0xFFFF0000.

// Called for every submit_sm / data_sm of a bound client; the result is the status of the
// response, and messageId (kSmppMessageIdSize bytes) the id it carries when that is 0.
typedef int (*SMPPServerReceiveMessageCallbackFn)(
    const char* submitterAddress, const char* account, const char* sender, char* recipient,
    unsigned char pid, unsigned char dcs, const char* udh, const char* message,
    unsigned messageFlags, int binary, const char* receiptMessageId, char* messageId,
    const char* extraParameters);
// Called for every PDU a client sends (terminate 0) and when its link must end (non-zero).
typedef void (*SMPPServerActivityCallbackFn)(int socket, int terminate);
void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallbackFn callback);
void SMPPServerSetActivityCallback(SMPPServerActivityCallbackFn callback);
// Non-zero when the first PDU within timeoutSeconds was a bind (nothing answered yet);
// systemId and password hold 500 bytes; bindKind is kSmppBind*, sequence and
// interfaceVersion are passed back to the accept or reject call. 0 for anything else: a
// first request other than a bind is answered before the link ends (generic_nack with
// ESME_RINVCMDID for an unknown command, else its response with ESME_RINVBNDSTS).
int SMPPServerWaitForLogin(int socket, void* tls, int timeoutSeconds, char* systemId,
                           char* password, unsigned* sequence, int* bindKind,
                           unsigned char* interfaceVersion);
// The same for a caller that has already read the first bytes of the link (an event loop
// that waited for the whole bind): received[0, receivedLength) comes before anything read from
// the socket.
int SMPPServerTakeLogin(int socket, void* tls, const char* received, unsigned receivedLength, int timeoutSeconds,
                        char* systemId, char* password, unsigned* sequence, int* bindKind,
                        unsigned char* interfaceVersion);
// The bind_*_resp with status 0; the session is bound from then on. 0 when written.
int SMPPServerAcceptLogin(int socket, void* tls, unsigned sequence, int bindKind,
                          unsigned char interfaceVersion);
// The bind_*_resp with status 0x0D; the session is closed afterwards. 0 when written.
int SMPPServerRejectLogin(int socket, void* tls, unsigned sequence, int bindKind);
// Waits at most 1000 ms (mode 2), 200 ms (mode 1) or 1 ms (mode 0) for traffic, then serves
// everything that arrived; sets *endFlag when the link ended (unbind, broken, bad PDU).
int SMPPServerYield(int socket, void* tls, int mode, const char* systemId, int* endFlag);
// One deliver_sm; waits at most 60 s for its deliver_sm_resp while serving the client.
// Returns the response's status, or kSmppTimeout when none came or the link broke.
// messageId is the local id of the message (the mailbox file's base name).
int SMPPServerSubmitMessage(int socket, void* tls, const char* systemId, const char* sender,
                            const char* recipient, unsigned pid, unsigned dcs, const char* udh,
                            const char* data, unsigned flags, int binary,
                            const char* receiptMessageId, const char* messageId,
                            const char* options);
// The same deliver_sm without waiting: 0 once it is on the wire, and the slot completes
// later (result = the response's status, or kSmppTimeout after 60 s unanswered or one yield
// after cancel, or kSmppLinkBroken); non-zero when it was not sent (the slot is untouched).
int SMPPServerSubmitMessageNew(int socket, void* tls, const char* systemId, const char* sender,
                               const char* recipient, unsigned pid, unsigned dcs,
                               const char* udh, const char* data, unsigned flags, int binary,
                               const char* receiptMessageId, const char* messageId,
                               const char* options, SmppAsyncSlot* slot);
// Bound by the program and not used.
int SMPPServerEnquireLink(int socket, void* tls, const char* systemId);

}  // extern "C"

// Pointer types of the entry points, for the callers that look them up.
using SMPPSetDebugModeFn = void (*)(int);
using SMPPSetReceiveMessageCallbackProc = void (*)(SMPPReceiveMessageCallbackFn);
using SMPPConnectFn = int (*)(int, const char*, const char*, unsigned short);
using SMPPBindFn = int (*)(int, void*, const char*, int, int, const char*, const char*,
                           const char*);
using SMPPSubmitMessageFn = int (*)(int, void*, const char*, int, const char*, const char*,
                                    unsigned, unsigned, const char*, const char*, unsigned, int,
                                    char*, const char*, const char*);
using SMPPSubmitMessageWhileWaitingFn = int (*)(int, void*, const char*, int, const char*,
                                                const char*, unsigned, unsigned, const char*,
                                                const char*, unsigned, int, char*, const char*,
                                                const char*, SMPPWhileWaitingFn, void*);
using SMPPEnquireLinkFn = int (*)(int, void*, const char*, int);
using SMPPYieldFn = void (*)(int, void*, const char*, int, int, int*);
using SMPPCheckLinkStatusFn = int (*)(int, void*, const char*);
using SMPPUnbindFn = int (*)(int, void*, const char*, int);
using SMPPErrorTextFn = const char* (*)(int);
using SMPPReceiveFromAsyncQFn = void (*)(const char*);
using SMPPWriteQueuedAnswersFn = int (*)(const char*, int);
using SMPPLinkEndReasonFn = int (*)(int, char*, int);
using SMPPSubmitMessageAsyncFn = int (*)(int, void*, const char*, int, const char*, const char*,
                                         unsigned, unsigned, const char*, const char*, unsigned,
                                         int, char*, const char*, const char*, SmppAsyncSlot*);
using SMPPHoldSendsFn = int (*)(int, void*, int);
using SMPPServerSetReceiveMessageCallbackFn = void (*)(SMPPServerReceiveMessageCallbackFn);
using SMPPServerSetActivityCallbackFn = void (*)(SMPPServerActivityCallbackFn);
using SMPPServerWaitForLoginFn = int (*)(int, void*, int, char*, char*, unsigned*, int*,
                                         unsigned char*);
using SMPPServerTakeLoginFn = int (*)(int, void*, const char*, unsigned, int, char*, char*, unsigned*, int*,
                                      unsigned char*);
using SMPPServerAcceptLoginFn = int (*)(int, void*, unsigned, int, unsigned char);
using SMPPServerRejectLoginFn = int (*)(int, void*, unsigned, int);
using SMPPServerYieldFn = int (*)(int, void*, int, const char*, int*);
using SMPPServerSubmitMessageFn = int (*)(int, void*, const char*, const char*, const char*,
                                          unsigned, unsigned, const char*, const char*,
                                          unsigned, int, const char*, const char*, const char*);
using SMPPServerSubmitMessageNewFn = int (*)(int, void*, const char*, const char*, const char*,
                                             unsigned, unsigned, const char*, const char*,
                                             unsigned, int, const char*, const char*,
                                             const char*, SmppAsyncSlot*);
