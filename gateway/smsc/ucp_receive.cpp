// The receive side of a UCP link: the thread that listens on the connection's "ReceivePort"
// for the SMS centre's own connections, one thread per accepted connection, and the receive
// callback the engine calls for every message and notification.
//
// Subtle: only the SMS centre (the addresses its host name resolved to at the branch start)
// and the addresses of "ReceiveAllowIP" may connect: everything that arrives on the port
// becomes received messages and receipts. Every wait is a second at most on the clock seam
// and ends on the stop flag or the branch's stop request.
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/bind_address.h"
#include "foundation/http/client_address.h"
#include "foundation/http/http_wire.h"
#include "foundation/http/socket_options.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_options.h"
#include "gateway/smsc/ucp_link.h"
#include "gateway/smsc/ucp_settings.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr const char* kReceiveTag = "ThreadProcessUCPReceive";
constexpr const char* kConnectionTag = "ThreadProcessUCPReceiveConnection";
constexpr int kListenBacklog = 100;
constexpr uint32_t kAcceptWaitMs = 1000;
constexpr int kConnectionWaitSteps = 150;
constexpr uint32_t kConnectionWaitStepMs = 100;

bool StopRequested() { return GetShutdownFlag() != 0; }

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

struct ReceiveConnection {
  std::shared_ptr<UcpReceiverControl> control;
  int socket = -1;
  std::string peer;
};

void ThreadProcessUCPReceiveConnection(void* argument) {
  std::unique_ptr<ReceiveConnection> connection(static_cast<ReceiveConnection*>(argument));
  ThreadFrame frame(kConnectionTag);
  UcpReceiverControl& control = *connection->control;
  WriteDebugLogF(kConnectionTag, "Processing UCP connection from %s...\n", connection->peer.c_str());
  const UcpEngineCalls engine = LookUpUcpEngine();
  // The connection's name goes with the socket, so what arrives on it is stored and resolved
  // under the connection like what arrives over the outgoing link.
  const char* name = control.connectionName.c_str();
  if (engine.Usable()) {
    while (!StopRequested() && !control.stopRequested && engine.checkLinkStatus(connection->socket, name) != 0)
      engine.yield(connection->socket, name, 1);
  }
  CloseSocketGracefully(connection->socket);
  WriteDebugLog(kConnectionTag, "Releasing Connection");
  --control.openConnections;
}

void ReportReceiveFailure(const UcpReceiverControl& control, const std::string& routeName, const char* text) {
  WriteSMSOutLog("", "System", control.connectionName.c_str(), text, false, 0, 0, "", "", "", "", "",
                 routeName.c_str());
  WriteDebugLog(kReceiveTag, text);
}

// The listening socket, or -1 after the failure was reported.
int OpenReceivePort(const UcpReceiverControl& control, const UcpSettings& settings) {
  const int listener = IPV6OpenSocket(GetBindIPAddress(), static_cast<unsigned short>(settings.receivePort));
  if (listener < 0) {
    ReportReceiveFailure(control, settings.routeName, "UCP Receive Failure -- General Socket Error");
    return -1;
  }
  if (listen(listener, kListenBacklog) != 0) {
    ReportReceiveFailure(control, settings.routeName, "UCP Receive Failure -- Socket listen Error");
    close(listener);
    return -1;
  }
  return listener;
}

// One accepted connection: checked, then served by a thread of its own.
void TakeConnection(const std::shared_ptr<UcpReceiverControl>& control, const UcpSettings& settings, int socket,
                    const std::string& peer) {
  if (!UcpReceivePeerAllowed(peer, control->centreAddresses, settings.receiveAllowIP)) {
    WriteDebugLogF(kReceiveTag, "Rejected UCP connection from %s", peer.c_str());
    close(socket);
    return;
  }
  if (control->openConnections >= kMostUcpReceiveConnections) {
    WriteDebugLogF(kReceiveTag, "Too many UCP connections for %s, connection from %s closed",
                   control->connectionName.c_str(), peer.c_str());
    close(socket);
    return;
  }
  SetTCPNoDelay(socket);
  ++control->openConnections;
  auto* argument = new ReceiveConnection{control, socket, peer};
  if (!BeginThread(ThreadProcessUCPReceiveConnection, argument)) {
    delete argument;
    --control->openConnections;
    WriteDebugLog(kReceiveTag, "Error starting thread");
    CloseSocketGracefully(socket);
  }
}

void AcceptLoop(const std::shared_ptr<UcpReceiverControl>& control, const UcpSettings& settings, int listener) {
  while (!StopRequested() && !control->stopRequested) {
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

void ThreadProcessUCPReceive(void* argument) {
  std::shared_ptr<UcpReceiverControl> control;
  {
    auto* shared = static_cast<std::shared_ptr<UcpReceiverControl>*>(argument);
    control = *shared;
    delete shared;
  }
  {
    ThreadFrame frame(kReceiveTag);
    UcpSettings settings;
    LoadUcpSet(0, control->connectionName.c_str(), &settings);
    if (settings.receivePort != 0) {
      const int listener = OpenReceivePort(*control, settings);
      if (listener >= 0) {
        {
          std::lock_guard<std::mutex> hold(control->listenerLock);
          control->listener = listener;
        }
        WriteDebugLogF(kReceiveTag, "UCP Receive started on port %u", settings.receivePort);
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

int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, unsigned pid,
                              unsigned dcs, const char* udh, const char* data, unsigned messageFlags, int binary,
                              const char* smscMessageId, const char* extraParameters) {
  connection = OrEmpty(connection);
  udh = OrEmpty(udh);
  data = OrEmpty(data);
  smscMessageId = OrEmpty(smscMessageId);
  const std::string extra = OrEmpty(extraParameters);
  if (GatewayOptionsSnapshot()->debug) {
    WriteDebugLogF("UCPReceiveMessageCallback",
                   "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s%s%s",
                   EscapeLineBreaks(OrEmpty(sender)).c_str(), EscapeLineBreaks(OrEmpty(recipient)).c_str(), pid, dcs,
                   messageFlags, EscapeLineBreaks(udh).c_str(), EscapeLineBreaks(data).c_str(),
                   extra.empty() ? "" : ", extraParms=", EscapeLineBreaks(extra).c_str());
  }
  const std::string localUser = FindInboundOption(extra, "RouteToLocalUser=", kInboundOptionValueMax);
  std::string senderText = OrEmpty(sender);
  std::string recipientText = OrEmpty(recipient);
  WriteSMSInLog(senderText.c_str(), connection, recipientText.c_str(), binary != 0, pid, dcs, udh, data,
                smscMessageId, "");

  std::string smppOptions;
  std::string validity;
  std::string serviceType;
  if (GatewayOptionsSnapshot()->accountingExtended) {
    AccountingMessage message;
    message.event = "SMSIN";
    message.account = localUser;
    message.recipient = &recipientText;
    message.sender = &senderText;
    message.binary = binary != 0;
    message.pid = static_cast<uint8_t>(pid);
    message.dcs = static_cast<uint8_t>(dcs);
    message.udh = udh;
    message.data = data;
    message.smppOptions = &smppOptions;
    message.validity = &validity;
    message.serviceType = &serviceType;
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
    WriteDebugLogF("UCPReceiveMessageCallback",
                   "Inbound message from %s on %s could not be stored; refused for redelivery",
                   EscapeLineBreaks(senderText).c_str(), connection);
    return 0;
  }
  return 1;
}
