// Status blocks in POSIX shared memory with a liveness lock held by the owner.
//
// Subtle: the name and the lock belong to different things. The lock is on the object, the
// name can be unlinked by an owner shutting down while a new instance has just opened the
// old object. So a claim checks, after locking, that the name still leads to the object it
// locked (else it tries again), and the owner unlinks the name before dropping the lock.
#include "platform/shm/shared_block.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/clock/log_hook.h"

namespace {

std::string CanonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  std::string canonical = realpath(path.c_str(), resolved) != nullptr ? resolved : path;
  while (canonical.size() > 1 && canonical.back() == '/') canonical.pop_back();
  return canonical;
}

// What names the folder on this machine: its device and inode when it exists, so that every
// path to it (a symbolic link, a bind mount) names the same block; else its canonical path.
std::string FolderIdentity(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) {
    return "@" + std::to_string(static_cast<unsigned long long>(status.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(status.st_ino));
  }
  return CanonicalPath(path);
}

uint32_t Fnv1a32(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

bool SameObject(int fd, const std::string& name) {
  const int again = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (again < 0) return false;
  struct stat mine {}, named {};
  const bool same = fstat(fd, &mine) == 0 && fstat(again, &named) == 0 &&
                    mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  close(again);
  return same;
}

// The exclusive liveness lock. A reader's probe (a shared lock taken and dropped at once,
// see OwnerAlive) may be in the way for a moment, longer when the reader's thread is
// preempted between the two calls, so a refusal is retried for up to 200 ms before it
// counts as a live owner.
int LockExclusive(int fd) {
  for (int attempt = 0;; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || attempt >= 100) return errno;
    const timespec pause{0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
}

void* MapBlock(int fd) {
  void* map = mmap(nullptr, kSharedBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return map == MAP_FAILED ? nullptr : map;
}

}  // namespace

std::string SharedBlockName(const std::string& baseName, const std::string& dataPath) {
  char hash[9];
  std::snprintf(hash, sizeof(hash), "%08x", Fnv1a32(FolderIdentity(dataPath)));
  return "/" + baseName + "-" + hash;
}

bool RemoveSharedBlock(const std::string& baseName, const std::string& dataPath) {
  return shm_unlink(SharedBlockName(baseName, dataPath).c_str()) == 0;
}

uint8_t SharedBlockBytes::Load(size_t index) const {
  if (bytes_ == nullptr || index >= kSharedBlockSize) return 0;
  return std::atomic_ref<uint8_t>(bytes_[index]).load();
}

void SharedBlockBytes::Store(size_t index, uint8_t value) {
  if (bytes_ == nullptr || index >= kSharedBlockSize) return;
  std::atomic_ref<uint8_t>(bytes_[index]).store(value);
}

SharedBlock::~SharedBlock() { Release(); }

SharedBlockClaim SharedBlock::Claim(const std::string& baseName, const std::string& dataPath) {
  Release();
  name_ = SharedBlockName(baseName, dataPath);
  lastError_ = 0;
  for (int attempt = 0;; ++attempt) {
    const int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
      lastError_ = errno;
      return SharedBlockClaim::kCreateFailed;
    }
    const int lockError = LockExclusive(fd);
    if (lockError == EWOULDBLOCK) {
      close(fd);
      return SharedBlockClaim::kAlreadyActive;
    }
    if (lockError != 0) {
      close(fd);
      lastError_ = lockError;
      return SharedBlockClaim::kCreateFailed;
    }
    if (!SameObject(fd, name_)) {
      // The previous owner unlinked it meanwhile: start again on the current name.
      close(fd);
      if (attempt < 10) continue;
      lastError_ = EAGAIN;
      return SharedBlockClaim::kCreateFailed;
    }
    fchmod(fd, 0660);  // whatever the umask of the process that made it
    if (ftruncate(fd, kSharedBlockSize) != 0) {
      lastError_ = errno;
      close(fd);
      return SharedBlockClaim::kCreateFailed;
    }
    void* map = MapBlock(fd);
    if (map == nullptr) {
      lastError_ = errno;
      close(fd);
      return SharedBlockClaim::kMapFailed;
    }
    fd_ = fd;
    bytes_ = static_cast<uint8_t*>(map);
    for (size_t i = 0; i < kSharedBlockSize; ++i) Store(i, 0);
    return SharedBlockClaim::kClaimed;
  }
}

SharedBlockClaim ClaimSharedBlock(const std::string& baseName, const std::string& dataPath,
                                  SharedBlock* block, int* error) {
  const SharedBlockClaim result = block->Claim(baseName, dataPath);
  if (error != nullptr) *error = block->LastError();
  return result;
}

void SharedBlock::Release(bool removeName) {
  if (bytes_ != nullptr) munmap(bytes_, kSharedBlockSize);
  bytes_ = nullptr;
  if (fd_ >= 0) {
    if (removeName) shm_unlink(name_.c_str());
    close(fd_);
    fd_ = -1;
  }
}

SharedBlockView::~SharedBlockView() { Close(); }

bool SharedBlockView::Open(const std::string& baseName, const std::string& dataPath) {
  Close();
  const std::string name = SharedBlockName(baseName, dataPath);
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kSharedBlockSize)) {
    close(fd);
    return false;
  }
  void* map = MapBlock(fd);
  if (map == nullptr) {
    PlatformLog("SharedBlockView", ("Cannot map " + name).c_str());
    close(fd);
    return false;
  }
  fd_ = fd;
  bytes_ = static_cast<uint8_t*>(map);
  return true;
}

void SharedBlockView::Close() {
  if (bytes_ != nullptr) munmap(bytes_, kSharedBlockSize);
  bytes_ = nullptr;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool SharedBlockView::OwnerAlive() const {
  if (fd_ < 0) return false;
  // A shared probe: it fails only under the owner's exclusive lock, and probes of several
  // readers do not disturb one another.
  for (;;) {
    if (flock(fd_, LOCK_SH | LOCK_NB) == 0) {
      flock(fd_, LOCK_UN);
      return false;
    }
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
}
