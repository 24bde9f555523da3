// The relay's five listeners and their per-connection threads.
#include "relay/web/relay_listeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/peer_connections.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/listening_socket.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_main.h"
#include "relay/web/relay_connection.h"

// Keeps the relay's web, TLS, SMTP and POP3 ports open and hands accepted sockets to the door,
// which waits for their data and calls the serving function. One loop, RunListener, drives the
// four configured ports from a ListenerKind record: it opens the port, publishes the socket,
// accepts until the port setting changes or a stop is requested, then closes and starts again.
// When the web port cannot be opened, a further listener on a port chosen by the system stands in
// for it. Limits and timeouts are read from the settings on demand, and the mail sessions plug in
// through these atomic pointers, which may still be null when the threads start.
std::atomic<RelayMailConnection> g_RelaySmtpConnection{nullptr};
std::atomic<RelayMailConnection> g_RelayPop3Connection{nullptr};
// While a greeting is unset, GreetSmtp and GreetPop3 return an empty string to the door.
std::atomic<RelayMailGreeting> g_RelaySmtpGreeting{nullptr};
std::atomic<RelayMailGreeting> g_RelayPop3Greeting{nullptr};

namespace {

// Also bounds how late a changed port setting is noticed: a listener without traffic rereads it
// after each wait, so within about 15 seconds.
constexpr unsigned kAcceptWaitMs = 15000;
constexpr unsigned kRetryDelaySeconds = 5;
constexpr int kBacklog = 100;
// Status bytes of the relay's shared block.
constexpr int kWebListeningByte = 1;
constexpr int kWebFailedByte = 2;
constexpr int kSmtpListeningByte = 5;
constexpr int kSmtpFailedByte = 6;

// The connections of the web ports (the dynamic one counted with the web port it stands in
// for) and of the mail ports, each with its rate-limited event.
struct ListenerLoad {
  // The door ports keep a pointer to these counts, so the object must live as long as the process;
  // hence the static instances below.
  PeerConnectionCounts counts;
  EventRateLimit fullReports;
};
ListenerLoad g_webLoad;
ListenerLoad g_sslLoad;
ListenerLoad g_smtpLoad;
ListenerLoad g_pop3Load;

// The answers of a connection refused for a limit; the TLS port cannot answer in plain text.
constexpr char kWebBusyAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
    "Content-Length: 22\r\n\r\nToo many connections\r\n";
constexpr char kSmtpBusyAnswer[] = "421 4.7.0 Too many connections, try again later\r\n";
constexpr char kPop3BusyAnswer[] = "-ERR Too many connections, try again later\r\n";
// The longest silence within message data sent with DATA.
constexpr int64_t kMailDataSilenceMs = 300000;

}  // namespace

// Read afresh at each call, so a changed setting needs no restart. The web and TLS ports share
// these limits but count separately: with a total of 100, each of the two may hold 100. Only the
// total is capped by the open file limit.
PeerConnectionLimits RelayWebConnectionLimitsNow() {
  PeerConnectionLimits limits;
  limits.total = KeepBelowOpenFileLimit(static_cast<unsigned>(ReadGatewaySetting(kRelayMaxWebConnectionsSetting).number));
  limits.perPeer = static_cast<unsigned>(ReadGatewaySetting(kRelayMaxWebConnectionsPerPeerSetting).number);
  return limits;
}

