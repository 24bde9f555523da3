// The receiving side of an SMPP link: the receiver thread beside a transmitter seat, the
// threads that drain the engine's asynchronous receive queue of a link with a window, and
// the callback through which the engine hands over every received message and status report.
//
// Subtle: the callback's answer goes back to the SMS centre as the deliver_sm_resp status,
// so a message is only acknowledged once the inbound entry has stored it; when it cannot be
// stored the answer is a system error and the SMS centre delivers it again.
#include "gateway/smsc/smpp/receive/smpp_receive.h"

#include <memory>
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/settings_source.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/link_status.h"
#include "foundation/text/text_helpers.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/inbound_options.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/smpp/session/smpp_session.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kReceiverTag = "ThreadProcessSMPPReceive";
constexpr const char* kReceiverBind = "receiver";
constexpr int kSystemError = 0x08;
constexpr size_t kOriginalReceiptIdMax = 149;
constexpr int64_t kReceiverSettingsCheckMs = 5000;

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

bool ReceiverStopped(const SmppReceiverControl& control) {
  return GetShutdownFlag() != 0 || control.stopRequested;
}

// The failure is also the receiver's status text, shown by the status page until it binds.
void ReportReceiverFailure(const std::string& connectionName, const SmppSettings& settings,
                           const std::string& text) {
  WriteSMSOutLog("", "System", connectionName.c_str(), text.c_str(), false, 0, 0, "", "", "",
                 "", "", settings.routeName.c_str());
  WriteDebugLog(kReceiverTag, text.c_str());
  SetLinkErrorFile(ReceiverStatusName(connectionName).c_str(), text.c_str());
}

void ClearReceiverStatus(const std::string& connectionName) {
  SetLinkErrorFile(ReceiverStatusName(connectionName).c_str(), nullptr);
}

// Serves a logged-on receiver link until it breaks or the receiver is to stop. True when
// the receiver's number is beyond the receiver count (the thread ends).
bool ServeReceiverLink(const SmppEngine& engine, SmppReceiverControl& control,
                       SmppSettings& settings, SmppSocketLink& link) {
  const char* name = control.connectionName.c_str();
  int64_t lastExchangeMs = MonotonicMs();
  int64_t lastSettingsCheckMs = lastExchangeMs;
  bool flagged = false;
  bool stopReceiver = false;
  while (!flagged && !ReceiverStopped(control) &&
         engine.checkLinkStatus(link.socket, link.tls, nullptr) != 0) {
    const int64_t now = MonotonicMs();
    if (settings.keepAlive != 0 &&
        now - lastExchangeMs > static_cast<int64_t>(settings.keepAliveMs)) {
      if (engine.enquireLink(link.socket, link.tls, name, settings.interfaceVersion) != 0)
        flagged = true;
      else
        lastExchangeMs = MonotonicMs();
    }
    // Settings are looked at on their own timer too, so a link without keep-alive still
    // notices that its receiver is no longer wanted.
    if (now - lastSettingsCheckMs >= kReceiverSettingsCheckMs) {
      lastSettingsCheckMs = now;
      if (CheckReloadSmppSet(0, name, &settings) != 0 &&
          settings.receiverCount < control.threadNumber) {
        WriteDebugLog("ThreadProcessModem", "Stopping receiver");
        flagged = true;
        stopReceiver = true;
      }
    }
    engine.receiveFromAsyncQ(name);
    if (!flagged) {
      int linkFailure = 0;
      engine.yield(link.socket, link.tls, name, settings.interfaceVersion, 1, &linkFailure);
      if (linkFailure != 0) flagged = true;
    }
  }
  return stopReceiver;
}

// The back-off before the next attempt, looked at once a second.
void WaitBeforeReconnect(const SmppReceiverControl& control, unsigned errorCounter) {
  const time_t end = GetInitRetryTime(errorCounter, control.connectionName.c_str());
  while (!ReceiverStopped(control) && CurrentPosixTime() < end) Sleep(1000);
}

