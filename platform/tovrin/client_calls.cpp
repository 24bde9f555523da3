// The engine's entry points: connect, login, submission, alive, link status, yield, error
// texts and the engine-wide switches.
//
// Subtle: a session without a connection (never connected, or a receive socket asked for its
// status before its first yield) is "not open" for our own operations but still serves what
// arrives, so a receive socket needs no login.
#include <fcntl.h>

#include <string>

#include "platform/modules/engine_program_calls.h"
#include "platform/modules/submit_options.h"
#include "platform/tovrin/codec/error_text.h"
#include "platform/tovrin/codec/message_mapping.h"
#include "platform/tovrin/session.h"
#include "platform/tovrin/tovrin.h"

namespace tovrin {
namespace {

const char* Text(const char* text) { return text != nullptr ? text : ""; }

// The result of an exchange in the entry points' terms: 0 on a plain response, the response's
// error code, or ours.
int ResultOf(int exchanged, const Packet& response) {
  // Our own failure goes first, because the response is only worth reading after an exchange that
  // returned 0.
  if (exchanged != 0) return exchanged;
  if (response.op == kOpNack) return kErrorSyntax;
  // Without an error code a response counts as success, except a general error response, which
  // must not pass as 0.
  if (!response.Has(kParErrorCode)) return response.op == kOpGeneralErrorResponse ? kErrorUnexpectedOperation : 0;
  const std::string code = response.Get(kParErrorCode);
  // At most four digits keeps the value within 9999, so the sum below cannot overflow. "105"
  // builds up as 1, 10, 105.
  if (code.empty() || code.size() > 4) return kErrorSyntax;
  int value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return kErrorSyntax;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Finds the session for the socket and gives it the caller's name if it has none yet. A name
// already set is kept, and a null or empty one is ignored. The result may be null, which each
// caller checks before locking.
SessionPtr Named(const char* connection, int socket) {
  SessionPtr session = SessionFor(socket, connection);
  if (session && connection != nullptr && *connection != '\0' && session->connection.empty())
    session->connection = connection;
  return session;
}

int Run(const char* connection, int socket, const Packet& request, Packet* response) {
  SessionPtr session = Named(connection, socket);
  if (!session) return kLinkNotOpen;
  // Held over the whole exchange, so two threads using these entry points on one session take
  // turns. ResultOf takes the response by reference and so reads it as Exchange left it.
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  return ResultOf(Exchange(*session, request, response), *response);
}

}  // namespace
}  // namespace tovrin

using namespace tovrin;

extern "C" void CIMDSetDebugMode(int mode) { SetDebugOn(mode != 0); }

extern "C" void CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallbackFn callback) { SetBasicCallback(callback); }

#ifndef TOVRIN_WITHOUT_EXTENDED_CALLBACK
extern "C" void CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackExFn callback) {
  SetExtendedCallback(callback);
}
#endif

// Gives 0 only when the socket is connected, non-blocking and registered, and -1 for every
// failure; the reason is logged only for a failed connect in debug mode. No path here closes the
// socket.
extern "C" int CIMDConnect(const char* connection, int socket, const char* host, unsigned short port) {
  if (socket < 0 || host == nullptr || *host == '\0' || port == 0) return -1;
  const std::string name = Text(connection);
  if (engine_calls::ProgramConnect(socket, host, port) != 0) {
    if (DebugOn()) ProgramLog("Cannot connect " + name + " to " + host + ":" + std::to_string(port));
    return -1;
  }
  // Every later read and write of the engine expects a non-blocking socket.
  const int flags = fcntl(socket, F_GETFL);
  // The flags are read first and O_NONBLOCK is added to them, since F_SETFL replaces the whole
  // set.
  if (flags == -1 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  return RegisterSession(socket, name) != nullptr ? 0 : -1;
}

// Does not go through Run, because loggedIn has to be set under the same hold of the mutex as the
// exchange that earned it.
extern "C" int CIMDBind(const char* connection, int socket, const char* userName, const char* password) {
  Packet request;
  request.op = kOpLogin;
  request.Set(kParUserIdentity, Text(userName));
  request.Set(kParPassword, Text(password));
  // A trial encoding: an empty result means the name or password cannot be sent, and the caller
  // learns that before any session is looked up.
  if (EncodePacket(request).empty()) return kErrorParameterFormatting;
  SessionPtr session = Named(connection, socket);
  if (!session) return kLinkNotOpen;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  Packet response;
  const int result = ResultOf(Exchange(*session, request, &response), response);
  if (result == 0) session->loggedIn = true;
  return result;
}

extern "C" int CIMDSubmitMessage(const char* connection, int socket, const char* sender, const char* options,
                                 const char* recipient, unsigned pid, unsigned dcs, const char* udh, const char* data,
                                 unsigned flags, int binary) {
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
  Packet request;
  std::string note;
  // A message that cannot be built is refused here, before the session is touched, and the note
  // says why.
  if (!BuildSubmit(input, &request, &note)) {
    ProgramLog(note + " (" + Text(connection) + ")");
    return kErrorParameterFormatting;
  }
  Packet response;
  const int result = Run(connection, socket, request, &response);
  // From here on the center has accepted the message, so a missing or unstored id is only logged
  // and the result stays 0. The id is kept only when the flags ask for a status report.
  if (result == 0 && StatusReportRequest(flags) != 0) {
    const std::string id = SubmitResponseId(response, input.recipient);
    if (id.empty()) {
      ProgramLog(std::string("No time stamp in the response to a submission on ") + Text(connection));
    } else if (!engine_calls::ProgramMessageIdAdd(Text(connection), id, parsed.ourMsgId, parsed.localUser,
                                                  input.sender, input.recipient)) {
      ProgramLog("Message id " + id + " could not be stored for " + Text(connection));
    }
  }
  return result;
}

// Success means a plain response: an error code sent back by the center is returned as nonzero
// too, although the link carried it.
extern "C" int CIMDEnquireLink(const char* connection, int socket, const char* /*userName*/) {
  Packet request;
  request.op = kOpAlive;
  Packet response;
  return Run(connection, socket, request, &response);
}

// Here 1 is good and 0 is bad, unlike the calls that return an error code. Only the failed flag
// counts, so a session that never logged in also gives 1. It is read after Logout, so a change
// made there shows in the result.
extern "C" int CIMDCheckLinkStatus(const char* connection, int socket) {
  SessionPtr session = Named(connection, socket);
  if (!session) return 0;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  if (engine_calls::ProgramShuttingDown()) Logout(*session);
  return session->failed ? 0 : 1;
}

// wait is a switch and not a duration: 1 and 50 both pass 1000 to Serve. The session's mutex is
// held until Serve returns, so other calls on the same session wait that long.
extern "C" void CIMDYield(const char* connection, int socket, int wait) {
  SessionPtr session = Named(connection, socket);
  if (!session) return;
  std::lock_guard<std::recursive_mutex> hold(session->mutex);
  // The wait ends early once the program stops; the link then logs out.
  if (!engine_calls::ProgramShuttingDown()) Serve(*session, wait != 0 ? 1000u : 0u);
  // Asked again because the stop may have begun while Serve was running.
  if (engine_calls::ProgramShuttingDown()) Logout(*session);
}

extern "C" const char* CIMDErrorText(int code) { return ErrorText(code); }
