// File helpers on plain descriptors: existence tests, the line reader, copies, tree removal.
//
// Subtle: the tree removal works on descriptors (openat/unlinkat with O_NOFOLLOW), so a
// folder swapped for a symbolic link while we walk is never entered: the link is unlinked.
#include "foundation/files/file_helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace {

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

bool HasWildcardInLastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  return path.find_first_of("*?", start) != std::string::npos;
}

// First match of a wildcard pattern other than "." and "..".
bool FindFirstRealMatch(const std::string& pattern, FolderEntry* match) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(pattern, &entries)) return false;
  for (FolderEntry& entry : entries) {
    if (IsDotName(entry.name)) continue;
    *match = std::move(entry);
    return true;
  }
  return false;
}

// Reads until count bytes or the end of the file; -1 on an error.
ssize_t ReadFully(int file, char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = read(file, buffer + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// One byte at an absolute offset without moving the position; false at the end or on error.
bool PeekByte(int file, off_t offset, char* byte) {
  for (;;) {
    const ssize_t got = pread(file, byte, 1, offset);
    if (got < 0 && errno == EINTR) continue;
    return got == 1;
  }
}

// Deep enough for any folder tree we make; keeps descriptors and stack bounded.
constexpr int kMaxTreeDepth = 128;

// Removes everything inside the open folder. Names are read first, then removed, so the
// listing is not disturbed by our own deletions.
bool RemoveFolderContents(int folder, int depth) {
  if (depth > kMaxTreeDepth) return false;
  const int listingFd = dup(folder);
  if (listingFd < 0) return false;
  DIR* listing = fdopendir(listingFd);
  if (listing == nullptr) {
    close(listingFd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (!IsDotName(name)) names.push_back(std::move(name));
  }
  closedir(listing);

  bool allRemoved = true;
  for (const std::string& name : names) {
    struct stat status;
    if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) allRemoved = false;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      // O_NOFOLLOW: a folder replaced by a link meanwhile is not entered.
      const int child = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        if (!RemoveFolderContents(child, depth + 1)) allRemoved = false;
        close(child);
        if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) allRemoved = false;
        continue;
      }
    }
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) allRemoved = false;
  }
  return allRemoved;
}

}  // namespace

