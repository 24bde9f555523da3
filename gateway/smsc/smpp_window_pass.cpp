// Asynchronous serving of an SMPP link: the queue pass's hand-over to the window (entries,
// throttle pause, window wait, link upkeep between files and passes) and the start and end of
// serving.
//
// Subtle: the connection thread completes entries itself only while no helper runs; and the
// end of serving does not return before the window is empty, so no claimed file survives
// into the next connection.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/activity_logs.h"
#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/text_helpers.h"
#include "gateway/messaging/queue_scan.h"
#include "gateway/smsc/open_file_limit.h"
#include "gateway/smsc/queue_pass.h"
#include "gateway/smsc/smpp_settings.h"
#include "gateway/smsc/smpp_window.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr int64_t kIdleYieldMs = 1500;
constexpr unsigned kEndCompletionLimit = 10000;
constexpr uint32_t kEmptyWindowSleepMs = 100;

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  const size_t length = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

bool StopRequested() { return GetShutdownFlag() != 0; }

bool DebugWindow() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options->debug || options->debugAsyncSMPP;
}

void ConnectionError(const char* where) {
  if (DebugWindow())
    WriteDebugLogF("ThreadProcessModem", "Info -- SMPP Connection Error %s", where);
}

class SmppWindowPass final : public QueuePassWindow {
 public:
  SmppWindowPass(ConnectionSeat& seat, const SmppWindowLink& link, SmppSubmitAsyncQueue& queue)
      : seat_(seat), link_(link), queue_(queue) {
    // Says once, at the start of serving, when the open-file limit reduces the window.
    CapWindowByOpenFileLimit(Settings().windowSize);
  }

  void StartPass() override {
    // Resubmit mode and its count live in the pass state, which starts cleared.
  }

  void BeforeFolder(const QueuePassState&) override {
    queue_.throttleForQFull = Settings().throttleForQFull;
  }

  bool NextResubmit(std::string* folder, std::string* fileName, uint32_t* count) override {
    ThrottleResubmitEntry record;
    if (!ThrottleResubmitQNext(queue_, &record)) return false;
    *folder = record.folder;
    *fileName = record.fileName;
    *count = record.resubmitCount;
    return true;
  }

  void AfterNotAccepted() override {
    if (IdleYieldDue() && LinkUp()) Yield(0);
    Complete(2);
  }

  void BeforeSubmission(QueuePassState&) override {
    ThrottlePause();
    WaitForRoom();
  }

  void CompleteWhilePacing() override { Complete(2); }

  bool HandOver(QueuePassState& pass, QueueFileWork& work,
                const SubmitRequest& request) override {
    std::unique_ptr<SmppSubmitAsyncEntry> entry(new (std::nothrow) SmppSubmitAsyncEntry());
    if (!entry) return false;
    FillEntry(pass, work, request, entry.get());
    const SmsMessageRecord& record = *work.record;
    const int code = Engine().submitMessageAsync(
        link_.link->socket, link_.link->tls, seat_.connectionName.c_str(), Version(),
        entry->senderUsed, entry->recipient, record.Pid, record.Dcs, entry->udh, entry->data,
        entry->flags, entry->binary != 0 ? 1 : 0, entry->messageId, entry->localMessageId,
        request.options.c_str(), &entry->slot);
    if (code != 0) {
      // Completed at once: the completion decides retry, reject or re-route.
      entry->slot.result = code;
      entry->slot.completed.store(1, std::memory_order_release);
    }
    SMPPSubmitAsyncQ(queue_, std::move(entry));
    *link_.lastExchangeMs = MonotonicMs();
    if (code == 0) {
      ++pass.folderCount;
      ++pass.passCount;
      pass.lastSendTime = timeGetTime();
      ReportWindowWait();
      Complete(2);
    } else {
      seat_.linkFailure = !LinkUp();
      if (seat_.linkFailure) ConnectionError("reported by SMPPCheckLinkStatus");
    }
    return true;
  }

  void LinkCheckAfterFile() override {
    if (link_.link->socket < 0) {
      seat_.linkFailure = true;
      return;
    }
    if (seat_.linkFailure) {
      seat_.linkFailure = EnquireLink() != 0;
      ConnectionError(seat_.linkFailure ? "confirmed by SMPPEnquireLink"
                                        : "denied by SMPPEnquireLink");
    } else if (KeepAliveDue() && EnquireLink() != 0) {
      seat_.linkFailure = true;
    }
  }

  void AfterFolder() override {
    if (seat_.linkFailure || link_.link->socket < 0) return;
    if (IdleYieldDue() && LinkUp() && Yield(0)) ConnectionError("reported by SMPPYield 1");
    if (!seat_.linkFailure && KeepAliveDue() && EnquireLink() != 0) seat_.linkFailure = true;
  }

