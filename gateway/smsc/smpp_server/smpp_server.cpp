// The SMPP server's listeners (plain and TLS), the door ports their connections wait in for
// their binds, the engine's activity callback and the look-up of the engine's server entry
// points.
//
// Subtle: a listener alone closes its listening socket; shutdown only shuts it down
// (WakeSmppListeners), which ends the listener's wait at once, so no thread ever closes a
// descriptor number that another thread may have reused.
#include "gateway/smsc/smpp_server/smpp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/peer_connections.h"
#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/listening_socket.h"
#include "foundation/http/socket/socket_activity.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/thread_frame.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "gateway/smsc/smpp_server/smpp_server_settings.h"
#include "platform/clock/clock.h"

namespace {

constexpr unsigned kAcceptWaitMs = 15000;
constexpr uint32_t kRetryDelayMs = 5000;
constexpr uint32_t kOutOfDescriptorsPauseMs = 200;
constexpr const char* kPortChangeTag = "ThreadListenForConnections";

std::atomic<const SmppServerEngine*> g_engineForTest{nullptr};

// Connections of each listener that have not bound yet.
PeerConnectionCounts g_plainPending;
PeerConnectionCounts g_sslPending;

bool Stopping() { return GetShutdownFlag() != 0; }

// A bind is a few dozen bytes; a first PDU announcing more is no bind.
constexpr uint64_t kLongestBind = 1024;
// How long a client has for its bind while its port is not busy.
constexpr int64_t kBindWaitMs = 120000;

// The door hands over a connection once its bind is whole; the thread then keeps it for as
// long as it is bound, as the engine serves it.
void ServeSmppBind(std::unique_ptr<DoorConnection> connection) {
  const std::string bind(connection->input.View());
  connection->input.Clear();
  RunSmppConnection(connection->socket, connection->tls, &connection->slot, bind);
  DoorCloseGracefully(std::move(connection));
}

PeerConnectionLimits PendingLimitsNow() {
  PeerConnectionLimits limits;
  limits.total = static_cast<unsigned>(ReadGatewaySetting(kSmppServerMaxPendingConnectionsSetting).number);
  limits.perPeer = static_cast<unsigned>(ReadGatewaySetting(kSmppServerMaxPendingPerPeerSetting).number);
  return limits;
}

DoorTimes SmppBindTimesNow() {
  DoorTimes times;
  times.firstUnitMs = kBindWaitMs;
  times.busyFirstUnitMs = ReadGatewaySetting(kSmppServerBindTimeoutBusySetting).number * 1000;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options != nullptr && options->portBusyPercent != 0) times.busyPercent = options->portBusyPercent;
  return times;
}

DoorPort MakeSmppDoorPort(bool tls, PeerConnectionCounts* pending) {
  DoorPort port;
  port.tag = tls ? "ThreadProcessSSLSMPPConnection" : "ThreadProcessSMPPConnection";
  port.firstUnit = DoorUnit::kSmppPdu;
  port.tls = tls;
  port.maxUnitBytes = kLongestBind;
  port.counts = pending;
  port.limitsNow = PendingLimitsNow;
  port.timesNow = SmppBindTimesNow;
  port.serve = ServeSmppBind;
  return port;
}

const DoorPort kPlainSmppDoorPort = MakeSmppDoorPort(false, &g_plainPending);
const DoorPort kSslSmppDoorPort = MakeSmppDoorPort(true, &g_sslPending);

// One listener's texts and port.
struct SmppListenerKind {
  const char* tag;
  ListeningSocket* state;
  const SettingDecl* portRow;
  const char* openErrorText;
  const char* notStartedFormat;  // banner, port
  const char* flagFile;
  const char* portChangeFormat;  // old port, new port
  const DoorPort* door;  // where its connections wait for their binds
};

unsigned ReadPort(const SmppListenerKind& kind) {
  return static_cast<unsigned>(ReadGatewaySetting(*kind.portRow).number);
}

void AcceptOne(const SmppListenerKind& kind, int listening) {
  const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    // Without a descriptor the connection stays pending: rest instead of spinning on it.
    if (errno == EMFILE || errno == ENFILE) Sleep(kOutOfDescriptorsPauseMs);
    return;
  }
  // A connection that never binds costs no thread: it waits in the door, counted among the
  // port's (and its peer's) connections not bound yet.
  SetTCPNoDelay(client);
  DoorTakeAccepted(*kind.door, client);
}

// Accepts until the stop, a failed wait or a changed port; closes the socket on return.
void AcceptUntilClosed(const SmppListenerKind& kind, int fd, unsigned port) {
  while (!Stopping()) {
    const int ready = WaitSocketReadable(fd, kAcceptWaitMs);
    if (Stopping() || ready < 0) break;
    if (ready > 0) AcceptOne(kind, fd);
    const unsigned wanted = ReadPort(kind);
    if (wanted != port) {
      WriteDebugLogF(kPortChangeTag, kind.portChangeFormat, port, wanted);
      break;
    }
  }
  CloseOwnListeningSocket(*kind.state, fd);
}