namespace {

PeerConnectionLimits WebLimitsNow() { return RelayWebConnectionLimitsNow(); }

PeerConnectionLimits MailLimitsNow() {
  PeerConnectionLimits limits;
  limits.total = KeepBelowOpenFileLimit(static_cast<unsigned>(ReadGatewaySetting(kRelayMaxMailConnectionsSetting).number));
  limits.perPeer = static_cast<unsigned>(ReadGatewaySetting(kRelayMaxMailConnectionsPerPeerSetting).number);
  return limits;
}

// How a listener counts its connections and refuses those over its limits.
struct ListenerAdmission {
  // Not owned; points at one of the static loads above.
  ListenerLoad* load;
  PeerConnectionLimits (*limitsNow)();
  const char* busyAnswer;  // null: the connection is just closed
  const char* limitKeys;   // the settings named in the event
};

// The answer's Content-Length of 22 is the 20 characters of "Too many connections" plus CR and LF;
// a changed text needs a new number.
const ListenerAdmission kWebAdmission{&g_webLoad, WebLimitsNow, kWebBusyAnswer,
                                      "MaxWebConnections, MaxWebConnectionsPerPeer"};
const ListenerAdmission kSslAdmission{&g_sslLoad, WebLimitsNow, nullptr,
                                      "MaxWebConnections, MaxWebConnectionsPerPeer"};
const ListenerAdmission kSmtpAdmission{&g_smtpLoad, MailLimitsNow, kSmtpBusyAnswer,
                                       "MaxMailConnections, MaxMailConnectionsPerPeer"};
const ListenerAdmission kPop3Admission{&g_pop3Load, MailLimitsNow, kPop3BusyAnswer,
                                       "MaxMailConnections, MaxMailConnectionsPerPeer"};

// The rate limit is asked first, so a suppressed report costs no formatting. Each listener has its
// own limit, so a flood on one port does not silence the events of another. The text is cut at 299
// characters.
void ReportAdmissionRefusal(const ListenerAdmission& admission, uint16_t port, PeerAdmission refusal,
                            const PeerConnectionLimits& limits, const std::string& peer) {
  if (!admission.load->fullReports.Allow()) return;
  char text[300];
  snprintf(text, sizeof(text), "Port %u: %s (%s); new connections are refused", port,
           PeerAdmissionText(refusal, limits, peer).c_str(), admission.limitKeys);
  ReportEventToLog(kEventWarning, text);
}

void ReportWebRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportAdmissionRefusal(kWebAdmission, RelayListenerPorts().web.load(), refusal, limits, peer);
}
void ReportSslRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportAdmissionRefusal(kSslAdmission, RelayListenerPorts().sslWeb.load(), refusal, limits, peer);
}

void ReportSmtpRefusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportAdmissionRefusal(kSmtpAdmission, RelayListenerPorts().smtp.load(), refusal, limits, peer);
}
// The POP3 port is not published in RelayListeners, so its number comes from the setting.
void ReportPop3Refusal(PeerAdmission refusal, const PeerConnectionLimits& limits, const std::string& peer) {
  ReportAdmissionRefusal(kPop3Admission, ReadRelayPop3Port(), refusal, limits, peer);
}

// The pointer is loaded once into a local, so that the null test and the call see the same value
// even if it is changed in between.
std::string GreetSmtp(DoorConnection& connection) {
  const RelayMailGreeting greet = g_RelaySmtpGreeting.load();
  return greet != nullptr ? greet(connection) : std::string();
}
std::string GreetPop3(DoorConnection& connection) {
  const RelayMailGreeting greet = g_RelayPop3Greeting.load();
  return greet != nullptr ? greet(connection) : std::string();
}

// Without a handler the unique_ptr still owns the connection and destroys it on return.
void ServeSmtpUnit(std::unique_ptr<DoorConnection> connection) {
  const RelayMailConnection serve = g_RelaySmtpConnection.load();
  if (serve != nullptr) serve(std::move(connection));
}
void ServePop3Unit(std::unique_ptr<DoorConnection> connection) {
  const RelayMailConnection serve = g_RelayPop3Connection.load();
  if (serve != nullptr) serve(std::move(connection));
}

// The longest command line of the mail ports: SMTP's own limit for a text line is 1000 bytes,
// a POP3 client's 255; longer ones have no business here.
constexpr uint64_t kLongestSmtpLine = 65536;
constexpr uint64_t kLongestPop3Line = 16380;

