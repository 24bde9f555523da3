// Wildcard matching of routing and inbound rules.
//
// Subtle: no backtracking. A "*" moves the text to the first occurrence of the literal run
// that follows it, and the walk goes on from there; a later occurrence is never tried.
#include "gateway/messaging/routing/wildcard.h"

#include <cstring>
#include <string>

namespace {

constexpr size_t kMaxRunLength = 499;

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetter(char a, char b) { return FoldAscii(a) == FoldAscii(b); }

// First occurrence of run[0..length) in text, ignoring case; null when none.
const char* FindRunNoCase(const char* text, const char* run, size_t length) {
  for (; *text != 0; ++text) {
    size_t i = 0;
    while (i < length && text[i] != 0 && SameLetter(text[i], run[i])) ++i;
    if (i == length) return text;
  }
  return nullptr;
}

}  // namespace

bool WildcardMatch(const char* pattern, const char* text) {
  const char* p = pattern == nullptr ? "" : pattern;
  const char* t = text == nullptr ? "" : text;
  while (*p != 0 && *t != 0) {
    if (*p == '?') {
      ++p;
      ++t;
      continue;
    }
    if (*p == '*') {
      ++p;
      size_t length = 0;
      while (p[length] != 0 && p[length] != '*' && p[length] != '?') ++length;
      if (length == 0) return true;
      if (length > kMaxRunLength) length = kMaxRunLength;
      t = FindRunNoCase(t, p, length);
      if (t == nullptr) return false;
      continue;  // the run itself is then matched character by character
    }
    if (!SameLetter(*p, *t)) return false;
    ++p;
    ++t;
  }
  if (*t != 0) return false;
  return *p == 0 || std::strcmp(p, "*") == 0;
}

bool WildcardMatchList(const char* list, const char* text) {
  if (list == nullptr) return false;
  const char* piece = list;
  for (;;) {
    const char* comma = std::strchr(piece, ',');
    const std::string pattern = comma == nullptr ? std::string(piece) : std::string(piece, comma);
    if (WildcardMatch(pattern.c_str(), text)) return true;
    if (comma == nullptr) return false;
    piece = comma + 1;
    while (*piece == ' ') ++piece;
  }
}
