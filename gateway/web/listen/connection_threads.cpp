// The threads that serve accepted sockets: plain web connections (which park in the idle
// queue for the next socket when the pool is on), SSL web connections (one connection each,
// after the TLS handshake) and device-port connections.
//
// Subtle: a plain thread parks only after its connection has ended, the socket is closed and
// the listener has been told (its connection count); the socket it may be given next is a
// new one, served from the start.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/thread_frame.h"
#include "foundation/http/tls/tls_session.h"
#include "gateway/web/inbound/inbound_request.h"
#include "gateway/web/listen/idle_web_threads.h"
#include "gateway/web/listen/request_processor.h"
#include "gateway/web/url_submission.h"
#include "gateway/web/listen/web_listener.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

int SocketFromArgument(void* argument) { return static_cast<int>(reinterpret_cast<intptr_t>(argument)); }

// Web connection threads run this many nice levels below the rest of the gateway: when the
// processor is short, what is already queued goes out first and a burst of submissions slows
// its own acceptance instead of the links (a saturated intake accepted at twice the rate the
// links could send, and the links ran 25-30% slower for it). Ten levels were too few once 64
// clients kept 64 threads busy on two cores: the link got a fifth of a core and sent at half
// the accepted rate. At 19 levels a link woken for every file preempts the web thread that
// woke it, and fewer clients lost a tenth of their rate to the extra task switches.
constexpr int kWebThreadPrioritySteps = 15;

bool Stopping() { return GetShutdownFlag() != 0; }

bool ThreadPoolEnabled() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options != nullptr && options->enableThreadPool;
}

// The device port is plain.
void ServeDeviceConnection(int socket) { ThreadProcessInboundConnection(socket, nullptr); }

}  // namespace

std::atomic<WebConnectionHandler> g_WebConnectionHandler{ThreadProcessConnection};
std::atomic<DeviceConnectionHandler> g_DeviceConnectionHandler{ServeDeviceConnection};

namespace {

// Serves the accepted socket and then, while the pool is on, each socket handed to the thread
// while it is parked; each connection's place in the counts goes when it has ended.
void ServePlainSockets(AcceptedSocket accepted) {
  for (;;) {
    g_WebConnectionHandler.load()(accepted.socket, nullptr);
    accepted.slot.Release();
    if (Stopping() || !ThreadPoolEnabled()) return;
    IdleWebThreadEntry* entry = new (std::nothrow) IdleWebThreadEntry;
    if (entry == nullptr) return;
    if (!ParkIdleWebThread(g_IdleWebThreads, entry)) {
      delete entry;
      return;
    }
    accepted.socket = WaitForIdleWebThreadHandOff(g_IdleWebThreads, entry, kIdleWebThreadWaitMs);
    if (accepted.socket < 0) {
      // The dead entry stays queued; whoever meets it at the head frees it.
      PurgeIdleWebThreads(g_IdleWebThreads);
      return;
    }
    accepted.slot = std::move(entry->slot);
    delete entry;
  }
}

}  // namespace

void ThreadProcessWebConnection(void* argument) {
  ThreadFrame frame("ThreadProcessConnection");
  LowerThreadPriority(kWebThreadPrioritySteps);
  AcceptedSocket accepted;
  accepted.socket = SocketFromArgument(argument);
  ServePlainSockets(std::move(accepted));
}

void ServePlainWebConnections(void* argument) {
  std::unique_ptr<AcceptedSocket> accepted(static_cast<AcceptedSocket*>(argument));
  ThreadFrame frame("ThreadProcessConnection");
  LowerThreadPriority(kWebThreadPrioritySteps);
  ServePlainSockets(std::move(*accepted));
}

void ThreadProcessSSLConnection(void* argument) {
  ThreadFrame frame("ThreadProcessSSLConnection");
  LowerThreadPriority(kWebThreadPrioritySteps);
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