  void EndOfPass(unsigned submittedInPass) override {
    if (link_.link->socket < 0) {
      seat_.linkFailure = true;
      return;
    }
    const unsigned window = WindowSize();
    if (!seat_.linkFailure && !StopRequested()) {
      const int wait = submittedInPass == 0 && !KeepAliveDue() ? 1 : 0;
      const bool debug2 = GatewayOptionsSnapshot()->debug2;
      if (debug2) WriteDebugLog("Debug", "Before SMPPYield");
      if (Yield(wait)) ConnectionError("reported by SMPPYield 2");
      if (debug2) WriteDebugLog("Debug", "After SMPPYield");
      Complete(window);
    }
    if (Settings().keepAlive != 0 && (seat_.linkFailure || KeepAliveDue())) {
      seat_.linkFailure = EnquireLink() != 0;
      if (seat_.linkFailure) ConnectionError("reported by SMPPEnquireLink");
    }
    seat_.linkFailure = !LinkUp();
    if (seat_.linkFailure) {
      ConnectionError("reported by SMPPCheckLinkStatus");
      return;
    }
    if (Yield(0)) ConnectionError("reported by SMPPYield 3");
    Complete(window);
  }

  // Completion by the connection thread while no helper does it, else a nudge for them.
  void Complete(unsigned limit) {
    if (queue_.helperCount.load() == 0) {
      CheckSmppSubmitAsyncQ(queue_, limit);
    } else if (queue_.submitEvent != nullptr) {
      SetEvent(queue_.submitEvent);
    }
  }

  // True when the yield found the link broken (the seat's flag is set then too).
  bool Yield(int wait) {
    int linkFailure = 0;
    Engine().yield(link_.link->socket, link_.link->tls, seat_.connectionName.c_str(), Version(),
                   wait, &linkFailure);
    *link_.lastYieldMs = MonotonicMs();
    if (linkFailure != 0) seat_.linkFailure = true;
    return linkFailure != 0;
  }

 private:
  const SmppSettings& Settings() const { return *link_.settings; }
  // The window in force: the setting (a running link takes changes over), never above what
  // the open-file limit allows, since every entry holds its message file open.
  unsigned WindowSize() const { return std::min(Settings().windowSize, windowCap_); }
  const SmppEngine& Engine() const { return *link_.engine; }
  int Version() const { return link_.settings->interfaceVersion; }

  bool LinkUp() {
    return link_.link->socket >= 0 &&
           Engine().checkLinkStatus(link_.link->socket, link_.link->tls,
                                    seat_.connectionName.c_str()) != 0;
  }

  int EnquireLink() {
    const int code = Engine().enquireLink(link_.link->socket, link_.link->tls,
                                          seat_.connectionName.c_str(), Version());
    if (code == 0) *link_.lastExchangeMs = MonotonicMs();
    return code;
  }

  bool KeepAliveDue() const {
    return Settings().keepAlive != 0 &&
           MonotonicMs() - *link_.lastExchangeMs > static_cast<int64_t>(Settings().keepAliveMs);
  }

  bool IdleYieldDue() const {
    return MonotonicMs() - std::max(*link_.lastYieldMs, *link_.lastExchangeMs) > kIdleYieldMs;
  }

  // 5a: while the last completion met throttling, wait at most "SMPPThrottleErrorDelay".
  void ThrottlePause() {
    if (!queue_.throttle.load()) return;
    const unsigned delay = Settings().throttleErrorDelay;
    if (delay != 0) {
      const int64_t end = MonotonicMs() + int64_t{delay} * 1000;
      while (queue_.throttle.load() && MonotonicMs() < end && !StopRequested()) {
        Yield(0);
        Complete(2);
        if (!LinkUp()) {
          seat_.linkFailure = true;
          break;
        }
        Sleep(1);
      }
    }
    if (Settings().restartQAfterThrottleError) seat_.restartScan = true;
  }

  // 5b: a free place in the window.
  void WaitForRoom() {
    const unsigned window = WindowSize();
    waitStartMs_ = -1;
    waitedMs_ = 0;
    if (queue_.depth.load() >= window * 3 / 4) Yield(0);
    while (queue_.depth.load() >= window && !seat_.linkFailure && !StopRequested()) {
      Yield(0);
      Complete(2);
      if (!LinkUp()) {
        seat_.linkFailure = true;
        break;
      }
      if (queue_.depth.load() < window) break;
      if (waitStartMs_ < 0) waitStartMs_ = MonotonicMs();
      // The answers that make room arrive on the socket: wake for them as well as for a
      // helper's completion, instead of sleeping the whole millisecond.
      if (queue_.completionEvent != nullptr) {
        WaitForEventsOrSocket(&queue_.completionEvent, 1, link_.link->socket, 1);
      } else {
        Sleep(0);
      }
    }
    if (waitStartMs_ >= 0) waitedMs_ = MonotonicMs() - waitStartMs_;
  }

