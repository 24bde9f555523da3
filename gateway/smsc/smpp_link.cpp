// The SMPP kind of link for the connection frame: roles, connect and log-on, synchronous
// submission with throttling, the link upkeep between files and passes, and disconnect.
//
// Subtle: the link-failure flag is the frame's and the pass's as well as ours. A failed
// submission sets it, and only the enquire_link of the after-file check (or the end of the
// pass) decides whether the link really is down, so no SMPP status ends a link by itself.
#include "gateway/smsc/smpp_link.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "foundation/accounting.h"
#include "foundation/activity_logs.h"
#include "foundation/bind_address.h"
#include "foundation/connection_names.h"
#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/host_and_port.h"
#include "foundation/http_wire.h"
#include "foundation/library_binding.h"
#include "foundation/setting_text.h"
#include "foundation/socket_options.h"
#include "foundation/text_helpers.h"
#include "foundation/tls_session.h"
#include "gateway/messaging/retry_schedule.h"
#include "gateway/smsc/smpp_link_internal.h"
#include "gateway/smsc/smpp_settings.h"
#include "gateway/smsc/smpp_window.h"
#include "platform/clock/clock.h"
#include "platform/pondrel/pondrel.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr int kThrottled = 0x58;
constexpr int kMessageQueueFull = 0x14;
constexpr int kInvalidSourceAddress = 0x0A;
constexpr int kInvalidDestinationAddress = 0x0B;
constexpr int kReceiverReject = 0x66;
constexpr int kSubmitAttempts = 5;
constexpr int kReceiverWaitSteps = 150;
constexpr uint32_t kReceiverWaitStepMs = 100;

// The link state of one seat (seat.kindState).
struct SmppSeatState {
  SmppEngine engine;
  SmppSettings settings;
  SmppTarget target;
  int bindType = kSmppBindTransmitter;
  SmppSocketLink link;
  int64_t lastExchangeMs = 0;
  int64_t lastYieldMs = 0;
  SmppReceiverControl* receiver = nullptr;  // shared with the receiver thread
  bool windowMode = false;  // chosen at log-on: submissions go through the window
  SmppReceiveAsyncControl* asyncReceive = nullptr;  // null: the side is ended
};

SmppSeatState& StateOf(ConnectionSeat& seat) {
  if (seat.kindState == nullptr) seat.kindState = new SmppSeatState();
  return *static_cast<SmppSeatState*>(seat.kindState);
}

void DeleteState(ConnectionSeat& seat) {
  delete static_cast<SmppSeatState*>(seat.kindState);
  seat.kindState = nullptr;
}

bool StopRequested() { return GetShutdownFlag() != 0; }

int Version(const SmppSeatState& state) { return state.settings.interfaceVersion; }

bool KeepAliveDue(const SmppSeatState& state) {
  return state.settings.keepAlive != 0 &&
         MonotonicMs() - state.lastExchangeMs > static_cast<int64_t>(state.settings.keepAliveMs);
}

// 0 when the SMS centre answered; renews the last exchange then.
int EnquireLink(ConnectionSeat& seat, SmppSeatState& state) {
  const int code = state.engine.enquireLink(state.link.socket, state.link.tls,
                                            seat.connectionName.c_str(), Version(state));
  if (code == 0) state.lastExchangeMs = MonotonicMs();
  return code;
}

bool LinkUp(ConnectionSeat& seat, SmppSeatState& state) {
  return state.link.socket >= 0 &&
         state.engine.checkLinkStatus(state.link.socket, state.link.tls,
                                      seat.connectionName.c_str()) != 0;
}

// True when the yield found the link broken (the seat's flag is set then too).
bool Yield(ConnectionSeat& seat, SmppSeatState& state, int wait) {
  int linkFailure = 0;
  state.engine.yield(state.link.socket, state.link.tls, seat.connectionName.c_str(),
                     Version(state), wait, &linkFailure);
  state.lastYieldMs = MonotonicMs();
  if (linkFailure != 0) seat.linkFailure = true;
  return linkFailure != 0;
}

// ---- Roles ------------------------------------------------------------------------------

struct SmppRole {
  int bindType = kSmppBindTransmitter;
  bool receiveOnly = false;
  bool withReceiver = false;
};

