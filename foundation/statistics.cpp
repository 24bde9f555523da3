// Statistics counters. The counter files and their flushing come with the messaging core;
// until then nothing is counted, and the flushing thread only holds its place.
#include "foundation/statistics.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

void InitStatistics() {}
void FlushStatCounters() {}
void CloseStatCounters() {}

void ThreadFlushCounters(void*) {
  ThreadFrame frame("ThreadFlushCounters");
  WaitForShutdownFlag();
}
