// The connection worker of the relay's web ports: reads the requests of one connection in
// turn, decides keep-alive, classifies each request (MM1 PDU, page or stored file) and
// dispatches it by its path or its PDU's message type.
//
// Subtle: the handled flag and every other per-request value live in RelayRequest, made
// afresh for each request, so nothing of one request's dispatch carries over to the next
// on a kept-alive connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire.h"
#include "relay/web/mm1_codec.h"  // RelayRequestPath

// One request of a connection as the worker and its handlers see it.
struct RelayRequest {
  int socket = -1;
  void* tls = nullptr;       // null on plain connections
  std::string peer;          // the peer's address as text
  char* request = nullptr;   // headers and body, zero-terminated; owned by the worker
  unsigned length = 0;
  unsigned bodyOffset = 0;   // the byte after the empty line ending the header block
  std::string_view path;     // the request target, scheme and host skipped
  bool http11 = false;
  bool keepAlive = true;
  bool handled = false;
  bool post = false;
  bool head = false;
  bool icap = false;         // the MSISDN header may be believed (trusted peer or ICAP)

  std::string_view Headers() const { return std::string_view(request, bodyOffset); }
  const unsigned char* Body() const { return reinterpret_cast<const unsigned char*>(request) + bodyOffset; }
  unsigned BodyLength() const { return length - bodyOffset; }
};

// A handler of a path prefix; it answers on the request's socket and may clear keepAlive.
using RelayPageHandler = void (*)(RelayRequest& request);
// A path's checks of a request's line and headers, made before its body is read (the request
// holds the head alone): false when the request was refused (answered). The handler makes
// the same checks again on the whole request.
using RelayHeadGate = bool (*)(RelayRequest& head);

// The handlers the dispatch table calls; the web pages, the MM7 server and their siblings
// install theirs at start. An unset entry answers 404; an unset gate lets every head through.
struct RelayPageHandlers {
  std::atomic<RelayPageHandler> admin{nullptr};
  std::atomic<RelayPageHandler> password{nullptr};
  std::atomic<RelayPageHandler> signup{nullptr};
  std::atomic<RelayPageHandler> user{nullptr};
  std::atomic<RelayPageHandler> provision{nullptr};
  std::atomic<RelayPageHandler> mm7{nullptr};
  std::atomic<RelayHeadGate> adminHead{nullptr};
  std::atomic<RelayHeadGate> userHead{nullptr};
  std::atomic<RelayHeadGate> provisionHead{nullptr};
  std::atomic<RelayHeadGate> mm7Head{nullptr};
};
RelayPageHandlers& RelayWebHandlers();
// Takes every installed handler and gate out again (the reset of tests).
void ResetRelayWebHandlers();

// Serves the units the door hands over for a connection of the relay's web ports (door.h): the
// ORLIXIPRestrict check with its first one, then each request in the order received while
// keep-alive holds, a head screened before its body is read; the connection goes back to the
// door between requests, and is closed gracefully at its end.
void InternalProcessConnection(std::unique_ptr<DoorConnection> connection);

// A request's line and headers alone (the request buffer holding them, peer, socket and tls
// set), before its body is read: another site's request that may change something, a
// request nothing here serves (a POST of a content type no path takes) and the path's own
// gate (the administration's, the portal's and the MM7 server's logins) are refused here, so that no byte of
// their bodies is read; the connection closes after a refusal.
HttpHeadDecision ScreenRelayRequestHead(RelayRequest& head);

// One request (the request buffer already in place, peer, socket and tls set): the
// keep-alive rule, the MSISDN trust (a listed gateway's header is believed; any other peer's
// MSISDN header lines are removed and, with [ORLIX] MSISDNICAPServer set, the ICAP server may
// add one), the classification and the dispatch.
void ProcessRelayRequest(RelayRequest& request);

// "HTTP/1.1" or "HTTP/1.0" after the request's version, and the connection header line
// ("Connection: Keep-Alive\r\n" or "Connection: close\r\n") after its keep-alive flag.
const char* RelayProtocol(const RelayRequest& request);
const char* RelayConnectionLine(const RelayRequest& request);

// "%s 404 Not Found\r\nContent-Length: 0\r\n%s\r\n".
void SendRelayNotFound(RelayRequest& request);
// The answer to "/favicon.ico": 204 No Content, to be cached for a day.
void SendRelaySiteIcon(RelayRequest& request);
// The page of a POST nothing here serves, the connection closed after it: "415 Unsupported
// Media Type" for a content type no path takes, "400 Bad Request" for an MMS post without a
// message type. The client's request is at fault, not the relay: never a 500.
void SendRelayUnknownRequest(RelayRequest& request, bool mmsWithoutType = false);
