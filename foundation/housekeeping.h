// Retention of logs and data, stale queue locks, the tracking database check and the
// alert scan thread.
#pragma once

void CleanLogDirectories();
void CleanDataDirectories();
void CleanStaleQueueLocks();
// todayOnly: at start only today's databases are checked.
void CheckDatabaseIntegrity(bool todayOnly);
void ThreadScanAlerts(void* argument);
