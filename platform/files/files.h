// Files shared between threads and between the two programs: queue and data files,
// claims, lock files, removal of files others may hold, folder searches and file times.
//
// Subtle: a writer never exposes a half-written file. It writes under a temporary name in the
// same folder (".<name>.~tmp", held with flock) and renames it into place when closed, and a
// "create new" publication never replaces a file that appeared meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"

// Owns one descriptor; closes it on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Result of an open, claim or removal, in the terms the callers decide on.
enum class FileStatus {
  kOk,
  kNotFound,        // no such file (or deleted/replaced while we claimed it)
  kInUse,           // another holder has it (the Windows sharing violation)
  kExists,          // "create new" found the name taken
  kNoResources,     // ENOMEM/ENOBUFS/EAGAIN-like shortage
  kError,           // anything else (errno kept by the caller's debug line)
};

// The device and inode of a file: which file a descriptor or a name leads to.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An open shared file: a pending publication, a claim, or a held lock file.
// Closing publishes a pending file; destroying one without Close() abandons it.
class SharedFile {
 public:
  enum class Kind { kNone, kPublication, kClaim, kLock, kPlain };
  SharedFile() = default;
  ~SharedFile();
  SharedFile(SharedFile&& other) noexcept;
  SharedFile& operator=(SharedFile&& other) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;

  bool IsOpen() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }
  Kind GetKind() const { return kind_; }
  // The final name (not the temporary one).
  const std::string& Path() const { return path_; }
  // Claims: the claimed file, as the claim checked it against its name. A publication of a
  // pooled queue file: that file, which Close() then keeps open for its claim.
  const FileIdentity& Identity() const { return identity_; }
  void SetIdentity(const FileIdentity& identity) { identity_ = identity; }
  // A pooled queue file taken with an earlier message still in it: Close() first ends the
  // file where the writing stopped, so only the bytes written from the start are published.
  void SetEarlierLength(uint64_t length) { earlierLength_ = length; }
  // The writer wrote length bytes from the start with write() alone: Close() cuts there
  // without asking the descriptor where its writing stopped.
  void SetWrittenLength(uint64_t length) { writtenLength_ = length; }
  // Claims and plain opens: hands over the descriptor (and with it a claim's lock); this is
  // left closed.
  UniqueFd TakeFd();

  // Publication: renames the temporary into place (no replace for "create new").
  // Claim/plain: closes. Lock file: removes it while still holding it, then closes.
  // Returns kOk, or kExists when a "create new" name was taken meanwhile (temporary removed).
  FileStatus Close();
  // Removes a pending temporary (publication) or just closes (others, lock kept on disk).
  void Abandon();

  // Internal construction (used by the functions below).
  SharedFile(Kind kind, UniqueFd fd, std::string path, std::string tempPath, bool createNew);

 private:
  Kind kind_ = Kind::kNone;
  UniqueFd fd_;
  std::string path_;
  std::string tempPath_;
  bool createNew_ = false;
  FileIdentity identity_;
  uint64_t earlierLength_ = 0;
  std::optional<uint64_t> writtenLength_;
};

// ---- Publication -------------------------------------------------------------------------
// "Create new": the final name must be absent (it stays reserved by the writer while it
// writes); fails with kExists when it is there or another writer is writing it.
FileStatus CreateNewFile(const std::string& path, SharedFile* out);
// "Create always": replaces the final name at publication. kInUse when another writer is
// writing that name (its temporary is held): the Windows sharing violation, which retrying
// callers wait out.
FileStatus CreateAlwaysFile(const std::string& path, SharedFile* out);
// "Create new" for a name nobody else writes (a freshly numbered queue file): the text is
// written into an unnamed file of the folder that gets its name at Close(), so no temporary
// ever shows and the folder is changed once per file. Falls back to CreateNewFile where the
// file system has no unnamed files. kExists when the name is there at creation; Close()
// gives kExists when it was published meanwhile.
FileStatus CreateNewUniqueFile(const std::string& path, SharedFile* out);
// The same without the look at the name before the file is made: the name is claimed by
// Close() alone, which gives kExists when it is taken. For writers that can draw another name
// then: the look takes the folder's lock shared, and with many writers creating files in one
// big folder those shared looks between their exclusive links cost about half the speed.
FileStatus CreateNewFileClaimedAtClose(const std::string& path, SharedFile* out);

// ---- Claims ------------------------------------------------------------------------------
// Opens an existing file read-write and takes flock(LOCK_EX|LOCK_NB); kInUse when another
// holds it; kNotFound when it is missing or was deleted/replaced before the lock was taken.
FileStatus ClaimFile(const std::string& path, SharedFile* out);
// Same with a shared lock (several holders may share it; an exclusive claim then fails).
FileStatus ClaimFileShared(const std::string& path, SharedFile* out);
// Opens an existing file for reading without any lock (readers of published files).
FileStatus OpenForReading(const std::string& path, SharedFile* out);
// Opens (creating when missing) a file for appending in place, e.g. logs; no publication.
FileStatus OpenForAppend(const std::string& path, SharedFile* out);

