// Frames in and out of a session: writing whole frames, reading what has arrived, taking
// frames out of the bytes, answering the SMS centre's operations and waiting for the answer
// to our own.
//
// Subtle: a centre's operation that arrives while we wait for an answer is served at once
// (the callback runs inside our call), so a centre that delivers before it answers is never
// left waiting on us. Every wait is sliced through the program's clock and ends on the stop
// flag.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "platform/brenta/codec/error_text.h"
#include "platform/brenta/codec/message_mapping.h"
#include "platform/brenta/program_calls.h"
#include "platform/brenta/session.h"
#include "platform/modules/engine_stream.h"

namespace brenta {
namespace {

constexpr unsigned kWaitSliceMs = 1000;

void LogFrame(const Session& session, const char* direction, std::string_view text) {
  if (!DebugOn()) return;
  ProgramLog(std::string(direction) + " " + (session.connection.empty() ? "(receive socket)" : session.connection) +
             ": " + DumpWire(text));
}

bool SendFrame(Session& session, const Frame& frame) {
  const std::string wire = WireFrame(frame);
  if (wire.empty()) return false;
  LogFrame(session, "sent", std::string_view(wire).substr(1, wire.size() - 2));
  if (engine_stream::WriteAll(session.socket, wire, kResponseTimeoutMs, &session.input)) return true;
  session.failed = true;
  return false;
}

// The callback's answer to a received 52 or 53; false when it did not take the message.
bool HandOver(const Session& session, const ReceivedMessage& message) {
  const UCPReceiveMessageCallbackFn callback = ReceiveCallback();
  if (callback == nullptr) return false;
  return callback(session.connection.empty() ? nullptr : session.connection.c_str(), message.sender.c_str(),
                  message.recipient.c_str(), message.pid, message.dcs, message.udhHex.c_str(), message.data.c_str(),
                  message.messageFlags, message.binary ? 1 : 0, message.smscMessageId.c_str(),
                  message.extraParameters.c_str()) != 0;
}

// Answers one of the SMS centre's operations.
void ServeOperation(Session& session, const Frame& frame) {
  if (frame.op == kOpAlert) {
    SendFrame(session, MakeAck(frame));
    return;
  }
  if (frame.op != kOpDeliver && frame.op != kOpNotification) {
    SendFrame(session, MakeNack(frame, kErrorNotSupported));
    return;
  }
  ReceivedMessage message;
  if (!MapReceived(frame, &message)) {
    SendFrame(session, MakeNack(frame, kErrorSyntax));
    return;
  }
  SendFrame(session, HandOver(session, message) ? MakeAck(frame) : MakeNack(frame, kErrorNotAllowed));
}

bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// "TT/LLLLL/O/OT/" at the start of an operation that did not decode: its TRN and op.
bool ReadOperationHeader(std::string_view text, Frame* header) {
  if (text.size() < 14 || !Digits(text.substr(0, 2)) || text[2] != '/' || !Digits(text.substr(3, 5)) ||
      text[8] != '/' || text[9] != 'O' || text[10] != '/' || !Digits(text.substr(11, 2)) || text[13] != '/')
    return false;
  header->trn = (text[0] - '0') * 10 + (text[1] - '0');
  header->op = (text[11] - '0') * 10 + (text[12] - '0');
  header->result = false;
  return true;
}

// Handles one frame's characters. True when it is the awaited answer (filled into *answer).
bool Handle(Session& session, const std::string& text, const Frame* awaited, Frame* answer) {
  LogFrame(session, "received", text);
  Frame frame;
  const DecodeResult result = DecodeFrame(text, &frame);
  if (result == DecodeResult::kOk) {
    if (frame.result) {
      if (awaited == nullptr || frame.trn != awaited->trn || frame.op != awaited->op) return false;
      *answer = std::move(frame);
      return true;
    }
    ServeOperation(session, frame);
    return false;
  }
  // An operation whose header can be read is answered; a result or garbage is dropped.
  Frame header;
  if (!ReadOperationHeader(text, &header)) return false;
  const int code = result == DecodeResult::kChecksum           ? kErrorChecksum
                   : result == DecodeResult::kUnknownOperation ? kErrorNotSupported
                                                               : kErrorSyntax;
  SendFrame(session, MakeNack(header, code));
  return false;
}

// Reads and handles everything that has arrived. Returns the frames handled, -1 when the
// link ended (the session is then failed). Stops at the awaited answer.
int Pump(Session& session, const Frame* awaited, Frame* answer, bool* answered) {
  if (!engine_stream::ReadAvailable(session.socket, &session.input)) session.failed = true;
  int handled = 0;
  std::string text;
  for (;;) {
    const engine_stream::Taken taken = engine_stream::TakePacket(session.input, kLongestFrame, &text);
    if (taken == engine_stream::Taken::kTooLong) {
      ProgramLog("Frame longer than UCP allows from " + session.connection + "; the link is closed");
      session.failed = true;
      shutdown(session.socket, SHUT_RDWR);
      return -1;
    }
    if (taken == engine_stream::Taken::kNone) break;
    ++handled;
    if (Handle(session, text, awaited, answer)) {
      *answered = true;
      return handled;
    }
  }
  return session.failed ? -1 : handled;
}

EventHandle SmsOutEvent(Session& session) {
  // Only the outgoing link waits for new messages; a receive socket must not take the
  // connection's wake-up away from it.
  if (session.outgoing && !session.smsOutEventTried && !session.connection.empty()) {
    session.smsOutEventTried = true;
    session.smsOutEvent = ProgramOpenSmsOutEvent(session.connection);
  }
  return session.smsOutEvent;
}

}  // namespace

int Exchange(Session& session, Frame request, Frame* answer) {
  if (session.failed) return kLinkNotOpen;
  request.trn = session.TakeTrn();
  if (!SendFrame(session, request)) return kTransportFailure;
  const int64_t deadline = ProgramMonotonicMs() + kResponseTimeoutMs;
  for (;;) {
    bool answered = false;
    if (Pump(session, &request, answer, &answered) < 0 && !answered) return kTransportFailure;
    if (answered) return 0;
    const int64_t left = deadline - ProgramMonotonicMs();
    if (left <= 0 || ProgramShuttingDown()) {
      session.failed = true;
      if (DebugOn()) ProgramLog("No answer from " + session.connection + " in time");
      return kNoResponse;
    }
    const unsigned slice = static_cast<unsigned>(left < kWaitSliceMs ? left : kWaitSliceMs);
    if (ProgramWaitSocketOrEvent(session.socket, nullptr, slice) < 0) {
      session.failed = true;
      return kTransportFailure;
    }
  }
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
    if (left <= 0 || ProgramShuttingDown()) return 0;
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

}  // namespace brenta
