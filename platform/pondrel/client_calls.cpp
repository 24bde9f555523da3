// The client entry points of the engine (bind, submit, enquire_link, yield, unbind, status).
//
// Subtle: a synchronous submission that asks for a receipt records its SMS centre id in the
// program's message-identifier store before it returns, so a receipt arriving at once on
// another socket (the receiver) always finds the mapping. An asynchronous one only marks its
// slot (recordMessageId): the gateway's completion stores the id with the rest of its work.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>

#include "platform/pondrel/codec/error_text.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/validity.h"
#include "platform/pondrel/pondrel.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr const char* kLogTag = "PONDREL";
constexpr int kUnbindLimitMs = 5000;
constexpr unsigned kYieldWaitMs = 1000;

using SessionLock = std::lock_guard<std::recursive_mutex>;

std::string Text(const char* text) { return text != nullptr ? text : ""; }

int NormalisedVersion(int version) { return version == 0x33 ? 0x33 : 0x34; }


// The status a response stands for: a generic_nack without a status still is a failure.
int ResponseStatus(const SmppPdu& response) {
  if (response.commandId == kGenericNack && response.commandStatus == 0) {
    return static_cast<int>(kEsmeRsyserr);
  }
  return static_cast<int>(response.commandStatus);
}

// The SMPP form of a "Validity=" value; empty when there is none or it cannot be read.
std::string ValidityPeriod(const std::string& validity, const std::string& connection) {
  if (validity.empty()) return "";
  if (IsSmppTime(validity)) return validity;
  unsigned days = 0, hours = 0, minutes = 0;
  if (ProgramParseValidity(validity, &days, &hours, &minutes)) {
    return RelativeValidity(days, hours, minutes);
  }
  ProgramLog(kLogTag, "Validity \"" + validity + "\" not understood, sent without one: " +
                          connection);
  return "";
}

// A closed peer or a hang-up seen without reading anything.
bool PeerGone(int socket) {
  pollfd waiting{socket, POLLIN, 0};
  if (poll(&waiting, 1, 0) <= 0) return false;
  if ((waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  char byte;
  const ssize_t peeked = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0;
}

// The connection name a call gives, else the one the session was registered with.
std::string ConnectionOf(Session& session, const char* connection) {
  if (connection != nullptr) return connection;
  SessionLock hold(session.mutex);
  return session.connection;
}

// What the session's bind read of its connection's settings.
ConnectionSettings SettingsOf(Session& session) {
  SessionLock hold(session.mutex);
  return session.settings;
}

// A submit_sm built from a gateway message, with what the id store needs afterwards.
struct Submission {
  SmppPdu pdu;
  std::string localUser, sender, recipient;
};

// 0, or kSmppCannotEncode when the message cannot be carried by SMPP.
int BuildSubmission(const std::string& name, const ConnectionSettings& settings, int version,
                    const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                    const char* udh, const char* data, unsigned flags, int binary,
                    const char* options, Submission* out) {
  const SubmitOptions parsed = ParseSubmitOptions(Text(options));
  SubmitInput input = MessageInput(NormalisedVersion(version), sender, recipient, pid, dcs, udh,
                                   data, flags, binary, parsed);
  input.validityPeriod = ValidityPeriod(parsed.validity, name);
  input.useTlv = settings.useTlv;
  input.sourceTon = settings.sourceTon;
  input.sourceNpi = settings.sourceNpi;
  input.destTon = settings.destTon;
  input.destNpi = settings.destNpi;

  std::string note;
  const int built = BuildSubmitSm(input, &out->pdu, &note);
  LogNote(note);
  if (built != 0) return kSmppCannotEncode;
  out->localUser = parsed.localUser;
  out->sender = input.sender;
  out->recipient = input.recipient;
  return 0;
}

// One yield's serving; false when the link broke.
bool YieldOnce(const SessionPtr& session, void* tls, const char* connection, int wait) {
  EventHandle event = nullptr;
  bool outputWaiting = false;
  {
    SessionLock hold(session->mutex);
    const uint64_t readBefore = session->pdusRead;
    if (ServeAvailable(*session, tls, nullptr) == ServeResult::kBroken) return false;
    // Traffic just served: return so the caller's loop runs again at once.
    if (wait != 1 || session->pdusRead != readBefore) return true;
    // Nothing held back may wait out the caller's rest: its answers are what ends it.
    if (!FlushHeldOutput(*session, tls)) return false;
    if (tls != nullptr) {
      const TlsCalls calls = ProgramTlsCalls();
      if (calls.dataPending != nullptr && calls.dataPending(tls) > 0) return true;
    }
    if (!session->smsOutEventTried) {
      session->smsOutEventTried = true;
      const std::string name = connection != nullptr ? connection : session->connection;
      session->smsOutEvent = ProgramOpenInterfaceEvent("SMSOut", name);
    }
    event = session->smsOutEvent;
    outputWaiting = session->OutputWaiting();
  }
  // The wait runs without the session's lock, so another thread's call on the socket is
  // never held up by it; the event stays open as long as this call holds the session.
  if (WaitForSessionSocket(session->socket, outputWaiting, event, kYieldWaitMs) != 1) return true;
  SessionLock hold(session->mutex);
  return ServeAvailable(*session, tls, nullptr) != ServeResult::kBroken;
}

}  // namespace

void LogNote(const std::string& note) {
  // Split by hand: most notes are empty, and a stream made for each submission cost more
  // than the rest of its encoding.
  size_t start = 0;
  while (start < note.size()) {
    size_t end = note.find('\n', start);
    if (end == std::string::npos) end = note.size();
    if (end > start) ProgramLog(kLogTag, note.substr(start, end - start));
    start = end + 1;
  }
}

SubmitInput MessageInput(int version, const char* sender, const char* recipient, unsigned pid,
                         unsigned dcs, const char* udh, const char* data, unsigned flags,
                         int binary, const SubmitOptions& options) {
  SubmitInput input;
  input.version = version;
  input.sender = Text(sender);
  input.recipient = Text(recipient);
  input.pid = pid;
  input.dcs = dcs;
  input.udhHex = Text(udh);
  input.data = Text(data);
  input.flags = flags;
  input.binary = binary != 0;
  input.serviceType = options.serviceType;
  input.options = options.options;
  if (!input.options.empty()) input.definitions = SmppOptionDefinitions();
  return input;
}

}  // namespace pondrel