// ---- Lock files --------------------------------------------------------------------------
// Creates or opens the lock file and holds it exclusively for the holder's life; kInUse when
// another holder has it. Close() removes it; a holder that dies leaves it stale.
FileStatus HoldLockFile(const std::string& path, SharedFile* out);
// Removes a file that we do not hold: takes the exclusive lock first; kInUse when held.
// Stale lock files and temporaries are removed this way.
FileStatus RemoveUnheldFile(const std::string& path);

// ---- Byte ranges -------------------------------------------------------------------------
// Open-file-description byte-range locks (fcntl F_OFD_SETLK); true when taken/released.
// Non-blocking, like LockFile; a zero length is an empty range (always true).
bool LockFileRange(int fd, uint64_t offset, uint64_t length);
bool UnlockFileRange(int fd, uint64_t offset, uint64_t length);

// ---- Folder search -----------------------------------------------------------------------
struct FolderEntry {
  std::string name;
  bool isDirectory = false;
  uint64_t size = 0;
  FileTime creationTime = 0;
  FileTime lastWriteTime = 0;
};
// Entries of the folder of pattern whose names match its last component ("*" and "?",
// ASCII case ignored, "*.*" everything, "x." names without a dot), "." and ".." first, then
// in case-insensitive name order (ties by bytes; letters compare as upper case, as NTFS
// orders names, so "_x" comes after "Z"). Temporaries of pending publications are
// left out unless includeTemporaries. False when the folder cannot be read.
// How much FindFiles tells of each entry: everything; only name and directory flag (the
// type the folder itself records, no stat or attribute reads: a scan over a large queue
// folder that needs only names); or the same for the sub-folders alone (a search for
// folders that never looks at the files beside them).
enum class FolderDetail { kFull, kNamesAndTypes, kDirectoriesOnly };
bool FindFiles(const std::string& pattern, std::vector<FolderEntry>* out,
               bool includeTemporaries = false, FolderDetail detail = FolderDetail::kFull);
// Windows-style iteration over the same result.
struct FindHandle;
FindHandle* FindFirstFile(const std::string& pattern, FolderEntry* entry);  // null: none
bool FindNextFile(FindHandle* handle, FolderEntry* entry);
void FindClose(FindHandle* handle);
// Wildcard match of one name (ASCII case ignored), the rules of FindFiles.
bool MatchFileName(std::string_view pattern, std::string_view name);

// ---- Names --------------------------------------------------------------------------------
// True when the name can be used as one path component: not empty, not "." or "..", no "/",
// "\" or byte below 0x20.
bool IsSafeNameComponent(std::string_view name);
// Opens the file of a relative name from a request inside folder, read-only, or -1 when the
// name is not a plain relative name (empty, absolute, an empty, "." or ".." component, a
// control byte; both '/' and '\' separate components), is missing or is not a regular file.
// Each component is looked up exactly, then without regard to letter case; no symbolic link
// is followed. fileName (may be null) receives the last component as found on disk.
int OpenArchiveFile(const std::string& folder, std::string_view name, std::string* fileName);
// ":" "/" "\" become "-".
std::string ReplaceSeparatorsInName(std::string_view name);
// Looks the name up in the folder exactly, then ignoring ASCII case; the full path, or ""
// when absent or when the name is not a safe component.
std::string ResolveNameInFolder(const std::string& folder, std::string_view name);
// Turns "\" into "/" (settings values written with Windows separators).
std::string ToForwardSlashes(std::string_view path);
// True when the path exists and, with every symbolic link and ".." resolved, lies inside the
// folder (itself resolved the same way): the test for a file a request or a message names.
bool ResolvedPathInside(const std::string& path, const std::string& folder);

// ---- File times and file systems -----------------------------------------------------------
bool GetFileLastWriteTime(const std::string& path, FileTime* out);
// Creation time: user.sarvo.created attribute, else statx birth time, else last write.
bool GetFileCreationTime(const std::string& path, FileTime* out);
bool GetFileCreationTimeFd(int fd, FileTime* out);
// Writes the attribute; false when the file system has no user attributes.
bool SetFileCreationTime(const std::string& path, FileTime time);
bool SetFileCreationTimeFd(int fd, FileTime time);
// NFS, SMB/CIFS or FUSE.
// A path that does not exist yet is judged by its nearest existing parent folder.
bool IsNetworkFileSystem(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// Makes every missing folder above the path's last component (mode 0770); the path itself is
// not made. True when the folder that holds it is there afterwards. A folder removed between
// the making and the caller's use is the caller's to retry.
bool MakeFoldersAbove(std::string_view path);

// ---- Test seam -------------------------------------------------------------------------------
// Called by claims, lock-file holds and removals between their open and their lock, so a test
// can delete or replace the file in exactly that window. Null (nothing called) in the programs.
using ClaimRaceHookFunction = void (*)(const std::string& path);
void SetClaimRaceHookForTest(ClaimRaceHookFunction hook);
// Makes IsNetworkFileSystem answer true for paths under folder (a local folder standing in
// for a network share); "" ends it.
void SetNetworkFolderForTest(const std::string& folder);
