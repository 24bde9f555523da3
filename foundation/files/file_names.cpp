// Names of files the gateway makes: queue-file message ids and message-part file names.
//
// Subtle: "does the numbered name exist" asks lstat, so a dangling symbolic link counts as
// taken; a name is never handed out that would write through a link.
#include "foundation/files/file_names.h"

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/files/file_helpers.h"

namespace {

constexpr char kUnsafePartCharacters[] = "?*:/\\|";

bool NameTaken(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

bool IsEnclosed(std::string_view text) {
  if (text.size() < 2) return text.size() == 1 && (text[0] == '"' || text[0] == '\'');
  const char first = text.front();
  const char last = text.back();
  return (first == '"' && last == '"') || (first == '\'' && last == '\'') ||
         (first == '<' && last == '>');
}

}  // namespace

void GetBaseFileName(const char* path, char* name) {
  if (name == nullptr) return;
  name[0] = '\0';
  if (path == nullptr) return;
  const char* lastSlash = strrchr(path, '/');
  const char* lastBackslash = strrchr(path, '\\');
  const char* start = lastSlash > lastBackslash ? lastSlash : lastBackslash;
  const std::string base = FileBaseName(start == nullptr ? path : start + 1);
  memcpy(name, base.data(), base.size());
  name[base.size()] = '\0';
}

int IsSafePartFileName(const char* text) {
  if (text == nullptr) return 1;
  return strpbrk(text, kUnsafePartCharacters) == nullptr ? 1 : 0;
}

void SanitizePartFileName(char* text) {
  if (text == nullptr) return;
  for (char* unsafe = strpbrk(text, kUnsafePartCharacters); unsafe != nullptr;
       unsafe = strpbrk(unsafe + 1, kUnsafePartCharacters)) {
    *unsafe = '-';
  }
}

void StripEnclosingQuotes(char* text) {
  if (text == nullptr) return;
  size_t length = strlen(text);
  size_t start = 0;
  while (IsEnclosed(std::string_view(text + start, length))) {
    if (length == 1) {
      length = 0;
      break;
    }
    ++start;
    length -= 2;
  }
  memmove(text, text + start, length);
  text[length] = '\0';
}

bool MakeUniqueFileName(char* path, size_t size) {
  if (path == nullptr || size == 0) return false;
  const std::string_view whole(path, strnlen(path, size));
  const size_t lastSlash = whole.rfind('/');
  const size_t componentStart = lastSlash == std::string_view::npos ? 0 : lastSlash + 1;
  size_t dot = whole.rfind('.');
  if (dot == std::string_view::npos || dot < componentStart) dot = whole.size();
  const std::string_view stem = whole.substr(0, dot);
  const std::string_view extension = whole.substr(dot).substr(0, kMaxUniqueExtension);

  for (unsigned number = 1; number <= kMaxUniqueFileNumber; ++number) {
    std::string candidate(stem);
    candidate += std::to_string(number);
    candidate += extension;
    if (NameTaken(candidate)) continue;
    if (candidate.size() >= size) return false;
    memcpy(path, candidate.c_str(), candidate.size() + 1);
    return true;
  }
  return false;
}
