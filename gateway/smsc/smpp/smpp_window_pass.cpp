// Serving an SMPP link through its submission window: the throttle pause and the wait for a
// free place before each submission, the hand-over of a submission to the engine and the
// window, completion by the connection thread, and the end of serving.
//
// Subtle: the connection thread completes entries itself while no helper runs, and also, with
// helpers, while it waits for room: the answers it has just read are completed at once
// instead of waking a helper and then waiting for that helper to get a processor (entries
// are taken off the window under its lock, so a helper never completes the same one). The end
// of serving does not return before the window is empty, so no claimed file survives into
// the next connection.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/smsc/frame/open_file_limit.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "gateway/smsc/smpp/smpp_window.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr unsigned kEndCompletionLimit = 10000;
constexpr uint32_t kEmptyWindowSleepMs = 100;
constexpr unsigned kMostHelperBatch = 32;

bool SmppWindowPassStopRequested() { return GetShutdownFlag() != 0; }

}  // namespace

bool ChooseSmppWindowMode(const SmppSettings& settings, const SmppEngine& engine) {
  return settings.windowSize != 0 && engine.submitMessageAsync != nullptr &&
         !(settings.wdpAdaptation && !settings.useTLV);
}

SmppWindow::SmppWindow(SmppLink& link)
    : link_(link), queue_(std::make_shared<SmppSubmitAsyncQueue>()) {
  InitSmppSubmitAsyncQueue(*queue_, link_.Seat().connectionName, link_.Engine());
  queue_->throttleForQFull = link_.Settings().throttleForQFull;
  // Says once, at the start of serving, when the open-file limit reduces the window.
  CapWindowByOpenFileLimit(link_.Settings().windowSize);
  windowCap_ = CurrentWindowCap();
  StartSmppSubmitAsyncHelpers(queue_);
  link_.Seat().holdsInFlight = [queue = queue_](const std::string& path) {
    return SmppSubmitAsyncQHolds(*queue, path);
  };
}

SmppWindow::~SmppWindow() {
  link_.Seat().holdsInFlight = nullptr;
  // A helper that never ended still holds the queue; its events go with the last holder.
  if (queue_->helperCount.load() == 0) CloseSmppSubmitAsyncQueueEvents(*queue_);
}

unsigned SmppWindow::WindowSize() const {
  return std::min(link_.Settings().windowSize, windowCap_);
}

unsigned SmppWindow::HelperBatch() const {
  // A quarter of the window: the rest keeps the SMS centre busy while the batch gathers,
  // and a full window completes the answers its connection thread has read.
  return std::clamp(WindowSize() / 4, 1u, kMostHelperBatch);
}

void SmppWindow::CompleteOrWakeHelper(unsigned limit, unsigned batch) {
  if (queue_->helperCount.load() == 0) {
    CheckSmppSubmitAsyncQ(*queue_, limit);
  } else {
    WakeSmppSubmitAsyncHelper(*queue_, batch);
  }
}

void SmppWindow::Complete(unsigned limit) { CompleteOrWakeHelper(limit, HelperBatch()); }

void SmppWindow::CompleteBeforeWait(unsigned limit) { CompleteOrWakeHelper(limit, 1); }

bool SmppWindow::NextResubmission(Resubmission* file) {
  ThrottleResubmitEntry record;
  if (!ThrottleResubmitQNext(*queue_, &record)) return false;
  file->folder = record.folder;
  file->fileName = record.fileName;
  file->count = record.resubmitCount;
  return true;
}

void SmppWindow::ReadyToSubmit() {
  const SmppSettings& settings = link_.Settings();
  queue_->throttleForQFull = settings.throttleForQFull;
  if (queue_->throttle.load()) {
    link_.ReleaseSends();
    const unsigned delay = settings.throttleErrorDelay;
    if (delay != 0) {
      const int64_t end = MonotonicMs() + int64_t{delay} * 1000;
      while (queue_->throttle.load() && MonotonicMs() < end && !SmppWindowPassStopRequested()) {
        link_.Yield(0);
        CompleteBeforeWait(2);
        if (!link_.LinkUp()) {
          link_.Seat().linkFailure = true;
          break;
        }
        Sleep(1);
      }
    }
    if (settings.restartQAfterThrottleError) link_.Seat().restartScan = true;
  }
  WaitForRoom();
}

