// The queue cache thread ("UseQCache") and the per-account queue limit thread.
#pragma once

void ThreadProcessQCache(void* argument);
// True once the queue cache thread has finished its first listing of the queues.
bool QueueCacheFirstListingDone();
void ThreadProcessUserQLimits(void* argument);
