// Daily statistics counters and link counters in the STATS folder.
#pragma once

void InitStatistics();
void FlushStatCounters();
void CloseStatCounters();
// Worker that writes the counters out on its timer.
void ThreadFlushCounters(void* argument);