// Joins one mail listener's admission, greeting and session function into the record the door
// works from. The admission's busy answer must not be null here, because it is converted without
// the test that MakeRelayWebDoorPort makes.
DoorPort MakeRelayMailDoorPort(const ListenerAdmission& admission, const char* tag, uint64_t longestLine,
                               std::string (*greet)(DoorConnection&), void (*serve)(std::unique_ptr<DoorConnection>),
                               void (*report)(PeerAdmission, const PeerConnectionLimits&, const std::string&)) {
  DoorPort port;
  port.tag = tag;
  port.firstUnit = DoorUnit::kLine;
  port.greet = greet;
  port.maxUnitBytes = longestLine;
  port.counts = &admission.load->counts;
  port.limitsNow = admission.limitsNow;
  port.timesNow = RelayMailDoorTimesNow;
  port.serve = serve;
  port.busyAnswer = admission.busyAnswer;
  port.reportRefusal = report;
  return port;
}

// The same for a web port. The two web ports differ only in tag, TLS, admission and report
// function; both serve with InternalProcessConnection.
DoorPort MakeRelayWebDoorPort(const ListenerAdmission& admission, bool tls,
                              void (*report)(PeerAdmission, const PeerConnectionLimits&, const std::string&)) {
  DoorPort port;
  port.tag = tls ? "ThreadProcessSSLConnection" : "ThreadProcessConnection";
  port.firstUnit = DoorUnit::kHttpRequest;
  port.tls = tls;
  port.screensHeads = true;
  port.counts = &admission.load->counts;
  port.limitsNow = admission.limitsNow;
  port.timesNow = RelayWebDoorTimesNow;
  port.serve = InternalProcessConnection;
  // A string view must not be built from a null pointer, and the TLS admission has none to give,
  // so null becomes an empty view.
  port.busyAnswer = admission.busyAnswer != nullptr ? std::string_view(admission.busyAnswer) : std::string_view();
  port.reportRefusal = report;
  return port;
}

// Without a descriptor the connection stays pending on the listening socket: the listener
// rests instead of spinning on it.
constexpr uint32_t kOutOfDescriptorsPauseMs = 200;
// EMFILE is the limit of the process, ENFILE that of the whole system. At 200 ms a rest, a
// listener makes at most about five attempts a second while the shortage lasts. Other errors
// return at once.
void RestWhenOutOfDescriptors(int error) {
  if (error == EMFILE || error == ENFILE) Sleep(kOutOfDescriptorsPauseMs);
}

// The fixed description of one configured port, read by RunListener. The formats are passed to
// printf-style functions at run time, so their placeholders must match the arguments by hand.
struct ListenerKind {
  const char* tag;
  // Zero means the port is switched off.
  uint16_t (*readPort)();
  std::atomic<int> RelayListeners::*socket;
  std::atomic<uint16_t> RelayListeners::*port;  // null: not published
  const char* startedFormat;
  const char* failureEventFormat;  // %s title, %u port
  const char* changeFormat;
  int listeningByte;  // -1 none
  int failedByte;     // -1 none
  // Whether the failed byte is set before the pause that follows a failed attempt, or only after
  // it.
  bool failedBeforeWait;
  // Null for the web ports. A mail port is not opened until the pointer behind this is set.
  std::atomic<RelayMailConnection>* mailHandler;  // SMTP and POP3: the session's handler
  const ListenerAdmission* admission;
  const DoorPort* door;  // the door port its connections wait in
  bool needsTls;         // closed at once while TLS is not usable
};

// The flag lives in RunListener, so one run of the web listener starts at most one dynamic thread,
// however often its port fails.
void StartDynamicListenerOnce(bool* started) {
  if (*started) return;
  *started = true;
  BeginWorkerThread(ThreadListenForConnectionsDynamic, nullptr);
}