bool WriteFully(int file, const char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = write(file, buffer + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

bool FileExists(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const std::string text(path);
  if (!HasWildcardInLastComponent(text)) {
    struct stat status;
    return stat(path, &status) == 0;
  }
  FolderEntry match;
  return FindFirstRealMatch(text, &match);
}

bool IsRegularFile(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  const std::string text(path);
  if (!HasWildcardInLastComponent(text)) {
    struct stat status;
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
  }
  FolderEntry match;
  return FindFirstRealMatch(text, &match) && !match.isDirectory;
}

uint32_t SetFilePosition(int file, int64_t distance, int origin) {
  const off_t position = lseek(file, static_cast<off_t>(distance), origin);
  if (position < 0) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(position) & 0xFFFFFFFFu);
}

bool ReadFileLine(int file, char* line, size_t size) {
  if (line == nullptr || size == 0) return false;
  line[0] = '\0';
  if (size < 2) return false;
  const size_t limit = std::min<size_t>(size - 1, kMaxFileLineLength);

  const off_t start = lseek(file, 0, SEEK_CUR);
  if (start < 0) return false;
  char block[kMaxFileLineLength + 1];
  const ssize_t got = ReadFully(file, block, limit);
  if (got <= 0) {
    lseek(file, start, SEEK_SET);
    return false;
  }
  const size_t count = static_cast<size_t>(got);

  size_t length = count;    // bytes that form the line
  size_t consumed = count;  // bytes the line uses up, line end included
  bool ended = false;
  for (size_t i = 0; i < count && !ended; ++i) {
    if (block[i] == '\n') {
      length = i;
      consumed = i + 1;
      ended = true;
    } else if (block[i] == '\r') {
      char next = '\0';
      bool haveNext = true;
      if (i + 1 < count) {
        next = block[i + 1];
      } else {
        haveNext = PeekByte(file, start + static_cast<off_t>(count), &next);
      }
      if (haveNext && next == '\r') {
        block[i] = ' ';  // CR CR: the first one is a blank
        continue;
      }
      length = i;
      consumed = i + 1 + ((haveNext && next == '\n') ? 1 : 0);
      ended = true;
    }
  }
  if (!ended && count == limit) {
    // A full block without a line end: unless the file ends right here, the line goes on,
    // so return the part up to its last blank and resume after it.
    char next;
    const off_t after = start + static_cast<off_t>(count);
    if (PeekByte(file, after, &next) && (next == '\n' || next == '\r')) {
      // The line is exactly as long as the limit: its line end belongs to it, not to an
      // empty line of its own.
      char second = '\0';
      consumed = count + 1 + ((next == '\r' && PeekByte(file, after + 1, &second) && second == '\n') ? 1 : 0);
    } else if (PeekByte(file, after, &next)) {
      const char* lastBlank = static_cast<const char*>(memrchr(block, ' ', count));
      if (lastBlank != nullptr) length = consumed = static_cast<size_t>(lastBlank - block) + 1;
    }
  }

  size_t first = 0;
  while (first < length && block[first] == 0x1A) ++first;
  std::memcpy(line, block + first, length - first);
  line[length - first] = '\0';
  lseek(file, start + static_cast<off_t>(consumed), SEEK_SET);
  return true;
}

bool SkipUTF8BOM(int file) {
  const off_t start = lseek(file, 0, SEEK_CUR);
  if (start < 0) return false;
  unsigned char mark[3];
  const ssize_t got = ReadFully(file, reinterpret_cast<char*>(mark), sizeof mark);
  if (got == 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) return true;
  lseek(file, start, SEEK_SET);
  return false;
}

bool ReadWholeFileContents(int file, std::string* bytes) {
  bytes->clear();
  char block[16384];
  for (off_t at = 0;;) {
    const ssize_t n = pread(file, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(block, static_cast<size_t>(n));
    at += n;
  }
}

bool CopyFileContents(int source, int target) {
  std::unique_ptr<char[]> block;
  size_t blockSize = 32768;
  for (; blockSize >= 16; blockSize /= 2) {
    block.reset(new (std::nothrow) char[blockSize]);
    if (block != nullptr) break;
  }
  if (block == nullptr) return false;

  for (;;) {
    const ssize_t got = read(source, block.get(), blockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    if (!WriteFully(target, block.get(), static_cast<size_t>(got))) return false;
  }
  const off_t end = lseek(target, 0, SEEK_CUR);
  return end >= 0 && ftruncate(target, end) == 0;
}

bool TruncateFile(int file) { return lseek(file, 0, SEEK_SET) == 0 && ftruncate(file, 0) == 0; }

bool TruncateFileHandle(int file) { return TruncateFile(file); }

bool DeleteDirectoryTree(const char* folder) {
  if (folder == nullptr || *folder == '\0') return false;
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") return false;

  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode)) return unlink(path.c_str()) == 0;
  if (!S_ISDIR(status.st_mode)) return false;

  const int top = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) return false;
  RemoveFolderContents(top, 0);
  close(top);
  return rmdir(path.c_str()) == 0;
}

std::string FileBaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return std::string(path);
}

bool ReadLineFromBuffer(const char** cursor, char* out, size_t maxChars) {
  const char* at = *cursor;
  if (at == nullptr || *at == '\0') return false;
  size_t copied = 0;
  for (; *at != '\0' && *at != '\r' && *at != '\n'; ++at) {
    if (copied < maxChars) out[copied++] = *at;
  }
  out[copied] = '\0';
  if (at[0] == '\r' && at[1] == '\r') ++at;
  if (*at == '\r') ++at;
  if (*at == '\n') ++at;
  *cursor = at;
  return true;
}
