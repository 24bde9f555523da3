// The three web listeners: the plain web port, the SSL web port and the companion-device port,
// and their door ports. Each listener re-reads its port after every accept wait and moves to a
// changed port; a port it cannot open is retried every 5 seconds. Its accepted connections go
// to the door, which admits at most "MaxWebConnections" at once, and of those at most
// "MaxWebConnectionsPerPeer" of one client address (closing the oldest waiting one first).
//
// Subtle: a listener alone closes its listening socket and WakeWebListeners only shuts it
// down (the rule of listening_socket.h), so shutdown never touches a reused descriptor.
// When the process runs out of descriptors a pending connection stays readable on the
// listening socket for ever, so the listener frees a descriptor it keeps in reserve, takes
// that connection and closes it, and pauses: it never spins on the same failed accept.
#include "gateway/web/listen/web_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/peer_connections.h"
#include "foundation/http/socket/listening_socket.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/state/product_banner.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/state/thread_frame.h"
#include "gateway/web/inbound/inbound_request.h"
#include "gateway/web/listen/request_processor.h"
#include "gateway/web/web_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace {

constexpr unsigned kAcceptWaitMs = 15000;
constexpr uint32_t kRetryDelayMs = 5000;
constexpr char kDeviceModemPrefix[] = "SarvoSMSModem - ";
// How long a listener rests after closing a connection it had no descriptor for.
constexpr uint32_t kOutOfDescriptorsPauseMs = 200;
// Web requests are served this many nice levels below the rest of the gateway: when the
// processor is short, what is already queued goes out first and a burst of submissions slows
// its own acceptance instead of the links (a saturated intake accepted at twice the rate the
// links could send, and the links ran 25-30% slower for it). Ten levels were too few once 64
// clients kept 64 threads busy on two cores: the link got a fifth of a core and sent at half
// the accepted rate. At 19 levels a link woken for every file preempts the web thread that
// woke it, and fewer clients lost a tenth of their rate to the extra task switches.
constexpr int kWebThreadPrioritySteps = 15;
constexpr char kBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Content-Length: 22\r\n\r\nToo many connections\r\n";

bool WebListenerStopping() { return GetShutdownFlag() != 0; }

// The connections of one listener being served, and its rate-limited reports.
struct ListenerLoad {
  PeerConnectionCounts counts;
  EventRateLimit fullReports;
  EventRateLimit peerFullReports;
  EventRateLimit descriptorReports;
};

ListenerLoad g_plainLoad;
ListenerLoad g_sslLoad;
ListenerLoad g_deviceLoad;

ListenerLoad& LoadOf(WebListenerKind kind) {
  switch (kind) {
    case WebListenerKind::kSsl:
      return g_sslLoad;
    case WebListenerKind::kDevice:
      return g_deviceLoad;
    case WebListenerKind::kPlain:
      break;
  }
  return g_plainLoad;
}

// One listener's texts and behaviour.
struct ListenerKind {
  const char* tag;
  ListeningSocket* state;
  ListenerLoad* load;
  unsigned (*readPort)();
  const char* openErrorText;
  const char* portChangeFormat;  // old port, new port
  bool logAccepts;
  const DoorPort* door;
};

// The event of a connection refused for a limit (the door wrote the debug line and answered).
void ReportRefusal(ListenerLoad& load, const ListeningSocket& state, PeerAdmission refusal,
                   const PeerConnectionLimits& limits, const std::string& peer) {
  const bool peerFull = refusal == PeerAdmission::kPeerFull;
  char text[300];
  snprintf(text, sizeof(text), "Web port %u: %s (%s); new connections are refused", state.port.load(),
           PeerAdmissionText(refusal, limits, peer).c_str(),
           peerFull ? "MaxWebConnectionsPerPeer" : "MaxWebConnections");
  ReportEventRateLimited(peerFull ? load.peerFullReports : load.fullReports, kEventWarning, text);
}

void ReportPlainRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportRefusal(g_plainLoad, g_Gateway.web, refusal, limits, peer);
}
void ReportSslRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportRefusal(g_sslLoad, g_Gateway.webSSL, refusal, limits, peer);
}
void ReportDeviceRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportRefusal(g_deviceLoad, g_Gateway.inbound, refusal, limits, peer);
}

void ServeWebPortUnit(std::unique_ptr<DoorConnection> connection) {
  g_WebConnectionHandler.load()(std::move(connection));
}
void ServeDevicePortUnit(std::unique_ptr<DoorConnection> connection) {
  g_DeviceConnectionHandler.load()(std::move(connection));
}

DoorPort MakeWebDoorPort(const char* tag, ListenerLoad& load, bool tls,
                         void (*report)(PeerAdmission, const PeerConnectionLimits&, const std::string&)) {
  DoorPort port;
  port.tag = tag;
  port.firstUnit = DoorUnit::kHttpRequest;
  port.tls = tls;
  port.screensHeads = true;
  port.counts = &load.counts;
  port.limitsNow = WebConnectionLimitsNow;
  port.timesNow = WebDoorTimesNow;
  port.serve = ServeWebPortUnit;
  port.workerNiceSteps = kWebThreadPrioritySteps;
  port.busyAnswer = tls ? std::string_view() : std::string_view(kBusyAnswer, sizeof(kBusyAnswer) - 1);
  port.reportRefusal = report;
  return port;
}

