// Queue cache and user queue limits. The listings come with the messaging core; until then
// the cache thread reports its (empty) first listing at once and both threads hold their
// places until the stop flag.
#include "gateway/messaging/queue_cache.h"

#include <atomic>

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

namespace {
std::atomic<bool> g_firstListingDone{false};
}

bool QueueCacheFirstListingDone() { return g_firstListingDone.load(); }

void ThreadProcessQCache(void*) {
  ThreadFrame frame("ThreadProcessQCache");
  g_firstListingDone = true;
  WaitForShutdownFlag();
}

void ThreadProcessUserQLimits(void*) {
  ThreadFrame frame("ThreadProcessUserQLimits");
  WaitForShutdownFlag();
}
