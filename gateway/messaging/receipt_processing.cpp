// Receipt processing. Mapping receipts to their messages comes later; until then the worker
// holds its place until the stop flag.
#include "gateway/messaging/receipt_processing.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_frame.h"

void ThreadProcessInboundReceipts(void*) {
  ThreadFrame frame("ThreadProcessInboundReceipts");
  WaitForShutdownFlag();
}