  void ReportWindowWait() {
    if (waitStartMs_ < 0 || !DebugWindow()) return;
    char text[120];
    snprintf(text, sizeof(text), "Info -- %u ms wait time for SMPP window size %u",
             static_cast<unsigned>(waitedMs_), WindowSize());
    WriteSMSOutLog("", seat_.connectionName.c_str(), "", text, false, 0, 0, "", "", "System",
                   "", "", seat_.routeName.c_str());
    WriteDebugLog("ThreadProcessModem", text);
    waitStartMs_ = -1;
  }

  void FillEntry(const QueuePassState& pass, QueueFileWork& work, const SubmitRequest& request,
                 SmppSubmitAsyncEntry* entry) {
    const SmsMessageRecord& record = *work.record;
    entry->file = std::move(work.file);
    entry->groupLock = std::move(work.groupLock);
    entry->socket = link_.link->socket;
    CopyText(entry->path, work.path);
    CopyText(entry->fileName, work.name);
    CopyText(entry->folder, pass.folder);
    CopyText(entry->messageId, record.ReceiptMessageId);
    CopyText(entry->connectionName, seat_.connectionName);
    CopyText(entry->localMessageId, work.messageId);
    CopyText(entry->submittedBy, record.SubmittedBy);
    CopyText(entry->recipient, record.PhoneNumber);
    entry->binary = record.Binary;
    entry->pid = record.Pid;
    entry->dcs = record.Dcs;
    CopyText(entry->udh, record.UDH);
    CopyText(entry->data, record.Data);
    CopyText(entry->submitUser, record.SubmitUser);
    CopyText(entry->senderUsed, request.senderUsed);
    CopyText(entry->acctInfo, record.AcctInfo);
    CopyText(entry->smppOptions, record.SMPPOptions);
    CopyText(entry->validity, record.Validity);
    CopyText(entry->serviceType, record.ServiceType);
    entry->retryCount = record.RetryCount;
    entry->resubmitCount = pass.resubmit ? pass.resubmitCount : 0;
    entry->retryLimit = seat_.retryLimit;
    entry->flags = record.Flags;
    entry->flagsAsLoaded = record.FlagsAsLoaded;
    entry->commandTimeout = Settings().commandTimeout;
    entry->lastRetryTime = record.LastRetryTime;
    entry->firstAttemptTime = record.FirstAttemptTime;
    entry->submitEvent = queue_.submitEvent;
    CopyText(entry->routeName, seat_.routeName);
    CopyText(entry->userData, record.UserData);
    entry->deliveryReportEnroute = work.link.deliveryReportEnroute;
  }

  ConnectionSeat& seat_;
  SmppWindowLink link_;
  SmppSubmitAsyncQueue& queue_;
  int64_t waitStartMs_ = -1;
  int64_t waitedMs_ = 0;
  unsigned windowCap_ = CurrentWindowCap();
};

}  // namespace

bool ChooseSmppWindowMode(const SmppSettings& settings, const SmppEngine& engine) {
  return settings.windowSize != 0 && engine.submitMessageAsync != nullptr &&
         !(settings.wdpAdaptation && !settings.useTLV);
}

void ServeSmppWindow(ConnectionSeat& seat, const SmppWindowLink& link) {
  auto queue = std::make_shared<SmppSubmitAsyncQueue>();
  InitSmppSubmitAsyncQueue(*queue, seat.connectionName, *link.engine, *seat.kind);
  StartSmppSubmitAsyncHelpers(queue);

  SmppWindowPass window(seat, link, *queue);
  ServeWithQueuePasses(seat, &window);

  // End of serving: every entry completed before the link closes.
  StopSmppSubmitAsyncHelpers(*queue);
  const unsigned limit = std::max(link.settings->windowSize, kEndCompletionLimit);
  if (link.link->socket >= 0) window.Yield(1);
  CheckSmppSubmitAsyncQ(*queue, limit);
  bool cancelled = false;
  while (queue->depth.load() != 0) {
    if (!cancelled) {
      SmppSubmitAsyncQCancelAll(*queue);
      cancelled = true;
    }
    if (link.link->socket >= 0) window.Yield(0);
    CheckSmppSubmitAsyncQ(*queue, limit);
    if (queue->depth.load() != 0) Sleep(kEmptyWindowSleepMs);
  }
  // A helper that never ended still holds the queue; its events go with the last holder.
  if (queue->helperCount.load() == 0) CloseSmppSubmitAsyncQueueEvents(*queue);
}
