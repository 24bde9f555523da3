// The SMPP kind of link for the connection frame: roles, connect and log-on, submission (one
// at a time with throttling, or through the window), the link upkeep between files and
// passes, and disconnect.
//
// Subtle: the link-failure flag is the frame's and the pass's as well as ours. A failed
// submission sets it, and only the enquire_link of the after-file check (or the end of the
// pass) decides whether the link really is down, so no SMPP status ends a link by itself;
// but a failure that check confirmed stands until the link is closed, so an SMS centre that
// stopped answering is always reconnected.
#include "gateway/smsc/smpp/smpp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "foundation/http/tls/tls_session.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/smpp/receive/smpp_receive.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "gateway/smsc/smpp/smpp_window.h"
#include "platform/clock/clock.h"
#include "platform/pondrel/pondrel.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int kThrottled = 0x58;
constexpr int kMessageQueueFull = 0x14;
constexpr int kInvalidSourceAddress = 0x0A;
constexpr int kInvalidDestinationAddress = 0x0B;
constexpr int kReceiverReject = 0x66;
constexpr int kSubmitAttempts = 5;
// Submissions a corked socket holds before it lets them go.
constexpr unsigned kMostHeldSends = 16;
constexpr int kReceiverWaitSteps = 150;
constexpr uint32_t kReceiverWaitStepMs = 100;
constexpr int64_t kIdleYieldMs = 1500;
// How long a window that handed over only a few files since its last wait rests before the
// next wait (see AwaitMoreWork).
constexpr long kGatherRestNs = 250'000;

// Sends held back together: a quarter of the window, 1 to kMostHeldSends.
unsigned HeldSendBatch(unsigned window) { return std::clamp(window / 4, 1u, kMostHeldSends); }

bool StopRequested() { return GetShutdownFlag() != 0; }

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

// ---- The kind's judgement of a failure -------------------------------------------------------

FailureDecision SmppClassify(const OutcomeRules& rules, const SmsMessageRecord& message,
                             int code, int fd) {
  const char* connection = rules.connectionName.c_str();
  if (IsSMPPRejectError(connection, code) || IsMessageTooOld(fd, connection))
    return FailureDecision::kReject;
  if (code == kThrottled || code == kMessageQueueFull || IsSMPPQFullError(connection, code))
    return FailureDecision::kRetry;
  const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
  if (attempts > rules.retryLimit || code == kInvalidDestinationAddress ||
      code == kInvalidSourceAddress || code == kReceiverReject)
    return FailureDecision::kReject;
  return FailureDecision::kRetry;
}

bool SmppIsQueueFull(const OutcomeRules& rules, int code) {
  return code == kMessageQueueFull || IsSMPPQFullError(rules.connectionName.c_str(), code);
}

LinkKind MakeSmppLinkKind() {
  LinkKind kind;
  kind.prefix = "SMPP - ";
  kind.networkLink = true;
  kind.reportsDrops = true;
  kind.open = [](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    auto link = std::make_unique<SmppLink>(seat);
    if (!link->Start()) return nullptr;
    return link;
  };
  kind.classify = SmppClassify;
  kind.isQueueFull = SmppIsQueueFull;
  return kind;
}

}  // namespace

bool SmppLinkDebugOn() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options->debug || options->debugAsyncSMPP;
}

void SmppConnectionError(const char* where) {
  if (SmppLinkDebugOn())
    WriteDebugLogF("ThreadProcessModem", "Info -- SMPP Connection Error %s", where);
}

const LinkKind& SmppLinkKind() {
  static const LinkKind kind = MakeSmppLinkKind();
  return kind;
}

// ---- Branch and settings ------------------------------------------------------------------

SmppLink::SmppLink(ConnectionSeat& seat) : Link(seat) {}

SmppLink::~SmppLink() {
  CloseSmppLink(engine_, seat_.connectionName, Version(), &link_);
  StopReceiver();
  StopSmppReceiveAsync(asyncReceive_);
  asyncReceive_.reset();
}

