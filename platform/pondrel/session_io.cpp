// Exchange of PDUs on one session: whole writes, large non-blocking reads, and serving the
// SMS centre's requests while the caller waits for its own response.
//
// Subtle: a response is matched by sequence and command; a generic_nack carrying the
// awaited sequence ends the wait too. Nothing is nacked in reply to a response, so two
// confused peers cannot nack each other forever.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr size_t kReadChunk = 65536;
// How long output may wait with the socket taking none of it before the link counts as
// broken, and how much may wait at most.
constexpr int64_t kSendStallLimitMs = 60000;
constexpr size_t kMostWaitingOutput = 1 << 20;
// The longest poll of a socket with output waiting (real time).
constexpr unsigned kOutputWaitSliceMs = 100;
constexpr const char* kSessionIoLogTag = "PONDREL";
constexpr uint32_t kSessionIoEsmeRinvmsglen = 0x00000001;
constexpr uint32_t kEsmeRalybnd = 0x00000005;
// The longest single wait for a response's octets; the deadline is looked at in between.
constexpr int64_t kAwaitSliceMs = 1000;

// kDrained: data, and the read took less than it had room for, so the socket held nothing
// more at that moment.
enum class ReadOutcome { kData, kDrained, kNothing, kClosed };

void DumpIfDebug(const char* direction, const SmppPdu& pdu) {
  if (!EngineDebugMode()) return;
  ProgramLog(kSessionIoLogTag, std::string(direction) + " " + DumpPdu(pdu));
}

