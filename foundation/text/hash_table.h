// Generic chained hash table: buckets of singly linked entries, the key hash and key equality
// passed in as functions. The routing dictionary (string_map) is its one user.
//
// Subtle: every entry keeps its full mixed hash, so chains compare hashes before keys and a
// growth re-buckets entries without hashing any key again. The table never shrinks.
#pragma once

#include <cstddef>
#include <cstdint>

using HashKeyFunction = uint32_t (*)(const void* key);
using HashKeysEqualFunction = bool (*)(const void* first, const void* second);

struct HashEntry {
  void* key;
  void* value;
  uint32_t hash;  // mixed hash of the key
  HashEntry* next;
};

struct HashTable {
  uint32_t bucketCount;  // always a member of HashPrimeTable
  HashEntry** buckets;
  uint32_t count;
  uint32_t threshold;  // ceil(bucketCount * 0.65f)
  uint32_t primeIndex;
  HashKeyFunction hashKey;
  HashKeysEqualFunction keysEqual;
};

constexpr unsigned kHashPrimeCount = 26;
extern const uint32_t HashPrimeTable[kHashPrimeCount];

// Blocks of the table (tables, bucket arrays, entries, key and value copies): zero-filled,
// 16 bytes larger than asked. Null on failure.
void* HashHeapAlloc(size_t size);
void* HashHeapReAlloc(void* block, size_t size);
void HashHeapFree(void* block);

// The mix applied to a key function's result; the bucket is the mixed hash modulo the count.
uint32_t HashTableHashKey(uint32_t hash);
uint32_t HashBucketIndex(uint32_t mixedHash, uint32_t bucketCount);

// Null when the requested size is above 2^30 or memory runs out. The bucket count is the
// first prime of the table strictly above the requested size.
HashTable* HashTableCreate(uint32_t requestedSize, HashKeyFunction hashKey,
                           HashKeysEqualFunction keysEqual);
// Links a new entry at the head of its chain (no duplicate check); grows first when the
// count passes the threshold. False when the entry cannot be allocated.
bool HashTableInsert(HashTable* table, void* key, void* value);
// The value of the first matching entry, or null.
void* HashTableFind(const HashTable* table, const void* key);
// Unlinks the first matching entry, frees its key and the entry and hands back its value
// (null when absent).
void* HashTableRemove(HashTable* table, const void* key);
uint32_t HashTableCount(const HashTable* table);
// To the next prime: a new array, else the old one enlarged in place, else unchanged
// (false). Also false at the last prime.
bool HashTableGrow(HashTable* table);
// Frees keys and entries (and the values when freeValues), the array and the table.
void HashTableDestroy(HashTable* table, bool freeValues);
