#include "gateway/web/file_names.h"

#include <cstring>
#include <string>

#include "foundation/file_helpers.h"

void GetBaseFileName(const char* path, char* name) {
  name[0] = '\0';
  if (path == nullptr) return;
  const std::string base = FileBaseName(path);
  memmove(name, base.data(), base.size());
  name[base.size()] = '\0';
}
