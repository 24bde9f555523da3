// Opening a file named by a request inside one folder: the name is split at both '/' and
// '\', refused whole when a component is empty, ".", "..", or holds a control byte, and opened
// component by component relative to the folder.
//
// Subtle: removing "../" sequences from a name is not enough ("..../\" collapses into a new
// "..\"), so the name is never cleaned; openat with O_NOFOLLOW keeps a symbolic link from
// leading out of the folder.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The components of name, or false when one is not a plain name.
bool SplitPlainName(std::string_view name, std::vector<std::string>* components) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  std::string current;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (current.empty() || current == "." || current == "..") return false;
      components->push_back(current);
      current.clear();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == 0 || IsControl(c)) return false;
    current += name[i];
  }
  return true;
}

// The entry of the open folder whose name equals wanted without regard to letter case.
bool FindNameNoCase(int folder, const std::string& wanted, std::string* found) {
  const int copy = dup(folder);
  if (copy < 0) return false;
  DIR* listing = fdopendir(copy);
  if (listing == nullptr) {
    close(copy);
    return false;
  }
  rewinddir(listing);
  bool matched = false;
  while (const dirent* entry = readdir(listing)) {
    if (strcasecmp(entry->d_name, wanted.c_str()) == 0) {
      *found = entry->d_name;
      matched = true;
      break;
    }
  }
  closedir(listing);
  return matched;
}

// openat without following a link, the exact name first, then the name in other letter case.
int OpenComponent(int folder, const std::string& name, int flags, std::string* actualName) {
  int fd = openat(folder, name.c_str(), flags);
  if (fd >= 0) {
    *actualName = name;
    return fd;
  }
  std::string other;
  if (errno != ENOENT || !FindNameNoCase(folder, name, &other)) return -1;
  fd = openat(folder, other.c_str(), flags);
  if (fd >= 0) *actualName = other;
  return fd;
}

}  // namespace

int OpenArchiveFile(const std::string& folder, std::string_view name, std::string* fileName) {
  std::vector<std::string> components;
  if (!SplitPlainName(name, &components)) return -1;

  int current = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return -1;
  std::string actual;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const int next = OpenComponent(current, components[i], O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, &actual);
    close(current);
    if (next < 0) return -1;
    current = next;
  }
  // Non-blocking so that a FIFO never holds the connection; refused below anyway.
  const int file = OpenComponent(current, components.back(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, &actual);
  close(current);
  if (file < 0) return -1;
  struct stat status {};
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    return -1;
  }
  const int flags = fcntl(file, F_GETFL);
  if (flags >= 0) fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
  if (fileName != nullptr) *fileName = actual;
  return file;
}

