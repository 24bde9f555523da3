// Housekeeping. Retention, lock cleaning and the database check come with the messaging
// core; until then they have nothing to do and the alert thread only holds its place.
#include "foundation/housekeeping.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

void CleanLogDirectories() {}
void CleanDataDirectories() {}
void CleanStaleQueueLocks() {}
void CheckDatabaseIntegrity(bool) {}

void ThreadScanAlerts(void*) {
  ThreadFrame frame("ThreadScanAlerts");
  WaitForShutdownFlag();
}