SmppRole ChooseRole(const SmppSettings& settings, unsigned threadNumber) {
  SmppRole role;
  if (settings.receiveSingleConnection) {
    role.bindType = kSmppBindTransceiver;
  } else if (threadNumber > settings.transmitterCount) {
    role.bindType = kSmppBindReceiver;
    role.receiveOnly = true;
  } else if (threadNumber <= settings.receiverCount) {
    role.withReceiver = true;
  }
  return role;
}

void StartReceiver(ConnectionSeat& seat, SmppSeatState& state) {
  auto* control = new SmppReceiverControl();
  control->connectionNumber = seat.connectionNumber;
  control->threadNumber = seat.threadNumber;
  control->connectionName = seat.connectionName;
  control->sectionName = seat.sectionName;
  if (!BeginThread(ThreadProcessSMPPReceive, control)) {
    WriteDebugLogF("ThreadProcessModem", "Could not start the receiver thread for %s",
                   seat.connectionName.c_str());
    delete control;  // never shared
    return;
  }
  state.receiver = control;
}

void StopReceiver(SmppSeatState& state) {
  SmppReceiverControl* control = state.receiver;
  if (control == nullptr) return;
  state.receiver = nullptr;
  control->stopRequested = true;
  for (int step = 0; step < kReceiverWaitSteps && !control->ended; ++step)
    Sleep(kReceiverWaitStepMs);
  if (!control->ended)
    WriteDebugLogF("ThreadProcessModem", "Receiver thread of %s did not end in time",
                   control->connectionName.c_str());
  ReleaseSmppReceiverControl(control);
}

// ---- Branch and settings ------------------------------------------------------------------

bool SmppStartBranch(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  state.target = ParseSmppTarget(seat.connectionName);
  LoadSmppSet(static_cast<int>(seat.connectionNumber), seat.connectionName.c_str(),
              &state.settings);
  seat.routeName = state.settings.routeName;
  if (seat.threadNumber > state.settings.transmitterCount &&
      seat.threadNumber > state.settings.receiverCount) {
    WriteDebugLog("ThreadProcessModem", "Stopping transmitter");
    DeleteState(seat);
    return false;
  }
  state.engine = LookUpSmppEngine();
  if (state.engine.setReceiveMessageCallback != nullptr)
    state.engine.setReceiveMessageCallback(SMPPReceiveMessageCallback);

  const SmppRole role = ChooseRole(state.settings, seat.threadNumber);
  state.bindType = role.bindType;
  seat.receiveOnly = role.receiveOnly;
  if (role.receiveOnly) WriteDebugLog("ThreadProcessModem", "Receive only connection");
  if (role.withReceiver) StartReceiver(seat, state);

  // A link with a window has its received messages answered by their own threads.
  state.asyncReceive = StartSmppReceiveAsync(seat.connectionName, state.settings.windowSize);
  seat.errorCounter = 0;
  return true;
}

void SmppLoadSettings(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  LoadSmppSet(static_cast<int>(seat.connectionNumber), seat.connectionName.c_str(),
              &state.settings);
  seat.routeName = state.settings.routeName;
}

bool SmppSettingsNeedReconnect(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  const int changed = CheckReloadSmppSet(static_cast<int>(seat.connectionNumber),
                                         seat.connectionName.c_str(), &state.settings);
  seat.routeName = state.settings.routeName;
  return changed != 0;
}

LinkLimits SmppLimits(ConnectionSeat& seat) {
  const SmppSettings& settings = StateOf(seat).settings;
  LinkLimits limits;
  limits.creditLimitDay = settings.creditLimitDay;
  limits.creditLimitMonth = settings.creditLimitMonth;
  limits.creditLimitResetDay = settings.creditLimitResetDay;
  limits.quietHourStart = settings.quietHourStart;
  limits.quietHourEnd = settings.quietHourEnd;
  return limits;
}

