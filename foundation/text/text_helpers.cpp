// Small text helpers: settings yes/no, blank cutters, case-insensitive search, hex digits.
//
// Subtle: every byte comparison with 0x20 is made on unsigned char, so bytes of UTF-8
// sequences are never taken for blanks or control characters.
#include "foundation/text/text_helpers.h"

#include <cstring>

#include "platform/settings/setting_rows.h"

namespace {

unsigned char TextHelpersByte(char c) { return static_cast<unsigned char>(c); }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* FindTokenNoCase(const char* text, const char* pattern) {
  const char* at = text;
  while ((at = std::strstr(at, "@@")) != nullptr) {
    // In a run of more than two "@" the token starts at the last two.
    while (at[2] == '@') ++at;
    if (StartsWithNoCase(at, pattern)) return at;
    at += 2;
  }
  return nullptr;
}

}  // namespace

bool IsTrueSetting(std::string_view text) { return SettingTextIsYes(text); }

bool IsTrueSetting(const char* text) {
  return text != nullptr && IsTrueSetting(std::string_view(text));
}

const char* SkipBlanks(const char* text) {
  if (text == nullptr) return nullptr;
  while (*text == ' ' || *text == '\t') ++text;
  return text;
}

char* SkipBlanks(char* text) { return const_cast<char*>(SkipBlanks(static_cast<const char*>(text))); }

const char* SkipControlAndBlanks(const char* text) {
  if (text == nullptr) return nullptr;
  while (*text != '\0' && TextHelpersByte(*text) <= 0x20) ++text;
  return text;
}

char* SkipControlAndBlanks(char* text) {
  return const_cast<char*>(SkipControlAndBlanks(static_cast<const char*>(text)));
}

const char* SkipLeadingBlanks(const char* text) { return SkipControlAndBlanks(text); }

char* SkipLeadingBlanks(char* text) { return SkipControlAndBlanks(text); }

void TrimTrailingSpace(char* text) {
  if (text == nullptr) return;
  size_t length = std::strlen(text);
  while (length > 0 && TextHelpersByte(text[length - 1]) <= 0x20) --length;
  text[length] = '\0';
}

void CutAtSpace(char* text) {
  if (text == nullptr) return;
  char* blank = std::strchr(text, ' ');
  if (blank != nullptr) *blank = '\0';
}

void CutAtBlank(char* text) {
  if (text == nullptr) return;
  while (*text != '\0' && TextHelpersByte(*text) > 0x20) ++text;
  *text = '\0';
}

void CutAtControlChar(char* text) {
  if (text == nullptr) return;
  while (*text != '\0' && TextHelpersByte(*text) >= 0x20) ++text;
  *text = '\0';
}

const char* FindNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  if (pattern[0] == '@' && pattern[1] == '@') return FindTokenNoCase(text, pattern);
  // Compared in place: measuring the rest of the text at every position would make a search
  // through a long request quadratic.
  for (const char* at = text;; ++at) {
    size_t i = 0;
    while (pattern[i] != '\0' && at[i] != '\0' && CharToLower(at[i]) == CharToLower(pattern[i])) ++i;
    if (pattern[i] == '\0') return at;
    if (*at == '\0') return nullptr;
  }
}

char* FindNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern));
}

const char* FindAfterNoCase(const char* text, const char* pattern) {
  const char* found = FindNoCase(text, pattern);
  return found != nullptr ? found + std::strlen(pattern) : nullptr;
}

char* FindAfterNoCase(char* text, const char* pattern) {
  return const_cast<char*>(FindAfterNoCase(static_cast<const char*>(text), pattern));
}

unsigned HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

unsigned HexCharValue(char c) { return HexDigitValue(c); }

char HexDigitChar(unsigned value) { return value < 16 ? "0123456789ABCDEF"[value] : '0'; }

uint32_t ParseHexNumber(const char* text) {
  uint32_t value = 0;
  if (text == nullptr) return 0;
  for (; IsHexDigit(*text); ++text) value = (value << 4) | HexDigitValue(*text);
  return value;
}

bool IsInCommaList(std::string_view value, std::string_view list) {
  if (value.empty()) return false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view item = list.substr(start, end - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    if (EqualsNoCase(item, value)) return true;
    start = end + 1;
  }
  return false;
}

bool IsInCommaList(const char* value, const char* list) {
  if (value == nullptr || list == nullptr) return false;
  return IsInCommaList(std::string_view(value), std::string_view(list));
}

int CompareStringPointersTrimmed(const void* first, const void* second) {
  const char* a = SkipBlanks(*static_cast<const char* const*>(first));
  const char* b = SkipBlanks(*static_cast<const char* const*>(second));
  if (a == nullptr || b == nullptr) return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
  for (;; ++a, ++b) {
    const int ca = TextHelpersByte(CharToLower(*a));
    const int cb = TextHelpersByte(CharToLower(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

void DoNothing(int) {}

bool ReturnFalse(const void*) { return false; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (CharToLower(a[i]) != CharToLower(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

void CutUtf8(std::string* text, size_t limit) {
  if (text->size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) --cut;
  text->resize(cut);
}
