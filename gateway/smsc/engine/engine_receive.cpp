// The receive side of the engine links (UCP, CIMD): the thread that listens on the
// connection's "ReceivePort" for the SMS centre's own connections, one thread per accepted
// connection, and the storing of what the engine's receive callbacks are handed.
//
// Subtle: only the SMS centre (the addresses its host name resolved to at the branch start and
// at the last reload) and the addresses of "ReceiveAllowedAddresses" may connect: everything
// that arrives on the port becomes received messages and receipts, which can start 2-way
// actions. A refused peer is closed before anything is read from it. Every wait is a second at most on the clock seam
// and ends on the stop flag or the branch's stop request.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_options.h"
#include "gateway/smsc/engine/engine_link.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int kListenBacklog = 100;
constexpr uint32_t kAcceptWaitMs = 1000;
constexpr int kConnectionWaitSteps = 150;
constexpr uint32_t kConnectionWaitStepMs = 100;

bool EngineReceiveStopRequested() { return GetShutdownFlag() != 0; }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

struct ReceiveConnection {
  std::shared_ptr<UcpReceiverControl> control;
  int socket = -1;
  std::string peer;
};

void ThreadProcessReceiveConnection(void* argument) {
  std::unique_ptr<ReceiveConnection> connection(static_cast<ReceiveConnection*>(argument));
  UcpReceiverControl& control = *connection->control;
  const EngineLinkProfile& profile = *control.profile;
  const char* kConnectionTag = profile.connectionTag;
  ThreadFrame frame(kConnectionTag);
  WriteDebugLogF(kConnectionTag, "Processing %s connection from %s...\n", profile.protocol,
                 connection->peer.c_str());
  const EngineLinkCalls engine = profile.lookUp();
  // The connection's name goes with the socket, so what arrives on it is stored and resolved
  // under the connection like what arrives over the outgoing link.
  const char* name = control.connectionName.c_str();
  if (engine.usable) {
    while (!EngineReceiveStopRequested() && !control.stopRequested && engine.checkLinkStatus(connection->socket, name) != 0)
      engine.yield(connection->socket, name, 1);
  }
  CloseSocketGracefully(connection->socket);
  WriteDebugLog(kConnectionTag, "Releasing Connection");
  --control.openConnections;
}

void ReportReceiveFailure(const UcpReceiverControl& control, const std::string& routeName, const char* text) {
  WriteSMSOutLog("", "System", control.connectionName.c_str(), text, false, 0, 0, "", "", "", "", "",
                 routeName.c_str());
  WriteDebugLog(control.profile->receiveTag, text);
}

// The listening socket, or -1 after the failure was reported.
int OpenReceivePort(const UcpReceiverControl& control, const UcpSettings& settings) {
  const int listener = IPV6OpenSocket(GetBindIPAddress(), static_cast<unsigned short>(settings.receivePort));
  if (listener < 0) {
    const std::string text = std::string(control.profile->protocol) + " Receive Failure -- General Socket Error";
    ReportReceiveFailure(control, settings.routeName, text.c_str());
    return -1;
  }
  if (listen(listener, kListenBacklog) != 0) {
    const std::string text = std::string(control.profile->protocol) + " Receive Failure -- Socket listen Error";
    ReportReceiveFailure(control, settings.routeName, text.c_str());
    close(listener);
    return -1;
  }
  return listener;
}

// One accepted connection: checked, then served by a thread of its own.
void TakeConnection(const std::shared_ptr<UcpReceiverControl>& control, const UcpSettings& settings, int socket,
                    const std::string& peer) {
  const char* kReceiveTag = control->profile->receiveTag;
  const char* protocol = control->profile->protocol;
  std::vector<std::string> centre;
  {
    std::lock_guard<std::mutex> hold(control->centreLock);
    centre = control->centreAddresses;
  }
  if (!UcpReceivePeerAllowed(peer, centre, settings.receiveAllowedAddresses)) {
    WriteDebugLogF(kReceiveTag, "Rejected %s connection from %s", protocol, peer.c_str());
    const std::string text = std::string(protocol) + " receive port of " +
                             EscapeLineValue(control->connectionName) + " refused a connection from " + peer +
                             " (neither the SMS centre nor ReceiveAllowedAddresses)";
    ReportEventRateLimited(control->refusalReports, kEventWarning, text.c_str());
    close(socket);
    return;
  }
  if (control->openConnections >= kMostUcpReceiveConnections) {
    WriteDebugLogF(kReceiveTag, "Too many %s connections for %s, connection from %s closed", protocol,
                   control->connectionName.c_str(), peer.c_str());
    close(socket);
    return;
  }
  SetTCPNoDelay(socket);
  ++control->openConnections;
  auto* argument = new ReceiveConnection{control, socket, peer};
  if (!BeginWorkerThread(ThreadProcessReceiveConnection, argument)) {
    delete argument;
    --control->openConnections;
    WriteDebugLog(kReceiveTag, "Error starting thread");
    CloseSocketGracefully(socket);
  }
}