PassLinkSettings SmppPassSettings(ConnectionSeat& seat) {
  const SmppSettings& settings = StateOf(seat).settings;
  PassLinkSettings pass;
  pass.validity = settings.validity;
  pass.blockDeliveryReceiptRequest = settings.blockDeliveryReceiptRequest;
  pass.blockDeliveryReceipt = settings.blockDeliveryReceipt;
  pass.deliveryReportEnroute = settings.deliveryReportEnroute;
  pass.senderAddress = settings.senderAddress;
  pass.senderAddressOverride = settings.senderAddressOverride;
  pass.outRecipPrefixConvert = settings.outRecipPrefixConvert;
  pass.outSenderPrefixConvert = settings.outSenderPrefixConvert;
  return pass;
}

// ---- The link -------------------------------------------------------------------------------

bool SmppConnect(ConnectionSeat& seat, std::string* failureText) {
  SmppSeatState& state = StateOf(seat);
  SmppOpenRequest request;
  request.bindType = state.bindType;
  request.localPort = state.settings.senderLocalPort;
  request.remotePort = state.settings.senderRemotePort;
  if (!OpenSmppLink(state.engine, seat.connectionName, seat.sectionName, state.target,
                    state.settings, request, &state.link, failureText))
    return false;
  state.windowMode = ChooseSmppWindowMode(state.settings, state.engine);
  state.lastExchangeMs = MonotonicMs();
  state.lastYieldMs = state.lastExchangeMs;
  return true;
}

void SmppDisconnect(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  CloseSmppLink(state.engine, seat.connectionName, Version(state), &state.link);
}

void SmppEndBranch(ConnectionSeat& seat) {
  if (seat.kindState == nullptr) return;
  SmppSeatState& state = StateOf(seat);
  CloseSmppLink(state.engine, seat.connectionName, Version(state), &state.link);
  StopReceiver(state);
  StopSmppReceiveAsync(state.asyncReceive);
  state.asyncReceive = nullptr;
  DeleteState(seat);
}

void SmppServe(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  if (!state.windowMode) {
    ServeWithQueuePasses(seat);
    return;
  }
  SmppWindowLink window;
  window.engine = &state.engine;
  window.link = &state.link;
  window.settings = &state.settings;
  window.lastExchangeMs = &state.lastExchangeMs;
  window.lastYieldMs = &state.lastYieldMs;
  ServeSmppWindow(seat, window);
}

void SmppServiceWhilePacing(ConnectionSeat& seat) {
  SmppSeatState& state = StateOf(seat);
  if (state.link.socket < 0) {
    seat.linkFailure = true;
    return;
  }
  Yield(seat, state, 0);
  seat.linkFailure = !LinkUp(seat, state);
}

// ---- Submission -------------------------------------------------------------------------------

// The "Retry Pending - " line and its accounting call for a repeated attempt.
void ReportRetryPending(ConnectionSeat& seat, const SubmitRequest& request,
                        const std::string& errorText) {
  const std::string status = "Retry Pending - " + (errorText.empty() ? "ERROR" : errorText) +
                             " -- " + seat.connectionName;
  WriteSubmissionOutLine(*request.message, request.localMessageId, status, false, "",
                         request.senderUsed, seat.routeName, true);
}

// Waits the throttle delay while keeping the link served. False when the link broke.
bool WaitOutThrottle(ConnectionSeat& seat, SmppSeatState& state) {
  const int64_t end = MonotonicMs() + int64_t{state.settings.throttleErrorDelay} * 1000;
  while (MonotonicMs() < end && !StopRequested()) {
    // The seat's flag is already set by the throttled answer; only the link itself counts.
    if (Yield(seat, state, 0) || !LinkUp(seat, state)) return false;
    Sleep(1);
  }
  return true;
}

