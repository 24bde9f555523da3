// The units of the web ports' and the device port's connections as the door hands them over:
// heads screened, whole requests handed to the port's own handler, and the keep-alive rule.
//
// Subtle: a screened head's submission travels with the connection (its session) while the
// door reads the body, so the checks made on the head still count for the whole request; the
// submission frees the request before the door's helper lets its body memory go.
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
#include "foundation/http/door/door_http.h"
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

// A request whose head was screened, kept while the door reads its body.
struct ScreenedRequest : DoorSession {
  UrlSubmission submission;
};

// How a port's requests are served: its handler and head screen, and its debug tag.
struct WebPortHandlers {
  const char* tag;
  WebRequestHandler serve;
  WebHeadScreen screen;
};

WebConnection ConnectionOf(const DoorConnection& door) {
  WebConnection connection;
  connection.socket = door.socket;
  connection.tls = door.tls;
  connection.peerAddress = door.peer;
  return connection;
}

HttpHeadDecision ScreenWebHead(const void* context, DoorConnection& door, char* head, unsigned headLength) {
  const auto& handlers = *static_cast<const WebPortHandlers*>(context);
  if (handlers.screen == nullptr) return HttpHeadDecision::kReadBody;
  auto screened = std::make_unique<ScreenedRequest>();
  UrlSubmission& submission = screened->submission;
  submission.peerAddress = door.peer;
  char* copy = static_cast<char*>(GWmalloc(headLength + 1));
  if (copy == nullptr) return HttpHeadDecision::kReadBody;  // decided on the whole request then
  memcpy(copy, head, headLength + 1);
  submission.ReplaceRequest(copy, headLength);
  submission.headerLength = GetHeaderBlockLength(copy);
  const HttpHeadDecision decision = handlers.screen(ConnectionOf(door), submission);
  door.session = std::move(screened);
  return decision;
}

bool ServeWebRequest(const void* context, DoorConnection& door, char* request, unsigned length) {
  const auto& handlers = *static_cast<const WebPortHandlers*>(context);
  std::unique_ptr<DoorSession> session = std::move(door.session);
  auto* screened = dynamic_cast<ScreenedRequest*>(session.get());
  UrlSubmission fresh;
  UrlSubmission& submission = screened != nullptr ? screened->submission : fresh;
  submission.peerAddress = door.peer;
  submission.ReplaceRequest(request, length);
  submission.headerLength = GetHeaderBlockLength(request);
  handlers.serve(ConnectionOf(door), submission);
  return submission.keepAlive;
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

void ServeWebConnection(std::unique_ptr<DoorConnection> door, const char* tag, WebRequestHandler serve,
                        WebHeadScreen screen) {
  if (door->unitsServed == 1) WriteDebugLogF(tag, "Processing connection from %s...", door->peer.c_str());
  const WebPortHandlers handlers{tag, serve, screen};
  DoorHttpServer server;
  server.tag = tag;
  server.screenHead = ScreenWebHead;
  server.serve = ServeWebRequest;
  server.context = &handlers;
  ServeDoorHttpUnits(std::move(door), server);
}
