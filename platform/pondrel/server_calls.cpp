// The server entry points of the engine: a client application's bind, serving its link, and
// delivering the messages of its mailbox to it (one at a time or in a window).
//
// Subtle: WaitForLogin registers a fresh session for the descriptor, which closes any older
// session of that number for good; a refused or ended session leaves the registry, so a call
// that comes late with a reused descriptor finds nothing and writes nothing.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pondrel/codec/mapping_helpers.h"
#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/codec/pdu_table.h"
#include "platform/pondrel/pondrel.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr const char* kServerCallsLogTag = "PONDREL";
// The system id the server answers a bind with.
constexpr const char* kServerSystemId = "SarvoSMS";
// How long a client may take to answer a deliver_sm.
constexpr int kClientAnswerLimitMs = 60000;
constexpr size_t kLoginTextSize = 500;
constexpr uint32_t kEsmeRbindfail = 0x0000000D;
constexpr uint32_t kEsmeRinvsysid = 0x0000000F;
constexpr size_t kLongestSystemId = 15;  // SMPP's system_id is 16 octets with its zero

using SessionLock = std::lock_guard<std::recursive_mutex>;

std::string ServerCallsText(const char* text) { return text != nullptr ? text : ""; }

void CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer == nullptr) return;
  const size_t length = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The session of a client of the server, or null.
SessionPtr ClientSession(int socket) {
  SessionPtr session = FindSession(socket);
  return session != nullptr && session->server ? session : nullptr;
}

// The session ends for good and leaves the registry. The caller holds its lock.
void EndClientSession(Session& session) {
  session.MarkClosed();
  UnregisterSession(session.socket, &session);
}

int ServerCallsResponseStatus(const SmppPdu& response) {
  if (response.commandId == kGenericNack && response.commandStatus == 0) {
    return static_cast<int>(kEsmeRsyserr);
  }
  return static_cast<int>(response.commandStatus);
}

// The deliver_sm for a mailbox message; 0 or kSmppCannotEncode.
int BuildDelivery(const Session& session, const char* sender, const char* recipient,
                  unsigned pid, unsigned dcs, const char* udh, const char* data, unsigned flags,
                  int binary, const char* receiptMessageId, const char* options, SmppPdu* pdu) {
  const SubmitInput input = MessageInput(session.version, sender, recipient, pid, dcs, udh,
                                         data, flags, binary, ParseSubmitOptions(ServerCallsText(options)));
  std::string note;
  const int built = BuildDeliverSm(input, ServerCallsText(receiptMessageId), pdu, &note);
  LogNote(note);
  return built == 0 ? 0 : kSmppCannotEncode;
}

// A first PDU the decoder refused as a bind: true when its system_id (the body's octets up to
// the first zero, or the whole body without one) is longer than SMPP allows, so the client can
// be told why instead of being dropped. The refused PDU is still in the session's input.
bool BindSystemIdTooLong(const Session& session) {
  const size_t size = session.input.size() - session.inputStart;
  if (size < kSmppHeaderSize) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(session.input.data()) + session.inputStart;
  const uint32_t length = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  if (length < kSmppHeaderSize || length > size) return false;
  const uint8_t* body = bytes + kSmppHeaderSize;
  const size_t bodySize = length - kSmppHeaderSize;
  const void* zero = std::memchr(body, 0, bodySize);
  const size_t idLength = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - body) : bodySize;
  return idLength > kLongestSystemId;
}

// The answer SMPP 3.4 gives a first PDU that is not a bind: a command id the server does not
// know gets a generic_nack with ESME_RINVCMDID; any other request gets its own response (a
// generic_nack when it has none) with ESME_RINVBNDSTS, since it is not allowed before a bind.
// A response is never answered, and a stream out of step (a bad length) gets nothing.
void AnswerFirstPduBeforeBind(Session& session, void* tls, const SmppPdu& first, DecodeStatus decoded) {
  if (decoded != DecodeStatus::kOk && decoded != DecodeStatus::kMalformed && decoded != DecodeStatus::kUnknown) return;
  if (IsResponse(first.commandId) || IsBindCommand(first.commandId)) return;
  SmppPdu answer;
  answer.sequence = first.sequence;
  if (decoded == DecodeStatus::kUnknown) {
    answer.commandId = kGenericNack;
    answer.commandStatus = kEsmeRinvcmdid;
  } else {
    const uint32_t response = first.commandId | 0x80000000u;
    answer.commandId = FindCommand(response) != nullptr ? response : kGenericNack;
    answer.commandStatus = kEsmeRinvbndsts;
  }
  SendPdu(session, tls, answer);
}

}  // namespace
}  // namespace pondrel

using namespace pondrel;

extern "C" {

void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallbackFn callback) {
  SetServerReceiveCallback(callback);
}

void SMPPServerSetActivityCallback(SMPPServerActivityCallbackFn callback) {
  SetServerActivityCallback(callback);
}

