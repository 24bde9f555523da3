// The asynchronous submission window of an SMPP link: the SMPP kind's way of serving when
// its "WindowSize" is set. The queue of submissions in flight, their completion through the
// one outcome code, the helper threads, the throttle-resubmit list, and SmppWindow, which the
// SMPP link serves through while it is open.
//
// Subtle: an entry owns its Submission (the claimed message file and its record) from the
// hand-over until its completion, and the engine may complete it on any thread; every queue
// change happens under the one process-wide lock of the asynchronous queues (also taken by
// the receive side), while the file work of a completion runs outside it, so helpers may
// complete entries side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "platform/events/events.h"
#include "platform/pondrel/pondrel.h"

// One submission in flight. The engine sees only the slot and the id buffer; the rest is the
// gateway's.
struct SmppSubmitAsyncEntry {
  SmppAsyncSlot slot;                          // completed, cancel, result, record-the-id flag
  char smscMessageId[kSmppMessageIdSize] = {};  // ReceiptMessageId, then the SMS centre's id
  std::unique_ptr<Submission> submission;      // the claimed file and its message
  OutcomeRules rules;                          // as they stood at the hand-over
};

// A throttled file to be submitted again without its retry delay.
struct ThrottleResubmitEntry {
  std::string path;
  std::string fileName;
  std::string folder;
  uint32_t resubmitCount = 0;
};

// The window of one connection thread while it serves asynchronously. Shared by the serving
// link and its helper threads.
struct SmppSubmitAsyncQueue {
  std::mutex lock;  // guards entries, heldPaths and resubmit
  std::list<std::unique_ptr<SmppSubmitAsyncEntry>> entries;  // in submission order
  // The queue file paths of entries, from their hand-over until their outcome is recorded
  // and their claims let go, so that the pass goes past a file the window holds without
  // opening it and failing to claim it again. One per entry: a resubmission of a path can
  // overlap its earlier entry's completion.
  std::unordered_multiset<std::string> heldPaths;
  // Entries in the window, and those taken off it whose files are not yet done: what a
  // crash would leave answered but unrecorded, never more than the window.
  std::atomic<unsigned> depth{0};
  std::atomic<unsigned> helperCount{0};
  std::atomic<unsigned> stopRequest{0};
  std::atomic<bool> throttle{false};
  std::atomic<bool> throttleForQFull{false};  // "ThrottleForQFull", renewed before submitting
  // A submission ended without the SMS centre's answer since the link last looked.
  std::atomic<bool> answerMissed{false};
  EventHandle submitEvent = nullptr;      // "SmppSubmitAsync" of the connection
  EventHandle completionEvent = nullptr;  // unnamed, auto-reset: an entry left the window
  std::deque<ThrottleResubmitEntry> resubmit;
  // resubmit's length, read without the lock by the pass before every file.
  std::atomic<size_t> resubmitLength{0};
  // A helper was woken and has not yet begun its next look at the window: further answers
  // wait for that look instead of waking it again.
  std::atomic<bool> wakePending{false};
  // The connection thread waits on completionEvent for room in the window: only then does
  // a completion set it.
  std::atomic<bool> roomWaiter{false};

  // What a completion needs besides the entry, fixed while serving.
  std::string connectionName;
  SmppEngine engine;  // error texts

  SmppSubmitAsyncQueue() = default;
  SmppSubmitAsyncQueue(const SmppSubmitAsyncQueue&) = delete;
  SmppSubmitAsyncQueue& operator=(const SmppSubmitAsyncQueue&) = delete;
  ~SmppSubmitAsyncQueue();  // closes the events; entries left (never at the end of serving)
                            // give their claims back without an outcome
};

// Zeroes the queue and obtains its events (the named one created, else opened).
void InitSmppSubmitAsyncQueue(SmppSubmitAsyncQueue& queue, const std::string& connectionName,
                              const SmppEngine& engine);
// Closes both events.
void CloseSmppSubmitAsyncQueueEvents(SmppSubmitAsyncQueue& queue);