bool SmppLink::Start() {
  target_ = ParseSmppTarget(seat_.connectionName);
  LoadSmppSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(),
              &settings_);
  seat_.routeName = settings_.routeName;
  if (seat_.threadNumber > settings_.transmitterCount &&
      seat_.threadNumber > settings_.receiverCount) {
    WriteDebugLog("ThreadProcessModem", "Stopping transmitter");
    return false;
  }
  engine_ = LookUpSmppEngine();
  if (engine_.setReceiveMessageCallback != nullptr)
    engine_.setReceiveMessageCallback(SMPPReceiveMessageCallback);

  const SmppRole role = ChooseRole(settings_, seat_.threadNumber);
  bindType_ = role.bindType;
  seat_.receiveOnly = role.receiveOnly;
  if (role.receiveOnly) WriteDebugLog("ThreadProcessModem", "Receive only connection");
  if (role.withReceiver) StartReceiver();

  // A link with a window has its received messages answered by their own threads.
  asyncReceive_ = StartSmppReceiveAsync(seat_.connectionName, settings_.windowSize);
  seat_.errorCounter = 0;
  return true;
}

void SmppLink::StartReceiver() {
  auto control = std::make_shared<SmppReceiverControl>();
  control->connectionNumber = seat_.connectionNumber;
  control->threadNumber = seat_.threadNumber;
  control->connectionName = seat_.connectionName;
  control->sectionName = seat_.sectionName;
  auto* argument = new std::shared_ptr<SmppReceiverControl>(control);
  if (!BeginWorkerThread(ThreadProcessSMPPReceive, argument)) {
    delete argument;
    WriteDebugLogF("ThreadProcessModem", "Could not start the receiver thread for %s",
                   seat_.connectionName.c_str());
    return;
  }
  receiver_ = std::move(control);
}

void SmppLink::StopReceiver() {
  if (!receiver_) return;
  const std::shared_ptr<SmppReceiverControl> control = std::move(receiver_);
  control->stopRequested = true;
  for (int step = 0; step < kReceiverWaitSteps && !control->ended; ++step)
    Sleep(kReceiverWaitStepMs);
  if (!control->ended)
    WriteDebugLogF("ThreadProcessModem", "Receiver thread of %s did not end in time",
                   control->connectionName.c_str());
}

void SmppLink::LoadSettings() {
  LoadSmppSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(),
              &settings_);
  seat_.routeName = settings_.routeName;
}

bool SmppLink::SettingsNeedReconnect() {
  LocalTime now;
  GetLocalTime(&now);
  if (!SettingsRecordDue(&settingsStamp_) && now.dayOfWeek == settingsDay_) return false;
  settingsDay_ = now.dayOfWeek;
  const int changed = CheckReloadSmppSet(static_cast<int>(seat_.connectionNumber),
                                         seat_.connectionName.c_str(), &settings_);
  seat_.routeName = settings_.routeName;
  return changed != 0;
}

LinkLimits SmppLink::Limits() { return LinkLimitsOf(settings_); }

PassLinkSettings SmppLink::PassSettings() {
  PassLinkSettings pass = PassLinkSettingsOf(settings_);
  pass.validity = settings_.validity;
  return pass;
}

// ---- The link -------------------------------------------------------------------------------

bool SmppLink::Connect(std::string* failureText) {
  SmppOpenRequest request;
  request.bindType = bindType_;
  request.localPort = settings_.senderLocalPort;
  request.remotePort = settings_.senderRemotePort;
  if (!OpenSmppLink(engine_, seat_.connectionName, seat_.sectionName, target_, settings_,
                    request, &link_, failureText))
    return false;
  windowMode_ = ChooseSmppWindowMode(settings_, engine_);
  lastExchangeMs_ = MonotonicMs();
  lastYieldMs_ = lastExchangeMs_;
  return true;
}

void SmppLink::Serve() {
  if (!windowMode_) {
    ServeWithQueuePasses(seat_);
    return;
  }
  SmppWindow window(*this);
  window_ = &window;
  ServeWithQueuePasses(seat_);
  window.CompleteAll();
  window_ = nullptr;
}

