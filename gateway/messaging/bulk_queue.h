// Bulk job expansion and the delay queue.
#pragma once

void ThreadProcessBulkQ(void* argument);
void ThreadProcessDelayQ(void* argument);
