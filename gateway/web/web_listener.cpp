// The plain web listener. It keeps the listening socket and its port in g_Gateway so that
// main can close it at shutdown, which ends this thread; it follows a changed "WebPort"
// after each accept wait and retries a port it cannot open every 5 seconds.
//
// Subtle: main closes the socket from another thread. The thread reads the socket from
// g_Gateway before every wait and waits in slices of at most a second, and main shuts the
// socket down before closing it, so a wait never sits on a closed (or reused) descriptor.
//
// Until the HTTP request processor exists, every accepted connection is answered
// "503 Service Unavailable".
#include "gateway/web/web_listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/debug_log.h"
#include "foundation/event_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/socket_options.h"
#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"
#include "foundation/bind_address.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int kListenBacklog = 100;
constexpr int kAcceptWaitMs = 15000;
constexpr uint32_t kReopenDelayMs = 5000;
constexpr char kBanner[] = "Sarvo SMS/MMS Gateway v2015.02.12";

bool Stopping() { return GetShutdownFlag() != 0; }

// Opens and listens on the port; -1 with the failure logged and reported.
int OpenWebSocket(unsigned port) {
  const int fd = IPV6OpenSocket(GetBindIPAddress(), static_cast<unsigned short>(port));
  if (fd < 0) {
    WriteDebugLog("ThreadListenForConnections", "Error opening Sarvosms web socket");
    WriteDebugLogF("ThreadListenForConnections", "Winsock Error %lu",
                   static_cast<unsigned long>(errno));
  } else if (listen(fd, kListenBacklog) != 0) {
    const int error = errno;
    close(fd);
    WriteDebugLog("ThreadListenForConnections", "Error opening Sarvosms web socket");
    WriteDebugLogF("ThreadListenForConnections", "Error %lu from socket listen",
                   static_cast<unsigned long>(error));
  } else {
    return fd;
  }
  SetSharedBlockByte(kShmWebFailed, 1);
  char text[200];
  snprintf(text, sizeof(text), "%s not started, unable to allocate web port %u", kBanner, port);
  ReportEventOncePerDay("SOCKET.ERR", kEventError, text);
  return -1;
}

// Stand-in answer until the request processor exists: read what the client sent (briefly),
// answer 503 and close.
void AnswerUnavailable(int client) {
  pollfd wait{client, POLLIN, 0};
  if (poll(&wait, 1, 1000) > 0) {
    char discard[8192];
    (void)recv(client, discard, sizeof(discard), MSG_DONTWAIT);
  }
  static const char kAnswer[] =
      "HTTP/1.0 503 Service Unavailable\r\n"
      "Connection: close\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 20\r\n"
      "\r\n"
      "Service Unavailable\n";
  (void)send(client, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL);
  shutdown(client, SHUT_WR);
  close(client);
}

// Takes the listening socket out of g_Gateway and closes it (unless main already did).
void CloseWebSocket() {
  const int fd = g_Gateway.web.socket.exchange(-1);
  if (fd >= 0) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
  g_Gateway.web.port = 0;
}

}  // namespace

unsigned ReadWebPortSetting() {
  char text[50];
  SMSIniGetProfileString("TOLLAN", "WebPort", "8800", text, sizeof(text));
  const unsigned port = static_cast<unsigned>(strtoul(text, nullptr, 10));
  return (port == 0 || port > 65535) ? 8800 : port;
}

void ThreadListenForConnections(void*) {
  ThreadFrame frame("ThreadListenForConnections");
  while (!Stopping()) {
    const unsigned port = ReadWebPortSetting();
    const int fd = OpenWebSocket(port);
    if (fd < 0) {
      Sleep(kReopenDelayMs);
      continue;
    }
    g_Gateway.web.port = port;
    g_Gateway.web.socket = fd;
    SetSharedBlockByte(kShmWebFailed, 0);
    SetSharedBlockByte(kShmWebListening, 1);

    // Accept until the socket is closed by main or the port setting changes.
    while (!Stopping()) {
      const int listening = g_Gateway.web.socket.load();
      if (listening < 0) break;
      int waited = 0;
      bool ready = false;
      WriteDebugLog("ThreadListenForConnections", "Before accept");
      while (!Stopping() && waited < kAcceptWaitMs && g_Gateway.web.socket.load() == listening) {
        pollfd wait{listening, POLLIN, 0};
        const int result = poll(&wait, 1, 1000);
        if (result > 0) {
          ready = true;
          break;
        }
        if (result < 0 && errno != EINTR) break;
        waited += 1000;
      }
      if (Stopping() || g_Gateway.web.socket.load() != listening) break;
      if (ready) {
        const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        WriteDebugLog("ThreadListenForConnections", "After accept");
        if (client >= 0) {
          SetTCPNoDelay(client);
          AnswerUnavailable(client);
        }
      }
      const unsigned wanted = ReadWebPortSetting();
      if (wanted != port) {
        WriteDebugLogF("ThreadListenForConnections", "Closing web port %u, opening web port %u",
                       port, wanted);
        SetSharedBlockByte(kShmWebListening, 0);
        CloseWebSocket();
        break;
      }
    }
  }
  SetSharedBlockByte(kShmWebListening, 0);
  CloseWebSocket();
}

void ThreadListenForSSLConnections(void*) {
  // Started only when a server certificate exists, which needs the TLS module.
  ThreadFrame frame("ThreadListenForSSLConnections");
  WaitForShutdownFlag();
}

void ThreadListenForInboundConnections(void*) {
  // The companion-device listener comes with the companion device link.
  ThreadFrame frame("ThreadListenForInboundConnections");
  WaitForShutdownFlag();
}
