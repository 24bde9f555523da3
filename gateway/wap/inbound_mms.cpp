// Inbound MMS. Fetching and routing multimedia messages comes with the WAP and MMS work;
// until then both threads hold their places until the stop flag.
#include "gateway/wap/inbound_mms.h"

#include "foundation/state/stop_wait.h"
#include "foundation/state/thread_frame.h"

void ThreadProcessInboundMMS(void*) {
  ThreadFrame frame("ThreadProcessInboundMMS");
  WaitForShutdownFlag();
}

void ThreadProcess2WayMMS(void*) {
  ThreadFrame frame("ThreadProcess2WayMMS");
  WaitForShutdownFlag();
}
