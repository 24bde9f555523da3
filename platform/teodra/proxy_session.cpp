// The WSP calls for a WAP gateway written as "host:port": an HTTP proxy reached over the
// caller's TCP socket; a gateway written as a host alone is handed to the WSP-over-UDP
// session (wsp_udp_session.cpp). The connect and the answer reading are the program's own calls
// (IPV6ConnectToINetServer, ModuleHttpResponseWait), found by name, so the limits, the stop
// flag, the clock and the answer size cap are the program's.
//
// Subtle: a proxy may close a kept connection between two requests; the socket is then
// replaced (the caller's descriptor closed, a new one connected and handed back through the
// socket pointer) once before the request is sent. The close may also cross the request: it
// goes out on a connection the proxy is already closing, and no answer comes. A request on a
// connection that had carried an answer before is then sent once more on a new connection,
// as HTTP clients do; one on a new connection is not, so a proxy that closes without
// answering costs one attempt, not a loop.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/modules/program_function.h"
#include "platform/teodra/program_log.h"
#include "platform/teodra/teodra.h"
#include "platform/teodra/wsp_udp_session.h"

namespace {

using OpenSocketFunction = int (*)(uint32_t, unsigned short);
using ConnectFunction = int (*)(int, const char*, unsigned short);
using ResponseWaitFunction = unsigned (*)(int, char**, unsigned);

ProgramFunction<OpenSocketFunction> openSocket("IPV6OpenSocket");
ProgramFunction<ConnectFunction> connectToServer("IPV6ConnectToINetServer");
ProgramFunction<ResponseWaitFunction> responseWait("ModuleHttpResponseWait");

constexpr unsigned kAnswerSeconds = 600;
constexpr uint32_t kSessionMagic = 0x57535031;  // "WSP1"
constexpr const char* kTag = "WSPProxy";

// The caller's session block (kTeodraSessionSize octets) as this mode keeps it.
struct ProxySession {
  uint32_t magic;
  uint16_t port;
  uint16_t answered;  // 1 once the current connection has carried an answer
  char host[256];
  char headerLines[kTeodraSessionSize - 4 - 2 - 2 - 256];
};
static_assert(sizeof(ProxySession) <= kTeodraSessionSize);

void Log(const std::string& text) { TeodraLog(kTag, text); }

// "host:port" (the last ':' separates; "[v6]:port" keeps its brackets for the connect).
bool SplitProxyAddress(const char* address, std::string* host, uint16_t* port) {
  const std::string text = address != nullptr ? address : "";
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon + 6 < text.size()) return false;
  unsigned value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  if (value == 0 || value > 65535 || colon >= sizeof(ProxySession::host)) return false;
  *host = text.substr(0, colon);
  // An IPv6 address takes brackets ("[::1]:8080"); a bare one names no port.
  if (host->find(':') != std::string::npos && (host->front() != '[' || host->back() != ']')) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool Connect(int socket, const ProxySession& session) {
  auto connect = connectToServer.get();
  if (connect == nullptr || socket < 0) return false;
  if (connect(socket, session.host, session.port) == 0) return true;
  Log(std::string("Unable to connect to proxy ") + session.host + ":" + std::to_string(session.port));
  return false;
}

// True when the peer has closed the connection (or it failed) while it was idle.
bool ClosedWhileIdle(int socket) {
  pollfd waiting{socket, POLLIN, 0};
  if (poll(&waiting, 1, 0) <= 0) return false;
  if ((waiting.revents & (POLLERR | POLLNVAL)) != 0) return true;
  char octet;
  const ssize_t peeked = recv(socket, &octet, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// A fresh connection in place of the caller's socket; it has carried no answer yet.
bool Reconnect(int* socket, ProxySession& session) {
  auto open = openSocket.get();
  if (open == nullptr) return false;
  const int fresh = open(0, 0);
  if (fresh < 0) return false;
  if (!Connect(fresh, session)) {
    close(fresh);
    return false;
  }
  if (*socket >= 0) close(*socket);
  *socket = fresh;
  session.answered = 0;
  return true;
}

bool SendAll(int socket, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t sent = send(socket, data, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
  }
  return true;
}

ProxySession* SessionOf(void* block) {
  auto* session = static_cast<ProxySession*>(block);
  return session != nullptr && session->magic == kSessionMagic ? session : nullptr;
}

}  // namespace

extern "C" {

int WSPConnect(int* socket, const char* wapGateway, const char* headerLines, void* block, const char*) {
  if (socket == nullptr || block == nullptr) return 0;
  if (IsWspUdpGateway(wapGateway)) return WspUdpConnect(*socket, wapGateway, headerLines, block);
  std::memset(block, 0, kTeodraSessionSize);
  std::string host;
  uint16_t port = 0;
  if (!SplitProxyAddress(wapGateway, &host, &port)) return 0;
  auto* session = static_cast<ProxySession*>(block);
  std::memcpy(session->host, host.c_str(), host.size() + 1);
  session->port = port;
  const std::string lines = headerLines != nullptr ? headerLines : "";
  std::memcpy(session->headerLines, lines.c_str(), std::min(lines.size(), sizeof(session->headerLines) - 1));
  if (!Connect(*socket, *session)) return 0;
  session->magic = kSessionMagic;
  return 1;
}

int WSPRequest(int* socket, const char*, void* block, const char* request, unsigned length, char** response,
               unsigned* responseLength, const char*) {
  if (response != nullptr) *response = nullptr;
  if (responseLength != nullptr) *responseLength = 0;
  if (socket != nullptr && IsWspUdpSession(block)) {
    return WspUdpRequest(*socket, block, request, length, response, responseLength);
  }
  ProxySession* session = SessionOf(block);
  auto wait = responseWait.get();
  if (socket == nullptr || session == nullptr || request == nullptr || response == nullptr || wait == nullptr) {
    return 0;
  }
  bool reconnected = false;
  if (ClosedWhileIdle(*socket)) {
    if (!Reconnect(socket, *session)) return 0;
    reconnected = true;
  }
  if (!SendAll(*socket, request, length)) {
    // The proxy went away between the check and the send: one fresh connection.
    if (reconnected || !Reconnect(socket, *session) || !SendAll(*socket, request, length)) return 0;
  }
  char* answer = nullptr;
  unsigned received = wait(*socket, &answer, kAnswerSeconds);
  if ((answer == nullptr || received == 0) && session->answered > 0 && ClosedWhileIdle(*socket)) {
    Log("The proxy closed the kept connection without answering; the request goes once more "
        "on a new one");
    if (!Reconnect(socket, *session) || !SendAll(*socket, request, length)) return 0;
    received = wait(*socket, &answer, kAnswerSeconds);
  }
  if (answer == nullptr || received == 0) return 0;
  session->answered = 1;
  *response = answer;
  if (responseLength != nullptr) *responseLength = received;
  return 1;
}

int WSPRequestRefusal(const void* session, char* text, unsigned size) {
  // The proxy mode's answer reader (the program's own) tells only that no answer came: only
  // the UDP session knows of answers it refused.
  const std::string why = WspUdpRequestRefusal(session);
  if (text != nullptr && size > 0) {
    const size_t length = std::min<size_t>(why.size(), size - 1);
    std::memcpy(text, why.data(), length);
    text[length] = '\0';
  }
  return why.empty() ? 0 : 1;
}

void WSPDisconnect(int* socket, const char*, void* block, const char*) {
  if (socket != nullptr && IsWspUdpSession(block)) {
    WspUdpDisconnect(*socket, block);
    return;
  }
  if (ProxySession* session = SessionOf(block)) session->magic = 0;
  if (socket != nullptr && *socket >= 0) shutdown(*socket, SHUT_RDWR);
}

}  // extern "C"
