// The PHP handler's stand-in: every request is answered "404 Not Found" with an empty body,
// like the web server's other stand-ins, until the PHP pages are built.
//
// Subtle: an HTTP/1.0 client keeps its connection only when told "Keep-Alive", an HTTP/1.1
// client unless told "close", so the connection line depends on both flags.
#include "gateway/web/php_request.h"

#include <cstdio>
#include <cstring>

#include "foundation/http/http_wire.h"
#include "foundation/base/memory.h"

bool ProcessPHPRequest(int socket, void* tlsSession, const char* request, unsigned headerLength,
                       unsigned totalLength, bool http11, bool keepAlive, char** response,
                       char* contentType, unsigned* responseHeaderLength,
                       unsigned* responseBodyLength) {
  (void)request;
  (void)headerLength;
  (void)totalLength;
  const char* version = http11 ? "HTTP/1.1" : "HTTP/1.0";
  const char* connection = !keepAlive ? "Connection: close\r\n"
                           : http11   ? ""
                                      : "Connection: Keep-Alive\r\n";
  char answer[128];
  const int length = snprintf(answer, sizeof(answer), "%s 404 Not Found\r\n%sContent-Length: 0\r\n\r\n",
                              version, connection);
  if (contentType != nullptr) contentType[0] = '\0';
  if (responseHeaderLength != nullptr) *responseHeaderLength = static_cast<unsigned>(length);
  if (responseBodyLength != nullptr) *responseBodyLength = 0;
  if (response != nullptr) {
    *response = static_cast<char*>(GWmalloc(static_cast<size_t>(length)));
    if (*response == nullptr) return false;
    std::memcpy(*response, answer, static_cast<size_t>(length));
    return true;
  }
  if (socket < 0) return false;
  return SendData(socket, tlsSession, answer, static_cast<unsigned>(length));
}
