// The asynchronous submission window of an SMPP connection: the per-connection queue of
// submissions in flight, their completion, the helper threads and the throttle-resubmit list.
//
// Subtle: an entry owns its claimed message file from the hand-over until its completion, and
// the engine may complete it on any thread; every queue change happens under the one
// process-wide lock of the asynchronous queues (also taken by the receive side), while the
// file work of a completion runs outside it, so helpers may complete entries side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/sms_message_record.h"
#include "gateway/smsc/connection_seat.h"
#include "gateway/smsc/smpp_link_internal.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "platform/pondrel/pondrel.h"

// The lock every asynchronous queue (submission windows, receive-thread registrations) is
// changed under.
std::recursive_mutex& SmppAsyncQueuesLock();

// One submission in flight. The engine sees only the slot at its start and the message-id
// buffer; the rest is the gateway's. Text fields keep their capacities (terminating zero
// included).
struct SmppSubmitAsyncEntry {
  SmppAsyncSlot slot;          // completed, cancel, result, record-the-id flag
  SharedFile file;             // the open, claimed message file
  int socket = -1;
  char path[261] = {};
  char fileName[261] = {};
  char folder[265] = {};       // queue sub-folder ("" for the queue folder itself)
  char messageId[kSmppMessageIdSize] = {};  // ReceiptMessageId, then the SMS centre's id
  char connectionName[150] = {};
  char localMessageId[150] = {};
  char submittedBy[500] = {};
  char recipient[150] = {};
  uint32_t binary = 0;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  char udh[500] = {};
  char data[8192] = {};
  char submitUser[250] = {};
  char senderUsed[150] = {};
  char acctInfo[100] = {};
  char smppOptions[500] = {};
  char validity[50] = {};
  char serviceType[100] = {};
  int32_t retryCount = 0;        // as loaded
  uint32_t resubmitCount = 0;    // throttle resubmissions so far
  uint32_t retryLimit = 0;       // at submission
  uint32_t flags = 0;            // as submitted
  uint32_t flagsAsLoaded = 0;
  uint32_t commandTimeout = 0;
  LocalTime lastRetryTime;
  LocalTime firstAttemptTime;
  SharedFile groupLock;          // segment-group lock; none when not open
  EventHandle submitEvent = nullptr;  // the queue's "SmppSubmitAsync" event
  SmppSubmitAsyncEntry* next = nullptr;
  char routeName[100] = {};
  char userData[256] = {};
  bool deliveryReportEnroute = false;  // the link's setting at submission
};

// A throttled file to be submitted again without its retry delay.
struct ThrottleResubmitEntry {
  std::string path;
  std::string fileName;
  std::string folder;
  uint32_t resubmitCount = 0;
};

// The window of one connection thread while it serves asynchronously.
struct SmppSubmitAsyncQueue {
  SmppSubmitAsyncEntry* first = nullptr;
  SmppSubmitAsyncEntry* last = nullptr;
  std::atomic<unsigned> depth{0};
  std::atomic<unsigned> helperCount{0};
  std::atomic<unsigned> stopRequest{0};
  std::atomic<bool> throttle{false};
  std::atomic<bool> throttleForQFull{false};  // "ThrottleForQFull", renewed before each folder
  EventHandle submitEvent = nullptr;      // "SmppSubmitAsync" of the connection
  EventHandle completionEvent = nullptr;  // unnamed, auto-reset: an entry left the window
  std::deque<ThrottleResubmitEntry> resubmit;

  // What a completion needs besides the entry, fixed while serving.
  std::string connectionName;
  SmppEngine engine;  // error texts
  LinkKind completionKind;  // the link's decision (classify); queue-full marked here instead

  SmppSubmitAsyncQueue() = default;
  SmppSubmitAsyncQueue(const SmppSubmitAsyncQueue&) = delete;
  SmppSubmitAsyncQueue& operator=(const SmppSubmitAsyncQueue&) = delete;
  ~SmppSubmitAsyncQueue();  // frees what is left (never files still in flight: end of serving)
};

// Zeroes the queue and obtains its events (the named one created, else opened).
void InitSmppSubmitAsyncQueue(SmppSubmitAsyncQueue& queue, const std::string& connectionName,
                              const SmppEngine& engine, const LinkKind& kind);
// Closes both events.
void CloseSmppSubmitAsyncQueueEvents(SmppSubmitAsyncQueue& queue);

// Appends the entry (the window owns it now); depth + 1.
void SMPPSubmitAsyncQ(SmppSubmitAsyncQueue& queue, std::unique_ptr<SmppSubmitAsyncEntry> entry);
// Completes up to limit + 1 finished entries, first completed first in window order; returns
// how many it completed.
unsigned CheckSmppSubmitAsyncQ(SmppSubmitAsyncQueue& queue, unsigned limit);
// True when added: no record of the same path (ignoring case) is listed.
bool ThrottleResubmitQAdd(SmppSubmitAsyncQueue& queue, const ThrottleResubmitEntry& record);
// True with the first record taken off the list.
bool ThrottleResubmitQNext(SmppSubmitAsyncQueue& queue, ThrottleResubmitEntry* record);
// Sets the cancel flag of every entry in the window.
void SmppSubmitAsyncQCancelAll(SmppSubmitAsyncQueue& queue);

// Helper thread; argument: a new std::shared_ptr<SmppSubmitAsyncQueue>, deleted by the thread.
void ThreadSmppSubmitAsyncHelper(void* argument);
// Starts the helpers ("SmppSubmitAsyncHelperThread", "AsyncCallbackThreads") and waits up to
// about 60 s for the first to register; the number started.
unsigned StartSmppSubmitAsyncHelpers(const std::shared_ptr<SmppSubmitAsyncQueue>& queue);
// Stop request, event, at most 120 x 1000 ms until none runs.
void StopSmppSubmitAsyncHelpers(SmppSubmitAsyncQueue& queue);

// What the window uses of the SMPP link (pointers into the seat's link state).
struct SmppWindowLink {
  const SmppEngine* engine = nullptr;
  SmppSocketLink* link = nullptr;
  const SmppSettings* settings = nullptr;
  int64_t* lastExchangeMs = nullptr;
  int64_t* lastYieldMs = nullptr;
};

// True when the link serves asynchronously (decided at log-on).
bool ChooseSmppWindowMode(const SmppSettings& settings, const SmppEngine& engine);
// Asynchronous serving: queue passes through the window until the link fails or the stop or
// restart flag is set; every entry is completed before it returns.
void ServeSmppWindow(ConnectionSeat& seat, const SmppWindowLink& link);
