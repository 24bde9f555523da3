// The skip list of a VASP worker and the comma-list tests.
#include "relay/vasp/vasp_skip_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/text/text_helpers.h"

namespace {

int CompareNames(const VaspSkipEntry& entry, std::string_view name) {
  const std::string_view stored(entry.name);
  const int order = std::memcmp(stored.data(), name.data(), std::min(stored.size(), name.size()));
  if (order != 0) return order;
  return stored.size() < name.size() ? -1 : (stored.size() > name.size() ? 1 : 0);
}

// Changes the room the list has taken; false (list emptied) when memory runs out.
bool Resize(VaspSkipList* list, size_t capacity) {
  try {
    std::vector<VaspSkipEntry> room;
    room.reserve(capacity);
    room.assign(list->entries.begin(), list->entries.end());
    list->entries.swap(room);
    list->capacity = capacity;
    return true;
  } catch (const std::bad_alloc&) {
    VASPSkipQDestroy(list);
    return false;
  }
}

}  // namespace

void VASPSkipQAdd(VaspSkipList* list, std::string_view relativeName) {
  if (list == nullptr || relativeName.size() > kVaspSkipNameMax) return;
  if (list->capacity == 0) {
    if (!Resize(list, kVaspSkipGrowth)) return;
  } else if (list->entries.size() >= list->capacity) {
    if (!Resize(list, list->capacity + kVaspSkipGrowth)) return;
    WriteDebugLogF("SkipQAdd", "Debug:  SkipQSize = %u, SkipQCount = %u", static_cast<unsigned>(list->capacity),
                   static_cast<unsigned>(list->entries.size()));
  }
  VaspSkipEntry entry;
  entry.seen = true;
  const size_t length = std::min(relativeName.size(), kVaspSkipNameMax - 1);
  std::memcpy(entry.name, relativeName.data(), length);
  entry.name[length] = '\0';
  list->entries.push_back(entry);
}

void VASPSkipQSort(VaspSkipList* list) {
  if (list == nullptr) return;
  std::sort(list->entries.begin(), list->entries.end(), [](const VaspSkipEntry& a, const VaspSkipEntry& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  list->searchable = list->entries.size();
}

VaspSkipEntry* VASPSkipQFind(VaspSkipList* list, std::string_view relativeName) {
  if (list == nullptr) return nullptr;
  size_t low = 0;
  size_t high = std::min(list->searchable, list->entries.size());
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    const int order = CompareNames(list->entries[middle], relativeName);
    if (order == 0) {
      list->entries[middle].seen = true;
      return &list->entries[middle];
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

void VASPSkipQClearFlags(VaspSkipList* list) {
  if (list == nullptr) return;
  for (VaspSkipEntry& entry : list->entries) entry.seen = false;
}

void VASPSkipQClean(VaspSkipList* list) {
  if (list == nullptr) return;
  list->entries.erase(std::remove_if(list->entries.begin(), list->entries.end(),
                                     [](const VaspSkipEntry& entry) { return !entry.seen; }),
                      list->entries.end());
  list->searchable = std::min(list->searchable, list->entries.size());
  const size_t count = list->entries.size();
  if (count + kVaspSkipSpare < list->capacity) {
    if (!Resize(list, count + kVaspSkipSpare)) return;
    WriteDebugLogF("SkipQClean", "Debug:  SkipQSize = %u, SkipQCount = %u", static_cast<unsigned>(list->capacity),
                   static_cast<unsigned>(count));
  }
}

void VASPSkipQDestroy(VaspSkipList* list) {
  if (list == nullptr) return;
  std::vector<VaspSkipEntry>().swap(list->entries);
  list->searchable = 0;
  list->capacity = 0;
}

bool IsTextInCommaList(std::string_view list, std::string_view text) {
  if (text.empty()) return false;
  // The shared rule trims every entry; here the first entry is compared as it stands.
  const size_t comma = list.find(',');
  const std::string_view first = list.substr(0, comma);
  if (EqualsNoCase(first, text)) return true;
  if (comma == std::string_view::npos) return false;
  return IsInCommaList(text, list.substr(comma + 1));
}

bool IsNumberInCommaList(std::string_view list, uint32_t number) {
  return IsTextInCommaList(list, std::to_string(number));
}
