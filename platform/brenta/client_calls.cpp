// The engine's entry points: log-in, submission, alert, link status, yield, error texts and
// the engine-wide switches.
//
// Subtle: a session without a connection (never connected, or a receive socket asked for its
// status before its first yield) is "not open" for our own operations but still serves what
// arrives, so a receive socket needs no log-in.
#include <string>

#include "platform/brenta/brenta.h"
#include "platform/brenta/codec/error_text.h"
#include "platform/brenta/codec/message_mapping.h"
#include "platform/brenta/program_calls.h"
#include "platform/brenta/session.h"
#include "platform/gsm7/text_forms.h"

namespace brenta {
namespace {

constexpr const char* kSessionOriginatorTon = "6";  // abbreviated number
constexpr const char* kSessionOriginatorNpi = "5";  // SMSC specific: a private number
constexpr const char* kOpenSession = "1";
constexpr const char* kProtocolVersion = "0100";
constexpr const char* kAlertPid = "0539";  // PC application over TCP/IP

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// The result of an exchange in the entry points' terms: 0 on ACK, the NACK's code, or ours.
int ResultOf(int exchanged, const Frame& answer) {
  if (exchanged != 0) return exchanged;
  if (answer.IsAck()) return 0;
  const std::string code = answer.Get("EC");
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return kErrorSyntax;
    value = value * 10 + (c - '0');
  }
  return value != 0 ? value : kErrorSyntax;
}

int Run(int socket, const char* connection, const Frame& request, Frame* answer) {
  SessionPtr session = SessionFor(socket, connection);
  if (!session) return kLinkNotOpen;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  if (connection != nullptr && session->connection.empty()) session->connection = connection;
  return ResultOf(Exchange(*session, request, answer), *answer);
}

}  // namespace
}  // namespace brenta

using namespace brenta;

extern "C" void UCPSetDebugMode(int mode) { SetDebugOn(mode != 0); }

extern "C" void UCPSetReceiveMessageCallback(UCPReceiveMessageCallbackFn callback) { SetReceiveCallback(callback); }

extern "C" int UCPBind(int socket, const char* connection, const char* userName, const char* password) {
  Frame request = MakeOperation(kOpSession, 0);
  request.Set("OAdC", Text(userName));
  request.Set("OTON", kSessionOriginatorTon);
  request.Set("ONPI", kSessionOriginatorNpi);
  request.Set("STYP", kOpenSession);
  request.Set("PWD", gsm7::HexEncode(Text(password)));
  request.Set("VERS", kProtocolVersion);
  Frame answer;
  return Run(socket, connection, request, &answer);
}

extern "C" int UCPSubmitMessage(int socket, const char* connection, const char* sender, const char* /*text*/,
                                const char* recipient, unsigned pid, unsigned dcs, const char* udh, const char* data,
                                unsigned flags, int binary, const char* options) {
  const SubmitOptions parsed = ParseSubmitOptions(Text(options));
  SubmitInput input;
  input.sender = Text(sender);
  input.recipient = Text(recipient);
  input.pid = pid;
  input.dcs = dcs;
  input.udhHex = Text(udh);
  input.data = Text(data);
  input.flags = flags;
  input.binary = binary != 0;
  input.billingInfo = parsed.billingInfo;
  Frame request;
  std::string note;
  if (!BuildSubmit(input, &request, &note)) {
    ProgramLog(note + " (" + Text(connection) + ", to " + input.recipient + ")");
    return kErrorSyntax;
  }
  Frame answer;
  const int result = Run(socket, connection, request, &answer);
  const bool receipt = (flags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0;
  if (result == 0 && receipt) {
    const std::string id = SubmitAckId(answer);
    if (id.empty()) {
      ProgramLog(std::string("No message id in the answer to a submission on ") + Text(connection));
    } else if (!ProgramMessageIdAdd(Text(connection), id, parsed.ourMsgId, parsed.localUser, input.sender,
                                    input.recipient)) {
      ProgramLog("Message id " + id + " could not be stored for " + Text(connection));
    }
  }
  return result;
}

extern "C" int UCPEnquireLink(int socket, const char* connection, const char* userName) {
  Frame request = MakeOperation(kOpAlert, 0);
  request.Set("AdC", Text(userName));
  request.Set("PID", kAlertPid);
  Frame answer;
  return Run(socket, connection, request, &answer);
}

extern "C" int UCPCheckLinkStatus(int socket, const char* connection) {
  SessionPtr session = SessionFor(socket, connection);
  if (!session) return 0;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  return session->failed ? 0 : 1;
}

extern "C" void UCPYield(int socket, const char* connection, int wait) {
  SessionPtr session = SessionFor(socket, connection);
  if (!session) return;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  Serve(*session, wait != 0 ? 1000u : 0u);
}

extern "C" const char* UCPErrorText(int code) { return ErrorText(code); }