void RunSmppListener(const SmppListenerKind& kind) {
  kind.state->socket = -1;
  while (!Stopping()) {
    const unsigned port = ReadPort(kind);
    kind.state->port = port;
    if (port == 0) {
      Sleep(kRetryDelayMs);
      continue;
    }
    const int fd = OpenListeningSocket(kind.tag, kind.openErrorText, port);
    if (fd < 0) {
      SetSharedBlockByte(kShmSmppFailed, 1);
      char text[300];
      std::snprintf(text, sizeof(text), kind.notStartedFormat, kGatewayBanner, port);
      ReportEventOncePerDay(kind.flagFile, kEventError, text);
      Sleep(kRetryDelayMs);
      continue;
    }
    // Accepted sockets take their buffers from the listening one, so a client's windows are
    // agreed with the sizes they keep (a buffer shrunk after the handshake leaves the client
    // segments larger than the window, sent only as its zero-window probes back off); the
    // bind sets the same sizes again, and the no-delay setting as it reads now.
    SetSMPPSocketOptions(fd);
    SetSharedBlockByte(kShmSmppListening, 1);
    WriteDebugLogF(kind.tag, "Sarvo SMS/MMS Gateway SMPP server started on port number %u", port);
    PublishListeningSocket(*kind.state, fd);
    AcceptUntilClosed(kind, fd, port);
  }
}

const SmppListenerKind kPlainListener{
    "ThreadListenForSMPPConnections", &g_Gateway.smpp, &kSmppPortSetting,
    "Error opening Sarvosms SMPP socket", "%s SMPP server not started, unable to allocate SMPP port %u",
    "SMPPSOCKET.ERR", "Closing SMPP port %u, opening SMPP port %u", &kPlainSmppDoorPort};
const SmppListenerKind kSslListener{
    "ThreadListenForSSLSMPPConnections", &g_Gateway.smppSSL, &kSmppPortSslSetting,
    "Error opening Sarvosms SMPP SSL socket",
    "%s SSL SMPP server not started, unable to allocate SMPP port %u", "SSLSMPPSOCKET.ERR",
    "Closing SSL SMPP port %u, opening SSL SMPP port %u", &kSslSmppDoorPort};

}  // namespace

void ThreadListenForSMPPConnections(void*) {
  ThreadFrame frame("ThreadListenForSMPPConnections");
  RunSmppListener(kPlainListener);
}

void ThreadListenForSSLSMPPConnections(void*) {
  ThreadFrame frame("ThreadListenForSSLSMPPConnections");
  RunSmppListener(kSslListener);
}

void WakeSmppListeners() { WakeListeningSockets({&g_Gateway.smpp, &g_Gateway.smppSSL}); }

extern "C" void SMPPServerActivityCallback(int socket, int terminate) {
  if (terminate != 0) {
    FlagSocketActivity(socket);
  } else {
    TouchSocketActivity(socket);
  }
}

bool SmppServerEngine::Usable() const {
  return waitForLogin != nullptr && acceptLogin != nullptr && rejectLogin != nullptr &&
         yield != nullptr && submitMessage != nullptr && checkLinkStatus != nullptr;
}

SmppServerEngine LookUpSmppServerEngine() {
  if (const SmppServerEngine* scripted = g_engineForTest.load()) return *scripted;
  SmppServerEngine engine;
  if (BindSmppLibrary() == nullptr) return engine;
  constexpr BoundModule kModule = BoundModule::kPondrel;
  engine.waitForLogin = ModuleEntryAs<SMPPServerWaitForLoginFn>(kModule, "SMPPServerWaitForLogin");
  engine.takeLogin = ModuleEntryAs<SMPPServerTakeLoginFn>(kModule, "SMPPServerTakeLogin");
  engine.acceptLogin = ModuleEntryAs<SMPPServerAcceptLoginFn>(kModule, "SMPPServerAcceptLogin");
  engine.rejectLogin = ModuleEntryAs<SMPPServerRejectLoginFn>(kModule, "SMPPServerRejectLogin");
  engine.yield = ModuleEntryAs<SMPPServerYieldFn>(kModule, "SMPPServerYield");
  engine.submitMessage = ModuleEntryAs<SMPPServerSubmitMessageFn>(kModule, "SMPPServerSubmitMessage");
  engine.submitMessageNew =
      ModuleEntryAs<SMPPServerSubmitMessageNewFn>(kModule, "SMPPServerSubmitMessageNew");
  engine.checkLinkStatus = ModuleEntryAs<SMPPCheckLinkStatusFn>(kModule, "SMPPCheckLinkStatus");
  return engine;
}

void SetSmppServerEngineForTest(const SmppServerEngine* engine) { g_engineForTest.store(engine); }
