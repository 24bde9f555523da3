// StringList: texts stored back to back in one GWmalloc block, used for recipient lists,
// candidate connections, per-recipient routes and the queue cache. A null list is a valid
// empty one; StringListAdd may move the block, so callers hand in the list pointer's address.
//
// Subtle: StringListGet remembers the last index and offset it returned, so walking the list
// from 0 upwards costs one step per text in total; the cursor makes even a read a write, so
// a list belongs to one thread at a time.
#pragma once

#include <cstdint>

struct StringList {
  int32_t capacity;      // bytes of the text area
  int32_t used;          // bytes of the texts, each with its zero (end marker not counted)
  int32_t count;         // number of texts
  int32_t cursorIndex;   // index of the text fetched last
  int32_t cursorOffset;  // its byte offset in the text area
  // The text area follows: the texts, each zero-terminated, then one more zero.
};

// Appends a copy of text, creating the list when *list is null. Returns the list, or null
// when memory ran out (the old list is freed and *list becomes null). A null text adds nothing.
StringList* StringListAdd(StringList** list, const char* text);
// Number of texts; 0 for no list.
int StringListCount(const StringList* list);
// Text at index (0-based); the empty end marker at index == count; null for no list or an
// index outside 0..count.
const char* StringListGet(StringList* list, int index);
// True when a text equals name, both cut at their first blank, ASCII case ignored.
bool IsNameInList(const StringList* list, const char* name);
// Frees the list (GWfree) and sets *list to null.
void StringListFree(StringList** list);
// Capacity of the text area; 0 for no list.
int StringListCapacity(const StringList* list);