std::string SmppLink::EndReason() { return engine_.EndReason(link_.socket); }

void SmppLink::Disconnect() {
  ReleaseSends();
  CloseSmppLink(engine_, seat_.connectionName, Version(), &link_);
}

bool SmppLink::LinkUp() {
  return link_.socket >= 0 &&
         engine_.checkLinkStatus(link_.socket, link_.tls, seat_.connectionName.c_str()) != 0;
}

bool SmppLink::Yield(int wait) {
  if (wait != 0) ReleaseSends();
  int linkFailure = 0;
  engine_.yield(link_.socket, link_.tls, seat_.connectionName.c_str(), Version(), wait,
                &linkFailure);
  lastYieldMs_ = MonotonicMs();
  if (linkFailure != 0) seat_.linkFailure = true;
  return linkFailure != 0;
}

int SmppLink::EnquireLink() {
  ReleaseSends();
  const int code =
      engine_.enquireLink(link_.socket, link_.tls, seat_.connectionName.c_str(), Version());
  if (code == 0) NoteExchange();
  return code;
}

bool SmppLink::KeepAliveDue() const {
  return settings_.keepAlive != 0 &&
         MonotonicMs() - lastExchangeMs_ > static_cast<int64_t>(settings_.keepAliveMs);
}

bool SmppLink::IdleYieldDue() const {
  return MonotonicMs() - std::max(lastYieldMs_, lastExchangeMs_) > kIdleYieldMs;
}

void SmppLink::NoteExchange() { lastExchangeMs_ = MonotonicMs(); }

void SmppLink::HoldSends() {
  if (sendsHeld_ || link_.socket < 0) return;
  heldSends_ = 0;
  // Held in the engine, the batch leaves in one write and no socket option changes twice.
  if (engine_.holdSends != nullptr) {
    sendsHeld_ = engine_.holdSends(link_.socket, link_.tls, 1) == 0;
    return;
  }
  const int on = 1;
  sendsHeld_ = ::setsockopt(link_.socket, IPPROTO_TCP, TCP_CORK, &on, sizeof(on)) == 0;
}

void SmppLink::CountHeldSend(unsigned window) {
  if (sendsHeld_ && ++heldSends_ >= HeldSendBatch(window)) ReleaseSends();
}

