// Receipt processing. Mapping receipts to their messages comes later; until then the worker
// holds its place until the stop flag.
#include "gateway/messaging/inbound/receipt_processing.h"

#include "foundation/state/stop_wait.h"
#include "foundation/state/thread_frame.h"

void ThreadProcessInboundReceipts(void*) {
  ThreadFrame frame("ThreadProcessInboundReceipts");
  WaitForShutdownFlag();
}
