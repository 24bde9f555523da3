// File times in Windows form and the network file system test.
//
// Subtle: Linux file systems may not keep a birth time and a copy gets a new one, so the
// creation time the programs rely on (retry ages, the debug log's day test) is written by us
// as the user.sarvo.created attribute when a file is made; a rename keeps it. The birth time
// and then the last-write time are only fallbacks.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"

using namespace files_internal;

namespace {

constexpr size_t kAttributeBufferSize = 32;

// The attribute is decimal text; anything else (a foreign or damaged value) is ignored.
bool ParseDecimalFileTime(const char* text, ssize_t length, FileTime* out) {
  if (length <= 0 || length > 20) return false;
  FileTime value = 0;
  for (ssize_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    const FileTime digit = static_cast<FileTime>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return true;
}

FileTime FromStatxTime(const struct statx_timestamp& time) {
  return PosixTimeToFileTime(static_cast<time_t>(time.tv_sec), time.tv_nsec);
}

constexpr unsigned kTimeFields = STATX_BTIME | STATX_MTIME;

FileTime CreationTimeFrom(const char* attribute, ssize_t attributeLength,
                          const struct statx& info) {
  FileTime fromAttribute = 0;
  if (ParseDecimalFileTime(attribute, attributeLength, &fromAttribute)) return fromAttribute;
  if ((info.stx_mask & STATX_BTIME) != 0) return FromStatxTime(info.stx_btime);
  return FromStatxTime(info.stx_mtime);
}

}  // namespace

namespace files_internal {

FileTime LastWriteTimeFrom(const struct statx& info) { return FromStatxTime(info.stx_mtime); }

FileTime CreationTimeOfEntry(const std::string& path, const struct statx& info) {
  char attribute[kAttributeBufferSize];
  const ssize_t length = ::getxattr(path.c_str(), kCreationTimeAttribute, attribute,
                                    sizeof(attribute));
  return CreationTimeFrom(attribute, length, info);
}

void StampCreationTime(int fd) {
  // A file system without user attributes falls back to its own times.
  ErrnoKeeper keep;
  SetFileCreationTimeFd(fd, GetSystemTimeAsFileTime());
}

}  // namespace files_internal

bool GetFileLastWriteTime(const std::string& path, FileTime* out) {
  struct stat info {};
  if (out == nullptr || ::stat(path.c_str(), &info) != 0) return false;
  *out = PosixTimeToFileTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  return true;
}

bool GetFileCreationTime(const std::string& path, FileTime* out) {
  struct statx info {};
  if (out == nullptr ||
      ::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, kTimeFields, &info) != 0) {
    return false;
  }
  *out = CreationTimeOfEntry(path, info);
  return true;
}

bool GetFileCreationTimeFd(int fd, FileTime* out) {
  struct statx info {};
  if (out == nullptr ||
      ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kTimeFields, &info) != 0) {
    return false;
  }
  char attribute[kAttributeBufferSize];
  const ssize_t length = ::fgetxattr(fd, kCreationTimeAttribute, attribute, sizeof(attribute));
  *out = CreationTimeFrom(attribute, length, info);
  return true;
}

bool SetFileCreationTime(const std::string& path, FileTime time) {
  char text[kAttributeBufferSize];
  const int length = std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(time));
  return ::setxattr(path.c_str(), kCreationTimeAttribute, text, static_cast<size_t>(length), 0) == 0;
}

bool SetFileCreationTimeFd(int fd, FileTime time) {
  char text[kAttributeBufferSize];
  const int length = std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(time));
  return ::fsetxattr(fd, kCreationTimeAttribute, text, static_cast<size_t>(length), 0) == 0;
}

namespace {
std::mutex g_networkFolderLock;
std::string g_networkFolderForTest;
}  // namespace

void SetNetworkFolderForTest(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_networkFolderLock);
  g_networkFolderForTest = folder;
}

bool IsNetworkFileSystem(const std::string& path) {
  {
    std::lock_guard<std::mutex> hold(g_networkFolderLock);
    if (!g_networkFolderForTest.empty() && path.rfind(g_networkFolderForTest, 0) == 0) return true;
  }
  std::string probe = path.empty() ? "." : path;
  for (;;) {
    struct statfs info {};
    if (::statfs(probe.c_str(), &info) == 0) {
      switch (static_cast<uint32_t>(info.f_type)) {
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case FUSE_SUPER_MAGIC:
          return true;
        default:
          return false;
      }
    }
    if (errno != ENOENT || probe == "." || probe == "/") return false;
    // Not made yet: the folder it will be made in decides.
    while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
    const size_t slash = probe.rfind('/');
    if (slash == std::string::npos) {
      probe = ".";
    } else if (slash == 0) {
      probe = "/";
    } else {
      probe.resize(slash);
    }
  }
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool MakeFoldersAbove(std::string_view path) {
  const size_t last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) return last == 0;
  const std::string folder(path.substr(0, last));
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos < folder.size() && folder[pos] != '/') continue;
    if (folder[pos - 1] == '/') continue;  // "//" in the path
    if (::mkdir(folder.substr(0, pos).c_str(), 0770) != 0 && errno != EEXIST) break;
  }
  return IsDirectory(folder);
}