void SmppLink::ReleaseSends() {
  if (!sendsHeld_) return;
  sendsHeld_ = false;
  if (link_.socket < 0) return;
  if (engine_.holdSends != nullptr) {
    // A failed write marks the link broken in the engine: the next look at it finds that.
    engine_.holdSends(link_.socket, link_.tls, 0);
    return;
  }
  const int off = 0;
  ::setsockopt(link_.socket, IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
}

// ---- The queue pass -------------------------------------------------------------------------

bool SmppLink::NextResubmission(Resubmission* file) {
  return window_ != nullptr && window_->NextResubmission(file);
}

void SmppLink::ServiceBetweenFiles() {
  if (window_ == nullptr) return;
  if (IdleYieldDue() && LinkUp()) Yield(0);
  window_->Complete(2);
}

MergeResult SmppLink::MergeSegments(Submission& submission) {
  // A window is never chosen where segments are merged.
  if (window_ != nullptr) return MergeResult::kNotMerged;
  return MergeSarSegments(settings_.wdpAdaptation, settings_.useTLV, submission,
                          &submission.otherSegments);
}

void SmppLink::ReadyToSubmit() {
  if (window_ != nullptr) window_->ReadyToSubmit();
}

void SmppLink::ServiceWhilePacing() {
  ReleaseSends();
  if (link_.socket < 0) {
    seat_.linkFailure = true;
    return;
  }
  Yield(0);
  seat_.linkFailure = !LinkUp();
  if (window_ != nullptr) window_->CompleteBeforeWait(2);
}

SubmitResult SmppLink::Submit(std::unique_ptr<Submission>& submission) {
  if (window_ != nullptr) {
    ++handedOverSinceWait_;
    return window_->HandOver(submission);
  }
  SubmitResult result;
  result.outcome = SubmitAndWait(*submission);
  return result;
}

// The "Retry Pending - " line and its accounting call for a repeated attempt.
void SmppLink::ReportRetryPending(const Submission& submission, const std::string& errorText) {
  const std::string status = "Retry Pending - " + (errorText.empty() ? "ERROR" : errorText) +
                             " -- " + seat_.connectionName;
  WriteSubmissionOutLine(submission.message, submission.localMessageId, status, false, "",
                         submission.senderUsed, seat_.routeName, true);
}

// Waits the throttle delay while keeping the link served. False when the link broke.
bool SmppLink::WaitOutThrottle() {
  const int64_t end = MonotonicMs() + int64_t{settings_.throttleErrorDelay} * 1000;
  while (MonotonicMs() < end && !StopRequested()) {
    // The seat's flag is already set by the throttled answer; only the link itself counts.
    if (Yield(0) || !LinkUp()) return false;
    Sleep(1);
  }
  return true;
}

namespace {

void RunSeatWork(void* work) { (*static_cast<std::function<void()>*>(work))(); }

}  // namespace

int SmppLink::SubmitOnce(const Submission& submission, char* smscMessageId, bool withWork) {
  const SmsMessageRecord& message = submission.message;
  std::function<void()>* work =
      withWork && seat_.whileAnswerAwaited ? &seat_.whileAnswerAwaited : nullptr;
  if (work != nullptr && engine_.submitMessageWhileWaiting != nullptr) {
    return engine_.submitMessageWhileWaiting(
        link_.socket, link_.tls, seat_.connectionName.c_str(), Version(),
        submission.senderUsed.c_str(), message.PhoneNumber, message.Pid, message.Dcs,
        message.UDH, message.Data, message.Flags, message.Binary != 0 ? 1 : 0, smscMessageId,
        submission.localMessageId.c_str(), submission.options.c_str(), RunSeatWork, work);
  }
  const int code = engine_.submitMessage(
      link_.socket, link_.tls, seat_.connectionName.c_str(), Version(),
      submission.senderUsed.c_str(), message.PhoneNumber, message.Pid, message.Dcs, message.UDH,
      message.Data, message.Flags, message.Binary != 0 ? 1 : 0, smscMessageId,
      submission.localMessageId.c_str(), submission.options.c_str());
  if (work != nullptr) (*work)();
  return code;
}

SubmitOutcome SmppLink::SubmitAndWait(Submission& submission) {
  SubmitOutcome outcome;
  for (int attempt = 1;; ++attempt) {
    seat_.linkFailure = false;
    char smscMessageId[kSmppMessageIdSize] = {};
    outcome.code = SubmitOnce(submission, smscMessageId, attempt == 1);
    if (outcome.code == 0) {
      NoteExchange();
      outcome.errorText.clear();
      smscMessageId[kSmppMessageIdSize - 1] = '\0';
      outcome.smscMessageId = smscMessageId;
      return outcome;
    }
    outcome.errorText = engine_.ErrorText(outcome.code);
    seat_.linkFailure = true;
    const bool throttled = outcome.code == kThrottled ||
                           (outcome.code == kMessageQueueFull && settings_.throttleForQFull);
    if (!throttled) return outcome;
    if (settings_.throttleErrorDelay != 0 && !WaitOutThrottle()) {
      seat_.linkFailure = true;
      if (settings_.restartQAfterThrottleError) seat_.restartScan = true;
      return outcome;
    }
    if (attempt >= kSubmitAttempts) {
      if (settings_.restartQAfterThrottleError) seat_.restartScan = true;
      return outcome;
    }
    ReportRetryPending(submission, outcome.errorText);
  }
}

// ---- Upkeep -----------------------------------------------------------------------------------

void SmppLink::CheckAfterFile(bool failed) {
  if (link_.socket < 0) {
    seat_.linkFailure = true;
    return;
  }
  const bool suspect =
      failed || seat_.linkFailure || (window_ != nullptr && window_->TakeMissedAnswer());
  if (suspect) {
    seat_.linkFailure = EnquireLink() != 0;
    SmppConnectionError(seat_.linkFailure ? "confirmed by SMPPEnquireLink"
                                      : "denied by SMPPEnquireLink");
  } else if (KeepAliveDue() && EnquireLink() != 0) {
    seat_.linkFailure = true;
  }
}

bool SmppLink::AwaitMoreWork() {
  // Only a window keeps submitting while answers are awaited; the wait ends at the first
  // answer or new file ("SMSOut"), at most the engine's yield wait.
  if (window_ == nullptr || seat_.linkFailure || link_.socket < 0 || StopRequested()) return false;
  // Files arriving one by one, each handed over as it came: a short rest instead, with the
  // sends still held, so the files queued meanwhile go out with them and the answers come
  // in together. Woken for every file, a busy link handed over one file per wake, and each
  // wake's looks at the queue and the socket cost more than the file itself. The rest is real
  // time whatever the program's clock, and short against an answer's wait; after it the
  // answers waiting are read without a wait. Nothing handed over since the last wait, or a
  // burst, waits for the next answer or file as before.
  const unsigned handedOver = std::exchange(handedOverSinceWait_, 0u);
  int wait = 1;
  if (handedOver != 0 && handedOver < HeldSendBatch(window_->WindowSize())) {
    timespec rest{0, kGatherRestNs};
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
    wait = 0;
  }
  if (Yield(wait)) {
    SmppConnectionError("reported by SMPPYield 1");
    return false;
  }
  window_->Complete(2);
  return !seat_.linkFailure && !StopRequested();
}

bool SmppLink::AwaitsAnswers() const { return window_ != nullptr && window_->AwaitsAnswers(); }

void SmppLink::EndOfFolder() {
  ReleaseSends();
  // Without a window nothing waits between folders: every submission was answered.
  if (window_ == nullptr || seat_.linkFailure || link_.socket < 0) return;
  if (IdleYieldDue() && LinkUp() && Yield(0)) SmppConnectionError("reported by SMPPYield 1");
  if (!seat_.linkFailure && KeepAliveDue() && EnquireLink() != 0) seat_.linkFailure = true;
}

void SmppLink::EndOfPass(unsigned sentInPass) {
  ReleaseSends();
  if (link_.socket < 0) {
    seat_.linkFailure = true;
    return;
  }
  const bool debug2 = GatewayOptionsSnapshot()->debug2;
  // The answers of the pass's submissions first, so the link's state below includes them.
  if (window_ != nullptr && !seat_.linkFailure && !StopRequested()) {
    const int wait = sentInPass == 0 && !KeepAliveDue() ? 1 : 0;
    if (debug2) WriteDebugLog("Debug", "Before SMPPYield");
    if (Yield(wait)) SmppConnectionError("reported by SMPPYield 2");
    if (debug2) WriteDebugLog("Debug", "After SMPPYield");
    window_->CompleteBeforeWait(window_->WindowSize());
  }
  // A failure found during the pass stands unless an enquire_link is answered now; a
  // submission left without an answer puts the link under suspicion too.
  bool failed = seat_.linkFailure;
  const bool answerMissed = window_ != nullptr && window_->TakeMissedAnswer();
  if (answerMissed || (settings_.keepAlive != 0 && (failed || KeepAliveDue()))) {
    failed = EnquireLink() != 0;
    if (failed) SmppConnectionError("reported by SMPPEnquireLink");
  }
  if (!failed && !LinkUp()) {
    failed = true;
    SmppConnectionError("reported by SMPPCheckLinkStatus");
  }
  seat_.linkFailure = failed;
  if (failed) return;
  if (window_ != nullptr) {
    if (Yield(0)) SmppConnectionError("reported by SMPPYield 3");
    window_->CompleteBeforeWait(window_->WindowSize());
    return;
  }
  if (StopRequested()) return;
  const int wait = sentInPass == 0 && !KeepAliveDue() ? 1 : 0;
  if (debug2) WriteDebugLog("Debug", "Before SMPPYield (sync)");
  Yield(wait);
  if (debug2) WriteDebugLog("Debug", "After SMPPYield (sync)");
}
