// The routing dictionary: one process-wide map from text keys (queue file paths, queue-full
// markers) to text values, with its own table lock and update lock.
//
// Subtle: lookups hand out a copy of the value made under the table lock, never a pointer
// into the table, because another thread may remove the key or the minute's reset may empty
// the map right after the lock is left. Lock order is update lock before table lock.
#pragma once

#include <cstdint>
#include <string>

// Creates the locks and the table (requested size 3079, so 6151 buckets). Calling it again
// while the map exists does nothing.
void StringMapInit();
// True when the key is present; value then holds a copy of the stored value (else empty).
bool StringMapLookup(const char* key, std::string& value);
// Inserts a copy of key and value unless the key is present; an existing value is never
// replaced. False when present or when memory ran out.
bool StringMapAdd(const char* key, const char* value);
// True when the key was present (its key and value are freed).
bool StringMapRemove(const char* key);
unsigned StringMapCount();
// Empties the map: update lock, then table lock, a 500 ms pause, a new table of 6151 buckets.
void StringMapReset();
// Destroys the table with every key and value.
void StringMapTerm();

// Shape of the table (tests and the debug log).
unsigned StringMapBucketCount();
unsigned StringMapGrowthThreshold();

// The key functions of the map: h = c + h * 65599 over the bytes as they are (case kept),
// and equality ignoring ASCII letter case (other bytes compared as they are).
uint32_t StringKeyHash(const void* key);
bool StringKeysEqual(const void* first, const void* second);
