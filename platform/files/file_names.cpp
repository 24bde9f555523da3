// Names that become path components: the safety rule, separator replacement, and the lookup
// of a user- or settings-given name that Windows found in any letter case.
//
// Subtle: ResolveNameInFolder refuses an unsafe name before touching the disk, so "../x" or
// "a/b" can never reach outside the folder through either the exact or the scanning lookup.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string JoinFolderAndName(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

namespace files_internal {

bool NameLess(std::string_view a, std::string_view b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    const unsigned char left = static_cast<unsigned char>(UpperAscii(a[i]));
    const unsigned char right = static_cast<unsigned char>(UpperAscii(b[i]));
    if (left != right) return left < right;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace files_internal

bool IsSafeNameComponent(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string ReplaceSeparatorsInName(std::string_view name) {
  std::string result(name);
  for (char& c : result) {
    if (c == ':' || c == '/' || c == '\\') c = '-';
  }
  return result;
}

std::string ToForwardSlashes(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string ResolveNameInFolder(const std::string& folder, std::string_view name) {
  if (!IsSafeNameComponent(name)) return "";
  const std::string exact = JoinFolderAndName(folder, name);
  struct stat info {};
  if (::lstat(exact.c_str(), &info) == 0) return exact;

  const int dirFd = files_internal::OpenCloexec(folder.empty() ? "." : folder,
                                                O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) return "";
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dirFd));
  if (!dir) {
    UniqueFd owner(dirFd);
    return "";
  }
  // Several spellings can coexist on Linux; the first in name order wins, so the choice
  // does not depend on the order of the folder on disk.
  std::string best;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view candidate(entry->d_name);
    if (!files_internal::EqualsIgnoringAsciiCase(candidate, name)) continue;
    if (best.empty() || files_internal::NameLess(candidate, best)) best = candidate;
  }
  if (best.empty()) return "";
  return JoinFolderAndName(folder, best);
}

bool ResolvedPathInside(const std::string& path, const std::string& folder) {
  if (path.empty() || folder.empty()) return false;
  char resolvedPath[PATH_MAX];
  char resolvedFolder[PATH_MAX];
  if (::realpath(path.c_str(), resolvedPath) == nullptr ||
      ::realpath(folder.c_str(), resolvedFolder) == nullptr) {
    return false;
  }
  std::string inside(resolvedFolder);
  if (inside.back() != '/') inside += '/';
  return std::string_view(resolvedPath).starts_with(inside);
}
