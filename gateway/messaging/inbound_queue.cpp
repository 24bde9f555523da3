// Inbound workers. Processing of received files comes with the received-messages work;
// until then the workers hold their places until the stop flag (main sets the inbound
// events at shutdown, which they will wait on).
#include "gateway/messaging/inbound_queue.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

void ThreadProcessInboundSMS(void*) {
  ThreadFrame frame("ThreadProcessInboundSMS");
  WaitForShutdownFlag();
}