void RunReceiver(SmppReceiverControl& control) {
  const std::string& name = control.connectionName;
  SmppSettings settings;
  LoadSmppSet(0, name.c_str(), &settings);
  const SmppTarget target = ParseSmppTarget(name);
  const SmppEngine engine = LookUpSmppEngine();
  unsigned errorCounter = 0;
  LinkDropMemory drop;  // the bind's last end by itself, until it logs on again
  while (!ReceiverStopped(control)) {
    SmppOpenRequest request;
    request.failurePrefix = "SMPP Receiver Failure";
    request.debugTag = kReceiverTag;
    request.bindType = kSmppBindReceiver;
    request.localPort = settings.receiverLocalPort;
    request.remotePort = settings.receiverRemotePort;
    SmppSocketLink link;
    std::string failureText;
    if (OpenSmppLink(engine, name, control.sectionName, target, settings, request, &link,
                     &failureText)) {
      errorCounter = 0;
      ClearReceiverStatus(name);
      drop.LoggedOn(name.c_str(), kReceiverBind);
      const bool stopReceiver = ServeReceiverLink(engine, control, settings, link);
      const bool droppedNow = !stopReceiver && !ReceiverStopped(control);
      const std::string reason = droppedNow ? engine.EndReason(link.socket) : "";
      CloseSmppLink(engine, name, settings.interfaceVersion, &link);
      if (stopReceiver) {
        ClearReceiverStatus(name);
        return;
      }
      if (droppedNow) {
        ReportReceiverFailure(name, settings, "SMPP Receiver Failure -- Connection dropped -- " +
                                                  (reason.empty() ? "link lost" : reason));
        drop.Dropped(name.c_str(), kReceiverBind, reason);
      }
    } else {
      ++errorCounter;
      ReportReceiverFailure(name, settings, failureText);
    }
    if (ReceiverStopped(control)) return;
    if (errorCounter == 0) errorCounter = 1;
    WaitBeforeReconnect(control, errorCounter);
    CheckReloadSmppSet(0, name.c_str(), &settings);
  }
}

}  // namespace

void ThreadProcessSMPPReceive(void* argument) {
  const std::unique_ptr<std::shared_ptr<SmppReceiverControl>> owner(
      static_cast<std::shared_ptr<SmppReceiverControl>*>(argument));
  SmppReceiverControl& control = **owner;
  {
    ThreadFrame frame(kReceiverTag);
    RunReceiver(control);
  }
  control.ended = true;
}

// ---- The asynchronous receive side ------------------------------------------------------------

namespace {

constexpr const char* kReceiveAsyncTag = "ThreadProcessSMPPReceiveAsyncQ";
constexpr const char* kReceiveAsyncEventWord = "SmppReceiveAsync";
constexpr uint32_t kReceiveAsyncWaitMs = 5000;
constexpr uint32_t kReceiveAsyncNoEventSleepMs = 100;
// The longest wait for room to write answers before new messages are looked at again.
constexpr int kAnswerRoomWaitMs = 200;
constexpr int kRegistrationWaitSteps = 60;
constexpr uint32_t kRegistrationWaitStepMs = 1000;
constexpr int kEndWaitSteps = 150;
constexpr uint32_t kEndWaitStepMs = 100;

bool ReceiveAsyncStopped(const SmppReceiveAsyncControl& control) {
  return GetShutdownFlag() != 0 || control.stopRequested;
}

void NotifyReceiveAsyncChange(SmppReceiveAsyncControl& control) {
  std::lock_guard<std::mutex> lock(control.changeMutex);
  control.changed.notify_all();
}

// The connection's event: created by the first holder, opened by the others.
EventHandle ObtainReceiveAsyncEvent(const std::string& connectionName) {
  EventHandle event = CreateEventForInterface(kReceiveAsyncEventWord, connectionName.c_str());
  if (event == nullptr) event = OpenEventForInterface(kReceiveAsyncEventWord, connectionName.c_str());
  return event;
}

void RunReceiveAsync(SmppReceiveAsyncControl& control) {
  std::string name;
  EventHandle event = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
    name = control.connectionName;
    event = ObtainReceiveAsyncEvent(name);
    ++control.running;
    ++control.registrations;
    control.ended = false;
  }
  NotifyReceiveAsyncChange(control);
  if (event == nullptr)
    WriteDebugLogF(kReceiveAsyncTag, "No SmppReceiveAsync event for %s; polling", name.c_str());

