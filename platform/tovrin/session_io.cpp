// Packets in and out of a session: writing whole packets, reading what has arrived, taking
// packets out of the bytes, answering the SMS centre's operations and waiting for the
// response to our own.
//
// Subtle: an operation of the SMS centre that arrives while we wait for a response is served
// at once (the callback runs inside our call), so a centre that delivers before it answers
// is never left waiting on us. A stream that cannot be read (bytes outside packets, packets
// that do not decode) closes the link rather than leaving it to time out. Every wait is
// sliced through the program's clock and ends on the stop flag.
#include <sys/socket.h>

#include <string>

#include "platform/modules/engine_program_calls.h"
#include "platform/modules/engine_stream.h"
#include "platform/modules/program_function.h"
#include "platform/tovrin/codec/error_text.h"
#include "platform/tovrin/codec/message_mapping.h"
#include "platform/tovrin/session.h"

namespace tovrin {
namespace {

constexpr unsigned kWaitSliceMs = 1000;
constexpr int64_t kLogoutWaitMs = 2000;
constexpr unsigned kLogoutSliceMs = 100;

void LogPacket(const Session& session, const char* direction, std::string_view text) {
  if (!DebugOn()) return;
  ProgramLog(std::string(direction) + " " + (session.connection.empty() ? "(receive socket)" : session.connection) +
             ": " + DumpWire(text));
}

bool SendPacket(Session& session, const Packet& packet) {
  const std::string wire = WirePacket(packet);
  if (wire.empty()) return false;
  LogPacket(session, "sent", std::string_view(wire).substr(1, wire.size() - 2));
  if (engine_stream::WriteAll(session.socket, wire, kResponseTimeoutMs, &session.input)) return true;
  session.failed = true;
  return false;
}

void CloseUnreadable(Session& session, const char* what) {
  ProgramLog(std::string(what) + " from " + (session.connection.empty() ? "a receive socket" : session.connection) +
             "; the link is closed");
  session.failed = true;
  shutdown(session.socket, SHUT_RDWR);
}

// The callback's answer to a received 20 or 23; false when it did not take the message.
bool HandOver(const Session& session, const ReceivedMessage& message) {
  const char* connection = session.connection.empty() ? nullptr : session.connection.c_str();
  if (const CIMDReceiveMessageCallbackExFn extended = ExtendedCallback()) {
    return extended(connection, message.sender.c_str(), message.recipient.c_str(), message.pid, message.dcs,
                    message.udhHex.c_str(), message.data.c_str(), message.messageFlags, message.binary ? 1 : 0,
                    message.smscMessageId.c_str(), message.extraParameters.c_str()) != 0;
  }
  if (const CIMDReceiveMessageCallbackFn basic = BasicCallback()) {
    return basic(connection, message.sender.c_str(), message.recipient.c_str(), message.pid, message.dcs,
                 message.udhHex.c_str(), message.data.c_str(), message.binary ? 1 : 0) != 0;
  }
  return false;
}

// Answers one of the SMS centre's operations.
void ServeOperation(Session& session, const Packet& packet) {
  if (packet.op == kOpAlive) {
    SendPacket(session, MakeResponse(packet));
    return;
  }
  if (packet.op == kOpLogout) {
    SendPacket(session, MakeResponse(packet));
    session.failed = true;
    return;
  }
  if (packet.op != kOpDeliverMessage && packet.op != kOpDeliverStatusReport) {
    Packet error = MakeErrorResponse(packet, kErrorUnexpectedOperation);
    error.op = kOpGeneralErrorResponse;
    SendPacket(session, error);
    return;
  }
  ReceivedMessage message;
  if (!MapReceived(packet, &message)) {
    SendPacket(session, MakeErrorResponse(packet, kErrorParameterFormatting));
    return;
  }
  SendPacket(session, HandOver(session, message) ? MakeResponse(packet)
                                                 : MakeErrorResponse(packet, kErrorRequestedOperationFailed));
}

bool IsResponseTo(const Packet& packet, const Packet& request) {
  if (packet.number != request.number) return false;
  return packet.op == request.op + kResponseOffset || packet.op == kOpGeneralErrorResponse || packet.op == kOpNack;
}

// Handles one packet's characters. True when it is the awaited response (filled in).
bool Handle(Session& session, const std::string& text, const Packet* awaited, Packet* response) {
  LogPacket(session, "received", text);
  Packet packet;
  bool headerRead = false;
  const DecodeResult result = DecodePacket(text, &packet, &headerRead);
  if (result != DecodeResult::kOk) {
    if (++session.badInRow >= kMostBadPacketsInRow) {
      CloseUnreadable(session, "CIMD packets that do not decode");
      return false;
    }
    // A wrong checksum is answered with a NACK whatever the packet, so the centre sends it
    // again; an operation of the centre's (even number) that does not decode is told the same.
    const bool operationOfTheCentre = packet.op < kResponseOffset && packet.number % 2 == 0;
    if (result == DecodeResult::kChecksum || (headerRead && operationOfTheCentre)) {
      Packet nack;
      nack.op = kOpNack;
      nack.number = packet.number;
      SendPacket(session, nack);
    }
    return false;
  }
  session.badInRow = 0;
  session.strayBytes = 0;
  if (packet.op >= kResponseOffset) {
    if (awaited == nullptr || !IsResponseTo(packet, *awaited)) return false;
    *response = std::move(packet);
    return true;
  }
  ServeOperation(session, packet);
  return false;
}

// Reads and handles everything that has arrived. Returns the packets handled, -1 when the
// link ended (the session is then failed). Stops at the awaited response.
int Pump(Session& session, const Packet* awaited, Packet* response, bool* answered) {
  if (!engine_stream::ReadAvailable(session.socket, &session.input)) session.failed = true;
  int handled = 0;
  std::string text;
  for (;;) {
    const size_t stx = session.input.find(engine_stream::kStx);
    session.strayBytes += stx == std::string::npos ? session.input.size() : stx;
    if (session.strayBytes > kMostStrayBytes) {
      CloseUnreadable(session, "Bytes that are no CIMD packets");
      return -1;
    }
    const engine_stream::Taken taken = engine_stream::TakePacket(session.input, kLongestPacket, &text);
    if (taken == engine_stream::Taken::kTooLong) {
      CloseUnreadable(session, "Packet longer than the engine takes");
      return -1;
    }
    if (taken == engine_stream::Taken::kNone) break;
    ++handled;
    if (Handle(session, text, awaited, response)) {
      *answered = true;
      return handled;
    }
    if (session.failed) return -1;
  }
  return session.failed ? -1 : handled;
}

EventHandle SmsOutEvent(Session& session) {
  // Only the outgoing link waits for new messages; a receive socket must not take the
  // connection's wake-up away from it.
  if (session.outgoing && !session.smsOutEventTried && !session.connection.empty()) {
    session.smsOutEventTried = true;
    session.smsOutEvent = engine_calls::ProgramOpenSmsOutEvent(session.connection);
  }
  return session.smsOutEvent;
}

int AwaitResponse(Session& session, const Packet& request, Packet* response, int64_t timeoutMs) {
  const int64_t deadline = ProgramMonotonicMs() + timeoutMs;
  for (;;) {
    bool answered = false;
    if (Pump(session, &request, response, &answered) < 0 && !answered) return kTransportFailure;
    if (answered) return 0;
    const int64_t left = deadline - ProgramMonotonicMs();
    if (left <= 0 || engine_calls::ProgramShuttingDown()) {
      session.failed = true;
      if (DebugOn()) ProgramLog("No response from " + session.connection + " in time");
      return kNoResponse;
    }
    const unsigned slice = static_cast<unsigned>(left < kWaitSliceMs ? left : kWaitSliceMs);
    if (ProgramWaitSocketOrEvent(session.socket, nullptr, slice) < 0) {
      session.failed = true;
      return kTransportFailure;
    }
  }
}

}  // namespace

int Exchange(Session& session, Packet request, Packet* response) {
  if (session.failed) return kLinkNotOpen;
  request.number = session.TakeNumber();
  if (!SendPacket(session, request)) return kTransportFailure;
  return AwaitResponse(session, request, response, kResponseTimeoutMs);
}

int Serve(Session& session, unsigned waitMs) {
  if (session.failed) return 0;
  bool answered = false;
  int served = Pump(session, nullptr, nullptr, &answered);
  if (served != 0 || waitMs == 0) return served < 0 ? 0 : served;
  const int64_t deadline = ProgramMonotonicMs() + waitMs;
  EventHandle event = SmsOutEvent(session);
  for (;;) {
    const int64_t left = deadline - ProgramMonotonicMs();
    if (left <= 0 || engine_calls::ProgramShuttingDown()) return 0;
    const int woke = ProgramWaitSocketOrEvent(session.socket, event, static_cast<unsigned>(left));
    if (woke == 2) return 0;  // new messages for the link
    if (woke < 0) {
      session.failed = true;
      return 0;
    }
    if (woke == 1) {
      served = Pump(session, nullptr, nullptr, &answered);
      if (served != 0) return served < 0 ? 0 : served;
    }
  }
}

void Logout(Session& session) {
  if (session.failed || !session.loggedIn) return;
  session.loggedIn = false;
  Packet request;
  request.op = kOpLogout;
  request.number = session.TakeNumber();
  if (SendPacket(session, request)) {
    Packet response;
    // The program is stopping: a short wait that does not end on the stop flag's first look,
    // bounded by its slices too, so a clock that stands still cannot hold the stop.
    const int64_t deadline = ProgramMonotonicMs() + kLogoutWaitMs;
    for (int64_t slice = 0; slice < kLogoutWaitMs / kLogoutSliceMs && ProgramMonotonicMs() < deadline; ++slice) {
      bool answered = false;
      if (Pump(session, &request, &response, &answered) < 0 || answered) break;
      ProgramWaitSocketOrEvent(session.socket, nullptr, kLogoutSliceMs);
    }
  }
  session.failed = true;
}

}  // namespace tovrin
