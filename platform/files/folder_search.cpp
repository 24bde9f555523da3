// Folder searches with Windows semantics: wildcard names matched ignoring ASCII case, "." and
// ".." first, the rest in case-insensitive name order, temporaries of writers left out.
//
// Subtle: the folder is read whole and sorted before the first result. Queue file names carry
// increasing hex numbers, so scanners meet the oldest files first, as on NTFS; and a file
// that vanishes between the listing and its stat (claimed and deleted) is simply left out.
// Searches for names and types only take the type the folder records and stat nothing (but
// entries of file systems that record none): such a listing may still name a file deleted
// a moment ago, which its users meet as a failed claim.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"

using namespace files_internal;

struct FindHandle {
  std::vector<FolderEntry> entries;
  size_t next = 0;
};

namespace {

struct FolderSearchDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool CharsEqualIgnoringCase(char a, char b) {
  return EqualsIgnoringAsciiCase(std::string_view(&a, 1), std::string_view(&b, 1));
}

// "*" any run, "?" one character; backtracks only to the last star, so it stays linear-ish
// whatever the pattern.
bool MatchWildcards(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starPattern = std::string_view::npos;
  size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starPattern = p++;
      starName = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' || CharsEqualIgnoringCase(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starPattern != std::string_view::npos) {
      p = starPattern + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsDotName(std::string_view name) { return name == "." || name == ".."; }

// Fills one result; false when the entry vanished meanwhile.
bool FillEntry(int dirFd, const std::string& folder, const std::string& name, FolderEntry* entry) {
  struct statx info {};
  const unsigned fields = STATX_BASIC_STATS | STATX_BTIME;
  if (::statx(dirFd, name.c_str(), AT_STATX_SYNC_AS_STAT, fields, &info) != 0 &&
      ::statx(dirFd, name.c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, fields,
              &info) != 0) {
    return false;
  }
  entry->name = name;
  entry->isDirectory = S_ISDIR(info.stx_mode);
  entry->size = entry->isDirectory ? 0 : info.stx_size;
  entry->creationTime = CreationTimeOfEntry(folder + name, info);
  entry->lastWriteTime = LastWriteTimeFrom(info);
  return true;
}

// What readdir tells of an entry's type: a directory, not one, or unknown (file systems
// that record no type, and links, which count by their target).
enum class EntryType : unsigned char { kDirectory, kOther, kUnknown };

EntryType TypeOfDirent(const dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR: return EntryType::kDirectory;
    case DT_UNKNOWN:
    case DT_LNK: return EntryType::kUnknown;
    default: return EntryType::kOther;
  }
}

// Name and directory flag only; a stat only where the folder did not record the type.
bool FillNameAndType(int dirFd, const std::string& name, EntryType type, FolderEntry* entry) {
  if (type == EntryType::kUnknown) {
    struct stat info {};
    if (::fstatat(dirFd, name.c_str(), &info, 0) != 0) return false;
    type = S_ISDIR(info.st_mode) ? EntryType::kDirectory : EntryType::kOther;
  }
  entry->name = name;
  entry->isDirectory = type == EntryType::kDirectory;
  return true;
}

struct ListedName {
  std::string name;
  EntryType type;
};

bool HasWildcards(std::string_view component) {
  return component.find_first_of("*?") != std::string_view::npos;
}

}  // namespace

bool MatchFileName(std::string_view pattern, std::string_view name) {
  const bool onlyDots = pattern.find_first_not_of('.') == std::string_view::npos;
  if (!onlyDots && pattern.back() == '.') {
    // "x." asks for names without an extension; "." and ".." have none either.
    if (!IsDotName(name) && name.find('.') != std::string_view::npos) return false;
    return MatchWildcards(pattern.substr(0, pattern.size() - 1), name);
  }
  if (MatchWildcards(pattern, name)) return true;
  // A trailing ".*" also takes names without any extension ("*.*" is everything).
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
  }
  return false;
}

bool FindFiles(const std::string& pattern, std::vector<FolderEntry>* out,
               bool includeTemporaries, FolderDetail detail) {
  if (out == nullptr) {
    errno = EINVAL;
    return false;
  }
  out->clear();
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  const std::string component = slash == std::string::npos ? pattern : pattern.substr(slash + 1);

  const int dirFd = OpenCloexec(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) return false;
  std::unique_ptr<DIR, FolderSearchDirCloser> dir(::fdopendir(dirFd));
  if (!dir) {
    UniqueFd owner(dirFd);
    return false;
  }
  if (component.empty()) return true;

  // One exact name (a file-exists test): no need to read a large queue folder.
  if (!HasWildcards(component) && component.back() != '.' &&
      (includeTemporaries || !IsTemporaryName(component))) {
    FolderEntry entry;
    if (FillEntry(dirFd, folder, component, &entry)) {
      out->push_back(std::move(entry));
      return true;
    }
  }

  const bool namesOnly = detail != FolderDetail::kFull;
  const bool directoriesOnly = detail == FolderDetail::kDirectoriesOnly;
  std::vector<ListedName> names;
  for (;;) {
    errno = 0;  // readdir tells the end from an error only through errno
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return false;
      break;
    }
    const std::string_view name(entry->d_name);
    if (IsDotName(name)) continue;
    const EntryType type = TypeOfDirent(entry);
    if (directoriesOnly && type == EntryType::kOther) continue;
    if (!includeTemporaries && IsTemporaryName(name)) continue;
    if (MatchFileName(component, name)) names.push_back(ListedName{std::string(name), type});
  }
  std::sort(names.begin(), names.end(),
            [](const ListedName& a, const ListedName& b) { return NameLess(a.name, b.name); });

  // The queue scan relies on "." coming first when the pattern takes it.
  std::vector<ListedName> ordered;
  ordered.reserve(names.size() + 2);
  for (const char* dotName : {".", ".."}) {
    if (MatchFileName(component, dotName)) ordered.push_back(ListedName{dotName, EntryType::kDirectory});
  }
  std::move(names.begin(), names.end(), std::back_inserter(ordered));
  out->reserve(ordered.size());
  for (ListedName& listed : ordered) {
    FolderEntry entry;
    if (namesOnly) {
      if (!FillNameAndType(dirFd, listed.name, listed.type, &entry)) continue;
      if (directoriesOnly && !entry.isDirectory) continue;
      out->push_back(std::move(entry));
    } else if (FillEntry(dirFd, folder, listed.name, &entry)) {
      out->push_back(std::move(entry));
    }
  }
  return true;
}

FindHandle* FindFirstFile(const std::string& pattern, FolderEntry* entry) {
  auto handle = std::make_unique<FindHandle>();
  if (entry == nullptr || !FindFiles(pattern, &handle->entries)) return nullptr;
  if (handle->entries.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  *entry = handle->entries[handle->next++];
  return handle.release();
}

bool FindNextFile(FindHandle* handle, FolderEntry* entry) {
  if (handle == nullptr || entry == nullptr || handle->next >= handle->entries.size()) {
    errno = ENOENT;
    return false;
  }
  *entry = handle->entries[handle->next++];
  return true;
}

void FindClose(FindHandle* handle) { delete handle; }