// accept failed for want of a descriptor: the reserve is given up for the moment to take
// the waiting connection and close it (the client learns at once instead of waiting in the
// backlog), the event is written while the descriptor is still free, then the reserve is
// taken again and the listener rests.
void ShedConnectionWithoutDescriptor(const ListenerKind& kind, int listening, UniqueFd& reserve,
                                     int error) {
  reserve.Reset();
  const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) close(client);
  WriteDebugLogF(kind.tag, "Error %d from accept, connection closed", error);
  char text[300];
  snprintf(text, sizeof(text),
           "Web port %u: no file descriptor left for new connections (%s); they are closed",
           kind.state->port.load(), strerror(error));
  ReportEventRateLimited(kind.load->descriptorReports, kEventError, text);
  reserve.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Short sleeps, so that a stop is not kept waiting.
  const int64_t restEnd = MonotonicMs() + kOutOfDescriptorsPauseMs;
  while (!WebListenerStopping() && MonotonicMs() < restEnd) Sleep(10);
}

// A port row: above 65535 reads as its default, as the row reads 0 and text without a number.
unsigned ReadPortSetting(const SettingDecl& row) {
  const int64_t port = ReadGatewaySetting(row).number;
  if (port > 65535) return static_cast<unsigned>(DefaultSettingValue(row).number);
  return static_cast<unsigned>(port);
}

// A bound socket listening with a backlog of 100, or -1 with the failure logged.
int OpenListeningSocket(const ListenerKind& kind, unsigned port) {
  return ::OpenListeningSocket(kind.tag, kind.openErrorText, port);
}

void PublishSocket(const ListenerKind& kind, int fd) { PublishListeningSocket(*kind.state, fd); }

void CloseOwnSocket(const ListenerKind& kind, int fd) { CloseOwnListeningSocket(*kind.state, fd); }

// Sets the web-port failure byte and reports the failure once a day.
void ReportPortFailure(const char* format, const char* flagFile, unsigned port) {
  SetSharedBlockByte(kShmWebFailed, 1);
  char text[300];
  snprintf(text, sizeof(text), format, kGatewayBanner, port);
  ReportEventOncePerDay(flagFile, kEventError, text);
}

// A port that could not be opened has been: said, so the event log does not end at the failure.
void ReportPortOpenedLate(const char* format, unsigned port) {
  char text[300];
  snprintf(text, sizeof(text), format, kGatewayBanner, port);
  ReportEvent(kEventInformation, text);
}

// Accepts one connection and hands it to the door; false when the process had no descriptor
// left for it.
bool AcceptOne(const ListenerKind& kind, int listening, UniqueFd& reserve) {
  if (kind.logAccepts) WriteDebugLog(kind.tag, "Before accept");
  const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  const int error = errno;
  if (kind.logAccepts) WriteDebugLog(kind.tag, "After accept");
  if (client < 0) {
    if (error != EMFILE && error != ENFILE) return true;
    ShedConnectionWithoutDescriptor(kind, listening, reserve, error);
    return false;
  }
  if (!reserve.Valid()) reserve.Reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
  SetTCPNoDelay(client);
  DoorTakeAccepted(*kind.door, client);
  return true;
}

// Accepts on the open socket until the stop, a wait error or a changed port; the socket is
// closed on return.
void AcceptUntilClosed(const ListenerKind& kind, int fd, unsigned port) {
  UniqueFd reserve(open("/dev/null", O_RDONLY | O_CLOEXEC));
  bool descriptorsLeft = true;
  while (!WebListenerStopping()) {
    const int ready = WaitSocketReadable(fd, kAcceptWaitMs);
    if (WebListenerStopping() || ready < 0) break;
    if (ready > 0) descriptorsLeft = AcceptOne(kind, fd, reserve);
    // Without descriptors the settings file may be unreadable and every key read as absent:
    // the port is kept until a connection could be taken again.
    if (!descriptorsLeft) continue;
    const unsigned wanted = kind.readPort();
    if (wanted != port) {
      WriteDebugLogF(kind.tag, kind.portChangeFormat, port, wanted);
      break;
    }
  }
  CloseOwnSocket(kind, fd);
}

// The plain and SSL listeners: opening phase, then accepting phase, until the stop.
void RunWebPortListener(const ListenerKind& kind, const char* reportFormat, const char* flagFile,
                        const char* openedLateFormat) {
  kind.state->socket = -1;
  bool failed = false;
  while (!WebListenerStopping()) {
    const unsigned port = kind.readPort();
    kind.state->port = port;
    if (port == 0) {  // no SSL port configured: nothing to open or report
      Sleep(kRetryDelayMs);
      continue;
    }
    const int fd = OpenListeningSocket(kind, port);
    if (fd < 0) {
      failed = true;
      ReportPortFailure(reportFormat, flagFile, port);
      Sleep(kRetryDelayMs);
      continue;
    }
    if (failed) ReportPortOpenedLate(openedLateFormat, port);
    failed = false;
    SetSharedBlockByte(kShmWebListening, 1);
    PublishSocket(kind, fd);
    AcceptUntilClosed(kind, fd, port);
  }
}

