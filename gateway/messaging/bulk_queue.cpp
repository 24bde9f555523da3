// Bulk and delay queues. Expansion and release come with the messaging core; until then the
// threads hold their places until the stop flag.
#include "gateway/messaging/bulk_queue.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

void ThreadProcessBulkQ(void*) {
  ThreadFrame frame("ThreadProcessBulkQ");
  WaitForShutdownFlag();
}

void ThreadProcessDelayQ(void*) {
  ThreadFrame frame("ThreadProcessDelayQ");
  WaitForShutdownFlag();
}
