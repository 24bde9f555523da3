// Stand-ins for the web handlers that later work builds: each answers the empty 404 (the
// web menu its "Unknown request" page), with the signature the request processor calls.
//
// Subtle: the handlers that get no keep-alive flag end the connection (the request
// processor cleared keep-alive before calling them), so their answer says
// "Connection: close"; the version comes from the request line.
#include "gateway/web/handler_standins.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "foundation/http/http_wire.h"

namespace {

// "HTTP/1.1" when the request line's protocol says so.
const char* RequestProtocol(const char* request) {
  if (request == nullptr) return "HTTP/1.0";
  const char* lineEnd = strpbrk(request, "\r\n");
  const size_t lineLength = lineEnd != nullptr ? static_cast<size_t>(lineEnd - request) : strlen(request);
  for (size_t i = 0; i + 8 <= lineLength; ++i) {
    if (strncasecmp(request + i, "HTTP/1.1", 8) == 0) return "HTTP/1.1";
  }
  return "HTTP/1.0";
}

void SendNotFoundOn(int socket, void* tls, const char* protocol, bool keepAlive) {
  char answer[200];
  const int length = snprintf(answer, sizeof(answer), "%s 404 Not Found\r\n%sContent-Length: 0\r\n\r\n", protocol,
                              keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n");
  SendData(socket, tls, answer, static_cast<unsigned>(length));
}

}  // namespace

void ProcessAdminRequest(int socket, void* tls, char* request, unsigned, unsigned) {
  SendNotFoundOn(socket, tls, RequestProtocol(request), false);
}

void ProcessProvisionRequest(int socket, void* tls, char* request, unsigned) {
  SendNotFoundOn(socket, tls, RequestProtocol(request), false);
}

void ProcessInboxRequest(int socket, void* tls, const char*, char* request, unsigned, unsigned) {
  SendNotFoundOn(socket, tls, RequestProtocol(request), false);
}

void ProcessUserActivityRequest(int socket, void* tls, const char*, char* request, unsigned) {
  SendNotFoundOn(socket, tls, RequestProtocol(request), false);
}

void ProcessUserLogFilesRequest(int socket, void* tls, const char*, char* request, unsigned) {
  SendNotFoundOn(socket, tls, RequestProtocol(request), false);
}

void ParsePushRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessDistributionListRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessAddressBookRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendNotFound(connection, submission);
}

void ProcessWebMenuRequest(const WebConnection& connection, UrlSubmission& submission) {
  SendUnknownRequestPage(connection, submission);
}

void SendUnknownRequestPage(const WebConnection& connection, UrlSubmission& submission) {
  UrlErrorPage(connection, submission, "400 Bad Request", "Unknown request",
               "No valid parameters specified, menu not enabled", "");
}
