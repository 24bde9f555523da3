// The connection loop of the web ports and the device port: the requests of one connection
// read one after the other and handed to the port's own handler, and the keep-alive rule.
#include "gateway/web/connection_loop.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/body_memory.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"

namespace {

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The request line's URI (the second word) and whether its protocol is HTTP/1.1.
struct RequestLine {
  std::string_view uri;
  bool http11 = false;
};

RequestLine ParseRequestLine(const char* request) {
  RequestLine line;
  const char* c = request;
  while (*c == ' ' || *c == '\t') ++c;
  while (!IsBlankOrControl(*c)) ++c;  // method
  while (*c == ' ' || *c == '\t') ++c;
  const char* uriStart = c;
  while (!IsBlankOrControl(*c)) ++c;
  line.uri = std::string_view(uriStart, static_cast<size_t>(c - uriStart));
  while (*c == ' ' || *c == '\t') ++c;
  line.http11 = strncasecmp(c, "HTTP/1.1", 8) == 0;
  return line;
}

// The head screen's view of one request being read.
struct HeadStage {
  const WebConnection* connection;
  UrlSubmission* submission;
  WebHeadScreen screen;
};

HttpHeadDecision ScreenHead(void* context, const char* head, unsigned headLength) {
  const HeadStage& stage = *static_cast<HeadStage*>(context);
  char* copy = static_cast<char*>(GWmalloc(headLength));
  if (copy == nullptr) return HttpHeadDecision::kReadBody;  // decided on the whole request then
  memcpy(copy, head, headLength);
  stage.submission->ReplaceRequest(copy, headLength);
  stage.submission->headerLength = GetHeaderBlockLength(copy);
  return stage.screen(*stage.connection, *stage.submission);
}

}  // namespace

std::string_view ApplyKeepAliveRule(UrlSubmission& submission, bool keepAliveEnabled) {
  const RequestLine line = ParseRequestLine(submission.request);
  submission.keepAlive = keepAliveEnabled;
  submission.http11 = line.http11;
  if (!line.http11) submission.keepAlive = false;
  char connectionValue[100] = "";
  GetHttpHeaderValue(submission.request, "Connection:", connectionValue, sizeof(connectionValue));
  TrimTrailingSpace(connectionValue);
  if (EqualsNoCase(connectionValue, "close")) submission.keepAlive = false;
  return line.uri;
}

void ServeWebConnection(int socket, void* tls, const char* tag, WebRequestHandler serve, WebHeadScreen screen) {
  WebConnection connection;
  connection.socket = socket;
  connection.tls = tls;
  connection.peerAddress = PeerAddressText(socket);
  WriteDebugLogF(tag, "Processing connection from %s...", connection.peerAddress.c_str());

  char* carry = nullptr;
  unsigned carryLength = 0;
  // Nothing else reads the socket with a wait of its own: a keep-alive request is waited for
  // inside its read.
  SocketReadWait readWait;
  const std::string peerKey = FailedLoginPeerKey(connection.peerAddress);
  bool keepAlive = true;
  while (keepAlive) {
    // Declared first, so it is given back after the submission has freed the request.
    BodyMemoryCharge charge;
    UrlSubmission submission;
    submission.peerAddress = connection.peerAddress;
    HeadStage stage{&connection, &submission, screen};
    HttpRequestRead read;
    read.limits = GatewayRequestReadLimits();
    read.wait = &readWait;
    read.charge = &charge;
    read.peerKey = peerKey;
    if (screen != nullptr) read.screen = {ScreenHead, &stage};
    char* buffer = nullptr;
    unsigned length = 0;
    if (!ReadHttpRequest(socket, tls, &buffer, &length, &carry, &carryLength, read)) {
      if (read.tooLarge) SendRequestTooLarge(socket, tls);
      if (read.busy) SendRequestBusy(socket, tls);
      if (read.badRequest) SendBadRequest(socket, tls);
      break;
    }
    submission.ReplaceRequest(buffer, length);
    submission.headerLength = GetHeaderBlockLength(buffer);
    serve(connection, submission);
    keepAlive = submission.keepAlive;
  }

  if (tls != nullptr) TlsFreeSession(tls);
  CloseSocketGracefully(socket);
  if (carry != nullptr) GWfree(carry);
  WriteDebugLog(tag, "Request processing complete");
}
