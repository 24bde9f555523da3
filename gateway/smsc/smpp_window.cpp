// The submission window's queue: appending, completing finished entries through the queue
// pass's outcome code, the throttle-resubmit list, cancellation and the helper threads.
//
// Subtle: an entry is unlinked under the lock before its file work starts, so each entry is
// completed by exactly one thread; the completed flag is read (acquire) before any field the
// engine wrote.
#include "gateway/smsc/smpp_window.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_frame.h"
#include "gateway/messaging/route_cache.h"
#include "gateway/messaging/segment_locks.h"
#include "gateway/smsc/queue_pass.h"
#include "gateway/smsc/smpp_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr int kThrottled = 0x58;
constexpr int kMessageQueueFull = 0x14;
constexpr unsigned kResubmitLimit = 4;  // above this count the file waits for its retry time
constexpr uint32_t kHelperBusyWaitMs = 1000;
constexpr uint32_t kHelperIdleWaitMs = 5000;
constexpr unsigned kHelperCheckLimit = 500000;
constexpr int kRegistrationSteps = 60;
constexpr int kHelperStopSteps = 120;
constexpr uint32_t kStepMs = 1000;

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  const size_t length = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, length);
  field[length] = '\0';
}

bool StopRequested() { return GetShutdownFlag() != 0; }

void WriteDepthLine(unsigned depth) {
  if (GatewayOptionsSnapshot()->debug) WriteDebugLogF("SMPPSubmitAsyncQ", "Depth %u", depth);
}

// Takes the first completed entry in window order off the window (null when none).
SmppSubmitAsyncEntry* TakeCompleted(SmppSubmitAsyncQueue& queue) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  SmppSubmitAsyncEntry* previous = nullptr;
  for (SmppSubmitAsyncEntry* entry = queue.first; entry != nullptr; entry = entry->next) {
    if (entry->slot.completed.load(std::memory_order_acquire) == 0) {
      previous = entry;
      continue;
    }
    (previous == nullptr ? queue.first : previous->next) = entry->next;
    if (queue.last == entry) queue.last = previous;
    entry->next = nullptr;
    const unsigned depth = queue.depth.load();
    queue.depth = depth == 0 ? 0 : depth - 1;
    if (queue.completionEvent != nullptr) SetEvent(queue.completionEvent);
    WriteDebugLog("CheckSmppSubmitAsyncQ", entry->localMessageId);
    WriteDepthLine(queue.depth.load());
    return entry;
  }
  return nullptr;
}

// The record a completion hands to the pass's outcome code, rebuilt from the entry.
void RebuildRecord(const SmppSubmitAsyncEntry& entry, SmsMessageRecord* record) {
  CopyText(record->PhoneNumber, entry.recipient);
  CopyText(record->Sender, entry.senderUsed);
  CopyText(record->Data, entry.data);
  CopyText(record->UDH, entry.udh);
  CopyText(record->SubmittedBy, entry.submittedBy);
  CopyText(record->SubmitUser, entry.submitUser);
  CopyText(record->ServiceType, entry.serviceType);
  CopyText(record->SMPPOptions, entry.smppOptions);
  CopyText(record->Validity, entry.validity);
  CopyText(record->AcctInfo, entry.acctInfo);
  CopyText(record->UserData, entry.userData);
  record->Pid = entry.pid;
  record->Dcs = entry.dcs;
  record->Binary = entry.binary;
  record->RetryCount = entry.retryCount;
  record->Flags = entry.flags;
  record->FlagsAsLoaded = entry.flagsAsLoaded;
  record->LastRetryTime = entry.lastRetryTime;
  record->FirstAttemptTime = entry.firstAttemptTime;
}

// Step 2: the throttle flag and the queue-full marker.
void FollowThrottleRules(SmppSubmitAsyncQueue& queue, const SmppSubmitAsyncEntry& entry,
                         int result, bool throttled) {
  if (result == 0) {
    queue.throttle = false;
  } else if (throttled) {
    queue.throttle = true;
  } else if (result == kMessageQueueFull || IsSMPPQFullError(entry.connectionName, result)) {
    SetQueueFullByNumber(entry.recipient, entry.connectionName, entry.path);
  } else {
    queue.throttle = false;
  }
}

