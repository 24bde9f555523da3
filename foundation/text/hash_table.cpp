// Generic chained hash table of the routing dictionary.
//
// Subtle: an insert raises the count before it allocates, so the growth check sees the new
// count; a failed allocation lowers it again. A failed growth is not an error: the table
// keeps working at its old size with longer chains.
#include "foundation/text/hash_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeapSpareBytes = 16;
constexpr uint32_t kMaxRequestedSize = 1u << 30;
constexpr float kLoadFactor = 0.65f;

uint32_t GrowthThreshold(uint32_t bucketCount) {
  return static_cast<uint32_t>(std::ceil(static_cast<float>(bucketCount) * kLoadFactor));
}

uint32_t RotateRight(uint32_t value, unsigned bits) {
  return (value >> bits) | (value << (32 - bits));
}

// Moves every entry of the chains into a zeroed array of the new count.
void Rebucket(HashTable* table, HashEntry** newBuckets, uint32_t newCount) {
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    HashEntry* entry = table->buckets[i];
    while (entry != nullptr) {
      HashEntry* next = entry->next;
      const uint32_t index = HashBucketIndex(entry->hash, newCount);
      entry->next = newBuckets[index];
      newBuckets[index] = entry;
      entry = next;
    }
  }
}

// The old array enlarged to the new count: each old chain is walked once and the entries
// whose bucket changes move to the head of their new chain.
bool EnlargeInPlace(HashTable* table, uint32_t newCount) {
  auto** enlarged =
      static_cast<HashEntry**>(HashHeapReAlloc(table->buckets, sizeof(HashEntry*) * newCount));
  if (enlarged == nullptr) return false;
  const uint32_t oldCount = table->bucketCount;
  std::memset(enlarged + oldCount, 0, sizeof(HashEntry*) * (newCount - oldCount));
  for (uint32_t i = 0; i < oldCount; ++i) {
    HashEntry** link = &enlarged[i];
    while (*link != nullptr) {
      HashEntry* entry = *link;
      const uint32_t index = HashBucketIndex(entry->hash, newCount);
      if (index == i) {
        link = &entry->next;
        continue;
      }
      *link = entry->next;
      // A moved entry lands in a bucket whose chain is either new (index >= oldCount) or
      // already walked or yet to be walked; re-walking it later only finds it in place.
      entry->next = enlarged[index];
      enlarged[index] = entry;
    }
  }
  table->buckets = enlarged;
  return true;
}

}  // namespace

const uint32_t HashPrimeTable[kHashPrimeCount] = {
    53,       97,       193,      389,       769,       1543,      3079,      6151,       12289,
    24593,    49157,    98317,    196613,    393241,    786433,    1572869,   3145739,    6291469,
    12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

void* HashHeapAlloc(size_t size) { return std::calloc(1, size + kHeapSpareBytes); }

void* HashHeapReAlloc(void* block, size_t size) {
  return std::realloc(block, size + kHeapSpareBytes);
}

void HashHeapFree(void* block) { std::free(block); }

uint32_t HashTableHashKey(uint32_t hash) {
  uint32_t x = ~(hash * 511u);
  x ^= RotateRight(x, 14);
  x *= 17u;
  x ^= RotateRight(x, 10);
  return x;
}

uint32_t HashBucketIndex(uint32_t mixedHash, uint32_t bucketCount) {
  return mixedHash % bucketCount;
}

HashTable* HashTableCreate(uint32_t requestedSize, HashKeyFunction hashKey,
                           HashKeysEqualFunction keysEqual) {
  if (requestedSize > kMaxRequestedSize) return nullptr;
  uint32_t primeIndex = 0;
  while (primeIndex < kHashPrimeCount && HashPrimeTable[primeIndex] <= requestedSize) ++primeIndex;
  if (primeIndex == kHashPrimeCount) return nullptr;
  auto* table = static_cast<HashTable*>(HashHeapAlloc(sizeof(HashTable)));
  if (table == nullptr) return nullptr;
  table->bucketCount = HashPrimeTable[primeIndex];
  table->buckets = static_cast<HashEntry**>(HashHeapAlloc(sizeof(HashEntry*) * table->bucketCount));
  if (table->buckets == nullptr) {
    HashHeapFree(table);
    return nullptr;
  }
  table->count = 0;
  table->threshold = GrowthThreshold(table->bucketCount);
  table->primeIndex = primeIndex;
  table->hashKey = hashKey;
  table->keysEqual = keysEqual;
  return table;
}

bool HashTableGrow(HashTable* table) {
  if (table->primeIndex + 1 >= kHashPrimeCount) return false;
  const uint32_t newCount = HashPrimeTable[table->primeIndex + 1];
  auto** newBuckets = static_cast<HashEntry**>(HashHeapAlloc(sizeof(HashEntry*) * newCount));
  if (newBuckets != nullptr) {
    Rebucket(table, newBuckets, newCount);
    HashHeapFree(table->buckets);
    table->buckets = newBuckets;
  } else if (!EnlargeInPlace(table, newCount)) {
    return false;
  }
  table->primeIndex += 1;
  table->bucketCount = newCount;
  table->threshold = GrowthThreshold(newCount);
  return true;
}

bool HashTableInsert(HashTable* table, void* key, void* value) {
  table->count += 1;
  if (table->count > table->threshold) HashTableGrow(table);
  auto* entry = static_cast<HashEntry*>(HashHeapAlloc(sizeof(HashEntry)));
  if (entry == nullptr) {
    table->count -= 1;
    return false;
  }
  entry->key = key;
  entry->value = value;
  entry->hash = HashTableHashKey(table->hashKey(key));
  const uint32_t index = HashBucketIndex(entry->hash, table->bucketCount);
  entry->next = table->buckets[index];
  table->buckets[index] = entry;
  return true;
}

void* HashTableFind(const HashTable* table, const void* key) {
  const uint32_t hash = HashTableHashKey(table->hashKey(key));
  for (HashEntry* entry = table->buckets[HashBucketIndex(hash, table->bucketCount)];
       entry != nullptr; entry = entry->next) {
    if (entry->hash == hash && table->keysEqual(entry->key, key)) return entry->value;
  }
  return nullptr;
}

void* HashTableRemove(HashTable* table, const void* key) {
  const uint32_t hash = HashTableHashKey(table->hashKey(key));
  HashEntry** link = &table->buckets[HashBucketIndex(hash, table->bucketCount)];
  while (*link != nullptr) {
    HashEntry* entry = *link;
    if (entry->hash == hash && table->keysEqual(entry->key, key)) {
      *link = entry->next;
      table->count -= 1;
      void* value = entry->value;
      HashHeapFree(entry->key);
      HashHeapFree(entry);
      return value;
    }
    link = &entry->next;
  }
  return nullptr;
}

uint32_t HashTableCount(const HashTable* table) { return table->count; }

void HashTableDestroy(HashTable* table, bool freeValues) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < table->bucketCount; ++i) {
    HashEntry* entry = table->buckets[i];
    while (entry != nullptr) {
      HashEntry* next = entry->next;
      HashHeapFree(entry->key);
      if (freeValues) HashHeapFree(entry->value);
      HashHeapFree(entry);
      entry = next;
    }
  }
  HashHeapFree(table->buckets);
  HashHeapFree(table);
}
