// The socket activity table: a short list, newest first, under one lock held only for the
// walk.
//
// Subtle: an unregistered entry is unlinked under the lock and freed after it is left, so no
// allocator call ever runs while another thread waits for the table.
#include "foundation/http/socket/socket_activity.h"

#include <mutex>

#include "foundation/base/memory.h"
#include "platform/clock/clock.h"

namespace {

struct SocketActivityEntry {
  int socket;
  uint32_t lastActivity;
  uint32_t failed;
  SocketActivityEntry* next;
};

std::recursive_mutex g_socketActivityLock;
SocketActivityEntry* g_socketActivityHead = nullptr;  // under the lock

SocketActivityEntry* FindEntryLocked(int socket) {
  for (SocketActivityEntry* entry = g_socketActivityHead; entry != nullptr; entry = entry->next) {
    if (entry->socket == socket) return entry;
  }
  return nullptr;
}

}  // namespace

bool RegisterSocketActivity(int socket) {
  const uint32_t now = timeGetTime();
  {
    std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
    if (SocketActivityEntry* entry = FindEntryLocked(socket)) {
      entry->lastActivity = now;
      return true;
    }
  }
  auto* fresh = static_cast<SocketActivityEntry*>(GWmalloc(sizeof(SocketActivityEntry)));
  if (fresh == nullptr) return false;
  fresh->socket = socket;
  fresh->lastActivity = now;
  fresh->failed = 0;
  std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
  // Registered by another thread while we allocated: keep the one entry.
  if (SocketActivityEntry* entry = FindEntryLocked(socket)) {
    entry->lastActivity = now;
    GWfree(fresh);
    return true;
  }
  fresh->next = g_socketActivityHead;
  g_socketActivityHead = fresh;
  return true;
}

void UnregisterSocketActivity(int socket) {
  SocketActivityEntry* removed = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
    for (SocketActivityEntry** link = &g_socketActivityHead; *link != nullptr;
         link = &(*link)->next) {
      if ((*link)->socket == socket) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  if (removed != nullptr) GWfree(removed);
}

void TouchSocketActivity(int socket) {
  const uint32_t now = timeGetTime();
  std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
  if (SocketActivityEntry* entry = FindEntryLocked(socket)) entry->lastActivity = now;
}

void FlagSocketActivity(int socket) {
  std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
  if (SocketActivityEntry* entry = FindEntryLocked(socket)) entry->failed = 1;
}

uint32_t GetSocketLastActivity(int socket) {
  std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
  const SocketActivityEntry* entry = FindEntryLocked(socket);
  return entry != nullptr ? entry->lastActivity : 0;
}

uint32_t GetSocketActivityFlag(int socket) {
  std::lock_guard<std::recursive_mutex> guard(g_socketActivityLock);
  const SocketActivityEntry* entry = FindEntryLocked(socket);
  return entry != nullptr ? entry->failed : 0;
}
