// A connection thread's list of queue files that belong to other connections, so that each
// pass over the queue skips them without asking the route cache again.
//
// Subtle: only the first `sortedCount` entries are searchable; keys added during a pass are
// appended unsorted and join the search at the next SkipQSort.
#pragma once

#include <cstdint>
#include <vector>

constexpr unsigned kSkipQKeySize = 48;      // a key has at most 47 characters
constexpr unsigned kSkipQGrowthStep = 1000;  // entries per allocation step

struct SkipQEntry {
  char key[kSkipQKeySize];  // path relative to the outbound queue folder
  uint32_t seen;
};

// One per connection thread; used by that thread only.
struct SkipQ {
  // The entries in use; the capacity grows and shrinks in steps of 1000 entries.
  std::vector<SkipQEntry> entries;
  uint32_t sortedCount = 0;  // leading entries sorted and searchable
};

// Appends the key marked seen; nothing when "OldRoutingLogic" is on or the key has 48
// characters or more.
void SkipQAdd(SkipQ* list, const char* key);
// Sorts every entry by key (byte order) and makes them all searchable.
void SkipQSort(SkipQ* list);
// The searchable entry with that key, marked seen; null when absent.
SkipQEntry* SkipQFind(SkipQ* list, const char* key);
// Clears every seen flag (start of a pass).
void SkipQResetSeen(SkipQ* list);
// Drops the entries not seen since the last reset, keeping the order of the rest.
void SkipQClean(SkipQ* list);
// Frees the entries; all counts become 0.
void SkipQFree(SkipQ* list);
// Entries in use, and the capacity in entries (0 for an empty list).
uint32_t SkipQCount(const SkipQ* list);
uint32_t SkipQCapacity(const SkipQ* list);

// Called before each folder's file search; does nothing (a place for instrumentation).
void QueueScanHook();
