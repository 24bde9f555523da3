// The routing dictionary over the generic hash table: keys and values are private copies the
// map owns.
//
// Subtle: an add looks the key up and inserts under the update lock, so no reset can empty
// the table between the two; lookups copy the value out under the table lock, since the
// stored text may be freed by another thread's remove or reset as soon as the lock is left.
#include "foundation/text/string_map.h"

#include <cstring>
#include <mutex>

#include "foundation/text/hash_table.h"
#include "platform/clock/clock.h"

namespace {

constexpr uint32_t kRequestedSize = 3079;
constexpr uint32_t kResetPauseMs = 500;

std::recursive_mutex g_updateLock;  // around lookup + insert of an add, and the reset
std::recursive_mutex g_tableLock;   // around every single table operation
HashTable* g_table = nullptr;       // guarded by g_tableLock

char* CopyText(const char* text) {
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(HashHeapAlloc(length + 1));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

HashTable* CreateTable() { return HashTableCreate(kRequestedSize, StringKeyHash, StringKeysEqual); }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

uint32_t StringKeyHash(const void* key) {
  uint32_t hash = 0;
  for (const auto* c = static_cast<const unsigned char*>(key); *c != 0; ++c) {
    hash = *c + hash * 65599u;
  }
  return hash;
}

bool StringKeysEqual(const void* first, const void* second) {
  const auto* a = static_cast<const char*>(first);
  const auto* b = static_cast<const char*>(second);
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (FoldAscii(*a) != FoldAscii(*b)) return false;
  }
  return *a == *b;
}

void StringMapInit() {
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  if (g_table == nullptr) g_table = CreateTable();
}

bool StringMapLookup(const char* key, std::string& value) {
  value.clear();
  if (key == nullptr) return false;
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  if (g_table == nullptr) return false;
  const auto* stored = static_cast<const char*>(HashTableFind(g_table, key));
  if (stored == nullptr) return false;
  value = stored;
  return true;
}

bool StringMapAdd(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return false;
  char* keyCopy = CopyText(key);
  char* valueCopy = CopyText(value);
  bool inserted = false;
  if (keyCopy != nullptr && valueCopy != nullptr) {
    std::lock_guard<std::recursive_mutex> update(g_updateLock);
    std::lock_guard<std::recursive_mutex> table(g_tableLock);
    if (g_table != nullptr && HashTableFind(g_table, keyCopy) == nullptr) {
      inserted = HashTableInsert(g_table, keyCopy, valueCopy);
    }
  }
  if (!inserted) {
    HashHeapFree(keyCopy);
    HashHeapFree(valueCopy);
  }
  return inserted;
}

bool StringMapRemove(const char* key) {
  if (key == nullptr) return false;
  void* value = nullptr;
  {
    std::lock_guard<std::recursive_mutex> table(g_tableLock);
    if (g_table == nullptr) return false;
    value = HashTableRemove(g_table, key);
  }
  if (value == nullptr) return false;
  HashHeapFree(value);
  return true;
}

unsigned StringMapCount() {
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  return g_table == nullptr ? 0 : HashTableCount(g_table);
}

void StringMapReset() {
  std::lock_guard<std::recursive_mutex> update(g_updateLock);
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  // Writers queue up on the update lock during the pause and add into the new table after.
  Sleep(kResetPauseMs);
  HashTableDestroy(g_table, true);
  g_table = CreateTable();
}

void StringMapTerm() {
  std::lock_guard<std::recursive_mutex> update(g_updateLock);
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  HashTableDestroy(g_table, true);
  g_table = nullptr;
}

unsigned StringMapBucketCount() {
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  return g_table == nullptr ? 0 : g_table->bucketCount;
}

unsigned StringMapGrowthThreshold() {
  std::lock_guard<std::recursive_mutex> table(g_tableLock);
  return g_table == nullptr ? 0 : g_table->threshold;
}
