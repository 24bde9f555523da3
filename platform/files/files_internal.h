// Helpers shared by the files of platform/files only (not part of its interface).
//
// Subtle: every failing helper leaves errno as the cause, because callers turn it into
// their debug line after the cleanup has run; cleanup code saves and restores errno.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace files_internal {

inline constexpr const char* kCreationTimeAttribute = "user.sarvo.created";
inline constexpr std::string_view kTemporarySuffix = ".~tmp";

// Runs a system call again while it fails with EINTR.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Keeps errno across cleanup (close, unlink) on failure paths.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// open() with close-on-exec always added; EINTR retried.
int OpenCloexec(const std::string& path, int flags, unsigned mode = 0);
// The status callers decide on for the current errno.
FileStatus StatusFromErrno();
// flock with EINTR retried; kOk, kInUse (held by another) or the errno status.
FileStatus TakeFlock(int fd, int operation);
// True when the path still names the file open on fd and that file has links left;
// errno is ENOENT when not. identity, when given, gets the file's.
bool PathStillNamesFile(int fd, const std::string& path, FileIdentity* identity = nullptr);
// The temporary name of a pending publication of path ("<folder>/.<name>.~tmp"); "" when the
// path has no final name component.
std::string TemporaryPathFor(const std::string& path);
// True for names of pending publications (".<name>.~tmp").
bool IsTemporaryName(std::string_view name);
// Calls the test hook, if one is installed.
void RunClaimRaceHook(const std::string& path);
// Writes the current time as creation time; failure ignored (no user attributes).
void StampCreationTime(int fd);
// Creation time of a file whose statx (with STATX_BTIME) is at hand: the attribute read from
// path, else the birth time, else the last-write time.
FileTime CreationTimeOfEntry(const std::string& path, const struct statx& info);
FileTime LastWriteTimeFrom(const struct statx& info);
// Case-insensitive (ASCII upper-case fold, as NTFS orders names) then byte order.
bool NameLess(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace files_internal
