// Thread table and running-worker count.
//
// Subtle: a slot's description is written before its thread id is published (release), and
// only the owning thread frees its slot, so readers without the lock (the crash handler,
// the debug log) always see a whole description.
#include "foundation/base/thread_table.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

struct ThreadSlot {
  std::atomic<uint32_t> threadId{0};  // 0 = free
  char description[kThreadDescriptionMax + 1] = {};
};

ThreadSlot g_slots[kThreadTableSize];
std::recursive_mutex g_tableLock;
std::atomic<int> g_runningWorkers{0};

// Plain thread-locals (no constructor), so reading them is async-signal-safe.
thread_local uint32_t t_threadId = 0;
thread_local unsigned t_threadNumber = 0;

uint32_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return t_threadId;
}

}  // namespace

unsigned AssignThreadNumber(const char* description) {
  const uint32_t id = CurrentThreadId();
  unsigned number = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(g_tableLock);
    for (unsigned index = 0; index < kThreadTableSize; ++index) {
      ThreadSlot& slot = g_slots[index];
      if (slot.threadId.load(std::memory_order_relaxed) != 0) continue;
      const char* text = description != nullptr ? description : "";
      const size_t length = std::min(std::strlen(text), static_cast<size_t>(kThreadDescriptionMax));
      std::memcpy(slot.description, text, length);
      slot.description[length] = '\0';
      slot.threadId.store(id, std::memory_order_release);
      number = index + 1;
      break;
    }
  }
  t_threadNumber = number;
  return number;
}

unsigned GetThreadNumber() {
  const unsigned number = t_threadNumber;
  if (number == 0 || number > kThreadTableSize) return 0;
  if (g_slots[number - 1].threadId.load(std::memory_order_acquire) != CurrentThreadId()) return 0;
  return number;
}

unsigned ReleaseThreadNumber() {
  const unsigned number = GetThreadNumber();
  t_threadNumber = 0;
  if (number == 0) return 0;
  g_slots[number - 1].threadId.store(0, std::memory_order_release);
  return number;
}

const char* GetThreadDescription(unsigned number) {
  if (number == 0 || number > kThreadTableSize) return "";
  const ThreadSlot& slot = g_slots[number - 1];
  if (slot.threadId.load(std::memory_order_acquire) == 0) return "";
  return slot.description;
}

void ClearThreadTable() {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  for (ThreadSlot& slot : g_slots) {
    slot.threadId.store(0, std::memory_order_relaxed);
    slot.description[0] = '\0';
  }
  g_runningWorkers.store(0);
}

void IncrementThreadCount() {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  g_runningWorkers.fetch_add(1);
}

void DecrementThreadCount() {
  std::lock_guard<std::recursive_mutex> hold(g_tableLock);
  if (g_runningWorkers.load() > 0) g_runningWorkers.fetch_sub(1);
}

int GetRunningWorkerCount() { return g_runningWorkers.load(); }
