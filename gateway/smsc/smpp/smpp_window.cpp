// The submission window's queue: appending, completing finished entries through the one
// outcome code (RecordOutcome), the throttle-resubmit list, cancellation and the helpers.
//
// Subtle: an entry is unlinked under the lock before its file work starts, so each entry is
// completed by exactly one thread; the completed flag is read (acquire) before any field the
// engine wrote.
#include "gateway/smsc/smpp/smpp_window.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr int kSmppWindowThrottled = 0x58;
constexpr int kSmppWindowMessageQueueFull = 0x14;
constexpr unsigned kResubmitLimit = 4;  // above this count the file waits for its retry time
// While the window holds entries a helper looks by itself this soon after a look that found
// work or a wake, so answers that came between the batches the connection thread wakes it
// for wait no longer than this; the wait doubles after each look that found nothing (an SMS
// centre that answers slowly), up to kHelperBusyWaitMs.
constexpr uint32_t kHelperFirstLookMs = 5;
constexpr uint32_t kHelperBusyWaitMs = 1000;
constexpr uint32_t kHelperIdleWaitMs = 5000;
constexpr unsigned kHelperCheckLimit = 500000;
// A stop waits up to two minutes for the helpers, looking every 10 ms.
constexpr int kHelperStopSteps = 12000;
constexpr uint32_t kStepMs = 10;

bool SmppWindowStopRequested() { return GetShutdownFlag() != 0; }

void WriteDepthLine(unsigned depth) {
  if (GatewayOptionsSnapshot()->debug) WriteDebugLogF("SMPPSubmitAsyncQ", "Depth %u", depth);
}

// Takes up to `most` completed entries off the window, first completed first in window order,
// in one hold of the lock. They keep their places in the depth until their files are done
// (LeaveWindow), so a crash never finds more answered-but-unfinished files than the window.
void TakeCompleted(SmppSubmitAsyncQueue& queue, uint64_t most,
                   std::vector<std::unique_ptr<SmppSubmitAsyncEntry>>* taken) {
  std::lock_guard<std::mutex> lock(queue.lock);
  for (auto it = queue.entries.begin(); it != queue.entries.end() && taken->size() < most;) {
    if ((*it)->slot.completed.load(std::memory_order_acquire) == 0) {
      ++it;
      continue;
    }
    taken->push_back(std::move(*it));
    it = queue.entries.erase(it);
  }
}

// The place of an entry whose file is done (path) given back at once, so the connection
// thread sends the next message while the rest of the lot is still being finished. The room
// is signalled after the lock is let go: a connection thread woken for it must not find the
// lock still held.
void LeaveWindow(SmppSubmitAsyncQueue& queue, const std::string& path, const std::string& localId) {
  unsigned depth = 0;
  {
    std::lock_guard<std::mutex> lock(queue.lock);
    const auto held = queue.heldPaths.find(path);
    if (held != queue.heldPaths.end()) queue.heldPaths.erase(held);
    depth = queue.depth.load();
    depth = depth == 0 ? 0 : depth - 1;
    queue.depth = depth;
  }
  if (queue.completionEvent != nullptr && queue.roomWaiter.load()) SetEvent(queue.completionEvent);
  WriteDebugLog("CheckSmppSubmitAsyncQ", localId.c_str());
  WriteDepthLine(depth);
}

// The throttle flag and the queue-full marker.
void FollowThrottleRules(SmppSubmitAsyncQueue& queue, const SmppSubmitAsyncEntry& entry,
                         int result, bool throttled) {
  const Submission& submission = *entry.submission;
  const char* connection = entry.rules.connectionName.c_str();
  if (result == 0) {
    queue.throttle = false;
  } else if (throttled) {
    queue.throttle = true;
  } else if (result == kSmppWindowMessageQueueFull || IsSMPPQFullError(connection, result)) {
    SetQueueFullByNumber(submission.message.PhoneNumber, connection, submission.path.c_str());
  } else {
    queue.throttle = false;
  }
}