using namespace pondrel;

extern "C" {

void SMPPSetDebugMode(int mode) { SetEngineDebugMode(mode); }

void SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallbackFn callback) {
  SetClientReceiveCallback(callback);
}

int SMPPBind(int socket, void* tls, const char* connection, int version, int bindType,
             const char* systemId, const char* password, const char* systemType) {
  if (socket < 0) return kSmppLinkBroken;
  const std::string name = Text(connection);
  SessionPtr session = FindOrRegisterSession(socket, name);
  SessionLock hold(session->mutex);
  if (!session->Usable()) return kSmppLinkBroken;
  session->connection = name;
  session->settings = ReadConnectionSettings(ProgramSettingsSource(name));
  session->version = NormalisedVersion(version);
  SmppPdu bind;
  switch (bindType) {
    case kSmppBindReceiver:
      bind.commandId = kBindReceiver;
      break;
    case kSmppBindTransmitter:
      bind.commandId = kBindTransmitter;
      break;
    case kSmppBindTransceiver:
      bind.commandId = kBindTransceiver;
      break;
    default:
      session->MarkClosed();
      return kSmppCannotEncode;
  }
  if (bindType == kSmppBindTransceiver && session->version == 0x33) {
    ProgramLog(kLogTag, "A transceiver bind needs SMPP 3.4: " + name);
    session->MarkClosed();
    return kSmppCannotEncode;
  }
  // Every read and write of the engine expects a non-blocking socket.
  const int flags = fcntl(socket, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) == 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);

  bind.systemId = Text(systemId);
  bind.password = Text(password);
  bind.systemType = Text(systemType);
  bind.interfaceVersion = static_cast<uint8_t>(session->version);
  bind.addressRange = session->settings.addressRange;
  SmppPdu response;
  const int result = Transact(*session, tls, &bind, bind.commandId | 0x80000000u,
                              CommandTimeoutMs(*session), &response);
  const int status = result != 0 ? result : ResponseStatus(response);
  if (status != 0) {
    session->MarkClosed();
    return status;
  }
  session->bound = true;
  session->queueReceived = session->settings.windowSize != 0;
  return 0;
}

