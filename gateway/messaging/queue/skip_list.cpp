// Skip lists of the connection threads: fixed 48-byte keys, appended during a pass, sorted
// and binary-searched in byte order, and cleaned of keys not seen in the last pass.
//
// Subtle: the capacity moves in steps of 1000 entries (reserve sets it exactly), and a
// failed allocation empties the list instead of failing the pass: the thread then asks the
// route cache about every file again.
#include "gateway/messaging/queue/skip_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"

namespace {

bool KeyLess(const SkipQEntry& a, const SkipQEntry& b) { return std::strcmp(a.key, b.key) < 0; }

void EmptyList(SkipQ* list) {
  std::vector<SkipQEntry>().swap(list->entries);
  list->sortedCount = 0;
}

// Moves the entries into a block of exactly `capacity` entries; false when memory ran out
// (the list is then emptied).
bool Reallocate(SkipQ* list, size_t capacity) {
  try {
    std::vector<SkipQEntry> moved;
    moved.reserve(capacity);
    moved.assign(list->entries.begin(), list->entries.end());
    list->entries.swap(moved);
    return true;
  } catch (const std::bad_alloc&) {
    EmptyList(list);
    return false;
  }
}

}  // namespace

uint32_t SkipQCount(const SkipQ* list) {
  return list == nullptr ? 0 : static_cast<uint32_t>(list->entries.size());
}

uint32_t SkipQCapacity(const SkipQ* list) {
  return list == nullptr ? 0 : static_cast<uint32_t>(list->entries.capacity());
}

void SkipQAdd(SkipQ* list, const char* key) {
  if (list == nullptr || key == nullptr) return;
  if (GatewayOptionsSnapshot()->oldRoutingLogic) return;
  if (std::strlen(key) >= kSkipQKeySize) return;
  if (list->entries.size() == list->entries.capacity()) {
    if (!Reallocate(list, list->entries.capacity() + kSkipQGrowthStep)) return;
    WriteDebugLogF("SkipQAdd", "Debug:  SkipQSize = %u, SkipQCount = %u", SkipQCapacity(list),
                   SkipQCount(list));
  }
  SkipQEntry entry{};
  std::strcpy(entry.key, key);  // length checked above
  entry.seen = 1;
  list->entries.push_back(entry);
}

void SkipQSort(SkipQ* list) {
  if (list == nullptr) return;
  std::sort(list->entries.begin(), list->entries.end(), KeyLess);
  list->sortedCount = SkipQCount(list);
}

SkipQEntry* SkipQFind(SkipQ* list, const char* key) {
  if (list == nullptr || key == nullptr || std::strlen(key) >= kSkipQKeySize) return nullptr;
  SkipQEntry wanted{};
  std::strcpy(wanted.key, key);
  const auto end = list->entries.begin() + list->sortedCount;
  const auto found = std::lower_bound(list->entries.begin(), end, wanted, KeyLess);
  if (found == end || std::strcmp(found->key, key) != 0) return nullptr;
  found->seen = 1;
  return &*found;
}

void SkipQResetSeen(SkipQ* list) {
  if (list == nullptr) return;
  for (SkipQEntry& entry : list->entries) entry.seen = 0;
}

void SkipQClean(SkipQ* list) {
  if (list == nullptr) return;
  // The sorted prefix stays sorted after compaction; count how much of it survives.
  uint32_t sortedKept = 0;
  for (uint32_t i = 0; i < list->sortedCount; ++i) {
    if (list->entries[i].seen != 0) ++sortedKept;
  }
  list->entries.erase(std::remove_if(list->entries.begin(), list->entries.end(),
                                     [](const SkipQEntry& entry) { return entry.seen == 0; }),
                      list->entries.end());
  list->sortedCount = sortedKept;
  const size_t count = list->entries.size();
  // Exactly 1000 spare entries is already the size a reduction would give.
  if (list->entries.capacity() > count + kSkipQGrowthStep) {
    if (!Reallocate(list, count + kSkipQGrowthStep)) return;
    WriteDebugLogF("SkipQClean", "Debug:  SkipQSize = %u, SkipQCount = %u", SkipQCapacity(list),
                   SkipQCount(list));
  }
}

void SkipQFree(SkipQ* list) {
  WriteDebugLog("SkipQFree", "Enter");
  if (list != nullptr) EmptyList(list);
  WriteDebugLog("SkipQFree", "Exit");
}

void QueueScanHook() {}