// Whether the entry's SMS centre id goes to the message-id store (its id made a string).
bool RecordsMessageId(SmppSubmitAsyncEntry& entry) {
  if (entry.slot.result != 0) return false;
  entry.smscMessageId[sizeof(entry.smscMessageId) - 1] = '\0';
  return entry.slot.recordMessageId != 0;
}

// The SMS centre ids of entries taken off the window together, written ahead into this
// thread's journal before any of their files is finished, so an id outlives a crash of the
// program once its message counts as sent. The store gets them in one write (one round trip
// to a store server) for the lot after the files are done and their places given back: the
// link sends on meanwhile, and a crash never leaves more than the window to send again.
PendingMessageIds JournalAnsweredIds(const std::vector<std::unique_ptr<SmppSubmitAsyncEntry>>& entries) {
  std::vector<MessageIdRecord> records;
  for (const auto& entry : entries) {
    if (!RecordsMessageId(*entry)) continue;
    const Submission& submission = *entry->submission;
    MessageIdRecord& record = records.emplace_back();
    record.key = entry->smscMessageId;
    record.localId = submission.localMessageId;
    record.account = submission.message.SubmitUser;
    record.sender = submission.senderUsed;
    record.recipient = submission.message.PhoneNumber;
  }
  return JournalMessageIds(entries.front()->rules.connectionName.c_str(), std::move(records));
}

// One entry taken off the window: the throttle rules, the outcome, and a throttled file
// listed to go again soon (its message id journaled before, JournalAnsweredIds).
void CompleteEntry(SmppSubmitAsyncQueue& queue, SmppSubmitAsyncEntry& entry) {
  Submission& submission = *entry.submission;
  const int result = entry.slot.result;
  const bool throttled =
      result == kSmppWindowThrottled || (result == kSmppWindowMessageQueueFull && queue.throttleForQFull.load());
  FollowThrottleRules(queue, entry, result, throttled);
  // The link's next check asks the SMS centre whether it is still there.
  if (result == kSmppTimeout) queue.answerMissed = true;

  SubmitOutcome outcome;
  outcome.code = result;
  if (result == 0) {
    outcome.smscMessageId = entry.smscMessageId;
  } else {
    outcome.errorText = queue.engine.ErrorText(result);
  }
  const bool kept =
      RecordOutcome(entry.rules, submission, outcome).outcome == FileOutcome::kRetried;

  // A throttled file goes again soon, at most five times.
  if (throttled && kept) {
    if (submission.resubmitCount > kResubmitLimit) {
      WriteDebugLog("ThrottleResubmitQCoun Exceeded", submission.path.c_str());
    } else {
      ThrottleResubmitEntry again;
      again.path = submission.path;
      again.fileName = submission.fileName;
      again.folder = submission.folder;
      again.resubmitCount = submission.resubmitCount + 1;
      if (ThrottleResubmitQAdd(queue, again)) {
        WriteDebugLog("AddToThrottleResubmitQ", submission.path.c_str());
      }
    }
  }
}

}  // namespace

SmppSubmitAsyncQueue::~SmppSubmitAsyncQueue() {
  // Only reached after the end of serving emptied the window; anything left gives its claim
  // back, its file never deleted.
  entries.clear();
  CloseSmppSubmitAsyncQueueEvents(*this);
}

void InitSmppSubmitAsyncQueue(SmppSubmitAsyncQueue& queue, const std::string& connectionName,
                              const SmppEngine& engine) {
  std::lock_guard<std::mutex> lock(queue.lock);
  queue.entries.clear();
  queue.heldPaths.clear();
  queue.depth = 0;
  queue.helperCount = 0;
  queue.stopRequest = 0;
  queue.throttle = false;
  queue.throttleForQFull = false;
  queue.answerMissed = false;
  queue.resubmit.clear();
  queue.resubmitLength = 0;
  queue.wakePending = false;
  queue.roomWaiter = false;
  queue.connectionName = connectionName;
  queue.engine = engine;
  queue.submitEvent = CreateEventForInterface("SmppSubmitAsync", connectionName.c_str());
  if (queue.submitEvent == nullptr)
    queue.submitEvent = OpenEventForInterface("SmppSubmitAsync", connectionName.c_str());
  queue.completionEvent = CreateUnnamedEvent();
}