int SMPPSubmitMessage(int socket, void* tls, const char* connection, int version,
                      const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                      const char* udh, const char* data, unsigned flags, int binary,
                      char* smscMessageId, const char* localMessageId, const char* options) {
  return SMPPSubmitMessageWhileWaiting(socket, tls, connection, version, sender, recipient, pid,
                                       dcs, udh, data, flags, binary, smscMessageId,
                                       localMessageId, options, nullptr, nullptr);
}

int SMPPSubmitMessageWhileWaiting(int socket, void* tls, const char* connection, int version,
                                  const char* sender, const char* recipient, unsigned pid,
                                  unsigned dcs, const char* udh, const char* data,
                                  unsigned flags, int binary, char* smscMessageId,
                                  const char* localMessageId, const char* options,
                                  SMPPWhileWaitingFn whileWaiting, void* context) {
  if (smscMessageId != nullptr) smscMessageId[0] = '\0';
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  const std::string name = ConnectionOf(*session, connection);
  const ConnectionSettings settings = SettingsOf(*session);
  Submission submission;
  const int built = BuildSubmission(name, settings, version, sender, recipient, pid, dcs, udh, data,
                                    flags, binary, options, &submission);
  if (built != 0) return built;

  const int timeoutMs = static_cast<int>(settings.commandTimeoutSeconds) * 1000;
  SmppPdu response;
  int status;
  {
    SessionLock hold(session->mutex);
    if (!session->Usable() || !session->bound) return kSmppLinkBroken;
    const int result = Transact(*session, tls, &submission.pdu, kSubmitSmResp, timeoutMs,
                                &response, whileWaiting, context);
    status = result != 0 ? result : ResponseStatus(response);
  }
  if (status != 0) return status;
  if (smscMessageId != nullptr) {
    const size_t length = std::min<size_t>(response.messageId.size(), kSmppMessageIdSize - 1);
    std::memcpy(smscMessageId, response.messageId.data(), length);
    smscMessageId[length] = '\0';
  }
  if (submission.pdu.registeredDelivery != 0 && !response.messageId.empty()) {
    if (!ProgramMessageIdAdd(name, response.messageId, Text(localMessageId),
                             submission.localUser, submission.sender, submission.recipient)) {
      ProgramLog(kLogTag, "Could not record message id " + response.messageId + " for " +
                              Text(localMessageId) + ": " + name);
    }
  }
  return 0;
}

int SMPPSubmitMessageAsync(int socket, void* tls, const char* connection, int version,
                           const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                           const char* udh, const char* data, unsigned flags, int binary,
                           char* smscMessageId, const char* localMessageId, const char* options,
                           SmppAsyncSlot* slot) {
  if (slot == nullptr || smscMessageId == nullptr) {
    ProgramLog(kLogTag, "Asynchronous submission without its slot refused");
    return kSmppCannotEncode;
  }
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  const std::string name = ConnectionOf(*session, connection);
  const ConnectionSettings settings = SettingsOf(*session);
  Submission submission;
  const int built = BuildSubmission(name, settings, version, sender, recipient, pid, dcs, udh, data,
                                    flags, binary, options, &submission);
  if (built != 0) return built;
  const int timeoutMs = static_cast<int>(settings.commandTimeoutSeconds) * 1000;

  SessionLock hold(session->mutex);
  if (!session->Usable() || !session->bound) return kSmppLinkBroken;
  submission.pdu.sequence = session->NextSequence();
  if (!SendPdu(*session, tls, submission.pdu)) return kSmppLinkBroken;
  // On the wire: from here on the slot completes exactly once, whatever happens.
  PendingSubmission pending;
  pending.slot = slot;
  pending.smscMessageId = smscMessageId;
  pending.deadlineMs = ProgramMonotonicMs() + timeoutMs;
  pending.registeredDelivery = submission.pdu.registeredDelivery != 0;
  session->pending[submission.pdu.sequence] = pending;
  session->earliestDeadlineMs = std::min(session->earliestDeadlineMs, pending.deadlineMs);
  if (EngineDebugMode()) {
    ProgramLog(kLogTag, "Submitted " + Text(localMessageId) + " as sequence " +
                            std::to_string(submission.pdu.sequence) + ", " +
                            std::to_string(session->pending.size()) + " pending: " + name);
  }
  // Responses that already came complete their slots now; a break found here completes
  // this slot too, which the caller sees through the slot. In a batch of held sends whose
  // socket was found empty since the last write, the read is left to the next submission
  // after the batch's write (or the link's yield): one read per batch, not one per message.
  if (session->holdingSends && session->emptySinceWrite) {
    ExpirePending(*session);
  } else {
    ServeAvailable(*session, tls, nullptr);
  }
  return 0;
}