void SmppWindow::WaitForRoom() {
  ConnectionSeat& seat = link_.Seat();
  const unsigned window = WindowSize();
  waitStartMs_ = -1;
  waitedMs_ = 0;
  if (queue_->depth.load() >= window * 3 / 4) link_.Yield(0);
  while (queue_->depth.load() >= window && !seat.linkFailure && !SmppWindowPassStopRequested()) {
    link_.ReleaseSends();  // the answers that make room need the submissions out first
    link_.Yield(0);
    CheckSmppSubmitAsyncQ(*queue_, 2);  // the answers just read make the room
    if (!link_.LinkUp()) {
      seat.linkFailure = true;
      break;
    }
    if (queue_->depth.load() < window) break;
    if (waitStartMs_ < 0) waitStartMs_ = MonotonicMs();
    // The answers that make room arrive on the socket: wake for them as well as for a
    // helper's completion, instead of sleeping the whole millisecond.
    if (queue_->completionEvent != nullptr) {
      // Flag first, then look again: a completion after the look sets the event.
      queue_->roomWaiter = true;
      if (queue_->depth.load() >= window) {
        WaitForEventsOrSocket(&queue_->completionEvent, 1, link_.Socket().socket, 1);
      }
      queue_->roomWaiter = false;
    } else {
      Sleep(0);
    }
  }
  if (waitStartMs_ >= 0) waitedMs_ = MonotonicMs() - waitStartMs_;
}

void SmppWindow::ReportWindowWait() {
  if (waitStartMs_ < 0 || !SmppLinkDebugOn()) return;
  ConnectionSeat& seat = link_.Seat();
  char text[120];
  snprintf(text, sizeof(text), "Info -- %u ms wait time for SMPP window size %u",
           static_cast<unsigned>(waitedMs_), WindowSize());
  WriteSMSOutLog("", seat.connectionName.c_str(), "", text, false, 0, 0, "", "", "System", "",
                 "", seat.routeName.c_str());
  WriteDebugLog("ThreadProcessModem", text);
  waitStartMs_ = -1;
}

SubmitResult SmppWindow::HandOver(std::unique_ptr<Submission>& submission) {
  ConnectionSeat& seat = link_.Seat();
  auto entry = std::make_unique<SmppSubmitAsyncEntry>();
  Submission& taken = *submission;
  // The receipts of a window's outcome name the sender the SMS centre was given, and a
  // rejected one follows the flags as loaded.
  snprintf(taken.message.Sender, sizeof(taken.message.Sender), "%s", taken.senderUsed.c_str());
  taken.receiptByLoadedFlags = true;
  snprintf(entry->smscMessageId, sizeof(entry->smscMessageId), "%s",
           taken.message.ReceiptMessageId);
  entry->rules = SeatOutcomeRules(seat);
  entry->rules.isQueueFull = nullptr;  // the completion's throttle rules mark full queues
  entry->submission = std::move(submission);

  const SmsMessageRecord& message = taken.message;
  const SmppSocketLink& socket = link_.Socket();
  link_.HoldSends();
  const int code = link_.Engine().submitMessageAsync(
      socket.socket, socket.tls, seat.connectionName.c_str(), link_.Version(),
      taken.senderUsed.c_str(), message.PhoneNumber, message.Pid, message.Dcs, message.UDH,
      message.Data, message.Flags, message.Binary != 0 ? 1 : 0, entry->smscMessageId,
      taken.localMessageId.c_str(), taken.options.c_str(), &entry->slot);
  if (code != 0) {
    // Completed at once: the completion decides retry, reject or re-route.
    entry->slot.result = code;
    entry->slot.completed.store(1, std::memory_order_release);
  }
  const bool wasEmpty = queue_->depth.load() == 0;
  SMPPSubmitAsyncQ(*queue_, std::move(entry));
  // A helper idle on its long wait looks again soon from now on.
  if (wasEmpty && queue_->helperCount.load() != 0) WakeSmppSubmitAsyncHelper(*queue_, 0);
  link_.NoteExchange();
  link_.CountHeldSend(WindowSize());

  SubmitResult result;
  result.inFlight = true;
  result.outcome.code = code;
  if (code == 0) {
    ReportWindowWait();
    Complete(2);
  } else {
    link_.ReleaseSends();
    seat.linkFailure = !link_.LinkUp();
    if (seat.linkFailure) SmppConnectionError("reported by SMPPCheckLinkStatus");
  }
  return result;
}

void SmppWindow::CompleteAll() {
  link_.ReleaseSends();
  StopSmppSubmitAsyncHelpers(*queue_);
  const unsigned limit = std::max(link_.Settings().windowSize, kEndCompletionLimit);
  if (link_.Socket().socket >= 0) link_.Yield(1);
  CheckSmppSubmitAsyncQ(*queue_, limit);
  bool cancelled = false;
  while (queue_->depth.load() != 0) {
    if (!cancelled) {
      SmppSubmitAsyncQCancelAll(*queue_);
      cancelled = true;
    }
    if (link_.Socket().socket >= 0) link_.Yield(0);
    CheckSmppSubmitAsyncQ(*queue_, limit);
    if (queue_->depth.load() != 0) Sleep(kEmptyWindowSleepMs);
  }
}
