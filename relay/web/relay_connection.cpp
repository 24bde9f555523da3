// The relay's connection worker: the access check, the request loop, the keep-alive rule,
// the MSISDN trust of each request and the dispatch tables.
#include "relay/web/relay_connection.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/cross_site.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/door/door_http.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "relay/content/icap_client.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/mm1_request.h"
#include "relay/web/msisdn_header.h"
#include "relay/web/stored_content.h"

namespace {

constexpr char kRelayConnectionTag[] = "ThreadProcessConnection";
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";

bool RelayConnectionIsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

void SendText(RelayRequest& request, const std::string& text) {
  SendData(request.socket, request.tls, text.data(), static_cast<unsigned>(text.size()));
}

void SendForbidden(int socket, void* tls, const std::string& peer) {
  const std::string lines[] = {"HTTP/1.0 403 Forbidden", "Content-Type: text/html", "", "<HTML><HEAD><TITLE>",
                               "Connection not allowed", "</TITLE></HEAD><BODY>",
                               "ERROR:  Connection not allowed from " + peer + ".", "</BODY></HTML>"};
  for (const std::string& line : lines) {
    if (!SendLine(socket, tls, line.c_str())) return;
  }
}

// ---- Dispatch ------------------------------------------------------------------------------

void CallHandler(std::atomic<RelayPageHandler>& entry, RelayRequest& request) {
  const RelayPageHandler handler = entry.load();
  if (handler != nullptr) {
    handler(request);
  } else {
    SendRelayNotFound(request);
  }
}

struct PathRoute {
  std::string_view prefix;
  std::atomic<RelayPageHandler> RelayPageHandlers::*handler;
  std::atomic<RelayHeadGate> RelayPageHandlers::*gate;  // null: none
  bool closes;      // the connection closes after the answer
  bool inFallBack;  // also served for a POST of another content type
  bool formLogin;   // its login (or none) is in a form body: the body's size before a login applies
};

constexpr PathRoute kRoutes[] = {
    {"/ADMIN", &RelayPageHandlers::admin, &RelayPageHandlers::adminHead, true, true, false},
    {"/PASSWORD", &RelayPageHandlers::password, nullptr, true, true, true},
    {"/SIGNUP", &RelayPageHandlers::signup, nullptr, true, true, true},
    {"/USER", &RelayPageHandlers::user, &RelayPageHandlers::userHead, true, true, false},
    {"/PROVISION?", &RelayPageHandlers::provision, &RelayPageHandlers::provisionHead, true, false, false},
    {"/mm7", &RelayPageHandlers::mm7, &RelayPageHandlers::mm7Head, false, true, false},
};

// The route of the path; null for stored content (or, in the fall-back, for a request
// nothing serves).
const PathRoute* FindRoute(std::string_view path, bool fallBack) {
  for (const PathRoute& route : kRoutes) {
    if (fallBack && !route.inFallBack) continue;
    if (StartsWithNoCase(path, route.prefix)) return &route;
  }
  return nullptr;
}

// Browsers ask every site for its icon; the relay has none and says so, as the gateway does,
// instead of looking for a stored message of that name.
bool IsSiteIconPath(std::string_view path) { return EqualsNoCase(path.substr(0, path.find('?')), "/favicon.ico"); }

void DispatchByPath(RelayRequest& request, bool fallBack, bool mms = false) {
  request.handled = true;
  if (!fallBack && IsSiteIconPath(request.path)) {
    SendRelaySiteIcon(request);
  } else if (const PathRoute* route = FindRoute(request.path, fallBack)) {
    if (route->closes) request.keepAlive = false;
    CallHandler(RelayWebHandlers().*route->handler, request);
  } else if (fallBack) {
    SendRelayUnknownRequest(request, mms);
  } else {
    ServeStoredContent(request);
  }
}

// The body offset: after the first line feed followed by an optional carriage return and
// another line feed; the whole request without one.
unsigned BodyOffset(const char* request, unsigned length) {
  for (unsigned i = 0; i + 1 < length; ++i) {
    if (request[i] != '\n') continue;
    if (request[i + 1] == '\n') return i + 2;
    if (request[i + 1] == '\r' && i + 2 < length && request[i + 2] == '\n') return i + 3;
  }
  return length;
}

// The first line's facts, the keep-alive rule and the header block's end of a request.
void ReadRequestLine(RelayRequest& request) {
  request.keepAlive = RelaySettings()->enableKeepAlive;
  request.post = strncasecmp(request.request, "POST ", 5) == 0;
  request.head = strncasecmp(request.request, "HEAD", 4) == 0;

  // The version after the method and the target.
  const char* c = request.request;
  while (*c == ' ' || *c == '\t') ++c;
  while (!RelayConnectionIsBlankOrControl(*c)) ++c;
  while (*c == ' ' || *c == '\t') ++c;
  while (!RelayConnectionIsBlankOrControl(*c)) ++c;
  while (*c == ' ' || *c == '\t') ++c;
  request.http11 = strncasecmp(c, "HTTP/1.1", 8) == 0;
  if (!request.http11) request.keepAlive = false;

  request.bodyOffset = BodyOffset(request.request, request.length);
  request.path = RelayRequestPath(request.request);
}

// The "Connection: close" rule and whether the request is an MM1 PDU post; contentType
// tells whether a Content-Type header came.
struct RequestKind {
  bool mm1 = false;
  bool typed = false;
};
RequestKind ReadRequestHeaders(RelayRequest& request) {
  const std::string headers(request.Headers());
  char connection[100] = "";
  GetHttpHeaderValue(headers.c_str(), "Connection:", connection, sizeof(connection));
  if (strncasecmp(connection, "Close", 5) == 0) request.keepAlive = false;
  char contentType[256] = "";
  RequestKind kind;
  kind.typed = GetHttpHeaderValue(headers.c_str(), "Content-Type:", contentType, sizeof(contentType));
  kind.mm1 = request.post && kind.typed && strncasecmp(contentType, kMmsContentType, sizeof(kMmsContentType) - 1) == 0;
  return kind;
}

// Removes the lines of the MSISDN header names from the header block, so that a header a
// client made up never reaches the enrichment or the handlers.
void RemoveMsisdnHeaderLines(RelayRequest& request, std::string_view names) {
  while (!names.empty()) {
    const size_t comma = names.find(',');
    std::string name(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    while (!name.empty() && (name[0] == ' ' || name[0] == '\t')) name.erase(0, 1);
    if (name.empty()) break;
    if (name.back() != ':') name += ':';
    for (unsigned at = 0; at + name.size() <= request.bodyOffset;) {
      const bool lineStart = at == 0 || static_cast<unsigned char>(request.request[at - 1]) < 0x20;
      if (!lineStart || strncasecmp(request.request + at, name.c_str(), name.size()) != 0) {
        ++at;
        continue;
      }
      unsigned end = at;
      while (end < request.bodyOffset && request.request[end] != '\n') ++end;
      if (end < request.bodyOffset) ++end;
      const unsigned removed = end - at;
      memmove(request.request + at, request.request + end, request.length - end + 1);
      request.length -= removed;
      request.bodyOffset -= removed;
      WriteDebugLogF(kRelayConnectionTag, "MSISDN header %s from untrusted peer %s removed", name.c_str(), request.peer.c_str());
    }
  }
}

// The door's view of a request: its head to screen, or a whole one to serve.
RelayRequest RequestOf(const DoorConnection& connection, char* text, unsigned length) {
  RelayRequest request;
  request.socket = connection.socket;
  request.tls = connection.tls;
  request.peer = connection.peer;
  request.request = text;
  request.length = length;
  return request;
}

HttpHeadDecision ScreenDoorHead(const void*, DoorConnection& connection, char* head, unsigned headLength) {
  RelayRequest request = RequestOf(connection, head, headLength);
  return ScreenRelayRequestHead(request);
}

bool ServeDoorRequest(const void*, DoorConnection& connection, char* text, unsigned length) {
  RelayRequest request = RequestOf(connection, text, length);
  ProcessRelayRequest(request);
  GWfree(request.request);  // the enrichment may have replaced the block
  return request.keepAlive;
}

void SettleMsisdnTrust(RelayRequest& request) {
  const RelayOptionsPtr options = RelaySettings();
  if (IsMSISDNSourceAllowed(request.peer, *options)) {
    request.icap = true;
    return;
  }
  if (!options->msisdnHeader.empty()) RemoveMsisdnHeaderLines(request, options->msisdnHeader);
  if (options->msisdnIcapServer.empty()) return;
  request.icap = ICAPHeaderPreProcess(&request.request, &request.bodyOffset, &request.length, request.peer.c_str());
  request.path = RelayRequestPath(request.request);
}

}  // namespace

RelayPageHandlers& RelayWebHandlers() {
  static RelayPageHandlers handlers;
  return handlers;
}

void ResetRelayWebHandlers() {
  RelayPageHandlers& handlers = RelayWebHandlers();
  for (std::atomic<RelayPageHandler>* handler : {&handlers.admin, &handlers.password, &handlers.signup,
                                                 &handlers.user, &handlers.provision, &handlers.mm7}) {
    handler->store(nullptr);
  }
  for (std::atomic<RelayHeadGate>* gate :
       {&handlers.adminHead, &handlers.userHead, &handlers.provisionHead, &handlers.mm7Head}) {
    gate->store(nullptr);
  }
}

const char* RelayProtocol(const RelayRequest& request) { return request.http11 ? "HTTP/1.1" : "HTTP/1.0"; }

const char* RelayConnectionLine(const RelayRequest& request) {
  return request.keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
}

void SendRelayNotFound(RelayRequest& request) {
  char text[128];
  snprintf(text, sizeof(text), "%s 404 Not Found\r\nContent-Length: 0\r\n%s\r\n", RelayProtocol(request),
           RelayConnectionLine(request));
  SendText(request, text);
}

void SendRelaySiteIcon(RelayRequest& request) {
  SendText(request, std::string(RelayProtocol(request)) + " 204 No Content\r\n" + RelayConnectionLine(request) +
                        "Cache-Control: max-age=86400\r\n\r\n");
}

void SendRelayUnknownRequest(RelayRequest& request, bool mmsWithoutType) {
  request.keepAlive = false;
  LocalTime now;
  GetSystemTime(&now);
  const std::string date = FormatHttpDate(now);
  const char* status = mmsWithoutType ? "400 Bad Request" : "415 Unsupported Media Type";
  const char* reason = mmsWithoutType ? "the MMS message has no message type" : "content type is unknown";
  const std::string answer = std::string("HTTP/1.0 ") + status +
                             "\r\nContent-Type: text/html\r\nConnection: close\r\nDate: " + date +
                             "\r\nExpires: " + date +
                             "\r\n\r\n<HTML><HEAD><TITLE>\r\nUnknown Request\r\n</TITLE></HEAD><BODY><H1>\r\n"
                             "Unknown request:  " + reason + "\r\n</H1></BODY></HTML>\r\n";
  SendText(request, answer);
}

namespace {

// A request of another site that may change something is refused on every path; true when
// refused (answered, the connection to close).
bool RefuseCrossSiteChange(RelayRequest& request) {
  if (!IsCrossSiteChange(request.request, request.tls != nullptr)) return false;
  request.handled = true;
  request.keepAlive = false;
  SendCrossSiteRefusal(request.socket, request.tls, request.peer, kRelayConnectionTag);
  return true;
}

}  // namespace

HttpHeadDecision ScreenRelayRequestHead(RelayRequest& head) {
  head.handled = false;
  ReadRequestLine(head);
  const RequestKind kind = ReadRequestHeaders(head);
  // An answer now leaves the body unread, so the connection closes after it.
  head.keepAlive = false;
  auto refused = [&head] {
    head.handled = true;
    head.keepAlive = false;
    return HttpHeadDecision::kAnswered;
  };
  if (RefuseCrossSiteChange(head)) return HttpHeadDecision::kAnswered;
  // An MM1 post is answered by its PDU, whatever it holds.
  if (kind.mm1) return HttpHeadDecision::kReadBody;
  const bool fallBack = head.post && kind.typed;
  const PathRoute* route = FindRoute(head.path, fallBack);
  if (route == nullptr) {
    if (!fallBack) return HttpHeadDecision::kReadBody;  // stored content
    SendRelayUnknownRequest(head);
    return refused();
  }
  const RelayHeadGate gate = route->gate != nullptr ? (RelayWebHandlers().*route->gate).load() : nullptr;
  if (gate != nullptr && !gate(head)) return refused();
  return route->formLogin ? HttpHeadDecision::kReadBodyBeforeLogin : HttpHeadDecision::kReadBody;
}

void ProcessRelayRequest(RelayRequest& request) {
  request.handled = false;
  // The dump never shows the password of a "name=password" path (the Authorization value is
  // masked by the dump itself); the copy is made only for a dump that is written.
  if (PacketDumpsOn()) {
    const std::string dumped = MaskPathCredentials(std::string_view(request.request, request.length));
    DumpPacketHex(kRelayConnectionTag, dumped.data(), dumped.size());
  }
  ReadRequestLine(request);
  if (RefuseCrossSiteChange(request)) return;
  SettleMsisdnTrust(request);
  const RequestKind kind = ReadRequestHeaders(request);

  if (kind.mm1) {
    ProcessMm1Request(request);
  } else if (!request.post || !kind.typed) {
    DispatchByPath(request, false);
  }
  if (!request.handled) DispatchByPath(request, true, kind.mm1);
}

void InternalProcessConnection(std::unique_ptr<DoorConnection> connection) {
  if (connection->unitsServed == 1) {
    const std::string& peer = connection->peer;
    WriteDebugLogF(kRelayConnectionTag, "Processing connection from %s...", peer.c_str());
    if (!IsRelayClientIPAllowed(peer)) {
      WriteDebugLogF(kRelayConnectionTag, "Connection not allowed from %s...\n", peer.c_str());
      SendForbidden(connection->socket, connection->tls, peer);
      WriteDebugLog(kRelayConnectionTag, "Processing Complete");
      DoorCloseGracefully(std::move(connection));
      return;
    }
  }
  DoorHttpServer server;
  server.tag = kRelayConnectionTag;
  server.endLine = "Processing Complete";
  server.screenHead = ScreenDoorHead;
  server.serve = ServeDoorRequest;
  ServeDoorHttpUnits(std::move(connection), server);
}
