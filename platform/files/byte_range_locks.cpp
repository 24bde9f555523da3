// Byte-range locks (the Windows LockFile/UnlockFile) as open-file-description fcntl locks.
//
// Subtle: classic POSIX record locks belong to the process, so two threads of one program
// would never exclude each other and any close() of the file would drop them; OFD locks
// belong to the open file, as Windows locks belong to the handle.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"

namespace {

bool SetRangeLock(int fd, short type, uint64_t offset, uint64_t length) {
  // A zero length means "to the end and beyond" to fcntl, but an empty range to Windows.
  if (length == 0) return true;
  constexpr uint64_t kMaxOffset = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (offset > kMaxOffset || length > kMaxOffset - offset) {
    errno = EINVAL;
    return false;
  }
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required by F_OFD_SETLK
  return files_internal::RetryOnEintr([&] { return ::fcntl(fd, F_OFD_SETLK, &range); }) == 0;
}

}  // namespace

bool LockFileRange(int fd, uint64_t offset, uint64_t length) {
  return SetRangeLock(fd, F_WRLCK, offset, length);
}

bool UnlockFileRange(int fd, uint64_t offset, uint64_t length) {
  return SetRangeLock(fd, F_UNLCK, offset, length);
}
