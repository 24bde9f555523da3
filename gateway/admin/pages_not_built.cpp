// Pages whose stores are not in this program yet: the relay's user accounts and the MMS
// inbox (they come with the relay).
// Each answers plainly that it is not available, never with made-up figures.
#include <string>

#include "foundation/http/http_wire.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_pages.h"

namespace {

void SendNotAvailableOn(int socket, void* tls, const char* what) {
  const std::string body = std::string("<HTML><BODY>\r\n") + what + " not available\r\n</BODY></HTML>\r\n";
  const std::string answer = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  SendData(socket, tls, answer.data(), static_cast<unsigned>(answer.size()));
}

void SendNotAvailable(const AdminRequest& request, const char* what) {
  SendNotAvailableOn(request.socket, request.tls, what);
}

}  // namespace


void ProcessInboxRequest(int socket, void* tls, const char*, char*, unsigned, unsigned) {
  SendNotAvailableOn(socket, tls, "MMS inbox");
}
