// Publication of queue and data files: written under ".<name>.~tmp" in the same folder, held
// with flock by the writer, renamed into place when complete, so readers never see half a file.
//
// Subtle: the temporary is created with O_EXCL and only then locked. In between, a writer of
// the same name may judge it stale and remove it; so after locking, the writer checks that
// the temporary path still names its file, and otherwise steps back as "taken by another".

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"
#include "platform/files/queue_file_pool.h"

using namespace files_internal;

namespace files_internal {

std::string TemporaryPathFor(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (nameStart >= path.size()) return "";
  std::string temp = path.substr(0, nameStart);
  temp += '.';
  temp.append(path, nameStart, std::string::npos);
  temp += kTemporarySuffix;
  return temp;
}

bool IsTemporaryName(std::string_view name) {
  return name.size() > kTemporarySuffix.size() + 1 && name.front() == '.' &&
         name.substr(name.size() - kTemporarySuffix.size()) == kTemporarySuffix;
}

}  // namespace files_internal

namespace {

// Ends a file that held earlierLength bytes where its writing stopped (the writer wrote it
// from the start with write()). Shortened only when the new text is shorter: the file keeps
// its block, so nothing is freed or allocated again. False with errno when it cannot be done.
// written: where the writing stopped when the writer said so, else the descriptor is asked.
bool CutAtWritePosition(int fd, uint64_t earlierLength, std::optional<uint64_t> written) {
  const off_t end = written ? static_cast<off_t>(*written) : ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return false;
  if (static_cast<uint64_t>(end) >= earlierLength) return true;
  return RetryOnEintr([&] { return ::ftruncate(fd, end); }) == 0;
}

}  // namespace

SharedFile::SharedFile(Kind kind, UniqueFd fd, std::string path, std::string tempPath,
                       bool createNew)
    : kind_(kind),
      fd_(std::move(fd)),
      path_(std::move(path)),
      tempPath_(std::move(tempPath)),
      createNew_(createNew) {}

SharedFile::~SharedFile() { Abandon(); }

SharedFile::SharedFile(SharedFile&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::kNone)),
      fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      tempPath_(std::move(other.tempPath_)),
      createNew_(std::exchange(other.createNew_, false)),
      identity_(std::exchange(other.identity_, FileIdentity{})),
      earlierLength_(std::exchange(other.earlierLength_, 0)),
      writtenLength_(std::exchange(other.writtenLength_, std::nullopt)) {}

SharedFile& SharedFile::operator=(SharedFile&& other) noexcept {
  if (this != &other) {
    Abandon();
    kind_ = std::exchange(other.kind_, Kind::kNone);
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    tempPath_ = std::move(other.tempPath_);
    createNew_ = std::exchange(other.createNew_, false);
    identity_ = std::exchange(other.identity_, FileIdentity{});
    earlierLength_ = std::exchange(other.earlierLength_, 0);
    writtenLength_ = std::exchange(other.writtenLength_, std::nullopt);
  }
  return *this;
}

UniqueFd SharedFile::TakeFd() {
  UniqueFd fd = std::move(fd_);
  kind_ = Kind::kNone;
  tempPath_.clear();
  return fd;
}