void CloseSmppSubmitAsyncQueueEvents(SmppSubmitAsyncQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.lock);
  CloseEventForInterface(queue.submitEvent);
  queue.submitEvent = nullptr;
  if (queue.completionEvent != nullptr) CloseEventHandle(queue.completionEvent);
  queue.completionEvent = nullptr;
}

void SMPPSubmitAsyncQ(SmppSubmitAsyncQueue& queue, std::unique_ptr<SmppSubmitAsyncEntry> entry) {
  std::lock_guard<std::mutex> lock(queue.lock);
  queue.heldPaths.insert(entry->submission->path);
  queue.entries.push_back(std::move(entry));
  queue.depth = queue.depth.load() + 1;
  WriteDepthLine(queue.depth.load());
}

bool SmppSubmitAsyncQHolds(SmppSubmitAsyncQueue& queue, const std::string& path) {
  std::lock_guard<std::mutex> lock(queue.lock);
  return queue.heldPaths.count(path) != 0;
}

unsigned CheckSmppSubmitAsyncQ(SmppSubmitAsyncQueue& queue, unsigned limit) {
  std::vector<std::unique_ptr<SmppSubmitAsyncEntry>> taken;
  TakeCompleted(queue, uint64_t{limit} + 1, &taken);
  if (taken.empty()) return 0;
  PendingMessageIds ids = JournalAnsweredIds(taken);
  {
    // The outcome lines of entries completed together go out in one write per log.
    ActivityLogBatch logLines;
    for (auto& entry : taken) {
      CompleteEntry(queue, *entry);
      const std::string localId = entry->submission->localMessageId;
      const std::string path = std::move(entry->submission->path);
      entry.reset();  // the claim let go before the pass may look at the file again
      LeaveWindow(queue, path, localId);
    }
  }
  AddPendingMessageIds(ids);
  return static_cast<unsigned>(taken.size());
}

bool ThrottleResubmitQAdd(SmppSubmitAsyncQueue& queue, const ThrottleResubmitEntry& record) {
  std::lock_guard<std::mutex> lock(queue.lock);
  for (const ThrottleResubmitEntry& listed : queue.resubmit) {
    if (EqualsNoCase(listed.path, record.path)) return false;
  }
  queue.resubmit.push_back(record);
  queue.resubmitLength.store(queue.resubmit.size(), std::memory_order_release);
  return true;
}