// What one non-blocking write gave: octets taken (0 when the socket had no room), or -1 when
// the link failed (errno says why).
ssize_t WriteSome(int socket, void* tls, const char* bytes, size_t size) {
  if (tls != nullptr) {
    const TlsCalls calls = ProgramTlsCalls();
    const int length = static_cast<int>(std::min<size_t>(size, INT32_MAX));
    // Without the module's non-blocking write the record goes out whole (the older module).
    if (calls.sendSome == nullptr) {
      if (calls.send == nullptr) return -1;
      return calls.send(tls, bytes, length) == length ? length : -1;
    }
    errno = 0;
    const int taken = calls.sendSome(tls, bytes, length);
    return taken >= 0 ? taken : -1;
  }
  for (;;) {
    const ssize_t result = send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (result >= 0) return result;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

// Appends what can be read now, without waiting.
ReadOutcome ReadChunk(Session& session, void* tls) {
  if (session.inputStart > 0 && session.inputStart == session.input.size()) {
    session.input.clear();
    session.inputStart = 0;
  } else if (session.inputStart > kReadChunk) {
    session.input.erase(0, session.inputStart);
    session.inputStart = 0;
  }
  if (session.readChunk.size() != kReadChunk) session.readChunk.resize(kReadChunk);
  char* const chunk = session.readChunk.data();
  ssize_t result;
  if (tls != nullptr) {
    const TlsCalls calls = ProgramTlsCalls();
    if (calls.recv == nullptr) return ReadOutcome::kClosed;
    const bool pending = calls.dataPending != nullptr && calls.dataPending(tls) > 0;
    if (!pending) {
      pollfd waiting{session.socket, POLLIN, 0};
      if (poll(&waiting, 1, 0) <= 0) return ReadOutcome::kNothing;
    }
    errno = 0;
    result = calls.recv(tls, chunk, static_cast<int>(kReadChunk));
    // A record without application data leaves nothing yet.
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kNothing;
  } else {
    do {
      result = recv(session.socket, chunk, kReadChunk, MSG_DONTWAIT);
    } while (result < 0 && errno == EINTR);
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadOutcome::kNothing;
  }
  if (result <= 0) return ReadOutcome::kClosed;
  session.input.append(chunk, static_cast<size_t>(result));
  // A record layer may hold more than one read gave: only a plain socket's short read tells.
  if (tls == nullptr && static_cast<size_t>(result) < kReadChunk) return ReadOutcome::kDrained;
  return ReadOutcome::kData;
}

bool IsResponse(uint32_t commandId) { return (commandId & 0x80000000u) != 0; }

uint32_t ReadU32(const uint8_t* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

uint32_t RawStatus(const uint8_t* bytes) { return ReadU32(bytes + 8); }

bool SendReply(Session& session, void* tls, uint32_t commandId, uint32_t status,
               uint32_t sequence) {
  SmppPdu reply;
  reply.commandId = commandId;
  reply.commandStatus = status;
  reply.sequence = sequence;
  return SendPdu(session, tls, reply);
}

bool Matches(const AwaitedResponse* awaited, const SmppPdu& pdu) {
  return awaited != nullptr && awaited->sequence != 0 && pdu.sequence == awaited->sequence &&
         (pdu.commandId == awaited->commandId || pdu.commandId == kGenericNack);
}

// A request of a client bound to the gateway's SMPP server (enquire_link and unbind are
// answered by Dispatch for both ends).
ServeResult DispatchClientRequest(Session& session, void* tls, const SmppPdu& pdu) {
  bool written = true;
  switch (pdu.commandId) {
    case kSubmitSm:
    case kDataSm: {
      SmppPdu reply;
      reply.commandId = pdu.commandId == kSubmitSm ? kSubmitSmResp : kDataSmResp;
      reply.sequence = pdu.sequence;
      reply.commandStatus = session.bindCommand == kBindReceiver
                                ? kEsmeRinvbndsts
                                : SubmitFromClient(session, pdu, &reply.messageId);
      written = SendPdu(session, tls, reply);
      break;
    }
    case kBindReceiver:
    case kBindTransmitter:
    case kBindTransceiver:
      written = SendReply(session, tls, pdu.commandId | 0x80000000u, kEsmeRalybnd, pdu.sequence);
      break;
    default:
      written = SendReply(session, tls, kGenericNack, kEsmeRinvcmdid, pdu.sequence);
      break;
  }
  return written ? ServeResult::kIdle : ServeResult::kBroken;
}

// Handles one decoded request or response. kAwaited when it was the awaited response.
ServeResult Dispatch(Session& session, void* tls, const SmppPdu& pdu, AwaitedResponse* awaited) {
  DumpIfDebug("received", pdu);
  if (IsResponse(pdu.commandId)) {
    if (Matches(awaited, pdu)) {
      awaited->response = pdu;
      return ServeResult::kAwaited;
    }
    const uint32_t pendingResponse = session.server ? kDeliverSmResp : kSubmitSmResp;
    if ((pdu.commandId == pendingResponse || pdu.commandId == kGenericNack) &&
        CompletePendingFromResponse(session, pdu)) {
      return ServeResult::kIdle;
    }
    if (EngineDebugMode()) {
      ProgramLog(kSessionIoLogTag, "Response without a request: " + std::string(CommandName(pdu.commandId)) +
                              ", sequence " + std::to_string(pdu.sequence));
    }
    return ServeResult::kIdle;
  }
  // Both ends answer these alike.
  if (pdu.commandId == kEnquireLink) {
    return SendReply(session, tls, kEnquireLinkResp, kEsmeRok, pdu.sequence) ? ServeResult::kIdle
                                                                            : ServeResult::kBroken;
  }
  if (pdu.commandId == kUnbind) {
    SendReply(session, tls, kUnbindResp, kEsmeRok, pdu.sequence);
    session.bound = false;
    session.MarkBroken(std::string("unbind received from the ") + PeerKind(session));
    ProgramLog(kSessionIoLogTag, std::string("Unbind received from the ") + PeerKind(session) + ": " +
                            session.connection);
    return ServeResult::kBroken;
  }
  if (session.server) return DispatchClientRequest(session, tls, pdu);
  bool written = true;
  switch (pdu.commandId) {
    case kDeliverSm:
    case kDataSm: {
      // Queued: answered by SMPPReceiveFromAsyncQ once stored. A full queue is refused
      // here with a system error, so the SMS centre delivers the message again.
      if (session.queueReceived && QueueReceived(session, tls, pdu)) break;
      const uint32_t status =
          session.queueReceived ? kEsmeRsyserr : DeliverToCallback(session, pdu);
      written = SendPdu(session, tls, DeliveryAnswer(pdu, status));
      break;
    }
    case kAlertNotification:
      break;  // carries no response
    default:
      written = SendReply(session, tls, kGenericNack, kEsmeRinvcmdid, pdu.sequence);
      break;
  }
  return written ? ServeResult::kIdle : ServeResult::kBroken;
}

enum class Overlong { kNo, kNeedHeader, kStarted };

// A received deliver_sm or data_sm above the length limit is read and dropped, then refused
// with a generic_nack: ending the link instead would only end it again each time the SMS
// centre delivers the same message anew. Any other command with such a length, or one
// below the header's, means the stream is out of step and the link ends.
Overlong StartOverlong(Session& session, const uint8_t* bytes, size_t size) {
  const uint32_t length = ReadU32(bytes);
  // A client of the server has no message it must get through: a bad length ends its link.
  if (length <= kSmppMaxCommandLength || session.server) return Overlong::kNo;
  if (size < kSmppHeaderSize) return Overlong::kNeedHeader;
  const uint32_t command = ReadU32(bytes + 4);
  if (command != kDeliverSm && command != kDataSm) return Overlong::kNo;
  session.overlongLeft = length;
  session.overlongSequence = ReadU32(bytes + 12);
  ProgramLog(kSessionIoLogTag, "Received " + std::string(CommandName(command)) + " of " +
                          std::to_string(length) + " octets, above the limit of " +
                          std::to_string(kSmppMaxCommandLength) +
                          ": read, dropped and refused: " + session.connection);
  return Overlong::kStarted;
}

// Drops what has arrived of an over-long PDU and refuses it once all of it is gone. False
// when the refusal could not be sent (the link is broken then).
bool DropOverlong(Session& session, void* tls) {
  const size_t buffered = session.input.size() - session.inputStart;
  const size_t dropped =
      static_cast<size_t>(std::min<uint64_t>(session.overlongLeft, buffered));
  session.inputStart += dropped;
  session.overlongLeft -= dropped;
  if (session.overlongLeft > 0) return true;
  ++session.pdusRead;
  session.incompleteDeadlineMs = 0;
  if (SendReply(session, tls, kGenericNack, kEsmeRinvcmdlen, session.overlongSequence)) {
    return true;
  }
  session.MarkBroken("a write failed");
  return false;
}

// A PDU begun but not complete within "CommandTimeout" of its first octets ends the link: an
// SMS centre that announced more than it sent has left the stream out of step, and every
// later PDU would be read as part of this one. False when it ended.
bool IncompletePduStillDue(Session& session) {
  const size_t buffered = session.input.size() - session.inputStart;
  if (buffered == 0 && session.overlongLeft == 0) {
    session.incompleteDeadlineMs = 0;
    return true;
  }
  const int64_t now = ProgramMonotonicMs();
  if (session.incompleteDeadlineMs == 0) {
    session.incompleteDeadlineMs = now + CommandTimeoutMs(session);
    return true;
  }
  if (now < session.incompleteDeadlineMs) return true;
  std::string announced = "an unknown number of";
  if (session.overlongLeft != 0) {
    announced = "more than " + std::to_string(kSmppMaxCommandLength);
  } else if (buffered >= 4) {
    const auto* bytes =
        reinterpret_cast<const uint8_t*>(session.input.data()) + session.inputStart;
    announced = std::to_string(ReadU32(bytes));
  }
  ProgramLog(kSessionIoLogTag, "A PDU of " + announced +
                          " octets was still incomplete after CommandTimeout, ending the link: " +
                          session.connection);
  session.MarkBroken("a PDU stayed incomplete for CommandTimeout");
  return false;
}

// Decodes and handles the complete PDUs in the read buffer.
ServeResult ServeBuffered(Session& session, void* tls, AwaitedResponse* awaited) {
  while (session.Usable()) {
    if (session.overlongLeft > 0) {
      if (!DropOverlong(session, tls)) return ServeResult::kBroken;
      if (session.overlongLeft > 0) break;  // more of it to come
      continue;
    }
    if (session.inputStart >= session.input.size()) break;
    const auto* bytes = reinterpret_cast<const uint8_t*>(session.input.data()) + session.inputStart;
    const size_t size = session.input.size() - session.inputStart;
    SmppPdu pdu;
    size_t consumed = 0;
    const DecodeStatus status = DecodePdu(bytes, size, &pdu, &consumed);
    if (status == DecodeStatus::kNeedMore) break;
    if (status == DecodeStatus::kBadLength) {
      const Overlong overlong = StartOverlong(session, bytes, size);
      if (overlong == Overlong::kStarted) continue;
      if (overlong == Overlong::kNeedHeader) break;
    }
    if (status == DecodeStatus::kBadLength || consumed == 0 || consumed > size) {
      ProgramLog(kSessionIoLogTag, std::string("Invalid PDU length from the ") + PeerKind(session) +
                              ", ending the link: " + session.connection);
      session.MarkBroken("a PDU with an invalid length");
      return ServeResult::kBroken;
    }
    session.incompleteDeadlineMs = 0;
    const uint32_t rawStatus = RawStatus(bytes);
    session.inputStart += consumed;
    ++session.pdusRead;
    if (session.server) StampClientActivity(session);
    if (status == DecodeStatus::kOk) {
      const ServeResult result = Dispatch(session, tls, pdu, awaited);
      if (result == ServeResult::kBroken) session.MarkBroken("a write failed");
      if (result != ServeResult::kIdle) return result;
      continue;
    }
    ProgramLog(kSessionIoLogTag, std::string(status == DecodeStatus::kUnknown ? "Unknown" : "Malformed") +
                            " PDU " + CommandName(pdu.commandId) + " from the " +
                            PeerKind(session) + ": " + session.connection);
    if (IsResponse(pdu.commandId)) {
      // A response we cannot read still ends the wait for it, with the status it carries.
      if (status == DecodeStatus::kMalformed && Matches(awaited, pdu)) {
        awaited->response = SmppPdu();
        awaited->response.commandId = pdu.commandId;
        awaited->response.sequence = pdu.sequence;
        awaited->response.commandStatus = rawStatus;
        return ServeResult::kAwaited;
      }
      if (status == DecodeStatus::kMalformed) {
        CompletePendingWithStatus(session, pdu.sequence,
                                  rawStatus != 0 ? static_cast<int>(rawStatus)
                                                 : static_cast<int>(kEsmeRsyserr));
      }
      continue;
    }
    uint32_t nack = kEsmeRinvcmdid;
    if (status == DecodeStatus::kMalformed) {
      const bool carriesMessage = pdu.commandId == kDeliverSm || pdu.commandId == kDataSm ||
                                  pdu.commandId == kSubmitSm;
      nack = carriesMessage ? kSessionIoEsmeRinvmsglen : kEsmeRinvcmdlen;
    }
    if (!SendReply(session, tls, kGenericNack, nack, pdu.sequence)) {
      session.MarkBroken("a write failed");
      return ServeResult::kBroken;
    }
  }
  return session.Usable() ? ServeResult::kIdle : ServeResult::kBroken;
}

bool TlsHasPending(void* tls) {
  if (tls == nullptr) return false;
  const TlsCalls calls = ProgramTlsCalls();
  return calls.dataPending != nullptr && calls.dataPending(tls) > 0;
}

}  // namespace

bool WriteWaitingOutput(Session& session, void* tls) {
  if (!session.Usable()) return false;
  while (session.OutputWaiting()) {
    const ssize_t taken = WriteSome(session.socket, tls, session.output.data() + session.outputStart,
                                    session.output.size() - session.outputStart);
    if (taken < 0) {
      const std::string why = errno != 0 ? std::strerror(errno) : "the connection failed";
      ProgramLog(kSessionIoLogTag, "Write failed, link broken: " + session.connection);
      session.MarkBroken("a write failed (" + why + ")");
      return false;
    }
    if (taken == 0) break;
    session.outputStart += static_cast<size_t>(taken);
    session.outputStalledMs = 0;
  }
  if (!session.OutputWaiting()) {
    session.output.clear();
    session.outputStart = 0;
    session.outputStalledMs = 0;
    return true;
  }
  if (session.outputStart > kReadChunk) {
    session.output.erase(0, session.outputStart);
    session.outputStart = 0;
  }
  const int64_t now = ProgramMonotonicMs();
  if (session.outputStalledMs == 0) session.outputStalledMs = now;
  const size_t waiting = session.output.size() - session.outputStart;
  std::string reason;
  if (waiting > kMostWaitingOutput) {
    reason = "the " + std::string(PeerKind(session)) + " left more than " +
             std::to_string(kMostWaitingOutput) + " octets of answers unread";
  } else if (now - session.outputStalledMs >= kSendStallLimitMs) {
    reason = "the " + std::string(PeerKind(session)) + " read nothing for " +
             std::to_string(kSendStallLimitMs / 1000) + " s";
  }
  if (reason.empty()) return true;
  ProgramLog(kSessionIoLogTag, "Ending the link, " + reason + ": " + session.connection);
  session.MarkBroken(reason);
  return false;
}

SmppPdu DeliveryAnswer(const SmppPdu& delivery, uint32_t status) {
  SmppPdu reply;
  reply.commandId = delivery.commandId == kDeliverSm ? kDeliverSmResp : kDataSmResp;
  reply.commandStatus = status;
  reply.sequence = delivery.sequence;
  return reply;
}

bool SendPdu(Session& session, void* tls, const SmppPdu& pdu) {
  if (!session.Usable()) return false;
  DumpIfDebug("sent", pdu);
  if (session.holdingSends) {
    session.heldOutput += EncodePdu(pdu);
    return true;
  }
  session.emptySinceWrite = false;
  if (session.output.empty()) {
    session.output = EncodePdu(pdu);
  } else {
    session.output += EncodePdu(pdu);
  }
  return WriteWaitingOutput(session, tls);
}

bool FlushHeldOutput(Session& session, void* tls) {
  if (session.heldOutput.empty()) return session.Usable();
  session.emptySinceWrite = false;
  if (!session.Usable()) {
    session.heldOutput.clear();
    return false;
  }
  session.output += session.heldOutput;
  session.heldOutput.clear();
  return WriteWaitingOutput(session, tls);
}

bool WriteWaitingOutputWhenRoom(const std::shared_ptr<Session>& session, void* tls,
                                int timeoutMs) {
  {
    std::lock_guard<std::recursive_mutex> hold(session->mutex);
    if (!WriteWaitingOutput(*session, tls) || !session->OutputWaiting()) return false;
  }
  // Only the room is waited for here: the session's reader reads meanwhile.
  pollfd waiting{session->socket, POLLOUT, 0};
  if (poll(&waiting, 1, timeoutMs) < 0 && errno != EINTR) return true;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  return WriteWaitingOutput(*session, tls) && session->OutputWaiting();
}

namespace {

// For a caller about to wait for its socket with output waiting: input or room to write, at
// most timeoutMs of real time (the waits of the program's clock see input only). 1 ready,
// 0 time-out, -1 failure.
int WaitForSocketTraffic(int socket, unsigned timeoutMs) {
  pollfd waiting{socket, POLLIN | POLLOUT, 0};
  const int ready = poll(&waiting, 1, static_cast<int>(timeoutMs));
  if (ready > 0) return 1;
  return ready == 0 || errno == EINTR ? 0 : -1;
}

ServeResult ServeWhatArrived(Session& session, void* tls, AwaitedResponse* awaited) {
  // After a short read the socket was empty: asking again would only find nothing, one call
  // per round for naught; what arrives later is read by the next round.
  // A PDU left incomplete is judged only once the socket was read: after a long stall of
  // this thread the rest of it may be waiting there.
  bool drained = false;
  for (;;) {
    if (!session.Usable()) return ServeResult::kBroken;
    const ServeResult buffered = ServeBuffered(session, tls, awaited);
    if (buffered != ServeResult::kIdle) return buffered;
    if (drained) break;
    const ReadOutcome read = ReadChunk(session, tls);
    if (read == ReadOutcome::kData) continue;
    if (read == ReadOutcome::kClosed) {
      session.MarkBroken(std::string("the ") + PeerKind(session) + " closed the connection");
      return ServeResult::kBroken;
    }
    session.emptySinceWrite = true;
    if (read == ReadOutcome::kNothing) break;
    drained = true;
  }
  return IncompletePduStillDue(session) ? ServeResult::kIdle : ServeResult::kBroken;
}

}  // namespace

ServeResult ServeAvailable(Session& session, void* tls, AwaitedResponse* awaited) {
  // Every engine call on the session passes here: what waits to be written goes out as the
  // socket takes it, and the time-outs of asynchronous submissions and of received messages
  // are checked after what did arrive was handled.
  if (!WriteWaitingOutput(session, tls)) return ServeResult::kBroken;
  const ServeResult result = ServeWhatArrived(session, tls, awaited);
  ExpirePending(session);
  if (session.queueReceived) AnswerOverdueReceived(session, tls);
  return result;
}

int WaitForSessionSocket(int socket, bool outputWaiting, EventHandle event, unsigned timeoutMs) {
  // With output waiting, room to write ends the wait too (the program's wait sees input
  // and its event only); the slice is short, so the caller's own limits are looked at.
  if (outputWaiting) {
    return WaitForSocketTraffic(socket, std::min<unsigned>(timeoutMs, kOutputWaitSliceMs));
  }
  return ProgramWaitSocketOrEvent(socket, event, timeoutMs);
}

ServeResult AwaitResponse(Session& session, void* tls, AwaitedResponse* awaited,
                          int timeoutMs) {
  // On the program's clock, as every other time limit of the engine.
  const int64_t deadline = ProgramMonotonicMs() + timeoutMs;
  // The awaited response needs its request out first.
  if (!FlushHeldOutput(session, tls)) return ServeResult::kBroken;
  for (;;) {
    const ServeResult result = ServeAvailable(session, tls, awaited);
    if (result != ServeResult::kIdle) return result;
    const int64_t left = deadline - ProgramMonotonicMs();
    if (left <= 0) return ServeResult::kIdle;
    if (TlsHasPending(tls)) continue;
    const unsigned wait = static_cast<unsigned>(std::min<int64_t>(left, kAwaitSliceMs));
    if (WaitForSessionSocket(session.socket, session.OutputWaiting(), nullptr, wait) < 0) {
      session.MarkBroken("a wait for the socket failed");
      return ServeResult::kBroken;
    }
  }
}

bool TakeFirstPdu(Session& session, void* tls, int timeoutMs, SmppPdu* pdu, DecodeStatus* decoded) {
  const int64_t deadline = ProgramMonotonicMs() + timeoutMs;
  if (decoded != nullptr) *decoded = DecodeStatus::kNeedMore;
  for (;;) {
    const size_t size = session.input.size() - session.inputStart;
    if (size > 0) {
      const auto* bytes =
          reinterpret_cast<const uint8_t*>(session.input.data()) + session.inputStart;
      size_t consumed = 0;
      const DecodeStatus status = DecodePdu(bytes, size, pdu, &consumed);
      if (decoded != nullptr) *decoded = status;
      if (status == DecodeStatus::kOk) {
        session.inputStart += consumed;
        ++session.pdusRead;
        DumpIfDebug("received", *pdu);
        return true;
      }
      if (status != DecodeStatus::kNeedMore) return false;
    }
    switch (ReadChunk(session, tls)) {
      case ReadOutcome::kData:
      case ReadOutcome::kDrained:
        continue;
      case ReadOutcome::kClosed:
        return false;
      case ReadOutcome::kNothing:
        break;
    }
    if (ProgramShuttingDown()) return false;
    const int64_t left = deadline - ProgramMonotonicMs();
    if (left <= 0) return false;
    if (TlsHasPending(tls)) continue;
    const unsigned wait = static_cast<unsigned>(std::min<int64_t>(left, kAwaitSliceMs));
    if (!WriteWaitingOutput(session, tls)) return false;
    if (WaitForSessionSocket(session.socket, session.OutputWaiting(), nullptr, wait) < 0) return false;
  }
}

const char* PeerKind(const Session& session) { return session.server ? "client" : "SMS centre"; }

int Transact(Session& session, void* tls, SmppPdu* request, uint32_t responseCommand,
             int timeoutMs, SmppPdu* response, void (*afterSend)(void*),
             void* afterSendContext) {
  if (!session.Usable()) return kSmppLinkBroken;
  request->sequence = session.NextSequence();
  if (!SendPdu(session, tls, *request)) return kSmppLinkBroken;
  if (afterSend != nullptr) afterSend(afterSendContext);
  AwaitedResponse awaited;
  awaited.sequence = request->sequence;
  awaited.commandId = responseCommand;
  switch (AwaitResponse(session, tls, &awaited, timeoutMs)) {
    case ServeResult::kAwaited:
      if (response != nullptr) *response = std::move(awaited.response);
      return 0;
    case ServeResult::kIdle:
      return kSmppTimeout;
    case ServeResult::kBroken:
      break;
  }
  return kSmppLinkBroken;
}

}  // namespace pondrel
