// The idle connection-thread queue of the plain web port (see idle_web_threads.h).
//
// Subtle: dead entries are unlinked under the lock but deleted after it is released, so
// the lock is held only for the list and the hand-over of the socket.
#include "gateway/web/listen/idle_web_threads.h"

#include <memory>
#include <utility>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"

IdleWebThreadQueue g_IdleWebThreads;

namespace {

bool IdleWebThreadsThreadPoolEnabled() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return options != nullptr && options->enableThreadPool;
}

// Unlinks the head entry; the lock is held by the caller.
IdleWebThreadEntry* TakeHead(IdleWebThreadQueue& queue) {
  IdleWebThreadEntry* entry = queue.head;
  queue.head = entry->next;
  if (queue.head == nullptr) queue.tail = nullptr;
  entry->next = nullptr;
  if (queue.count > 0) --queue.count;
  return entry;
}

}  // namespace

bool ParkIdleWebThread(IdleWebThreadQueue& queue, IdleWebThreadEntry* entry) {
  if (entry == nullptr || !IdleWebThreadsThreadPoolEnabled()) return false;
  std::lock_guard<std::mutex> hold(queue.lock);
  if (queue.count > kIdleWebThreadLimit) return false;
  entry->next = nullptr;
  if (queue.tail == nullptr) {
    queue.head = entry;
  } else {
    queue.tail->next = entry;
  }
  queue.tail = entry;
  ++queue.count;
  return true;
}

bool HandOffToIdleWebThread(IdleWebThreadQueue& queue, int socket, PeerConnectionSlot* slot) {
  if (!IdleWebThreadsThreadPoolEnabled()) return false;
  // Declared before the lock guard, so the dead entries are freed after the unlock.
  std::vector<std::unique_ptr<IdleWebThreadEntry>> dead;
  std::lock_guard<std::mutex> hold(queue.lock);
  while (queue.head != nullptr) {
    IdleWebThreadEntry* entry = TakeHead(queue);
    if (entry->live) {
      // The woken thread frees the entry.
      entry->socket = socket;
      if (slot != nullptr) entry->slot = std::move(*slot);
      entry->wake.notify_one();
      return true;
    }
    dead.emplace_back(entry);
  }
  return false;
}

void PurgeIdleWebThreads(IdleWebThreadQueue& queue) {
  if (!IdleWebThreadsThreadPoolEnabled()) return;
  std::vector<std::unique_ptr<IdleWebThreadEntry>> dead;
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    while (queue.head != nullptr && !queue.head->live) dead.emplace_back(TakeHead(queue));
  }
}

int WaitForIdleWebThreadHandOff(IdleWebThreadQueue& queue, IdleWebThreadEntry* entry, uint32_t ms) {
  std::unique_lock<std::mutex> hold(queue.lock);
  ClockWaitFor(hold, entry->wake, ms, [entry] { return entry->socket >= 0; });
  // Decided under the lock: either the hand-off came first and the socket is here, or the
  // entry is dead before any hand-off can see it.
  entry->live = false;
  const int socket = entry->socket;
  entry->socket = -1;
  return socket;
}