SubmitOutcome SmppSubmit(ConnectionSeat& seat, SubmitRequest& request) {
  SmppSeatState& state = StateOf(seat);
  SubmitOutcome outcome;
  if (request.message == nullptr) {
    outcome.code = kSmppCannotEncode;
    outcome.errorText = state.engine.ErrorText(outcome.code);
    return outcome;
  }
  SmsMessageRecord& message = *request.message;
  for (int attempt = 1;; ++attempt) {
    seat.linkFailure = false;
    char smscMessageId[kSmppMessageIdSize] = {};
    outcome.code = state.engine.submitMessage(
        state.link.socket, state.link.tls, seat.connectionName.c_str(), Version(state),
        request.senderUsed.c_str(), message.PhoneNumber, message.Pid, message.Dcs, message.UDH,
        message.Data, message.Flags, message.Binary != 0 ? 1 : 0, smscMessageId,
        request.localMessageId.c_str(), request.options.c_str());
    if (outcome.code == 0) {
      state.lastExchangeMs = MonotonicMs();
      outcome.errorText.clear();
      smscMessageId[kSmppMessageIdSize - 1] = '\0';
      outcome.smscMessageId = smscMessageId;
      return outcome;
    }
    outcome.errorText = state.engine.ErrorText(outcome.code);
    seat.linkFailure = true;
    const bool throttled = outcome.code == kThrottled ||
                           (outcome.code == kMessageQueueFull && state.settings.throttleForQFull);
    if (!throttled) return outcome;
    if (state.settings.throttleErrorDelay != 0 && !WaitOutThrottle(seat, state)) {
      seat.linkFailure = true;
      if (state.settings.restartQAfterThrottleError) seat.restartScan = true;
      return outcome;
    }
    if (attempt >= kSubmitAttempts) {
      if (state.settings.restartQAfterThrottleError) seat.restartScan = true;
      return outcome;
    }
    ReportRetryPending(seat, request, outcome.errorText);
  }
}

FailureDecision SmppClassify(ConnectionSeat& seat, const SmsMessageRecord& message, int code,
                             int fd) {
  const char* connection = seat.connectionName.c_str();
  if (IsSMPPRejectError(connection, code) || IsMessageTooOld(fd, connection))
    return FailureDecision::kReject;
  if (code == kThrottled || code == kMessageQueueFull || IsSMPPQFullError(connection, code))
    return FailureDecision::kRetry;
  const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
  if (attempts > seat.retryLimit || code == kInvalidDestinationAddress ||
      code == kInvalidSourceAddress || code == kReceiverReject)
    return FailureDecision::kReject;
  return FailureDecision::kRetry;
}

bool SmppIsQueueFull(ConnectionSeat& seat, int code) {
  return code == kMessageQueueFull || IsSMPPQFullError(seat.connectionName.c_str(), code);
}

// ---- Upkeep -----------------------------------------------------------------------------------

void SmppLinkCheckAfterFile(ConnectionSeat& seat, bool failed) {
  SmppSeatState& state = StateOf(seat);
  if (state.link.socket < 0) {
    seat.linkFailure = true;
    return;
  }
  if (failed) {
    seat.linkFailure = EnquireLink(seat, state) != 0;
  } else if (KeepAliveDue(state) && EnquireLink(seat, state) != 0) {
    seat.linkFailure = true;
  }
}

void SmppEndOfPassUpkeep(ConnectionSeat& seat, unsigned sentInPass) {
  SmppSeatState& state = StateOf(seat);
  if (state.link.socket < 0) {
    seat.linkFailure = true;
    return;
  }
  if (state.settings.keepAlive != 0 && (seat.linkFailure || KeepAliveDue(state)))
    seat.linkFailure = EnquireLink(seat, state) != 0;
  seat.linkFailure = !LinkUp(seat, state);
  if (seat.linkFailure || StopRequested()) return;
  const int wait = sentInPass == 0 && !KeepAliveDue(state) ? 1 : 0;
  const bool debug2 = GatewayOptionsSnapshot()->debug2;
  if (debug2) WriteDebugLog("Debug", "Before SMPPYield (sync)");
  Yield(seat, state, wait);
  if (debug2) WriteDebugLog("Debug", "After SMPPYield (sync)");
}

MergeResult SmppMerge(ConnectionSeat& seat, SubmitRequest& request,
                      std::vector<MergedSegment>* otherFiles) {
  return SmppMergeSegments(seat, request, otherFiles);
}

LinkKind MakeSmppLinkKind() {
  LinkKind kind;
  kind.prefix = "SMPP - ";
  kind.networkLink = true;
  kind.startBranch = SmppStartBranch;
  kind.loadSettings = SmppLoadSettings;
  kind.settingsNeedReconnect = SmppSettingsNeedReconnect;
  kind.limits = SmppLimits;
  kind.passSettings = SmppPassSettings;
  kind.connect = SmppConnect;
  kind.serve = SmppServe;
  kind.disconnect = SmppDisconnect;
  kind.endBranch = SmppEndBranch;
  kind.serviceWhilePacing = SmppServiceWhilePacing;
  kind.mergeSegments = SmppMerge;
  kind.submit = SmppSubmit;
  kind.classify = SmppClassify;
  kind.isQueueFull = SmppIsQueueFull;
  kind.linkCheckAfterFile = SmppLinkCheckAfterFile;
  kind.endOfPassUpkeep = SmppEndOfPassUpkeep;
  return kind;
}

}  // namespace