int SMPPServerWaitForLogin(int socket, void* tls, int timeoutSeconds, char* systemId,
                           char* password, unsigned* sequence, int* bindKind,
                           unsigned char* interfaceVersion) {
  return SMPPServerTakeLogin(socket, tls, nullptr, 0, timeoutSeconds, systemId, password, sequence, bindKind,
                             interfaceVersion);
}

int SMPPServerTakeLogin(int socket, void* tls, const char* received, unsigned receivedLength, int timeoutSeconds,
                        char* systemId, char* password, unsigned* sequence, int* bindKind,
                        unsigned char* interfaceVersion) {
  CopyOut("", systemId, kLoginTextSize);
  CopyOut("", password, kLoginTextSize);
  if (socket < 0) return 0;
  SessionPtr session = RegisterSession(socket, "SMPP client");
  SessionLock hold(session->mutex);
  session->server = true;
  session->peerAddress = ProgramPeerAddress(socket);
  session->connection = "SMPP client " + session->peerAddress;
  // Every read and write of the engine expects a non-blocking socket.
  const int flags = fcntl(socket, F_GETFL);
  if (flags != -1 && (flags & O_NONBLOCK) == 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  // What the caller already read comes first.
  if (received != nullptr && receivedLength > 0) session->input.append(received, receivedLength);

  SmppPdu bind;
  DecodeStatus decoded = DecodeStatus::kNeedMore;
  const int timeoutMs = std::max(timeoutSeconds, 0) * 1000;
  if (!TakeFirstPdu(*session, tls, timeoutMs, &bind, &decoded) || !IsBindCommand(bind.commandId)) {
    // TakeFirstPdu leaves the command id of a bind it could not decode; a too long name gets
    // its status, whatever else is wrong with the PDU.
    if (IsBindCommand(bind.commandId) && BindSystemIdTooLong(*session)) {
      ProgramLog(kServerCallsLogTag, "Bind with a system_id longer than 15 characters refused: " + session->connection);
      SendPdu(*session, tls, BindResponse(bind.commandId, bind.sequence, kEsmeRinvsysid, 0, ""));
    } else {
      AnswerFirstPduBeforeBind(*session, tls, bind, decoded);
    }
    ProgramLog(kServerCallsLogTag, "No bind as the first PDU, ending the link: " + session->connection);
    EndClientSession(*session);
    return 0;
  }
  session->bindCommand = bind.commandId;
  session->systemId = bind.systemId;
  CopyOut(bind.systemId, systemId, kLoginTextSize);
  CopyOut(bind.password, password, kLoginTextSize);
  if (sequence != nullptr) *sequence = bind.sequence;
  if (bindKind != nullptr) *bindKind = static_cast<int>(bind.commandId);
  if (interfaceVersion != nullptr) *interfaceVersion = bind.interfaceVersion;
  return 1;
}

int SMPPServerAcceptLogin(int socket, void* tls, unsigned sequence, int bindKind,
                          unsigned char interfaceVersion) {
  SessionPtr session = ClientSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  if (!session->Usable()) return kSmppLinkBroken;
  if (!IsBindCommand(static_cast<uint32_t>(bindKind))) return kSmppCannotEncode;
  const SmppPdu response = BindResponse(static_cast<uint32_t>(bindKind), sequence, kEsmeRok,
                                        interfaceVersion, kServerSystemId);
  if (!SendPdu(*session, tls, response)) {
    EndClientSession(*session);
    return kSmppLinkBroken;
  }
  session->bound = true;
  session->bindCommand = static_cast<uint32_t>(bindKind);
  session->version = interfaceVersion >= 0x34 ? 0x34 : 0x33;
  session->connection = "SMPP client " + mapping::CleanParameterValue(session->systemId) +
                        " from " + session->peerAddress;
  return 0;
}

int SMPPServerRejectLogin(int socket, void* tls, unsigned sequence, int bindKind) {
  SessionPtr session = ClientSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  int result = kSmppLinkBroken;
  if (session->Usable() && IsBindCommand(static_cast<uint32_t>(bindKind))) {
    const SmppPdu response =
        BindResponse(static_cast<uint32_t>(bindKind), sequence, kEsmeRbindfail, 0, "");
    if (SendPdu(*session, tls, response)) result = 0;
  }
  EndClientSession(*session);
  return result;
}

int SMPPServerYield(int socket, void* tls, int mode, const char* /*systemId*/, int* endFlag) {
  SessionPtr session = ClientSession(socket);
  const auto ended = [endFlag] {
    if (endFlag != nullptr) *endFlag = 1;
    return 0;
  };
  if (session == nullptr) return ended();
  const unsigned waitMs = mode == 2 ? 1000 : mode == 1 ? 200 : 1;
  EventHandle event = nullptr;
  bool served = false;
  bool outputWaiting = false;
  {
    SessionLock hold(session->mutex);
    const uint64_t readBefore = session->pdusRead;
    if (ServeAvailable(*session, tls, nullptr) == ServeResult::kBroken) {
      EndClientSession(*session);
      return ended();
    }
    served = session->pdusRead != readBefore;
    if (tls != nullptr) {
      const TlsCalls calls = ProgramTlsCalls();
      served = served || (calls.dataPending != nullptr && calls.dataPending(tls) > 0);
    }
    // A receiver's thread is also woken by its "SmppSubmitAsync" event (new mailbox work).
    if (!served && mode == 1 && !session->smsOutEventTried) {
      session->smsOutEventTried = true;
      char name[16];
      snprintf(name, sizeof(name), "%08X", static_cast<unsigned>(socket));
      session->smsOutEvent = ProgramOpenInterfaceEvent("SmppSubmitAsync", name);
    }
    event = mode == 1 ? session->smsOutEvent : nullptr;
    outputWaiting = session->OutputWaiting();
  }
  // The wait runs without the session's lock; the event stays open while this call holds
  // the session.
  if (!served && WaitForSessionSocket(socket, outputWaiting, event, waitMs) == 1) {
    SessionLock hold(session->mutex);
    if (ServeAvailable(*session, tls, nullptr) == ServeResult::kBroken) {
      EndClientSession(*session);
      return ended();
    }
  }
  SessionLock hold(session->mutex);
  SettleCancelledPending(*session);
  if (!session->Usable()) {
    EndClientSession(*session);
    return ended();
  }
  return 0;
}

int SMPPServerSubmitMessage(int socket, void* tls, const char* /*systemId*/, const char* sender,
                            const char* recipient, unsigned pid, unsigned dcs, const char* udh,
                            const char* data, unsigned flags, int binary,
                            const char* receiptMessageId, const char* /*messageId*/,
                            const char* options) {
  SessionPtr session = ClientSession(socket);
  if (session == nullptr) return kSmppTimeout;
  SessionLock hold(session->mutex);
  if (!session->Usable() || !session->bound) return kSmppTimeout;
  SmppPdu delivery;
  const int built = BuildDelivery(*session, sender, recipient, pid, dcs, udh, data, flags,
                                  binary, receiptMessageId, options, &delivery);
  if (built != 0) return built;
  SmppPdu response;
  const int result =
      Transact(*session, tls, &delivery, kDeliverSmResp, kClientAnswerLimitMs, &response);
  if (result != 0) {
    if (result == kSmppTimeout) {
      ProgramLog(kServerCallsLogTag, "No deliver_sm_resp within 60 s: " + session->connection);
    }
    return kSmppTimeout;
  }
  return ServerCallsResponseStatus(response);
}

int SMPPServerSubmitMessageNew(int socket, void* tls, const char* /*systemId*/,
                               const char* sender, const char* recipient, unsigned pid,
                               unsigned dcs, const char* udh, const char* data, unsigned flags,
                               int binary, const char* receiptMessageId,
                               const char* messageId, const char* options, SmppAsyncSlot* slot) {
  if (slot == nullptr) {
    ProgramLog(kServerCallsLogTag, "Windowed delivery without its slot refused");
    return kSmppCannotEncode;
  }
  SessionPtr session = ClientSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  if (!session->Usable() || !session->bound) return kSmppLinkBroken;
  SmppPdu delivery;
  const int built = BuildDelivery(*session, sender, recipient, pid, dcs, udh, data, flags,
                                  binary, receiptMessageId, options, &delivery);
  if (built != 0) return built;
  delivery.sequence = session->NextSequence();
  if (!SendPdu(*session, tls, delivery)) return kSmppLinkBroken;
  // On the wire: from here on the slot completes exactly once, whatever happens.
  PendingSubmission pending;
  pending.slot = slot;
  pending.deadlineMs = ProgramMonotonicMs() + kClientAnswerLimitMs;
  session->pending[delivery.sequence] = pending;
  session->earliestDeadlineMs = std::min(session->earliestDeadlineMs, pending.deadlineMs);
  if (EngineDebugMode()) {
    ProgramLog(kServerCallsLogTag, "Delivered " + ServerCallsText(messageId) + " as sequence " +
                            std::to_string(delivery.sequence) + ", " +
                            std::to_string(session->pending.size()) + " pending: " +
                            session->connection);
  }
  return 0;
}

int SMPPServerEnquireLink(int socket, void* tls, const char* /*systemId*/) {
  SessionPtr session = ClientSession(socket);
  if (session == nullptr) return kSmppLinkBroken;
  SessionLock hold(session->mutex);
  SmppPdu enquire;
  enquire.commandId = kEnquireLink;
  SmppPdu response;
  const int result =
      Transact(*session, tls, &enquire, kEnquireLinkResp, kClientAnswerLimitMs, &response);
  return result != 0 ? result : ServerCallsResponseStatus(response);
}

}  // extern "C"