// Steps 2 to 8 for one entry taken off the window.
void CompleteEntry(SmppSubmitAsyncQueue& queue, std::unique_ptr<SmppSubmitAsyncEntry> entry) {
  const int result = entry->slot.result;
  const bool throttled =
      result == kThrottled || (result == kMessageQueueFull && queue.throttleForQFull.load());
  FollowThrottleRules(queue, *entry, result, throttled);

  // The pass's outcome code, on a seat that carries only what the outcome reads.
  ConnectionSeat seat;
  seat.connectionName = entry->connectionName;
  seat.routeName = entry->routeName;
  seat.retryLimit = entry->retryLimit;
  seat.kind = &queue.completionKind;
  QueuePassState pass(seat);
  pass.options = GatewayOptionsSnapshot();
  pass.folder = entry->folder;
  pass.mmsFolder = StartsWithNoCase(pass.folder, "MMSQ__");

  auto record = std::make_unique<SmsMessageRecord>();
  RebuildRecord(*entry, record.get());
  QueueFileWork work;
  work.name = entry->fileName;
  work.path = entry->path;
  work.key = RouteCacheKey(entry->path);
  work.messageId = entry->localMessageId;
  work.file = std::move(entry->file);
  work.record = record.get();
  work.loadedRecipient = entry->recipient;
  work.senderUsed = entry->senderUsed;
  work.link.deliveryReportEnroute = entry->deliveryReportEnroute;
  work.receiptByLoadedFlags = true;
  work.outcome.code = result;

  bool kept = false;
  if (result == 0) {
    entry->messageId[sizeof(entry->messageId) - 1] = '\0';
    work.outcome.smscMessageId = entry->messageId;
    if (entry->slot.recordMessageId != 0) {
      SMSCMessageIdAdd(entry->connectionName, entry->messageId, entry->localMessageId,
                       entry->submitUser, entry->senderUsed, entry->recipient);
    }
    CompleteSentFile(pass, work);
  } else {
    work.outcome.errorText = queue.engine.ErrorText(result);
    std::string newRoute;
    kept = CompleteFailedFile(pass, work, &newRoute) == FailureOutcome::kRetried;
  }
  work.file.Close();  // whatever the outcome left open
  SARLockRelease(entry->fileName, entry->folder, entry->connectionName, kept, &entry->groupLock);

  // Step 7: a throttled file goes again soon, at most five times.
  if (throttled && kept) {
    if (entry->resubmitCount > kResubmitLimit) {
      WriteDebugLog("ThrottleResubmitQCoun Exceeded", entry->path);
    } else {
      ThrottleResubmitEntry again;
      again.path = entry->path;
      again.fileName = entry->fileName;
      again.folder = entry->folder;
      again.resubmitCount = entry->resubmitCount + 1;
      if (ThrottleResubmitQAdd(queue, again)) WriteDebugLog("AddToThrottleResubmitQ", entry->path);
    }
  }
}

}  // namespace

std::recursive_mutex& SmppAsyncQueuesLock() {
  static std::recursive_mutex lock;
  return lock;
}

SmppSubmitAsyncQueue::~SmppSubmitAsyncQueue() {
  // Only reached after the end of serving emptied the window; anything left is freed, its
  // claim closed, never its file deleted.
  while (first != nullptr) {
    SmppSubmitAsyncEntry* entry = first;
    first = entry->next;
    delete entry;
  }
  CloseSmppSubmitAsyncQueueEvents(*this);
}

void InitSmppSubmitAsyncQueue(SmppSubmitAsyncQueue& queue, const std::string& connectionName,
                              const SmppEngine& engine, const LinkKind& kind) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  queue.first = nullptr;
  queue.last = nullptr;
  queue.depth = 0;
  queue.helperCount = 0;
  queue.stopRequest = 0;
  queue.throttle = false;
  queue.throttleForQFull = false;
  queue.resubmit.clear();
  queue.connectionName = connectionName;
  queue.engine = engine;
  queue.completionKind = kind;
  queue.completionKind.isQueueFull = nullptr;  // marked by the completion's own rules
  queue.submitEvent = CreateEventForInterface("SmppSubmitAsync", connectionName.c_str());
  if (queue.submitEvent == nullptr)
    queue.submitEvent = OpenEventForInterface("SmppSubmitAsync", connectionName.c_str());
  queue.completionEvent = CreateUnnamedEvent();
}

void CloseSmppSubmitAsyncQueueEvents(SmppSubmitAsyncQueue& queue) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  CloseEventForInterface(queue.submitEvent);
  queue.submitEvent = nullptr;
  if (queue.completionEvent != nullptr) CloseEventHandle(queue.completionEvent);
  queue.completionEvent = nullptr;
}