bool ThrottleResubmitQNext(SmppSubmitAsyncQueue& queue, ThrottleResubmitEntry* record) {
  // The pass asks before every file; the list is nearly always empty.
  if (queue.resubmitLength.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(queue.lock);
  if (queue.resubmit.empty()) return false;
  *record = std::move(queue.resubmit.front());
  queue.resubmit.pop_front();
  queue.resubmitLength.store(queue.resubmit.size(), std::memory_order_release);
  return true;
}

void SmppSubmitAsyncQCancelAll(SmppSubmitAsyncQueue& queue) {
  std::lock_guard<std::mutex> lock(queue.lock);
  for (const auto& entry : queue.entries) entry->slot.cancel.store(1, std::memory_order_release);
}

namespace {

// True when at least `wanted` entries of the window are completed and wait for their file
// work.
bool HasCompletedEntries(SmppSubmitAsyncQueue& queue, unsigned wanted) {
  std::lock_guard<std::mutex> lock(queue.lock);
  unsigned found = 0;
  for (const auto& entry : queue.entries) {
    if (entry->slot.completed.load(std::memory_order_acquire) != 0 && ++found >= wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool WakeSmppSubmitAsyncHelper(SmppSubmitAsyncQueue& queue, unsigned batch) {
  if (queue.submitEvent == nullptr || queue.wakePending.load()) return false;
  if ((batch != 0 && !HasCompletedEntries(queue, batch)) || queue.wakePending.exchange(true)) {
    return false;
  }
  SetEvent(queue.submitEvent);
  return true;
}

void ThreadSmppSubmitAsyncHelper(void* argument) {
  std::unique_ptr<std::shared_ptr<SmppSubmitAsyncQueue>> owner(
      static_cast<std::shared_ptr<SmppSubmitAsyncQueue>*>(argument));
  SmppSubmitAsyncQueue& queue = **owner;
  ThreadFrame frame("ThreadSmppSubmitAsyncHelper");
  // Counted by the starter before the thread began, so a stop that comes before this
  // thread runs still finds it (and the stop request ends it at once).
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "Start Thread");
  uint32_t busyWait = kHelperFirstLookMs;
  while (!SmppWindowStopRequested() && queue.stopRequest.load() == 0) {
    // Cleared before the look: an answer that comes after it wakes this helper again, one
    // that came before is found by the look.
    queue.wakePending = false;
    if (CheckSmppSubmitAsyncQ(queue, kHelperCheckLimit) != 0) busyWait = kHelperFirstLookMs;
    const uint32_t wait = queue.depth.load() != 0 ? busyWait : kHelperIdleWaitMs;
    if (queue.submitEvent == nullptr) {
      Sleep(1);
    } else if (WaitForEvent(queue.submitEvent, wait)) {
      busyWait = kHelperFirstLookMs;
    } else if (wait == busyWait) {
      busyWait = std::min(busyWait * 2, kHelperBusyWaitMs);
    }
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "End Thread");
  --queue.helperCount;
}

namespace {
std::atomic<unsigned> g_helperProcessorsForTest{0};
}  // namespace

void SetSubmitHelperProcessorsForTest(unsigned processors) {
  g_helperProcessorsForTest = processors;
}

unsigned StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppSubmitAsyncQueue>& queue) {
  if (!GatewayOptionsSnapshot()->smppSubmitAsyncHelperThread) return 0;
  const unsigned forTest = g_helperProcessorsForTest.load();
  const unsigned processors = forTest != 0 ? forTest : ProcessorsOfThisProcess();
  if (processors < kFewestProcessorsForSubmitHelpers) {
    WriteDebugLogF("ThreadProcessModem",
                   "%s completes its window's answers itself: %u processors, no helper",
                   queue->connectionName.c_str(), processors);
    return 0;
  }
  const unsigned wanted = std::max(1u, GetAsyncCallbackThreads());
  unsigned started = 0;
  for (unsigned i = 0; i < wanted; ++i) {
    auto* argument = new std::shared_ptr<SmppSubmitAsyncQueue>(queue);
    ++queue->helperCount;
    if (!BeginWorkerThread(ThreadSmppSubmitAsyncHelper, argument)) {
      --queue->helperCount;
      delete argument;
      WriteDebugLogF("ThreadProcessModem", "Could not start a window helper for %s",
                     queue->connectionName.c_str());
      break;
    }
    ++started;
  }
  return started;
}

void StopSmppSubmitAsyncHelpers(SmppSubmitAsyncQueue& queue) {
  ++queue.stopRequest;
  if (queue.helperCount.load() == 0) return;
  for (int step = 0; step < kHelperStopSteps && queue.helperCount.load() != 0; ++step) {
    // Each signal wakes one waiter; every helper gets one per step.
    for (unsigned i = 0; i < queue.helperCount.load(); ++i) {
      if (queue.submitEvent != nullptr) SetEvent(queue.submitEvent);
    }
    Sleep(step == 0 ? 1 : kStepMs);
  }
}