const LinkKind& SmppLinkKind() {
  static const LinkKind kind = MakeSmppLinkKind();
  return kind;
}

MergeResult SmppMergeSegments(ConnectionSeat& seat, SubmitRequest& request,
                              std::vector<MergedSegment>* otherFiles) {
  const SmppSettings& settings = StateOf(seat).settings;
  return MergeSarSegments(settings.wdpAdaptation, settings.useTLV, request, otherFiles);
}

void ReleaseSmppReceiverControl(SmppReceiverControl* control) {
  if (control != nullptr && control->references.fetch_sub(1) == 1) delete control;
}

// ---- Shared with the receiver thread ------------------------------------------------------------

bool SmppEngine::Usable() const {
  return connect != nullptr && bind != nullptr && submitMessage != nullptr &&
         enquireLink != nullptr && yield != nullptr && checkLinkStatus != nullptr &&
         unbind != nullptr && errorText != nullptr && receiveFromAsyncQ != nullptr;
}

std::string SmppEngine::ErrorText(int code) const {
  if (errorText != nullptr) {
    const char* text = errorText(code);
    if (text != nullptr) return text;
  }
  char fallback[48];
  std::snprintf(fallback, sizeof(fallback), "Unknown SMPP error 0x%08X",
                static_cast<unsigned>(code));
  return fallback;
}

namespace {
std::atomic<const SmppEngine*> g_engineForTest{nullptr};
}  // namespace

void SetSmppEngineForTest(const SmppEngine* engine) { g_engineForTest = engine; }

SmppEngine LookUpSmppEngine() {
  if (const SmppEngine* scripted = g_engineForTest.load()) return *scripted;
  SmppEngine engine;
  if (BindSmppLibrary() == nullptr) return engine;
  constexpr BoundModule kModule = BoundModule::kPondrel;
  engine.setReceiveMessageCallback =
      ModuleEntryAs<SMPPSetReceiveMessageCallbackProc>(kModule, "SMPPSetReceiveMessageCallback");
  engine.connect = ModuleEntryAs<SMPPConnectFn>(kModule, "SMPPConnect");
  engine.bind = ModuleEntryAs<SMPPBindFn>(kModule, "SMPPBind");
  engine.submitMessage = ModuleEntryAs<SMPPSubmitMessageFn>(kModule, "SMPPSubmitMessage");
  engine.enquireLink = ModuleEntryAs<SMPPEnquireLinkFn>(kModule, "SMPPEnquireLink");
  engine.yield = ModuleEntryAs<SMPPYieldFn>(kModule, "SMPPYield");
  engine.checkLinkStatus = ModuleEntryAs<SMPPCheckLinkStatusFn>(kModule, "SMPPCheckLinkStatus");
  engine.unbind = ModuleEntryAs<SMPPUnbindFn>(kModule, "SMPPUnbind");
  engine.errorText = ModuleEntryAs<SMPPErrorTextFn>(kModule, "SMPPErrorText");
  engine.receiveFromAsyncQ =
      ModuleEntryAs<SMPPReceiveFromAsyncQFn>(kModule, "SMPPReceiveFromAsyncQ");
  engine.submitMessageAsync =
      ModuleEntryAs<SMPPSubmitMessageAsyncFn>(kModule, "SMPPSubmitMessageAsync");
  return engine;
}

SmppTarget ParseSmppTarget(const std::string& connectionName) {
  SmppTarget target;
  std::string_view rest = connectionName;
  constexpr std::string_view kPrefix = "SMPP - ";
  if (StartsWithNoCase(rest, kPrefix)) rest.remove_prefix(kPrefix.size());
  ParseHostAndPort(rest, &target.host, &target.port, false);
  target.hostForCalls = target.host;
  if (target.hostForCalls.size() >= 2 && target.hostForCalls.front() == '[' &&
      target.hostForCalls.back() == ']')
    target.hostForCalls = target.hostForCalls.substr(1, target.hostForCalls.size() - 2);
  return target;
}