// Returns a listening socket that the caller must close, or -1 with nothing left open. Port 0 lets
// the system choose a free port.
int OpenBoundSocket(uint16_t port) {
  const int fd = IPV6OpenSocket(GetLocalIPAddress(), port);
  if (fd < 0) return -1;
  if (listen(fd, kBacklog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The slot is written under the listener lock, as in CloseOwn, so code holding the lock sees
// either -1 or a socket that is still open.
void Publish(std::atomic<int>& slot, int fd) {
  std::lock_guard<std::mutex> hold(RelayListenerLock());
  slot = fd;
}

// Clearing the slot and closing happen under one lock. Otherwise another thread could read the
// number after the close, when the system may already have given it to a new connection.
void CloseOwn(std::atomic<int>& slot, int fd) {
  std::lock_guard<std::mutex> hold(RelayListenerLock());
  slot = -1;
  close(fd);
}

void AcceptOne(const ListenerKind& kind, int listening) {
  // SOCK_CLOEXEC is set in the same call, so a program started by another thread cannot inherit
  // the socket in between.
  const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) {
    // errno is read directly after the failed accept, before another call can change it.
    RestWhenOutOfDescriptors(errno);
    return;
  }
  // Tested after accepting, not before: a connection left in the queue would keep the listening
  // socket readable and make the loop spin.
  if (kind.needsTls && !RelaySslUsable()) {
    close(client);
    return;
  }
  // From here the door has the descriptor; the listener neither closes nor uses it again.
  DoorTakeAccepted(*kind.door, client);
}

// A port that could not be opened has been: said, so the event log does not end at the failure.
void ReportPortOpenedLate(const char* startedFormat, uint16_t port) {
  char text[256];
  snprintf(text, sizeof(text), startedFormat, port);
  ReportEventToLog(kEventInformation, (std::string(text) + ", which could not be opened before.").c_str());
}

// The outer loop runs once per opened port: the first inner loop tries until a socket listens, the
// second accepts on it. Leaving the second by a port change or a wait error leads back to opening;
// a stop ends all three.
void RunListener(const ListenerKind& kind, bool isWeb) {
  RelayListeners& ports = RelayListenerPorts();
  std::atomic<int>& slot = ports.*kind.socket;
  // Holds for a run of failures, not for one attempt: three failed tries followed by a success
  // give one error event and one late-opening event. A port number changed during the run brings
  // no second error event.
  bool reported = false;
  bool dynamicStarted = false;
  WriteDebugLog(kind.tag, "Thread started");
  while (!RelayStopRequested()) {
    // Opening.
    int fd = -1;
    uint16_t port = 0;
    while (!RelayStopRequested() && fd < 0) {
      // Read again on each attempt, so a corrected port setting is tried at the next retry.
      port = kind.readPort();
      if (kind.port != nullptr) (ports.*kind.port) = port;
      // A port of 0 or a mail session not yet installed is not a failure: no event is written and
      // no failed byte is set, the loop just looks again later.
      if (port == 0 || (kind.mailHandler != nullptr && kind.mailHandler->load() == nullptr)) {
        SleepWithShutdownCheck(kRetryDelaySeconds - 1);
        continue;
      }
      fd = OpenBoundSocket(port);
      if (fd >= 0) {
        WriteDebugLogF(kind.tag, kind.startedFormat, port);
        if (reported) ReportPortOpenedLate(kind.startedFormat, port);
        reported = false;
        // The handler's address tells which listener is running; only POP3 gets this event.
        if (kind.mailHandler == &g_RelayPop3Connection) {
          char text[256];
          snprintf(text, sizeof(text), "%s using POP3 port %u.", kRelayBanner, port);
          ReportEventToLog(kEventInformation, text);
        }
        // Only a listener with both bytes clears the failed one. The TLS listener has no listening
        // byte, so opening its port does not wipe a failure that the web listener set in the byte
        // they share.
        if (kind.failedByte >= 0 && kind.listeningByte >= 0) SetSharedBlockByte(kind.failedByte, 0);
        if (kind.listeningByte >= 0) SetSharedBlockByte(kind.listeningByte, 1);
        break;
      }
      // The number was published before the attempt and is taken back, so that a port which did
      // not open is not shown as in use.
      if (kind.port != nullptr) (ports.*kind.port) = 0;
      if (!reported) {
        reported = true;
        char text[256];
        snprintf(text, sizeof(text), kind.failureEventFormat, kRelayBanner, port);
        ReportEventToLog(kEventError, text);
        if (isWeb) {
          WriteDebugLog(kind.tag, text);
          // Started at the first failure of the web port, while this loop goes on trying the
          // configured one. The dynamic listener keeps running after the configured port opens.
          StartDynamicListenerOnce(&dynamicStarted);
        }
      }
      // The TLS listener shows the failure before the pause; web and SMTP show it after, just
      // before the next attempt, which clears it again if it succeeds.
      if (kind.failedBeforeWait && kind.failedByte >= 0) SetSharedBlockByte(kind.failedByte, 1);
      SleepWithShutdownCheck(kRetryDelaySeconds - 1);
      if (!kind.failedBeforeWait && kind.failedByte >= 0) SetSharedBlockByte(kind.failedByte, 1);
    }
    // The opening loop ends without a socket only on a stop.
    if (fd < 0) break;
    Publish(slot, fd);
    // Accepting.
    while (!RelayStopRequested()) {
      const int ready = WaitSocketReadable(fd, kAcceptWaitMs);
      // The stop is tested before the result, so a connection arriving together with it is not
      // accepted.
      if (RelayStopRequested()) break;
      // The socket is given up after a wait error, and the outer loop opens the port anew.
      if (ready < 0) {
        if (kind.listeningByte >= 0) SetSharedBlockByte(kind.listeningByte, 0);
        break;
      }
      // One connection is accepted per round and the port setting is compared after it, so steady
      // traffic cannot delay a port change.
      if (ready > 0) AcceptOne(kind, fd);
      const uint16_t wanted = kind.readPort();
      // From 8080 to 8081, for example, the socket on 8080 is closed and the outer loop opens
      // 8081; a change to 0 closes it and leaves the loop waiting. Connections already handed to
      // the door are not touched here.
      if (wanted != port) {
        WriteDebugLogF(kind.tag, kind.changeFormat, port, wanted);
        if (kind.listeningByte >= 0) SetSharedBlockByte(kind.listeningByte, 0);
        break;
      }
    }
    // Closed before the outer loop opens again, since after a wait error the same port number is
    // bound once more.
    CloseOwn(slot, fd);
    if (kind.port != nullptr) (ports.*kind.port) = 0;
  }
  WriteDebugLog(kind.tag, "Thread ended");
}

// The only kind run with isWeb set, and so the only one that a dynamic port can replace.
const ListenerKind kWeb{"ThreadListenForConnections", ReadRelayWebPort, &RelayListeners::webSocket,
                        &RelayListeners::web, "Sarvo ORLIX server started on port number %u",
                        "%s service unable to allocate web port %u.", "Closing web port %u, opening web port %u",
                        kWebListeningByte, kWebFailedByte, false, nullptr, &kWebAdmission, &kRelayWebDoorPort,
                        false};
// Sockets accepted here are closed at once while RelaySslUsable is false; the port itself stays
// open.
const ListenerKind kSsl{"ThreadListenForSSLConnections", ReadRelaySslWebPort, &RelayListeners::sslWebSocket,
                        &RelayListeners::sslWeb, "Sarvo ORLIX server started on SSL/TLS port number %u",
                        "%s service unable to allocate web port %u.", "Closing SSL port %u, opening SSL port %u",
                        -1, kWebFailedByte, true, nullptr, &kSslAdmission, &kRelaySslDoorPort, true};
const ListenerKind kSmtp{"ThreadListenSMTPIn", ReadRelaySmtpPort, &RelayListeners::smtpSocket, &RelayListeners::smtp,
                         "Sarvo ORLIX SMTP server started on port number %u",
                         "%s service unable to allocate port %u for SMTP server.",
                         "Closing SMTP port %u, opening SMTP port %u", kSmtpListeningByte, kSmtpFailedByte, false,
                         &g_RelaySmtpConnection, &kSmtpAdmission, &kRelaySmtpDoorPort, false};
// Has neither a published port nor status bytes, so the event log and debug log alone tell its
// state.
const ListenerKind kPop3{"ThreadListenPOP3In", ReadRelayPop3Port, &RelayListeners::pop3Socket, nullptr,
                         "Sarvo ORLIX POP3 server started on port number %u",
                         "%s service unable to allocate port %u for POP3 server.",
                         "Closing POP3 port %u, opening POP3 port %u", -1, -1, false, &g_RelayPop3Connection,
                         &kPop3Admission, &kRelayPop3DoorPort, false};

}  // namespace

// These four are filled by function calls during static initialization. The listener kinds above
// take only their addresses, so they may be defined earlier, but a listener thread must not start
// before initialization has finished.
const DoorPort kRelayWebDoorPort = MakeRelayWebDoorPort(kWebAdmission, false, ReportWebRefusal);
const DoorPort kRelaySslDoorPort = MakeRelayWebDoorPort(kSslAdmission, true, ReportSslRefusal);
const DoorPort kRelaySmtpDoorPort = MakeRelayMailDoorPort(kSmtpAdmission, "ThreadProcessConnectionSMTP",
                                                          kLongestSmtpLine, GreetSmtp, ServeSmtpUnit, ReportSmtpRefusal);
const DoorPort kRelayPop3DoorPort = MakeRelayMailDoorPort(kPop3Admission, "ThreadProcessConnectionPOP3",
                                                          kLongestPop3Line, GreetPop3, ServePop3Unit, ReportPop3Refusal);

// The timeout settings are in seconds and the door counts in milliseconds, so a setting of 300
// becomes 300000. The silence limit alone is a constant.
DoorTimes RelayMailDoorTimesNow() {
  DoorTimes times;
  times.firstUnitMs = ReadGatewaySetting(kRelayMailCommandTimeoutSetting).number * 1000;
  times.busyFirstUnitMs = ReadGatewaySetting(kRelayMailCommandTimeoutBusySetting).number * 1000;
  times.idleMs = kMailDataSilenceMs;
  times.minRate = static_cast<uint64_t>(ReadGatewaySetting(kRelayMailMinimumDataRateSetting).number);
  times.rateGraceMs = ReadGatewaySetting(kRelayMailMinimumDataRateGraceSetting).number * 1000;
  times.busyPercent = static_cast<unsigned>(ReadGatewaySetting(kRelayPortBusyPercentSetting).number);
  return times;
}

// Sets no firstUnitMs, unlike the mail times: the idle time covers the request's head as well. The
// request time is set only here.
DoorTimes RelayWebDoorTimesNow() {
  DoorTimes times;
  times.idleMs = kRelayRequestIdleMs;
  times.idleCoversHead = true;
  times.busyFirstUnitMs = ReadGatewaySetting(kRelayWebHeaderTimeoutBusySetting).number * 1000;
  times.requestMs = ReadGatewaySetting(kRelayWebRequestTimeoutSetting).number * 1000;
  times.minRate = static_cast<uint64_t>(ReadGatewaySetting(kRelayWebMinimumBodyRateSetting).number);
  times.rateGraceMs = ReadGatewaySetting(kRelayWebMinimumBodyRateGraceSetting).number * 1000;
  times.busyPercent = static_cast<unsigned>(ReadGatewaySetting(kRelayPortBusyPercentSetting).number);
  return times;
}

// Connections taken on the dynamic port are included in kWeb, because that listener uses the web
// port's door record.
unsigned RelayConnectionsInUse(RelayListenerKind kind) {
  switch (kind) {
    case RelayListenerKind::kWeb:
      return g_webLoad.counts.InUse();
    case RelayListenerKind::kSsl:
      return g_sslLoad.counts.InUse();
    case RelayListenerKind::kSmtp:
      return g_smtpLoad.counts.InUse();
    case RelayListenerKind::kPop3:
      return g_pop3Load.counts.InUse();
  }
  // Reached only with a value outside the enumeration; without a default label, a compiler can
  // warn when a new kind is not handled.
  return 0;
}

namespace {

// A port row reads no value above 65535.
uint16_t ReadListenerPort(const SettingDecl& row) { return static_cast<uint16_t>(ReadGatewaySetting(row).number); }

}  // namespace

// The listeners call these readers after every wait, which is how a changed port takes effect
// without a restart.
uint16_t ReadRelayWebPort() { return ReadListenerPort(kRelayWebPortSetting); }
uint16_t ReadRelaySslWebPort() { return ReadListenerPort(kRelayWebPortSslSetting); }
uint16_t ReadRelaySmtpPort() { return ReadListenerPort(kRelaySmtpPortSetting); }
uint16_t ReadRelayPop3Port() { return ReadListenerPort(kRelayPop3PortSetting); }

void ThreadListenForRelayConnections(void*) {
  ThreadFrame frame("ThreadListenForConnections");
  // Marks the slot as empty before the loop publishes a socket; 0 would be a valid descriptor.
  RelayListenerPorts().webSocket = -1;
  RunListener(kWeb, true);
}

void ThreadListenForRelaySSLConnections(void*) {
  ThreadFrame frame("ThreadListenForSSLConnections");
  RelayListenerPorts().sslWebSocket = -1;
  RunListener(kSsl, false);
}

void ThreadListenSMTPIn(void*) {
  ThreadFrame frame("ThreadListenSMTPIn");
  RunListener(kSmtp, false);
}

void ThreadListenPOP3In(void*) {
  ThreadFrame frame("ThreadListenPOP3In");
  RunListener(kPop3, false);
}

// Opens once, on a port the system chooses, and records the number in the INI file. It follows no
// port setting and does not reopen: a wait error ends the thread.
void ThreadListenForConnectionsDynamic(void*) {
  constexpr char kTag[] = "ThreadListenForConnectionsDynamic";
  ThreadFrame frame(kTag);
  WriteDebugLog(kTag, "Thread started");
  const int fd = OpenBoundSocket(0);
  // Large enough for an IPv4 or an IPv6 address; which one it holds is known only after
  // getsockname has filled in the family.
  sockaddr_storage bound{};
  socklen_t size = sizeof(bound);
  // The first test keeps getsockname from being called with -1; if getsockname itself fails, the
  // open socket must still be closed.
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    if (fd >= 0) close(fd);
    WriteDebugLog(kTag, "Thread ended");
    return;
  }
  // The port is stored in network byte order: 49152 is the bytes C0 00, which a little-endian
  // machine would read as 192 without ntohs.
  const uint16_t port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  WriteDebugLogF(kTag, "Sarvo ORLIX server started on dynamic port number %u", port);
  const std::string ini = RelayIniPath().empty() ? ProgramDataDirectory() + "ORLIX.INI" : RelayIniPath();
  // The socket is already listening, so a client that reads the number at once waits in the
  // backlog until the loop below accepts it.
  IniWriteString(ini, "ORLIX", kRelayWebPortDynamicSetting.key, std::to_string(port).c_str());
  std::atomic<int>& slot = RelayListenerPorts().dynamicWebSocket;
  Publish(slot, fd);
  while (!RelayStopRequested()) {
    const int ready = WaitSocketReadable(fd, kAcceptWaitMs);
    if (RelayStopRequested() || ready < 0) break;
    if (ready == 0) continue;
    const int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      RestWhenOutOfDescriptors(errno);
      continue;
    }
    // Uses the web port's door record, so both listeners draw on the same connection limits and
    // are served alike.
    DoorTakeAccepted(kRelayWebDoorPort, client);
  }
  CloseOwn(slot, fd);
  WriteDebugLog(kTag, "Thread ended");
}

