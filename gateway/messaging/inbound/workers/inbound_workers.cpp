// Start-up of the inbound workers and receipt threads, in their fixed order.
//
// Subtle: the first pair (roles 1 and 2) always runs, whatever "2WaySMSThreadCount" says:
// without it nothing would take received messages or reports, and the joining pass of long
// messages lives in the role-1 worker.
#include <cstdlib>
#include <string>

#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/inbound/receipts/receipt_processing.h"

std::vector<InboundThreadPlan> PlanInboundThreads() {
  using Kind = InboundThreadPlan::Kind;
  const bool receipts = ReadGatewaySetting(kEnableReceiptProcessingSetting).Yes();
  std::vector<InboundThreadPlan> plan;
  plan.push_back({Kind::kWorker, kInboundRoleMessages});
  plan.push_back({Kind::kWorker, kInboundRoleReceipts});
  if (receipts) plan.push_back({Kind::kReceipts, 1});
  const unsigned pairs = InboundWorkerPairCount();
  for (unsigned i = 1; i < pairs; ++i) {
    plan.push_back({Kind::kWorker, kInboundRoleNone});
    plan.push_back({Kind::kWorker, kInboundRoleReceipts});
  }
  if (pairs > 1 && receipts) plan.push_back({Kind::kReceipts, 0});
  return plan;
}

void StartInboundThreads(void (*startThread)(void (*function)(void*), void* argument)) {
  for (const InboundThreadPlan& thread : PlanInboundThreads()) {
    void* argument = reinterpret_cast<void*>(thread.argument);
    if (thread.kind == InboundThreadPlan::Kind::kWorker) {
      startThread(ThreadProcessInboundSMS, argument);
    } else {
      startThread(ThreadProcessInboundReceipts, argument);
    }
  }
}