  const SmppEngine engine = LookUpSmppEngine();
  while (!ReceiveAsyncStopped(control)) {
    if (engine.receiveFromAsyncQ != nullptr) engine.receiveFromAsyncQ(name.c_str());
    // Answers the socket did not take at once are written here as it takes them, while the
    // link's reader reads on; new messages are taken between the waits for room.
    while (engine.writeQueuedAnswers != nullptr && !ReceiveAsyncStopped(control) &&
           engine.writeQueuedAnswers(name.c_str(), kAnswerRoomWaitMs) != 0) {
      if (engine.receiveFromAsyncQ != nullptr) engine.receiveFromAsyncQ(name.c_str());
    }
    if (ReceiveAsyncStopped(control)) break;
    if (event != nullptr)
      WaitForEvent(event, kReceiveAsyncWaitMs);
    else
      Sleep(kReceiveAsyncNoEventSleepMs);
  }

  // The stop's signal woke only this thread: hand it on to the next waiting one.
  if (event != nullptr) SetEvent(event);
  CloseEventForInterface(event);
  {
    std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
    if (--control.running == 0) control.ended = true;
  }
  NotifyReceiveAsyncChange(control);
}

}  // namespace

void ThreadProcessSMPPReceiveAsyncQ(void* argument) {
  const std::unique_ptr<std::shared_ptr<SmppReceiveAsyncControl>> owner(
      static_cast<std::shared_ptr<SmppReceiveAsyncControl>*>(argument));
  ThreadFrame frame(kReceiveAsyncTag);
  RunReceiveAsync(**owner);
}

std::shared_ptr<SmppReceiveAsyncControl> StartSmppReceiveAsync(const std::string& connectionName,
                                                               unsigned windowSize) {
  if (windowSize == 0) return nullptr;
  // Read as the link has always read it; whether it should decide anything is not settled,
  // so the threads start for every link with a window.
  [[maybe_unused]] const bool asyncReceiveMessages = ReadGatewaySetting(kAsyncReceiveMessagesSetting).Yes();

  auto control = std::make_shared<SmppReceiveAsyncControl>();
  control->connectionName = connectionName;
  const unsigned configured = GetAsyncCallbackThreads();
  const unsigned wanted = configured > 1 ? configured : 1;
  unsigned started = 0;
  for (unsigned i = 0; i < wanted; ++i) {
    auto* argument = new std::shared_ptr<SmppReceiveAsyncControl>(control);
    if (!BeginWorkerThread(ThreadProcessSMPPReceiveAsyncQ, argument)) {
      delete argument;
      WriteDebugLogF("ThreadProcessModem", "Could not start a receive queue thread for %s",
                     connectionName.c_str());
      break;
    }
    ++started;
  }
  if (started == 0) return nullptr;
  std::unique_lock<std::mutex> lock(control->changeMutex);
  for (int step = 0; step < kRegistrationWaitSteps && !SleepStopRequested(); ++step) {
    if (ClockWaitFor(lock, control->changed, kRegistrationWaitStepMs,
                     [&control] { return control->registrations > 0; }))
      break;
  }
  return control;
}

void StopSmppReceiveAsync(const std::shared_ptr<SmppReceiveAsyncControl>& control) {
  if (!control) return;
  control->stopRequested = true;
  // Sets that come together wake one waiter only; each thread that sees the stop passes the
  // signal on, and every step sets it again for a thread that was busy at the first.
  const char* name = control->connectionName.c_str();
  SetEventForInterface(kReceiveAsyncEventWord, name);
  {
    std::unique_lock<std::mutex> lock(control->changeMutex);
    for (int step = 0; step < kEndWaitSteps; ++step) {
      if (ClockWaitFor(lock, control->changed, kEndWaitStepMs,
                       [&control] { return control->running == 0; }))
        break;
      SetEventForInterface(kReceiveAsyncEventWord, name);
    }
  }
  if (control->running != 0)
    WriteDebugLogF("ThreadProcessModem", "Receive queue threads of %s did not end in time",
                   control->connectionName.c_str());
}

