// Inbound workers: the thread frame and the scan loop over the inbound folder.
//
// Subtle: a scan that completed nothing waits on the event of its pattern for at most
// 2000 ms, so a wake-up lost between the scan and the wait costs two seconds, never a file.
#include "gateway/messaging/inbound/workers/inbound_queue.h"

#include <algorithm>
#include <atomic>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/thread_frame.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/inbound/segment_recombination.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kInboundQueueTag = "ThreadProcessInboundSMS";
constexpr uint32_t kIdleRescanMs = 2000;

const char* PatternOf(InboundWorkerRole role) {
  return role == kInboundRoleReceipts ? "*.REC" : "*.IN";
}

// The MMS report routing keeps identifier stores in the SQL bridge; the bridge decides what
// yielding them means. Receipt records the store could not take when their messages were
// sent are written here too, on every machine, whether or not it maps receipts itself.
void YieldMessageIdStores() {
  ProgramMessageIdBacklog().WriteKept();
  using YieldFunction = void (*)(const char*);
  const auto yield = ModuleEntryAs<YieldFunction>(BoundModule::kVeldra, "sqlSMSCMessageIdYield");
  if (yield == nullptr) return;
  yield("MMSRoute-Local");
  yield("MMSRoute-Remote");
}

}  // namespace

unsigned RunInboundScan(InboundWorkerState* worker) {
  const bool debug2 = GatewayOptionsSnapshot()->debug2;
  if (debug2) WriteDebugLog(kInboundQueueTag, "Begin scan loop");
  unsigned completed = 0;
  char folder[kQuillonPathSize];
  if (GetSMSInDirectory(folder)) {
    QueueScanState scan;
    scan.slot = worker->slot;
    scan.slots = worker->slots;
    for (int found = QueueScanFirst(&scan, folder, false, PatternOf(worker->role));
         found == 1 && GetShutdownFlag() == 0; found = QueueScanNext(&scan)) {
      if (ProcessInboundFile(worker, scan.result) == InboundFileResult::kCompleted) ++completed;
    }
    QueueScanClose(&scan);
  }
  if (worker->role == kInboundRoleMessages && GetShutdownFlag() == 0) RecombineSARMessages();
  if (debug2) WriteDebugLog(kInboundQueueTag, "End scan loop");
  YieldMessageIdStores();
  return completed;
}

void ThreadProcessInboundSMS(void* argument) {
  ThreadFrame frame(kInboundQueueTag);
  InboundWorkerState worker;
  worker.role = static_cast<InboundWorkerRole>(reinterpret_cast<intptr_t>(argument));
  // Receipt workers share "*.REC", the others "*.IN": each kind counts its own slots.
  static std::atomic<unsigned> nextSlot[2];
  worker.slot = nextSlot[worker.role == kInboundRoleReceipts ? 1 : 0].fetch_add(1);
  worker.slots = std::max(1u, InboundWorkerPairCount());
  while (GetShutdownFlag() == 0) {
    if (RunInboundScan(&worker) == 0 && GetShutdownFlag() == 0) {
      const EventHandle event = worker.role == kInboundRoleReceipts
                                    ? g_Gateway.inboundReceiptEvent
                                    : g_Gateway.inboundSmsEvent;
      if (event != nullptr) {
        WaitForEvent(event, kIdleRescanMs);
      } else {
        Sleep(kIdleRescanMs);
      }
    }
    CloseTwoWayKeepAliveWhenDead(&worker.keepAlive);
  }
  CloseTwoWayKeepAlive(&worker.keepAlive);
}
