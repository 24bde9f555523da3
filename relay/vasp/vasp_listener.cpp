// The SMS-link listener of a VASP worker: the listening socket, its accept thread and the
// re-check of the route's port and protocol.
//
// Subtle: the worker owns the listening socket. To re-open it, the worker shuts the socket
// down (which ends the accept thread's wait), joins the thread, and only then closes it, so
// the accept thread never sees a descriptor number that was closed and reused.
#include "relay/vasp/vasp_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/peer_connections.h"
#include "foundation/http/socket/listening_socket.h"
#include "foundation/settings/relay/relay_vasp_listener_settings.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/web/relay_listeners.h"
#include "relay/vasp/vasp_worker.h"

namespace {

constexpr const char* kTag = "ThreadProcessVASPQ";
constexpr unsigned kNoPortWaitSeconds = 30;
constexpr unsigned kOpenFailedWaitSeconds = 60;
constexpr unsigned kCheckEverySeconds = 15;
constexpr int64_t kRecheckSeconds = 31;

std::atomic<SmsLinkViewerFunction> g_viewer{nullptr};

// Waits in one-second steps; false when the worker must stop.
bool WaitSeconds(const VaspWorkerState& worker, unsigned seconds) {
  for (unsigned i = 0; i < seconds; ++i) {
    if (VaspWorkerStopping(worker)) return false;
    Sleep(1000);
  }
  return !VaspWorkerStopping(worker);
}

struct ViewerConnection {
  int socket;
  std::string peer;
  std::string route;
  PeerConnectionSlot slot;  // its place among the viewer ports' connections
};

// The connections of every viewer port, counted as a web port's are.
PeerConnectionCounts g_viewerConnections;

void ServeViewerConnection(void* argument) {
  std::unique_ptr<ViewerConnection> connection(static_cast<ViewerConnection*>(argument));
  ThreadFrame frame("ThreadMMSSMSConnection");
  const SmsLinkViewerFunction serve = g_viewer.load();
  if (serve != nullptr) {
    serve(connection->socket, connection->peer, connection->route);
  } else {
    close(connection->socket);
  }
}

// Accepts until the listening socket is shut down.
void AcceptConnections(int listening, std::string route) {
  ThreadFrame frame("ThreadListenForConnectionsMMSSMS");
  for (;;) {
    const int socket = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Sleep(100);
        continue;
      }
      break;  // shut down
    }
    if (g_viewer.load() == nullptr) {
      close(socket);
      continue;
    }
    auto* connection = new ViewerConnection{socket, PeerAddressText(socket), route, {}};
    const PeerConnectionLimits limits = RelayWebConnectionLimitsNow();
    const PeerAdmission admission = g_viewerConnections.Admit(connection->peer, limits, &connection->slot);
    if (admission != PeerAdmission::kAdmitted) {
      WriteDebugLogF(kTag, "Connection refused, %s",
                     PeerAdmissionText(admission, limits, connection->peer).c_str());
      close(socket);
      delete connection;
      continue;
    }
    if (!BeginWorkerThread(ServeViewerConnection, connection)) {
      WriteDebugLog(kTag, "Error starting thread");
      close(socket);
      delete connection;
    }
  }
}

}  // namespace

void InstallSmsLinkViewer(SmsLinkViewerFunction serve) { g_viewer.store(serve); }
SmsLinkViewerFunction InstalledSmsLinkViewer() { return g_viewer.load(); }

unsigned VaspListenerPort(const std::string& route, VaspProtocol kind) {
  const uint64_t port = kind == VaspProtocol::kSMSPush
                            ? static_cast<uint64_t>(ReadGatewaySetting(kMmsSmsServerPortSetting).number)
                            : strtoull(ReadVaspRouteKey(route, kVaspMmsSmsSection, kVaspServerPortKey, "0").c_str(), nullptr, 10);
  return static_cast<unsigned>(port & 0xFFFF);
}

void RunSmsLinkListener(VaspWorkerState& worker, VaspProtocol kind) {
  while (!VaspWorkerStopping(worker)) {
    const unsigned port = VaspListenerPort(worker.routeName, kind);
    if (port == 0) {
      WaitSeconds(worker, kNoPortWaitSeconds);
      continue;
    }
    const int listening = OpenListeningSocket(kTag, "Error opening socket", port);
    if (listening < 0) {
      WaitSeconds(worker, kOpenFailedWaitSeconds);
      continue;
    }
    WriteDebugLogF(kTag, "Web interface for MMS message retrieval started on port %u", port);
    std::thread acceptor;
    try {
      acceptor = std::thread(AcceptConnections, listening, worker.routeName);
    } catch (const std::system_error&) {
      WriteDebugLog(kTag, "Error starting thread");
      close(listening);
      WaitSeconds(worker, kOpenFailedWaitSeconds);
      continue;
    }
    int64_t lastCheck = CurrentPosixTime();
    while (WaitSeconds(worker, kCheckEverySeconds)) {
      const int64_t now = CurrentPosixTime();
      if (now - lastCheck < kRecheckSeconds) continue;
      lastCheck = now;
      const std::string protocolText = ReadVaspRouteKey(worker.routeName, kVaspRouteSection, kVaspProtocolKey);
      if (ParseVaspProtocol(protocolText) != kind || VaspListenerPort(worker.routeName, kind) != port) {
        WriteDebugLog(kTag, protocolText.c_str());
        break;
      }
    }
    shutdown(listening, SHUT_RDWR);
    acceptor.join();
    close(listening);
  }
}
