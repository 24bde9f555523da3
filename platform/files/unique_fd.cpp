// Descriptor ownership and the low-level steps every shared-file operation is built from:
// close-on-exec opens, non-blocking flock, and the "does the path still name this file" check.
//
// Subtle: on Linux EWOULDBLOCK is EAGAIN, so a refused flock must be told apart from a
// resource shortage here, before the errno is mapped to a status.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    files_internal::ErrnoKeeper keep;
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    ::close(fd_);
  }
  fd_ = fd;
}

namespace files_internal {

int OpenCloexec(const std::string& path, int flags, unsigned mode) {
  return RetryOnEintr([&] { return ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode)); });
}

FileStatus StatusFromErrno() {
  switch (errno) {
    case 0:
      return FileStatus::kOk;
    case ENOENT:
    case ENOTDIR:
      return FileStatus::kNotFound;
    case EEXIST:
      return FileStatus::kExists;
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
      return FileStatus::kNoResources;
    default:
      return FileStatus::kError;
  }
}

FileStatus TakeFlock(int fd, int operation) {
  if (RetryOnEintr([&] { return ::flock(fd, operation); }) == 0) return FileStatus::kOk;
  if (errno == EWOULDBLOCK) return FileStatus::kInUse;
  return StatusFromErrno();
}

bool PathStillNamesFile(int fd, const std::string& path, FileIdentity* identity) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || opened.st_nlink == 0) {
    errno = ENOENT;
    return false;
  }
  if (identity != nullptr) *identity = {opened.st_dev, opened.st_ino};
  return true;
}

}  // namespace files_internal
