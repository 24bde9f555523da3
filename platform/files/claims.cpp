// Claims of existing files, lock files held for a holder's life, and removal of files that
// others may hold: all built on a non-blocking flock taken after the open.
//
// Subtle: between the open and the lock another holder may delete or replace the file, and
// the lock then guards an orphan. Every lock taken here is followed by a check that the path
// still names the locked file; a claim then reports "not found", a lock-file hold retries.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"
#include "platform/files/queue_file_pool.h"

using namespace files_internal;

namespace {

std::atomic<ClaimRaceHookFunction> g_claimRaceHook{nullptr};

// Attempts for operations that start again when the file was replaced under them.
constexpr int kReplacedRetries = 5;

// A claim through the descriptor its publisher kept (queue_file_pool.h): the open and the
// look at the descriptor are saved, the look at the name is not. kNotFound when none is kept
// or the name no longer names that file (the caller then opens the name).
FileStatus ClaimKeptQueueFile(const std::string& path, SharedFile* out) {
  UniqueFd fd;
  FileIdentity kept;
  if (!TakeKeptQueueFile(path, &fd, &kept)) return FileStatus::kNotFound;
  RunClaimRaceHook(path);
  const FileStatus locked = TakeFlock(fd.Get(), LOCK_EX | LOCK_NB);
  if (locked != FileStatus::kOk) return locked;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0 || FileIdentity{named.st_dev, named.st_ino} != kept) {
    return FileStatus::kNotFound;
  }
  // Read from the start, as a file opened by its name would be.
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return FileStatus::kNotFound;
  *out = SharedFile(SharedFile::Kind::kClaim, std::move(fd), path, "", false);
  out->SetIdentity(kept);
  return FileStatus::kOk;
}

FileStatus Claim(const std::string& path, int lockOperation, SharedFile* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  *out = SharedFile();
  if (lockOperation == LOCK_EX) {
    const FileStatus kept = ClaimKeptQueueFile(path, out);
    if (kept != FileStatus::kNotFound) return kept;
  }
  // An exclusive claim reads without access-time updates: nothing looks at a claimed file's
  // access time, and a sent queue file's descriptor goes on into the pool of spent files, where
  // every later message read through it would otherwise dirty its inode once more. Only the
  // file's owner may ask; a refusal opens it plainly.
  const int noAccessTime = lockOperation == LOCK_EX ? O_NOATIME : 0;
  UniqueFd fd(OpenCloexec(path, O_RDWR | noAccessTime));
  if (!fd.Valid() && errno == EPERM && noAccessTime != 0) fd.Reset(OpenCloexec(path, O_RDWR));
  if (!fd.Valid()) return StatusFromErrno();
  RunClaimRaceHook(path);
  const FileStatus locked = TakeFlock(fd.Get(), lockOperation | LOCK_NB);
  if (locked != FileStatus::kOk) return locked;
  // Deleted or replaced before we locked it: whoever did that owned it.
  FileIdentity identity;
  if (!PathStillNamesFile(fd.Get(), path, &identity)) return FileStatus::kNotFound;
  *out = SharedFile(SharedFile::Kind::kClaim, std::move(fd), path, "", false);
  out->SetIdentity(identity);
  return FileStatus::kOk;
}

FileStatus OpenPlain(const std::string& path, int flags, SharedFile* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  *out = SharedFile();
  UniqueFd fd(OpenCloexec(path, flags));
  if (!fd.Valid()) return StatusFromErrno();
  *out = SharedFile(SharedFile::Kind::kPlain, std::move(fd), path, "", false);
  return FileStatus::kOk;
}

}  // namespace

namespace files_internal {

void RunClaimRaceHook(const std::string& path) {
  const ClaimRaceHookFunction hook = g_claimRaceHook.load();
  if (hook != nullptr) hook(path);
}

}  // namespace files_internal

void SetClaimRaceHookForTest(ClaimRaceHookFunction hook) { g_claimRaceHook.store(hook); }

FileStatus ClaimFile(const std::string& path, SharedFile* out) {
  return Claim(path, LOCK_EX, out);
}

FileStatus ClaimFileShared(const std::string& path, SharedFile* out) {
  return Claim(path, LOCK_SH, out);
}

FileStatus OpenForReading(const std::string& path, SharedFile* out) {
  return OpenPlain(path, O_RDONLY, out);
}

FileStatus OpenForAppend(const std::string& path, SharedFile* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  *out = SharedFile();
  // Exclusive create first, so that a file we make gets its creation time.
  for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
    UniqueFd fd(OpenCloexec(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0660));
    if (fd.Valid()) {
      StampCreationTime(fd.Get());
      *out = SharedFile(SharedFile::Kind::kPlain, std::move(fd), path, "", false);
      return FileStatus::kOk;
    }
    if (errno != EEXIST) return StatusFromErrno();
    const FileStatus opened = OpenPlain(path, O_WRONLY | O_APPEND, out);
    if (opened != FileStatus::kNotFound) return opened;
    // Removed between the two opens (a rotation): create it after all.
  }
  return StatusFromErrno();
}

FileStatus HoldLockFile(const std::string& path, SharedFile* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  *out = SharedFile();
  for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
    UniqueFd fd(OpenCloexec(path, O_RDWR | O_CREAT, 0660));
    if (!fd.Valid()) return StatusFromErrno();
    RunClaimRaceHook(path);
    const FileStatus locked = TakeFlock(fd.Get(), LOCK_EX | LOCK_NB);
    if (locked != FileStatus::kOk) return locked;
    // The previous holder removed it (or a stale sweep did) after our open: use the new one.
    if (!PathStillNamesFile(fd.Get(), path)) continue;
    *out = SharedFile(SharedFile::Kind::kLock, std::move(fd), path, "", false);
    return FileStatus::kOk;
  }
  errno = EWOULDBLOCK;
  return FileStatus::kInUse;
}

FileStatus RemoveUnheldFile(const std::string& path) {
  for (int attempt = 0; attempt < kReplacedRetries; ++attempt) {
    // O_NONBLOCK: a FIFO planted under the name must not hang the sweep.
    UniqueFd fd(OpenCloexec(path, O_RDONLY | O_NONBLOCK));
    if (!fd.Valid()) return StatusFromErrno();
    RunClaimRaceHook(path);
    const FileStatus locked = TakeFlock(fd.Get(), LOCK_EX | LOCK_NB);
    if (locked != FileStatus::kOk) return locked;
    if (!PathStillNamesFile(fd.Get(), path)) {
      if (errno == ENOENT && !PathExists(path)) return FileStatus::kNotFound;
      continue;  // replaced by another file, which may be unheld in its turn
    }
    if (::unlink(path.c_str()) != 0) return StatusFromErrno();
    return FileStatus::kOk;
  }
  errno = EWOULDBLOCK;
  return FileStatus::kInUse;
}