namespace {

// Gives an unnamed file (O_TMPFILE) its final name; an existing name is never replaced.
FileStatus LinkUnnamedFile(int fd, const std::string& path) {
  char self[64];
  std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
  if (RetryOnEintr([&] {
        return ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
      }) == 0) {
    return FileStatus::kOk;
  }
  return StatusFromErrno();
}

// Moves the held temporary to its final name; "create new" never replaces a file.
FileStatus PublishTemporary(const std::string& tempPath, const std::string& path,
                            bool createNew) {
  if (!createNew) {
    if (RetryOnEintr([&] { return ::rename(tempPath.c_str(), path.c_str()); }) == 0) {
      return FileStatus::kOk;
    }
    return StatusFromErrno();
  }
  if (RetryOnEintr([&] {
        return ::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return FileStatus::kOk;
  }
  if (errno != EINVAL && errno != ENOSYS) return StatusFromErrno();
  // No RENAME_NOREPLACE on this file system (NFS among others): link refuses an existing name.
  if (RetryOnEintr([&] { return ::link(tempPath.c_str(), path.c_str()); }) == 0) {
    ::unlink(tempPath.c_str());
    return FileStatus::kOk;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return StatusFromErrno();
  // Neither (some FUSE file systems): a look before the rename is the best left.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    errno = EEXIST;
    return FileStatus::kExists;
  }
  if (RetryOnEintr([&] { return ::rename(tempPath.c_str(), path.c_str()); }) == 0) {
    return FileStatus::kOk;
  }
  return StatusFromErrno();
}

// Publishes by publish(), making the destination folder again when it is missing. A pooled
// or unnamed file does not sit in its queue folder until it is published, so the queue pass
// may remove that folder as empty and idle while the file is written; the writer makes it
// again, as often as the race repeats (a folder just made is too young to be removed again).
template <typename Publish>
FileStatus PublishIntoFolder(const std::string& path, Publish publish) {
  constexpr int kFolderAttempts = 4;
  FileStatus status = publish();
  for (int attempt = 1; attempt < kFolderAttempts && status == FileStatus::kNotFound; ++attempt) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || IsDirectory(path.substr(0, slash + 1))) break;
    if (!MakeFoldersAbove(path)) break;
    status = publish();
  }
  return status;
}

bool FinalNameTaken(const std::string& path) {
  struct stat existing {};
  return ::lstat(path.c_str(), &existing) == 0;
}

FileStatus CreatePublication(const std::string& path, bool createNew, SharedFile* out) {
  if (out == nullptr) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  *out = SharedFile();
  const std::string tempPath = TemporaryPathFor(path);
  if (tempPath.empty()) {
    errno = EINVAL;
    return FileStatus::kError;
  }
  // Another live writer of the name: "create new" sees the name as taken, "create always"
  // sees the Windows sharing violation.
  const auto takenByWriter = [createNew] {
    errno = createNew ? EEXIST : EWOULDBLOCK;
    return createNew ? FileStatus::kExists : FileStatus::kInUse;
  };
  // A name already published is refused once the temporary is locked (below).
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(OpenCloexec(tempPath, O_RDWR | O_CREAT | O_EXCL, 0660));
    if (!fd.Valid()) {
      if (errno != EEXIST) return StatusFromErrno();
      if (attempt > 0) return takenByWriter();
      // A temporary nobody holds was left by a writer that died: remove it and try again.
      const FileStatus removal = RemoveUnheldFile(tempPath);
      if (removal == FileStatus::kInUse) return takenByWriter();
      if (removal != FileStatus::kOk && removal != FileStatus::kNotFound) return removal;
      continue;
    }
    const FileStatus locked = TakeFlock(fd.Get(), LOCK_EX | LOCK_NB);
    if (locked == FileStatus::kInUse) return takenByWriter();
    if (locked != FileStatus::kOk) return locked;
    if (!PathStillNamesFile(fd.Get(), tempPath)) return takenByWriter();

    // The name may have been published while the temporary was being made.
    if (createNew && FinalNameTaken(path)) {
      ::unlink(tempPath.c_str());
      errno = EEXIST;
      return FileStatus::kExists;
    }
    StampCreationTime(fd.Get());
    *out = SharedFile(SharedFile::Kind::kPublication, std::move(fd), path, tempPath, createNew);
    return FileStatus::kOk;
  }
}

}  // namespace

FileStatus CreateNewFile(const std::string& path, SharedFile* out) {
  return CreatePublication(path, true, out);
}

FileStatus CreateAlwaysFile(const std::string& path, SharedFile* out) {
  return CreatePublication(path, false, out);
}