int SMPPEnquireLink(int socket, void* tls, const char* /*connection*/, int /*version*/) {
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  const int timeoutMs = CommandTimeoutMs(*session);
  SmppPdu enquire;
  enquire.commandId = kEnquireLink;
  SmppPdu response;
  const int result = Transact(*session, tls, &enquire, kEnquireLinkResp, timeoutMs, &response);
  if (result == kSmppTimeout) {
    // Unanswered, the SMS centre is gone or its stream is out of step: the session ends,
    // so every later call (and the gateway's link check) sees the link down.
    ProgramLog(kLogTag, "No answer to enquire_link within CommandTimeout, ending the link: " +
                            session->connection);
    session->MarkBroken("no answer to enquire_link within CommandTimeout");
  }
  return result != 0 ? result : ResponseStatus(response);
}

void SMPPYield(int socket, void* tls, const char* connection, int /*version*/, int wait,
               int* linkFailure) {
  SessionPtr session = FindSession(socket);
  if (session == nullptr) {
    if (linkFailure != nullptr) *linkFailure = 1;
    return;
  }
  const bool broken = !YieldOnce(session, tls, connection, wait);
  {
    SessionLock hold(session->mutex);
    SettleCancelledPending(*session);
  }
  if (broken && linkFailure != nullptr) *linkFailure = 1;
}

int SMPPHoldSends(int socket, void* tls, int hold) {
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock lock(session->mutex);
  session->holdingSends = hold != 0;
  if (hold != 0) return session->Usable() ? 0 : kSmppLinkBroken;
  return FlushHeldOutput(*session, tls) ? 0 : kSmppLinkBroken;
}

int SMPPCheckLinkStatus(int socket, void* /*tls*/, const char* /*connection*/) {
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return 0;
  SessionLock hold(session->mutex);
  ExpirePending(*session);
  if (!session->Usable() || !session->bound) return 0;
  // Buffered PDUs are served by the next yield; only a peer that is gone counts here.
  if (session->inputStart == session->input.size() && PeerGone(socket)) {
    session->MarkBroken("the SMS centre closed the connection");
    return 0;
  }
  return 1;
}

int SMPPUnbind(int socket, void* tls, const char* /*connection*/, int /*version*/) {
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  int status = kSmppLinkBroken;
  if (session->Usable()) {
    SmppPdu unbind;
    unbind.commandId = kUnbind;
    SmppPdu response;
    const int result = Transact(*session, tls, &unbind, kUnbindResp, kUnbindLimitMs, &response);
    status = result != 0 ? result : ResponseStatus(response);
  }
  // Closed either way: the caller closes the descriptor next, and its number may be reused.
  session->MarkClosed();
  UnregisterSession(socket, session.get());
  return status;
}

int SMPPLinkEndReason(int socket, char* text, int size) {
  if (text == nullptr || size <= 0) return 0;
  text[0] = '\0';
  SessionPtr session = FindSession(socket);
  if (session == nullptr) return 0;
  SessionLock hold(session->mutex);
  if (session->endReason.empty()) return 0;
  snprintf(text, static_cast<size_t>(size), "%s", session->endReason.c_str());
  return 1;
}

const char* SMPPErrorText(int code) {
  // A plain array: a module's thread-local object with a destructor races the loader's own
  // freeing of the thread's storage at thread exit.
  thread_local char text[256];
  const std::string status = SmppStatusText(code);
  snprintf(text, sizeof(text), "%s", status.c_str());
  return text;
}

}  // extern "C"
