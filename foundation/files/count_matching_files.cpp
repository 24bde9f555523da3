// Counting the files that match a wildcard path. Temporaries of pending publications are not
// counted: they are not queue files yet.
#include "foundation/files/count_matching_files.h"

#include <vector>

#include "platform/files/files.h"

unsigned CountMatchingFiles(const char* path) {
  if (path == nullptr || *path == '\0') return 0;
  std::vector<FolderEntry> entries;
  if (!FindFiles(path, &entries)) return 0;
  unsigned count = 0;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory) ++count;
  }
  return count;
}
