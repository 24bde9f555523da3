// The three web listeners: the plain web port (pooled connection threads), the SSL web port
// and the companion-device port. Each re-reads its port after every accept wait and moves
// to a changed port; a port it cannot open is retried every 5 seconds.
//
// Subtle: a listener alone closes its listening socket, under g_listenerSocketLock, and
// WakeWebListeners shuts sockets down under the same lock; so shutdown never touches a
// descriptor number the listener has already closed (and another thread may have reused).
#include "gateway/web/web_listener.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/bind_address.h"
#include "foundation/debug_log.h"
#include "foundation/event_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/http_wire.h"
#include "foundation/product_banner.h"
#include "foundation/socket_options.h"
#include "foundation/thread_frame.h"
#include "gateway/web/idle_web_threads.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr int kListenBacklog = 100;
constexpr unsigned kAcceptWaitMs = 15000;
constexpr uint32_t kRetryDelayMs = 5000;
constexpr unsigned kDefaultWebPort = 8800;
constexpr unsigned kDefaultDevicePort = 8990;
constexpr char kDeviceModemPrefix[] = "SarvoSMSModem - ";

std::mutex g_listenerSocketLock;

bool Stopping() { return GetShutdownFlag() != 0; }

// One listener's texts and behaviour.
struct ListenerKind {
  const char* tag;
  ListeningSocket* state;
  unsigned (*readPort)();
  const char* openErrorText;
  const char* portChangeFormat;  // old port, new port
  bool logAccepts;
  bool pooled;
  void (*connectionThread)(void*);
};

// [TOLLAN] key as a port: fallback when empty, 0, not a number or above 65535.
unsigned ReadPortSetting(const char* key, unsigned fallback) {
  char text[50] = "";
  SMSIniGetProfileString("TOLLAN", key, "", text, sizeof(text));
  char* end = nullptr;
  errno = 0;
  const unsigned long port = strtoul(text, &end, 10);
  if (end == text || errno != 0 || port == 0 || port > 65535) return fallback;
  return static_cast<unsigned>(port);
}

// A bound socket listening with a backlog of 100, or -1 with the failure logged.
int OpenListeningSocket(const ListenerKind& kind, unsigned port) {
  const int fd = IPV6OpenSocket(GetBindIPAddress(), static_cast<unsigned short>(port));
  if (fd < 0) {
    const unsigned long error = static_cast<unsigned long>(errno);
    WriteDebugLog(kind.tag, kind.openErrorText);
    WriteDebugLogF(kind.tag, "Winsock Error %lu", error);
    return -1;
  }
  if (listen(fd, kListenBacklog) != 0) {
    const unsigned long error = static_cast<unsigned long>(errno);
    WriteDebugLogF(kind.tag, "Error %lu from socket listen", error);
    close(fd);
    return -1;
  }
  return fd;
}

void PublishSocket(const ListenerKind& kind, int fd) {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  kind.state->socket = fd;
}

void CloseOwnSocket(const ListenerKind& kind, int fd) {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  kind.state->socket = -1;
  close(fd);
}

// Sets the web-port failure byte and reports the failure once a day.
void ReportPortFailure(const char* format, const char* flagFile, unsigned port) {
  SetSharedBlockByte(kShmWebFailed, 1);
  char text[300];
  snprintf(text, sizeof(text), format, kGatewayBanner, port);
  ReportEventOncePerDay(flagFile, kEventError, text);
}

void AcceptOne(const ListenerKind& kind, int listening) {
  if (kind.logAccepts) WriteDebugLog(kind.tag, "Before accept");
  const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (kind.logAccepts) WriteDebugLog(kind.tag, "After accept");
  if (client < 0) return;
  SetTCPNoDelay(client);
  if (kind.pooled && HandOffToIdleWebThread(g_IdleWebThreads, client)) return;
  if (!BeginThread(kind.connectionThread, reinterpret_cast<void*>(static_cast<intptr_t>(client)))) {
    WriteDebugLog(kind.tag, "Error starting thread");
    CloseSocketGracefully(client);
  }
}

// Accepts on the open socket until the stop, a wait error or a changed port; the socket is
// closed on return.
void AcceptUntilClosed(const ListenerKind& kind, int fd, unsigned port) {
  while (!Stopping()) {
    const int ready = WaitSocketReadable(fd, kAcceptWaitMs);
    if (Stopping() || ready < 0) break;
    if (ready > 0) AcceptOne(kind, fd);
    const unsigned wanted = kind.readPort();
    if (wanted != port) {
      WriteDebugLogF(kind.tag, kind.portChangeFormat, port, wanted);
      break;
    }
  }
  CloseOwnSocket(kind, fd);
}

