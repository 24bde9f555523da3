// The threads that serve accepted sockets: plain web connections (which park in the idle
// queue for the next socket when the pool is on), SSL web connections (one connection each,
// after the TLS handshake) and device-port connections.
//
// Subtle: a plain thread parks only after its connection has ended and the socket is
// closed; the socket it may be given next is a new one, served from the start.
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/http_wire.h"
#include "foundation/memory.h"
#include "foundation/thread_table.h"
#include "foundation/tls_session.h"
#include "gateway/web/idle_web_threads.h"
#include "gateway/web/request_processor.h"
#include "gateway/web/url_submission.h"
#include "gateway/web/web_listener.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kDeviceTag[] = "ThreadProcessInboundConnection";

int SocketFromArgument(void* argument) { return static_cast<int>(reinterpret_cast<intptr_t>(argument)); }

bool Stopping() { return GetShutdownFlag() != 0; }

bool ThreadPoolEnabled() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options != nullptr && options->enableThreadPool;
}

bool KeepAliveEnabled() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options == nullptr || options->enableKeepAlive;
}

std::string PeerAddressText(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  char text[INET6_ADDRSTRLEN + 8] = "";
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) IPV6inet_ntoa(&peer, text);
  return text;
}

// The keep-alive rule of the web ports: on unless switched off, kept only for an HTTP/1.1
// request line without "Connection: close" in the header.
void ApplyKeepAliveRule(UrlSubmission& request) {
  request.keepAlive = KeepAliveEnabled();
  const std::string_view text(request.request, request.requestLength);
  const size_t lineEnd = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, lineEnd);
  const size_t methodEnd = line.find(' ');
  const size_t uriEnd = methodEnd == std::string_view::npos ? methodEnd : line.find(' ', methodEnd + 1);
  const std::string_view version =
      uriEnd == std::string_view::npos ? std::string_view() : line.substr(uriEnd + 1, 8);
  if (version.size() == 8 && strncasecmp(version.data(), "HTTP/1.1", 8) == 0) {
    request.http11 = true;
  } else {
    request.keepAlive = false;
  }
  const std::string_view header = text.substr(0, request.headerLength);
  static constexpr std::string_view kClose = "Connection: close";
  for (size_t at = 0; at + kClose.size() <= header.size(); ++at) {
    if (strncasecmp(header.data() + at, kClose.data(), kClose.size()) == 0) {
      request.keepAlive = false;
      break;
    }
  }
}

// The device port until its request handler is built: every request gets the empty 404,
// and the connection otherwise behaves as a web connection (keep-alive, pipelining).
void AnswerDeviceRequestsNotFound(int socket) {
  const WebConnection connection{socket, nullptr, PeerAddressText(socket)};
  WriteDebugLogF(kDeviceTag, "Processing connection from %s...", connection.peerAddress.c_str());
  char* carry = nullptr;
  unsigned carryLength = 0;
  while (!Stopping()) {
    UrlSubmission request;
    bool tooLarge = false;
    if (!ProcessRead(socket, nullptr, &request.request, &request.requestLength, &carry, &carryLength,
                     &tooLarge)) {
      if (tooLarge) {
        static const char kTooLarge[] =
            "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        SendData(socket, nullptr, kTooLarge, sizeof(kTooLarge) - 1);
      }
      break;
    }
    request.headerLength = GetHeaderBlockLength(request.request);
    ApplyKeepAliveRule(request);
    SendNotFound(connection, request);
    if (!request.keepAlive) break;
  }
  CloseSocketGracefully(socket);
  if (carry != nullptr) GWfree(carry);
  WriteDebugLog(kDeviceTag, "Request processing complete");
}

}  // namespace

std::atomic<WebConnectionHandler> g_WebConnectionHandler{ThreadProcessConnection};
std::atomic<DeviceConnectionHandler> g_DeviceConnectionHandler{AnswerDeviceRequestsNotFound};

void ThreadProcessWebConnection(void* argument) {
  ThreadFrame frame("ThreadProcessConnection");
  int socket = SocketFromArgument(argument);
  for (;;) {
    g_WebConnectionHandler.load()(socket, nullptr);
    if (Stopping() || !ThreadPoolEnabled()) return;
    IdleWebThreadEntry* entry = new (std::nothrow) IdleWebThreadEntry;
    if (entry == nullptr) return;
    if (!ParkIdleWebThread(g_IdleWebThreads, entry)) {
      delete entry;
      return;
    }
    socket = WaitForIdleWebThreadHandOff(g_IdleWebThreads, entry, kIdleWebThreadWaitMs);
    if (socket < 0) {
      // The dead entry stays queued; whoever meets it at the head frees it.
      PurgeIdleWebThreads(g_IdleWebThreads);
      return;
    }
    delete entry;
  }
}

void ThreadProcessSSLConnection(void* argument) {
  ThreadFrame frame("ThreadProcessSSLConnection");
  const int socket = SocketFromArgument(argument);
  std::string error;  // the module's text, at most 2048 bytes
  void* session = TlsAcceptSession(socket, &error);
  if (session == nullptr) {
    WriteDebugLog("ThreadProcessSSLConnection", error.c_str());
    close(socket);
    return;
  }
  g_WebConnectionHandler.load()(socket, session);
}

void ThreadRunInboundConnection(void* argument) {
  ThreadFrame frame("ThreadProcessInboundConnection");
  g_DeviceConnectionHandler.load()(SocketFromArgument(argument));
}