const ListenerKind kPlainListener{"ThreadListenForConnections", &g_Gateway.web, &g_plainLoad,
                                  ReadWebPortSetting, "Error opening Sarvosms web socket",
                                  "Closing web port %u, opening web port %u", true, &kWebDoorPort};
const ListenerKind kSslListener{"ThreadListenForSSLConnections", &g_Gateway.webSSL, &g_sslLoad,
                                ReadSSLWebPortSetting, "Error opening Sarvosms web socket",
                                "Closing SSL port %u, opening SSL port %u", false, &kSslWebDoorPort};
const ListenerKind kDeviceListener{"ThreadListenForInboundConnections", &g_Gateway.inbound, &g_deviceLoad,
                                   ReadDevicePortSetting, "Error opening Sarvosms Modem web socket",
                                   "Closing Sarvosms Modem port %u, opening port %u", true, &kDeviceDoorPort};

}  // namespace

std::atomic<WebConnectionHandler> g_WebConnectionHandler{ThreadProcessConnection};
std::atomic<WebConnectionHandler> g_DeviceConnectionHandler{ThreadProcessInboundConnection};

const DoorPort kWebDoorPort =
    MakeWebDoorPort("ThreadProcessConnection", g_plainLoad, false, ReportPlainRefusal);
const DoorPort kSslWebDoorPort =
    MakeWebDoorPort("ThreadProcessSSLConnection", g_sslLoad, true, ReportSslRefusal);
const DoorPort kDeviceDoorPort = [] {
  DoorPort port = MakeWebDoorPort("ThreadProcessInboundConnection", g_deviceLoad, false, ReportDeviceRefusal);
  port.screensHeads = false;  // nothing to decide before a device's body
  port.serve = ServeDevicePortUnit;
  port.workerNiceSteps = 0;
  return port;
}();

DoorTimes WebDoorTimesNow() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  DoorTimes times;
  times.firstUnitMs = static_cast<int64_t>(options->webHeaderTimeout) * 1000;
  times.busyFirstUnitMs = static_cast<int64_t>(options->webHeaderTimeoutBusy) * 1000;
  times.idleMs = static_cast<int64_t>(options->webIdleTimeout) * 1000;
  times.requestMs = static_cast<int64_t>(options->webRequestTimeout) * 1000;
  times.minRate = options->webMinimumBodyRate;
  times.rateGraceMs = static_cast<int64_t>(options->webMinimumBodyRateGrace) * 1000;
  times.busyPercent = options->portBusyPercent;
  return times;
}

unsigned MaxWebConnectionsNow() { return KeepBelowOpenFileLimit(GatewayOptionsSnapshot()->maxWebConnections); }

PeerConnectionLimits WebConnectionLimitsNow() {
  PeerConnectionLimits limits;
  limits.total = MaxWebConnectionsNow();
  limits.perPeer = GatewayOptionsSnapshot()->maxWebConnectionsPerPeer;
  return limits;
}

unsigned WebConnectionsInUse(WebListenerKind kind) { return LoadOf(kind).counts.InUse(); }

unsigned WebConnectionsInUseBy(WebListenerKind kind, std::string_view peer) {
  return LoadOf(kind).counts.InUseBy(peer);
}

unsigned ReadWebPortSetting() { return ReadPortSetting(kWebPortSetting); }
unsigned ReadSSLWebPortSetting() { return ReadPortSetting(kWebPortSslSetting); }
unsigned ReadDevicePortSetting() { return ReadPortSetting(kDevicePortSetting); }

bool IsDeviceModemConfigured() {
  for (unsigned n = 1;; ++n) {
    const std::string value = GetConfiguredConnection(n);
    if (value.empty()) return false;
    if (strncasecmp(value.c_str(), kDeviceModemPrefix, sizeof(kDeviceModemPrefix) - 1) == 0) return true;
  }
}

void WakeWebListeners() {
  WakeListeningSockets({&g_Gateway.web, &g_Gateway.webSSL, &g_Gateway.inbound});
}

void ThreadListenForConnections(void*) {
  ThreadFrame frame("ThreadListenForConnections");
  RunWebPortListener(kPlainListener, "%s not started, unable to allocate web port %u", "SOCKET.ERR",
                     "%s Web server started on port number %u, which could not be opened before.");
}

void ThreadListenForSSLConnections(void*) {
  ThreadFrame frame("ThreadLsitenForSSLConnections");
  RunWebPortListener(kSslListener, "%s not started, unable to allocate SSL port %u", "SSLSOCKET.ERR",
                     "%s SSL Web server started on port number %u, which could not be opened before.");
}

void ThreadListenForInboundConnections(void*) {
  ThreadFrame frame("ThreadListenForInboundConnections");
  g_Gateway.inbound.socket = -1;
  while (!WebListenerStopping() && !IsDeviceModemConfigured()) Sleep(kRetryDelayMs);
  while (!WebListenerStopping()) {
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
