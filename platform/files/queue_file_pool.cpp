// The pool of spent queue files: sent files moved in and emptied, taken for new queue files.
//
// Subtle: a file is put on the list of takeable files only after it was emptied, and it is
// emptied through the descriptor of the claim that sent it, after checking that the name moved
// into the pool is that very file (a file put under the sent name meanwhile is removed as
// deleting the name would have, never pooled with its text). Whoever takes a file owns it from
// the list alone: the pool folder is held by one process, and within it the list's lock decides.

#include "platform/files/queue_file_pool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files_internal.h"

using namespace files_internal;

namespace {

struct Pool {
  std::mutex lock;
  bool open = false;
  std::string folder;
  dev_t device = 0;
  size_t limit = 0;
  UniqueFd held;                   // the folder, locked for this process
  uint64_t generation = 0;         // a file moved in under an earlier opening is not listed
  uint32_t nextNumber = 0;
  std::vector<uint32_t> takeable;  // emptied files, by number
  size_t arriving = 0;             // files being moved in and emptied
};

Pool g_pool;

std::string PooledName(const std::string& folder, uint32_t number) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", number);
  return folder + text;
}

// Removes what an earlier run left (files moved in, or taken and half-written, when it ended).
void RemoveLeftovers(const std::string& folder) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "*", &entries, true, FolderDetail::kNamesAndTypes)) return;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory) ::unlink((folder + entry.name).c_str());
  }
}

// True when files of this folder's file system keep the creation-time attribute.
bool KeepsCreationTime(const std::string& folder) {
  const std::string probe = folder + "probe";
  UniqueFd fd(OpenCloexec(probe, O_RDWR | O_CREAT | O_TRUNC, 0660));
  if (!fd.Valid()) return false;
  const bool kept = SetFileCreationTimeFd(fd.Get(), GetSystemTimeAsFileTime());
  ::unlink(probe.c_str());
  return kept;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

bool OpenQueueFilePool(const std::string& folder, size_t limit) {
  CloseQueueFilePool();
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') return false;
  if (IsNetworkFileSystem(folder)) return false;
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1)) {
    ::mkdir(folder.substr(0, slash).c_str(), 0770);
  }
  UniqueFd held(OpenCloexec(folder, O_RDONLY | O_DIRECTORY));
  if (!held.Valid() || TakeFlock(held.Get(), LOCK_EX | LOCK_NB) != FileStatus::kOk) return false;
  struct stat info {};
  if (::fstat(held.Get(), &info) != 0) return false;
  RemoveLeftovers(folder);
  if (!KeepsCreationTime(folder)) return false;
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.open = true;
  g_pool.folder = folder;
  g_pool.device = info.st_dev;
  g_pool.limit = limit;
  g_pool.held = std::move(held);
  ++g_pool.generation;
  g_pool.nextNumber = 0;
  g_pool.takeable.clear();
  g_pool.arriving = 0;
  return true;
}

void CloseQueueFilePool() {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.open = false;
  g_pool.folder.clear();
  g_pool.held.Reset();
  ++g_pool.generation;
  g_pool.takeable.clear();
}

size_t PooledQueueFileCount() {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  return g_pool.takeable.size();
}

bool PoolSpentQueueFile(int fd, const std::string& path) {
  std::string pooled;
  uint64_t generation = 0;
  uint32_t number = 0;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || g_pool.takeable.size() + g_pool.arriving >= g_pool.limit) {
      return false;
    }
    number = g_pool.nextNumber++;
    pooled = PooledName(g_pool.folder, number);
    generation = g_pool.generation;
    ++g_pool.arriving;
  }
  // Listed when emptied, unless the pool was closed or opened again meanwhile.
  const auto arrived = [generation, number](bool emptied) {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_pool.generation != generation) return false;
    --g_pool.arriving;
    if (emptied) g_pool.takeable.push_back(number);
    return emptied;
  };
  // Another file system (EXDEV) or a name already gone: the caller deletes as before.
  if (RetryOnEintr([&] {
        return ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, pooled.c_str(), RENAME_NOREPLACE);
      }) != 0) {
    ErrnoKeeper keep;
    arrived(false);
    return false;
  }
  struct stat sent {};
  struct stat moved {};
  const bool ours = ::fstat(fd, &sent) == 0 && ::stat(pooled.c_str(), &moved) == 0 &&
                    SameFile(sent, moved) && S_ISREG(sent.st_mode) && sent.st_nlink == 1;
  // The claim's lock is let go of, or the new message written into this file could not be
  // claimed until the sender closes its descriptor.
  const bool emptied = ours && RetryOnEintr([&] { return ::ftruncate(fd, 0); }) == 0 &&
                       RetryOnEintr([&] { return ::flock(fd, LOCK_UN); }) == 0;
  if (!arrived(emptied)) {
    // Removed as the sent name would have been.
    ErrnoKeeper keep;
    ::unlink(pooled.c_str());
  }
  return true;
}

FileStatus TakePooledQueueFile(const std::string& path, bool lookFirst, SharedFile* out) {
  *out = SharedFile();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return FileStatus::kNotFound;
  dev_t device = 0;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || g_pool.takeable.empty()) return FileStatus::kNotFound;
    device = g_pool.device;
  }
  // Publication is a rename: the queue folder must be there, on the pool's file system.
  struct stat folder {};
  if (::stat(path.substr(0, slash + 1).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
      folder.st_dev != device) {
    return FileStatus::kNotFound;
  }
  struct stat existing {};
  if (lookFirst && ::lstat(path.c_str(), &existing) == 0) {
    errno = EEXIST;
    return FileStatus::kExists;
  }
  std::string pooled;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || g_pool.takeable.empty()) return FileStatus::kNotFound;
    pooled = PooledName(g_pool.folder, g_pool.takeable.back());
    g_pool.takeable.pop_back();
  }
  UniqueFd fd(OpenCloexec(pooled, O_RDWR | O_NOFOLLOW));
  if (!fd.Valid()) return FileStatus::kNotFound;
  struct stat info {};
  // Emptied when listed; looked at again, as a file with an earlier message's text must never
  // be published.
  const bool usable = ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
                      info.st_nlink == 1 &&
                      (info.st_size == 0 || ::ftruncate(fd.Get(), 0) == 0) &&
                      SetFileCreationTimeFd(fd.Get(), GetSystemTimeAsFileTime());
  if (!usable) {
    ::unlink(pooled.c_str());
    return FileStatus::kNotFound;
  }
  *out = SharedFile(SharedFile::Kind::kPublication, std::move(fd), path, pooled, true);
  return FileStatus::kOk;
}

FileStatus CreateNewQueueFile(const std::string& path, SharedFile* out) {
  if (out == nullptr) return CreateNewUniqueFile(path, out);
  const FileStatus pooled = TakePooledQueueFile(path, true, out);
  return pooled == FileStatus::kNotFound ? CreateNewUniqueFile(path, out) : pooled;
}

FileStatus CreateNewQueueFileClaimedAtClose(const std::string& path, SharedFile* out) {
  if (out == nullptr) return CreateNewFileClaimedAtClose(path, out);
  const FileStatus pooled = TakePooledQueueFile(path, false, out);
  return pooled == FileStatus::kNotFound ? CreateNewFileClaimedAtClose(path, out) : pooled;
}