void AcceptLoop(const std::shared_ptr<UcpReceiverControl>& control, const UcpSettings& settings, int listener) {
  while (!EngineReceiveStopRequested() && !control->stopRequested) {
    const int ready = WaitForEventsOrSocket(nullptr, 0, listener, kAcceptWaitMs);
    if (ready == kWaitFailed) break;
    if (ready == kWaitTimeout) continue;
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    const int socket = accept(listener, reinterpret_cast<sockaddr*>(&address), &size);
    if (socket < 0) continue;  // a failed accept (or the wake at the branch end) is ignored
    TakeConnection(control, settings, socket, FormatSocketAddress(address));
  }
}

}  // namespace

bool UcpReceivePeerAllowed(const std::string& peer, const std::vector<std::string>& centreAddresses,
                           const std::string& allowList) {
  if (peer.empty()) return false;
  for (const std::string& address : centreAddresses) {
    if (address == peer) return true;
  }
  return !allowList.empty() && IsIPInMaskList(peer, allowList);
}

void RunEngineReceiveThread(void* argument) {
  std::shared_ptr<UcpReceiverControl> control;
  {
    auto* shared = static_cast<std::shared_ptr<UcpReceiverControl>*>(argument);
    control = *shared;
    delete shared;
  }
  {
    const EngineLinkProfile& profile = *control->profile;
    ThreadFrame frame(profile.receiveTag);
    UcpSettings settings;
    profile.loadSettings(0, control->connectionName.c_str(), &settings);
    if (settings.receivePort != 0) {
      const int listener = OpenReceivePort(*control, settings);
      if (listener >= 0) {
        {
          std::lock_guard<std::mutex> hold(control->listenerLock);
          control->listener = listener;
        }
        WriteDebugLogF(profile.receiveTag, "%s Receive started on port %u", profile.protocol, settings.receivePort);
        AcceptLoop(control, settings, listener);
        {
          std::lock_guard<std::mutex> hold(control->listenerLock);
          control->listener = -1;
        }
        close(listener);
      }
    }
    // The connections end within a second of the stop request; the branch's end waits for them too.
    control->stopRequested = true;
    for (int step = 0; step < kConnectionWaitSteps && control->openConnections > 0; ++step)
      Sleep(kConnectionWaitStepMs);
  }
  control->ended = true;
}

int StoreEngineReceivedMessage(const char* tag, bool basic, const EngineReceivedMessage& received) {
  const char* connection = OrEmpty(received.connection);
  const char* udh = OrEmpty(received.udh);
  const char* data = OrEmpty(received.data);
  const unsigned pid = received.pid;
  const unsigned dcs = received.dcs;
  const int binary = received.binary;
  // A basic callback has no flags, SMS centre id or extra parameters.
  const unsigned messageFlags = basic ? 0 : received.messageFlags;
  const char* smscMessageId = basic ? "" : OrEmpty(received.smscMessageId);
  const std::string extra = basic ? "" : OrEmpty(received.extraParameters);
  if (GatewayOptionsSnapshot()->debug) {
    if (basic) {
      WriteDebugLogF(tag, "inbound message:  sender=%s, pid=%X, dcs=%X, udh=%s, msg=%s",
                     EscapeLineBreaks(OrEmpty(received.sender)).c_str(), pid, dcs, EscapeLineBreaks(udh).c_str(),
                     EscapeLineBreaks(data).c_str());
    } else {
      WriteDebugLogF(tag, "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s%s%s",
                     EscapeLineBreaks(OrEmpty(received.sender)).c_str(),
                     EscapeLineBreaks(OrEmpty(received.recipient)).c_str(), pid, dcs, messageFlags,
                     EscapeLineBreaks(udh).c_str(), EscapeLineBreaks(data).c_str(),
                     extra.empty() ? "" : ", extraParms=", EscapeLineBreaks(extra).c_str());
    }
  }
  const std::string localUser = FindInboundOption(extra, "RouteToLocalUser=", kInboundOptionValueMax);
  std::string senderText = OrEmpty(received.sender);
  std::string recipientText = OrEmpty(received.recipient);
  WriteSMSInLog(senderText.c_str(), connection, recipientText.c_str(), binary != 0, pid, dcs, udh, data,
                smscMessageId, "");
  std::string smppOptions;
  std::string validity;
  std::string serviceType;
  if (GatewayOptionsSnapshot()->accountingExtended) {
    const AccountingMessage message{.event = "SMSIN",
                                    .account = localUser,
                                    .recipient = &recipientText,
                                    .sender = &senderText,
                                    .binary = binary != 0,
                                    .pid = static_cast<uint8_t>(pid),
                                    .dcs = static_cast<uint8_t>(dcs),
                                    .udh = udh,
                                    .data = data,
                                    .smppOptions = &smppOptions,
                                    .validity = &validity,
                                    .serviceType = &serviceType};
    AccountingEventReport report;
    report.smscReceiptId = smscMessageId;
    // Dropped by the accounting call: the SMS centre is told it was received.
    if (SMSAccountingCallbackForLink(message, report, connection) != 0) return 1;
  }
  std::string extraForEntry = extra;
  const bool stored = ProcessInboundSMS(connection, senderText, recipientText, udh, data, static_cast<uint8_t>(pid),
                                        static_cast<uint8_t>(dcs), messageFlags, binary != 0, smscMessageId,
                                        extraForEntry, smppOptions.c_str(), serviceType.c_str(), nullptr);
  if (!stored) {
    WriteDebugLogF(tag, "Inbound message from %s on %s could not be stored; refused for redelivery",
                   EscapeLineBreaks(senderText).c_str(), connection);
    return 0;
  }
  return 1;
}
