#include "gateway/web/file_names.h"

#include <cstring>

void GetBaseFileName(const char* path, char* name) {
  name[0] = '\0';
  if (path == nullptr) return;
  const char* start = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') start = p + 1;
  }
  const char* dot = strrchr(start, '.');
  const size_t length = dot != nullptr ? static_cast<size_t>(dot - start) : strlen(start);
  memmove(name, start, length);
  name[length] = '\0';
}
