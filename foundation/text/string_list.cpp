// StringList: growable list of texts in one counted block.
//
// Subtle: the capacity must always leave room for the end-marker zero after the last text,
// which is why growth is checked against used + length + 2, not + 1.
#include "foundation/text/string_list.h"

#include <climits>
#include <cstring>

#include "foundation/base/memory.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr int32_t kStringListFirstCapacity = 2048;
constexpr size_t kLongTextLength = 1792;
constexpr size_t kStringListCapacitySlack = 256;
// Keeps every size computation inside the signed 32-bit capacity.
constexpr size_t kMaxTextLength = INT32_MAX / 4;

char* TextArea(StringList* list) { return reinterpret_cast<char*>(list + 1); }
const char* TextArea(const StringList* list) { return reinterpret_cast<const char*>(list + 1); }

// Length of a text up to its first blank.
size_t WordLength(const char* text) {
  size_t length = 0;
  while (text[length] != '\0' && text[length] != ' ' && text[length] != '\t') ++length;
  return length;
}

bool WordsEqualNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength != bLength) return false;
  for (size_t i = 0; i < aLength; ++i) {
    if (CharToLower(a[i]) != CharToLower(b[i])) return false;
  }
  return true;
}

StringList* StringListFail(StringList** list) {
  GWfree(*list);
  *list = nullptr;
  return nullptr;
}

}  // namespace

StringList* StringListAdd(StringList** list, const char* text) {
  if (list == nullptr) return nullptr;
  if (text == nullptr) return *list;
  const size_t length = std::strlen(text);
  if (length > kMaxTextLength) return StringListFail(list);
  const int32_t textLength = static_cast<int32_t>(length);

  if (*list == nullptr) {
    const int32_t capacity =
        length >= kLongTextLength ? textLength + static_cast<int32_t>(kStringListCapacitySlack) : kStringListFirstCapacity;
    auto* created = static_cast<StringList*>(GWmalloc(sizeof(StringList) + static_cast<size_t>(capacity)));
    if (created == nullptr) return nullptr;
    created->capacity = capacity;
    created->used = 0;
    created->count = 0;
    created->cursorIndex = 0;
    created->cursorOffset = 0;
    TextArea(created)[0] = '\0';
    *list = created;
  }

  StringList* current = *list;
  const int64_t needed = static_cast<int64_t>(current->used) + textLength + 2;
  if (current->capacity < needed) {
    int64_t capacity = static_cast<int64_t>(current->capacity) * 3 / 2;
    if (capacity < needed) capacity = static_cast<int64_t>(current->capacity) + textLength + 2;
    if (capacity > INT32_MAX) return StringListFail(list);
    auto* grown = static_cast<StringList*>(
        GWrealloc(current, sizeof(StringList) + static_cast<size_t>(capacity)));
    if (grown == nullptr) return StringListFail(list);
    grown->capacity = static_cast<int32_t>(capacity);
    current = grown;
    *list = grown;
  }

  char* end = TextArea(current) + current->used;
  std::memcpy(end, text, length + 1);
  current->used += textLength + 1;
  TextArea(current)[current->used] = '\0';
  current->count += 1;
  return current;
}

int StringListCount(const StringList* list) { return list != nullptr ? list->count : 0; }

const char* StringListGet(StringList* list, int index) {
  if (list == nullptr || index < 0 || index > list->count) return nullptr;
  int32_t at = 0;
  int32_t offset = 0;
  if (list->cursorIndex != 0 && index >= list->cursorIndex) {
    at = list->cursorIndex;
    offset = list->cursorOffset;
  }
  const char* area = TextArea(list);
  for (; at < index; ++at) offset += static_cast<int32_t>(std::strlen(area + offset)) + 1;
  list->cursorIndex = index;
  list->cursorOffset = offset;
  return area + offset;
}

bool IsNameInList(const StringList* list, const char* name) {
  if (list == nullptr || name == nullptr) return false;
  const size_t nameLength = WordLength(name);
  const char* text = TextArea(list);
  for (int32_t i = 0; i < list->count; ++i) {
    if (WordsEqualNoCase(text, WordLength(text), name, nameLength)) return true;
    text += std::strlen(text) + 1;
  }
  return false;
}

void StringListFree(StringList** list) {
  if (list == nullptr) return;
  GWfree(*list);
  *list = nullptr;
}

int StringListCapacity(const StringList* list) { return list != nullptr ? list->capacity : 0; }