namespace {

// An unnamed file of the folder that gets its name at Close(); lookFirst refuses a name that
// is already there before anything is written.
FileStatus CreateUnnamedPublication(const std::string& path, bool lookFirst, SharedFile* out) {
  // Linking needs /proc (the link by descriptor without a privilege).
  static const bool procUsable = ::access("/proc/self/fd", X_OK) == 0;
  const size_t slash = path.rfind('/');
  if (out == nullptr || !procUsable || slash == std::string::npos) return CreateNewFile(path, out);
  *out = SharedFile();
  if (lookFirst && FinalNameTaken(path)) {
    errno = EEXIST;
    return FileStatus::kExists;
  }
  UniqueFd fd(OpenCloexec(path.substr(0, slash + 1), O_RDWR | O_TMPFILE, 0660));
  if (!fd.Valid()) {
    // A file system without unnamed files takes the named temporary.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return CreateNewFile(path, out);
    return StatusFromErrno();
  }
  StampCreationTime(fd.Get());
  *out = SharedFile(SharedFile::Kind::kPublication, std::move(fd), path, "", true);
  return FileStatus::kOk;
}

}  // namespace

FileStatus CreateNewUniqueFile(const std::string& path, SharedFile* out) {
  return CreateUnnamedPublication(path, true, out);
}

FileStatus CreateNewFileClaimedAtClose(const std::string& path, SharedFile* out) {
  return CreateUnnamedPublication(path, false, out);
}

FileStatus SharedFile::Close() {
  FileStatus status = FileStatus::kOk;
  if (fd_.Valid()) {
    if (kind_ == Kind::kPublication && tempPath_.empty()) {
      const int fd = fd_.Get();
      status = PublishIntoFolder(path_, [&] { return LinkUnnamedFile(fd, path_); });
    } else if (kind_ == Kind::kPublication) {
      // A pooled queue file is kept open for the claim that sends it, and kept before its
      // name appears: the link that name wakes may claim it before this thread runs again.
      const bool pooled = identity_.inode != 0 && createNew_;
      // What is left of the earlier message past the new one goes before the name appears.
      const bool cut =
          earlierLength_ == 0 || CutAtWritePosition(fd_.Get(), earlierLength_, writtenLength_);
      if (pooled && cut) KeepPublishedQueueFile(path_, std::move(fd_), identity_);
      // Renamed while still locked, so the temporary never looks stale to another writer. A
      // pooled queue file goes from the pool's folder descriptor.
      if (!cut) {
        status = FileStatus::kError;
      } else {
        status = PublishIntoFolder(path_, [&] {
          const FileStatus linked =
              pooled ? PublishPooledQueueFile(tempPath_, path_) : FileStatus::kNotFound;
          return linked == FileStatus::kNotFound ? PublishTemporary(tempPath_, path_, createNew_)
                                                 : linked;
        });
      }
      if (status != FileStatus::kOk) {
        ErrnoKeeper keep;
        if (pooled) ForgetKeptQueueFile(path_, identity_);
        ::unlink(tempPath_.c_str());
      }
    } else if (kind_ == Kind::kLock) {
      // Unlinked while held: nobody can take the lock between our unlink and close.
      ErrnoKeeper keep;
      if (PathStillNamesFile(fd_.Get(), path_)) ::unlink(path_.c_str());
    }
  }
  fd_.Reset();
  kind_ = Kind::kNone;
  tempPath_.clear();
  earlierLength_ = 0;
  writtenLength_.reset();
  return status;
}

void SharedFile::Abandon() {
  ErrnoKeeper keep;
  if (fd_.Valid() && kind_ == Kind::kPublication && !tempPath_.empty()) ::unlink(tempPath_.c_str());
  fd_.Reset();
  kind_ = Kind::kNone;
  tempPath_.clear();
  earlierLength_ = 0;
  writtenLength_.reset();
}