// The plain and SSL listeners: opening phase, then accepting phase, until the stop.
void RunWebPortListener(const ListenerKind& kind, const char* reportFormat, const char* flagFile) {
  kind.state->socket = -1;
  while (!Stopping()) {
    const unsigned port = kind.readPort();
    kind.state->port = port;
    if (port == 0) {  // no SSL port configured: nothing to open or report
      Sleep(kRetryDelayMs);
      continue;
    }
    const int fd = OpenListeningSocket(kind, port);
    if (fd < 0) {
      ReportPortFailure(reportFormat, flagFile, port);
      Sleep(kRetryDelayMs);
      continue;
    }
    SetSharedBlockByte(kShmWebListening, 1);
    PublishSocket(kind, fd);
    AcceptUntilClosed(kind, fd, port);
  }
}

const ListenerKind kPlainListener{"ThreadListenForConnections", &g_Gateway.web, ReadWebPortSetting,
                                  "Error opening Sarvosms web socket",
                                  "Closing web port %u, opening web port %u", true, true,
                                  ThreadProcessWebConnection};
const ListenerKind kSslListener{"ThreadListenForSSLConnections", &g_Gateway.webSSL, ReadSSLWebPortSetting,
                                "Error opening Sarvosms web socket",
                                "Closing SSL port %u, opening SSL port %u", false, false,
                                ThreadProcessSSLConnection};
const ListenerKind kDeviceListener{"ThreadListenForInboundConnections", &g_Gateway.inbound,
                                   ReadDevicePortSetting, "Error opening Sarvosms Modem web socket",
                                   "Closing Sarvosms Modem port %u, opening port %u", true, false,
                                   ThreadRunInboundConnection};

}  // namespace

unsigned ReadWebPortSetting() { return ReadPortSetting("WebPort", kDefaultWebPort); }
unsigned ReadSSLWebPortSetting() { return ReadPortSetting("WebPortSSL", 0); }
unsigned ReadDevicePortSetting() { return ReadPortSetting("SarvosmsModemPort", kDefaultDevicePort); }

bool IsDeviceModemConfigured() {
  for (unsigned n = 1;; ++n) {
    char key[32];
    snprintf(key, sizeof(key), "Modem%u", n);
    char value[300] = "";
    SMSIniGetProfileString("TOLLAN", key, "", value, sizeof(value));
    if (value[0] == '\0') return false;
    if (strncasecmp(value, kDeviceModemPrefix, sizeof(kDeviceModemPrefix) - 1) == 0) return true;
  }
}

void WakeWebListeners() {
  std::lock_guard<std::mutex> hold(g_listenerSocketLock);
  for (ListeningSocket* state : {&g_Gateway.web, &g_Gateway.webSSL, &g_Gateway.inbound}) {
    const int fd = state->socket.load();
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
  }
}

void ThreadListenForConnections(void*) {
  ThreadFrame frame("ThreadListenForConnections");
  RunWebPortListener(kPlainListener, "%s not started, unable to allocate web port %u", "SOCKET.ERR");
}

void ThreadListenForSSLConnections(void*) {
  ThreadFrame frame("ThreadLsitenForSSLConnections");
  RunWebPortListener(kSslListener, "%s not started, unable to allocate SSL port %u", "SSLSOCKET.ERR");
}

void ThreadListenForInboundConnections(void*) {
  ThreadFrame frame("ThreadListenForInboundConnections");
  g_Gateway.inbound.socket = -1;
  while (!Stopping() && !IsDeviceModemConfigured()) Sleep(kRetryDelayMs);
  while (!Stopping()) {
    const unsigned webPort = ReadWebPortSetting();
    const unsigned port = ReadDevicePortSetting();
    if (port == webPort) {
      // Device requests arrive on the web port then; look again later.
      g_Gateway.inbound.port = port;
      Sleep(kRetryDelayMs);
      continue;
    }
    const int fd = OpenListeningSocket(kDeviceListener, port);
    if (fd < 0) {
      Sleep(kRetryDelayMs);
      continue;
    }
    g_Gateway.inbound.port = port;
    PublishSocket(kDeviceListener, fd);
    AcceptUntilClosed(kDeviceListener, fd, port);
  }
}
