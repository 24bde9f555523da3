// A worker's skip list (the queue entries that hold nothing for its route, so a scan pass
// does not open them again) and the comma-list tests of status codes.
//
// Subtle: entries added during a pass become searchable only after the sort at its end, and
// the names are compared byte for byte (letter case counts) in both the sort and the search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Longest name kept: a longer one is not added; one of exactly this length is cut by one.
constexpr size_t kVaspSkipNameMax = 80;
// The list grows by this many entries and keeps at most kVaspSkipSpare spare ones after a pass.
constexpr size_t kVaspSkipGrowth = 100;
constexpr size_t kVaspSkipSpare = 200;

struct VaspSkipEntry {
  bool seen = false;
  char name[kVaspSkipNameMax + 1] = {};  // the .MMS path relative to the queue folder
};

// The list: entries [0, searchable) are sorted; capacity is the room the list has taken.
struct VaspSkipList {
  std::vector<VaspSkipEntry> entries;
  size_t searchable = 0;
  size_t capacity = 0;
};

// Adds the name with its seen flag set (growing by 100 and logging "Debug:  SkipQSize = %u,
// SkipQCount = %u", tag "SkipQAdd").
void VASPSkipQAdd(VaspSkipList* list, std::string_view relativeName);
// Sorts every entry by name and makes them all searchable.
void VASPSkipQSort(VaspSkipList* list);
// Search by halving among the searchable entries; a found entry is marked seen. Null when
// the name is not there.
VaspSkipEntry* VASPSkipQFind(VaspSkipList* list, std::string_view relativeName);
void VASPSkipQClearFlags(VaspSkipList* list);
// Drops the entries not seen since the flags were cleared (keeping the order of the rest) and
// shrinks the room to the count plus 200 when more is spare (logged, tag "SkipQClean").
void VASPSkipQClean(VaspSkipList* list);
void VASPSkipQDestroy(VaspSkipList* list);

// True when text equals one entry of the comma list (letter case ignored). Blanks and tabs
// after a ',' are skipped; the first entry is compared as it stands, and blanks at an entry's
// end are part of it.
bool IsTextInCommaList(std::string_view list, std::string_view text);
// The same for the number written in decimal.
bool IsNumberInCommaList(std::string_view list, uint32_t number);