namespace {

std::string FormatFailure(const SmppOpenRequest& request, const char* what,
                          const std::string& host, unsigned port) {
  char text[600];
  std::snprintf(text, sizeof(text), "%s -- %s %s:%u", request.failurePrefix, what, host.c_str(),
                port);
  return text;
}

// The connection's "SSLVerifyServer", else the program-wide default.
bool VerifyServerFor(const std::string& sectionName) {
  const std::string own = ReadSettingText(sectionName.c_str(), "SSLVerifyServer", 50);
  if (!own.empty()) return IsTrueSetting(own);
  return TlsVerifyServerDefault();
}

}  // namespace

bool OpenSmppLink(const SmppEngine& engine, const std::string& connectionName,
                  const std::string& sectionName, const SmppTarget& target,
                  const SmppSettings& settings, const SmppOpenRequest& request,
                  SmppSocketLink* link, std::string* failureText) {
  *link = SmppSocketLink();
  const std::string prefix = request.failurePrefix;
  if (!engine.Usable()) {
    *failureText = prefix + " -- Support DLL PONDREL.DLL did not initialize";
    return false;
  }
  uint32_t localAddress = 0;
  if (!settings.bindIP.empty()) {
    in_addr address{};
    if (inet_pton(AF_INET, settings.bindIP.c_str(), &address) == 1)
      localAddress = address.s_addr;
    else
      WriteDebugLogF(request.debugTag, "BindIP %s is not an IPv4 address; any address used",
                     settings.bindIP.c_str());
  } else {
    localAddress = GetBindIPAddress();
  }
  const int socket = IPV6OpenSocket(localAddress, request.localPort);
  if (socket < 0) {
    *failureText = prefix + " -- General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);

  const uint16_t port = request.remotePort != 0 ? request.remotePort : target.port;
  if (engine.connect(socket, connectionName.c_str(), target.hostForCalls.c_str(), port) != 0) {
    *failureText = FormatFailure(request, "Unable to connect to SMPP server at", target.host, port);
    close(socket);
    return false;
  }

  void* tls = nullptr;
  if (settings.useSSL) {
    // A link asked to be encrypted never falls back to plain text: the log-on would carry
    // the password in the clear.
    std::string message;
    if (TlsUsable()) {
      tls = TlsInitSession(socket, target.hostForCalls, VerifyServerFor(sectionName), &message);
    } else {
      message = "The TLS module is not available";
    }
    if (tls == nullptr) {
      *failureText = FormatFailure(
          request, "Unable to negotiate SSL/TLS connection with SMPP server at", target.host,
          target.port);
      // The failure text itself is reported by the caller.
      if (!message.empty()) WriteDebugLog(request.debugTag, message.c_str());
      CloseSocketGracefully(socket);
      return false;
    }
    if (!message.empty()) WriteDebugLog(request.debugTag, message.c_str());
  }

  const int code = engine.bind(socket, tls, connectionName.c_str(), settings.interfaceVersion,
                               request.bindType, settings.userName.c_str(),
                               settings.password.c_str(), settings.systemType.c_str());
  if (code != 0) {
    *failureText = prefix + " -- Unable to login to SMPP server with specified parameters:  " +
                   engine.ErrorText(code);
    TlsFreeSession(tls);
    CloseSocketGracefully(socket);
    return false;
  }
  link->socket = socket;
  link->tls = tls;
  link->bound = true;
  WriteDebugLog(request.debugTag, "SMPP connection OK");
  WriteDebugLog(request.debugTag, connectionName.c_str());
  SetSMPPSocketOptions(socket);
  return true;
}

void CloseSmppLink(const SmppEngine& engine, const std::string& connectionName, int version,
                   SmppSocketLink* link) {
  if (link->socket < 0) return;
  if (link->bound && engine.unbind != nullptr)
    engine.unbind(link->socket, link->tls, connectionName.c_str(), version);
  TlsFreeSession(link->tls);
  CloseSocketGracefully(link->socket);
  *link = SmppSocketLink();
}