void SMPPSubmitAsyncQ(SmppSubmitAsyncQueue& queue, std::unique_ptr<SmppSubmitAsyncEntry> entry) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  SmppSubmitAsyncEntry* raw = entry.release();
  raw->next = nullptr;
  if (queue.last == nullptr) {
    queue.first = raw;
  } else {
    queue.last->next = raw;
  }
  queue.last = raw;
  queue.depth = queue.depth.load() + 1;
  WriteDepthLine(queue.depth.load());
}

unsigned CheckSmppSubmitAsyncQ(SmppSubmitAsyncQueue& queue, unsigned limit) {
  unsigned completed = 0;
  for (uint64_t turn = 0; turn <= uint64_t{limit}; ++turn) {
    SmppSubmitAsyncEntry* entry = TakeCompleted(queue);
    if (entry == nullptr) break;
    CompleteEntry(queue, std::unique_ptr<SmppSubmitAsyncEntry>(entry));
    ++completed;
  }
  return completed;
}

bool ThrottleResubmitQAdd(SmppSubmitAsyncQueue& queue, const ThrottleResubmitEntry& record) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  for (const ThrottleResubmitEntry& listed : queue.resubmit) {
    if (EqualsNoCase(listed.path, record.path)) return false;
  }
  queue.resubmit.push_back(record);
  return true;
}

bool ThrottleResubmitQNext(SmppSubmitAsyncQueue& queue, ThrottleResubmitEntry* record) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  if (queue.resubmit.empty()) return false;
  *record = std::move(queue.resubmit.front());
  queue.resubmit.pop_front();
  return true;
}

void SmppSubmitAsyncQCancelAll(SmppSubmitAsyncQueue& queue) {
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  for (SmppSubmitAsyncEntry* entry = queue.first; entry != nullptr; entry = entry->next)
    entry->slot.cancel.store(1, std::memory_order_release);
}

void ThreadSmppSubmitAsyncHelper(void* argument) {
  std::unique_ptr<std::shared_ptr<SmppSubmitAsyncQueue>> owner(
      static_cast<std::shared_ptr<SmppSubmitAsyncQueue>*>(argument));
  SmppSubmitAsyncQueue& queue = **owner;
  ThreadFrame frame("ThreadSmppSubmitAsyncHelper");
  {
    std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
    ++queue.helperCount;
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "Start Thread");
  while (!StopRequested() && queue.stopRequest.load() == 0) {
    CheckSmppSubmitAsyncQ(queue, kHelperCheckLimit);
    const uint32_t wait = queue.depth.load() != 0 ? kHelperBusyWaitMs : kHelperIdleWaitMs;
    if (queue.submitEvent != nullptr) {
      WaitForEvent(queue.submitEvent, wait);
    } else {
      Sleep(1);
    }
  }
  WriteDebugLog("ThreadSmppSubmitAsyncHelper", "End Thread");
  std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
  --queue.helperCount;
}

unsigned StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppSubmitAsyncQueue>& queue) {
  if (!GatewayOptionsSnapshot()->smppSubmitAsyncHelperThread) return 0;
  const unsigned wanted = std::max(1u, GetAsyncCallbackThreads());
  unsigned started = 0;
  for (unsigned i = 0; i < wanted; ++i) {
    auto* argument = new std::shared_ptr<SmppSubmitAsyncQueue>(queue);
    if (!BeginThread(ThreadSmppSubmitAsyncHelper, argument)) {
      delete argument;
      WriteDebugLogF("ThreadProcessModem", "Could not start a window helper for %s",
                     queue->connectionName.c_str());
      break;
    }
    ++started;
  }
  for (int step = 0; started != 0 && step < kRegistrationSteps && queue->helperCount.load() == 0;
       ++step)
    Sleep(kStepMs);
  return started;
}

void StopSmppSubmitAsyncHelpers(SmppSubmitAsyncQueue& queue) {
  {
    std::lock_guard<std::recursive_mutex> lock(SmppAsyncQueuesLock());
    if (queue.helperCount.load() == 0) return;
    ++queue.stopRequest;
  }
  for (int step = 0; step < kHelperStopSteps && queue.helperCount.load() != 0; ++step) {
    // Each signal wakes one waiter; every helper gets one per step.
    for (unsigned i = 0; i < queue.helperCount.load(); ++i) {
      if (queue.submitEvent != nullptr) SetEvent(queue.submitEvent);
    }
    Sleep(step == 0 ? 1 : kStepMs);
  }
}