int SMPPReceiveMessageCallback(const char* connection, const char* sender,
                               const char* recipient, unsigned pid, unsigned dcs,
                               const char* udh, const char* data, unsigned messageFlags,
                               int binary, const char* receiptMessageId,
                               const char* extraParameters) {
  connection = OrEmpty(connection);
  udh = OrEmpty(udh);
  data = OrEmpty(data);
  receiptMessageId = OrEmpty(receiptMessageId);
  const std::string extra = OrEmpty(extraParameters);
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();

  if (options->debug) {
    // Peer text: its line breaks must not start lines of their own in the log.
    const std::string shownData = EscapeLineBreaks(data);
    const std::string shownExtra = EscapeLineBreaks(extra);
    WriteDebugLogF("SMPPReceiveMessageCallback",
                   "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, "
                   "msg=%s%s%s",
                   EscapeLineBreaks(OrEmpty(sender)).c_str(),
                   EscapeLineBreaks(OrEmpty(recipient)).c_str(), pid, dcs, messageFlags,
                   EscapeLineBreaks(udh).c_str(), shownData.c_str(),
                   extra.empty() ? "" : ", extraParms=", shownExtra.c_str());
  }

  std::string optionList = BuildInboundSmppOptionList(extra, kInboundSmppOptionsMax);
  std::string serviceType = FindInboundOption(extra, "ServiceType=", kInboundOptionValueMax);
  const std::string localUser =
      FindInboundOption(extra, "RouteToLocalUser=", kInboundOptionValueMax);
  std::string senderText = OrEmpty(sender);
  std::string recipientText = OrEmpty(recipient);

  int result = 0;
  // A status report resolved later through the message-identifier store is logged and
  // charged when it is resolved.
  if (extra.find("ResolveReceiptID=Yes") == std::string::npos) {
    const std::string originalId =
        FindInboundOption(extra, "ReceiptMsgIdOrig=", kOriginalReceiptIdMax);
    WriteSMSInLog(senderText.c_str(), connection, recipientText.c_str(), binary != 0, pid, dcs,
                  udh, data, receiptMessageId, originalId.c_str());
    if (options->accountingExtended) {
      const AccountingMessage message{.event = "SMSIN",
                                      .account = localUser,
                                      .recipient = &recipientText,
                                      .sender = &senderText,
                                      .binary = binary != 0,
                                      .pid = static_cast<uint8_t>(pid),
                                      .dcs = static_cast<uint8_t>(dcs),
                                      .udh = udh,
                                      .data = data,
                                      .smppOptions = &optionList,
                                      .serviceType = &serviceType};
      AccountingEventReport report;
      report.smscReceiptId = receiptMessageId;
      report.originalSmscReceiptId = originalId;
      result = SMSAccountingCallbackForLink(message, report, connection);
    }
  }

  if (result == 0) {
    std::string extraForEntry = extra;
    const bool stored = ProcessInboundSMS(
        connection, senderText, recipientText, udh, data, static_cast<uint8_t>(pid),
        static_cast<uint8_t>(dcs), messageFlags, binary != 0, receiptMessageId, extraForEntry,
        optionList.c_str(), serviceType.c_str(), nullptr);
    if (!stored) {
      WriteDebugLogF("SMPPReceiveMessageCallback",
                     "Inbound message from %s on %s could not be stored; refused for redelivery",
                     EscapeLineBreaks(senderText).c_str(), connection);
      result = kSystemError;
    }
  }
  // Accepted without processing: the SMS centre is told it was received.
  if (static_cast<uint32_t>(result) == kAccountingDropMessage) result = 0;
  return result;
}