// Appends the entry (the window owns it now); depth + 1.
void SMPPSubmitAsyncQ(SmppSubmitAsyncQueue& queue, std::unique_ptr<SmppSubmitAsyncEntry> entry);
// True while an entry for the queue file at path is in the window or being completed.
bool SmppSubmitAsyncQHolds(SmppSubmitAsyncQueue& queue, const std::string& path);
// Completes up to limit + 1 finished entries, first completed first in window order; returns
// how many it completed.
unsigned CheckSmppSubmitAsyncQ(SmppSubmitAsyncQueue& queue, unsigned limit);
// True when added: no record of the same path (ignoring case) is listed.
bool ThrottleResubmitQAdd(SmppSubmitAsyncQueue& queue, const ThrottleResubmitEntry& record);
// True with the first record taken off the list; an empty list is seen without the lock.
bool ThrottleResubmitQNext(SmppSubmitAsyncQueue& queue, ThrottleResubmitEntry* record);
// Sets the cancel flag of every entry in the window.
void SmppSubmitAsyncQCancelAll(SmppSubmitAsyncQueue& queue);
// Wakes a helper once at least `batch` entries of the window are completed (0: at once),
// unless one was woken already and has not looked yet; true when the event was set.
bool WakeSmppSubmitAsyncHelper(SmppSubmitAsyncQueue& queue, unsigned batch = 1);

// Helper thread; argument: a new std::shared_ptr<SmppSubmitAsyncQueue>, deleted by the thread.
void ThreadSmppSubmitAsyncHelper(void* argument);
// Starts the helpers ("SmppSubmitAsyncHelperThread", "AsyncCallbackThreads") and waits up to
// about 60 s for the first to register; the number started. None on a process with fewer
// than kFewestProcessorsForSubmitHelpers processors: a helper there only takes turns with the
// link's own thread, and handing it the answers (an event set, a wake-up, a switch) costs
// more than completing them where they were read, so the connection thread completes them.
inline constexpr unsigned kFewestProcessorsForSubmitHelpers = 3;
unsigned StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppSubmitAsyncQueue>& queue);
// Tests: the processors the helpers' start counts (0: the process's own, the default).
void SetSubmitHelperProcessorsForTest(unsigned processors);
// Stop request, event, at most 120 x 1000 ms until none runs.
void StopSmppSubmitAsyncHelpers(SmppSubmitAsyncQueue& queue);

// True when the link serves asynchronously (decided at log-on).
bool ChooseSmppWindowMode(const SmppSettings& settings, const SmppEngine& engine);

// Serving through the window, from the start of serving to its end (smpp_window_pass.cpp).
// The SMPP link calls it from its queue-pass functions; it answers later for every
// submission it takes.
class SmppWindow {
 public:
  explicit SmppWindow(SmppLink& link);  // the queue made, helpers started
  ~SmppWindow();
  SmppWindow(const SmppWindow&) = delete;
  SmppWindow& operator=(const SmppWindow&) = delete;

  // While the last completion met throttling, waits at most "SMPPThrottleErrorDelay"; then
  // waits for a free place in the window.
  void ReadyToSubmit();
  // Gives the submission to the engine and the window (even one the engine refused at once:
  // the completion records that failure).
  SubmitResult HandOver(std::unique_ptr<Submission>& submission);
  // Completion by the connection thread while no helper does it, else a nudge for them.
  // Between files, and while caught up with the queue, the nudge waits for a batch of
  // answers, since each wake of a helper costs two task switches, and a helper looks by
  // itself soon after; before a throttle pause, pacing or the end of its pass, any answer is
  // enough. While it waits for room it completes the answers it has read itself.
  void Complete(unsigned limit);
  void CompleteBeforeWait(unsigned limit);
  bool NextResubmission(Resubmission* file);
  // The window in force: the setting (a running link takes changes over), never above what
  // the open-file limit allows, since every entry holds its message file open.
  unsigned WindowSize() const;
  // True once after a submission ended without the SMS centre's answer.
  bool TakeMissedAnswer() { return queue_->answerMissed.exchange(false); }
  // True while submissions in the window wait for their answers.
  bool AwaitsAnswers() const { return queue_->depth.load() != 0; }
  // The end of serving: every entry completed (the unanswered cancelled) before the link
  // closes, so no claimed file survives into the next connection.
  void CompleteAll();

 private:
  void WaitForRoom();
  void ReportWindowWait();
  // Answers completed together by a helper woken between files.
  unsigned HelperBatch() const;
  void CompleteOrWakeHelper(unsigned limit, unsigned batch);

  SmppLink& link_;
  std::shared_ptr<SmppSubmitAsyncQueue> queue_;
  int64_t waitStartMs_ = -1;
  int64_t waitedMs_ = 0;
  unsigned windowCap_ = 0;
};
