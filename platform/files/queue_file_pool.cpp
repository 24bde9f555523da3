// The pool of spent queue files: sent files moved in, taken for new queue files.
//
// Subtle: a sent file keeps its text in the pool, so it keeps its disk block too: the next
// message is written over it and the file cut to that message's length before it is published
// (or emptied when taken, for writers that do not write from the start). A file is put on the
// list of takeable files only after checking that the name moved into the pool is the very
// file the sender claimed (a file put under the sent name meanwhile is removed as deleting the
// name would have, never pooled). Whoever takes a file owns it from the list alone: the pool
// folder is held by one process, and within it the list's lock decides. The claim's
// descriptor stays with the listed file while there is room, unlocked and at the start, so the
// next message is written into it without opening the pooled name again.

#include "platform/files/queue_file_pool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files_internal.h"

using namespace files_internal;

namespace {

// A file of the pool listed with its descriptor, and what the look at it found when it came
// in: the file and its length. Nobody else can reach it in the held pool folder, so the taker
// needs no look of its own.
struct OpenTakeableFile {
  uint32_t number = 0;
  UniqueFd fd;
  FileIdentity identity;
  uint64_t length = 0;
};

struct Pool {
  std::mutex lock;
  bool open = false;
  std::string folder;
  dev_t device = 0;
  size_t limit = 0;
  std::shared_ptr<const UniqueFd> held;  // the folder, locked for this process
  uint64_t generation = 0;         // a file moved in under an earlier opening is not listed
  uint32_t nextNumber = 0;
  // Numbers whose pooled names their publication removed, the last freed reused first: the
  // kernel still knows such a name is absent, so the move of the next sent file to it needs
  // no search of the pool folder to find that out.
  std::vector<uint32_t> freeNumbers;
  // Takeable files, the last listed taken first: those listed with their descriptor before the
  // others, so the descriptors kept go round with the messages instead of waiting in the pool.
  std::vector<OpenTakeableFile> openTakeable;
  std::vector<uint32_t> takeable;  // by number alone
  size_t openReserved = 0;         // openTakeable's files and those about to join them
  size_t arriving = 0;             // files being moved in
  // Queue folders found on the pool's file system, so a pooled file can be published there
  // by a link: looked at once, not for every message.
  std::vector<std::string> usableFolders;
  // Descriptors of the queue folders sent files are moved from, so a move looks up the file's
  // name in its folder instead of walking its whole path each time.
  std::vector<std::pair<std::string, std::shared_ptr<const UniqueFd>>> sentFromFolders;
};

// Queue folders remembered as usable; past it the list starts again.
constexpr size_t kUsableFolderLimit = 256;

Pool g_pool;

size_t TakeableCountLocked() { return g_pool.openTakeable.size() + g_pool.takeable.size(); }

// Published pooled files kept open for their claim: oldest first, found by queue path.
struct KeptFile {
  std::string path;
  UniqueFd fd;
  FileIdentity identity;
};
struct KeptFiles {
  std::mutex lock;
  std::list<KeptFile> order;
  std::unordered_map<std::string, std::list<KeptFile>::iterator> byPath;
  size_t limit = 0;  // 0: not yet known since the pool opened
};
KeptFiles g_kept;

void DropKeptQueueFiles() {
  std::list<KeptFile> dropped;  // closed after the lock is let go
  std::lock_guard<std::mutex> hold(g_kept.lock);
  dropped.swap(g_kept.order);
  g_kept.byPath.clear();
  g_kept.limit = 0;
}

// Takes the kept file out of both lists; under the lock.
KeptFile TakeKeptLocked(std::list<KeptFile>::iterator kept) {
  KeptFile taken = std::move(*kept);
  g_kept.byPath.erase(taken.path);
  g_kept.order.erase(kept);
  return taken;
}

// How many descriptors may be kept, by the published files and again by the pooled ones: a
// sixteenth of the open-file limit each, at most kKeptQueueFileLimit, so the windows' own
// files and the connections keep their room. Read at the first keep after the pool opened,
// when the program has raised its limit.
size_t KeptFileLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return 1;
  if (files.rlim_cur == RLIM_INFINITY) return kKeptQueueFileLimit;
  return std::clamp<size_t>(files.rlim_cur / 16, 1, kKeptQueueFileLimit);
}

// The kept descriptors' limit, read once since the pool opened; under g_kept's lock.
size_t KeptLimitLocked() {
  if (g_kept.limit == 0) g_kept.limit = KeptFileLimit();
  return g_kept.limit;
}

// How many descriptors the pool's files may keep: as many as the published files.
size_t PooledDescriptorLimit() {
  std::lock_guard<std::mutex> hold(g_kept.lock);
  return KeptLimitLocked();
}

// The name of a pooled file within the pool folder: its number, then a fixed tail. Long on
// purpose: a move into or out of the pool looks up, adds and removes each name by reading a
// directory block entry by entry, and a block holds about thirty names of this length instead
// of 256 short ones. With some 1,500 files pooled, those reads were about a third of the
// moves' time.
struct PooledName {
  static constexpr size_t kLength = 120;
  char text[kLength + 1];
  explicit PooledName(uint32_t number) {
    std::snprintf(text, sizeof(text), "%08X", number);
    std::memset(text + 8, '-', kLength - 8);
    text[kLength] = '\0';
  }
};

// The number of a pooled file's name (PooledName); false for any other name.
bool PooledNumber(std::string_view name, uint32_t* number) {
  uint32_t value = 0;
  const char* const digitsEnd = name.data() + std::min<size_t>(name.size(), 8);
  if (std::from_chars(name.data(), digitsEnd, value, 16).ec != std::errc() ||
      name != PooledName(value).text) {
    return false;
  }
  *number = value;
  return true;
}

// The kept descriptor of a queue folder ("/" at its end), opened at its first use; null
// when it cannot be opened. Under the pool's lock.
std::shared_ptr<const UniqueFd> SentFromFolderLocked(std::string_view folder) {
  for (const auto& [name, fd] : g_pool.sentFromFolders) {
    if (name == folder) return fd;
  }
  UniqueFd opened(OpenCloexec(std::string(folder), O_PATH | O_DIRECTORY));
  if (!opened.Valid()) return nullptr;
  if (g_pool.sentFromFolders.size() >= kUsableFolderLimit) g_pool.sentFromFolders.clear();
  auto kept = std::make_shared<const UniqueFd>(std::move(opened));
  g_pool.sentFromFolders.emplace_back(std::string(folder), kept);
  return kept;
}

// Forgets a folder's descriptor that no longer finds the folder's files (the folder was
// removed, or moved away and another made under its name).
void ForgetSentFromFolder(std::string_view folder) {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  auto& folders = g_pool.sentFromFolders;
  folders.erase(std::remove_if(folders.begin(), folders.end(),
                               [folder](const auto& entry) { return entry.first == folder; }),
                folders.end());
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

}  // namespace

bool OpenQueueFilePool(const std::string& folder, size_t limit) {
  CloseQueueFilePool();
  if (folder.empty() || folder.front() != '/' || folder.back() != '/') return false;
  if (IsNetworkFileSystem(folder)) return false;
  MakeFoldersAbove(folder);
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
  g_pool.held = std::make_shared<const UniqueFd>(std::move(held));
  ++g_pool.generation;
  g_pool.nextNumber = 0;
  g_pool.freeNumbers.clear();
  g_pool.takeable.clear();
  g_pool.openTakeable.clear();
  g_pool.openReserved = 0;
  g_pool.arriving = 0;
  g_pool.usableFolders.clear();
  g_pool.sentFromFolders.clear();
  return true;
}

void CloseQueueFilePool() {
  DropKeptQueueFiles();
  std::vector<OpenTakeableFile> dropped;  // closed after the lock is let go
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.open = false;
  g_pool.folder.clear();
  g_pool.held.reset();
  ++g_pool.generation;
  dropped.swap(g_pool.openTakeable);
  g_pool.takeable.clear();
  g_pool.openReserved = 0;
  g_pool.usableFolders.clear();
  g_pool.sentFromFolders.clear();
}

size_t PooledQueueFileCount() {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  return TakeableCountLocked();
}

bool PoolSpentQueueFile(UniqueFd& fd, const std::string& path, const FileIdentity* claimed) {
  const size_t slash = path.rfind('/');
  const std::string_view sentFolder =
      slash != std::string::npos ? std::string_view(path.data(), slash + 1) : std::string_view();
  const char* const sentName = path.c_str() + (slash != std::string::npos ? slash + 1 : 0);
  std::shared_ptr<const UniqueFd> folder;
  std::shared_ptr<const UniqueFd> sentFrom;
  uint64_t generation = 0;
  uint32_t number = 0;
  bool roomToStayOpen = false;
  const size_t descriptorLimit = PooledDescriptorLimit();
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || TakeableCountLocked() + g_pool.arriving >= g_pool.limit) {
      return false;
    }
    if (g_pool.freeNumbers.empty()) {
      number = g_pool.nextNumber++;
    } else {
      number = g_pool.freeNumbers.back();
      g_pool.freeNumbers.pop_back();
    }
    folder = g_pool.held;
    generation = g_pool.generation;
    ++g_pool.arriving;
    roomToStayOpen = g_pool.openReserved < descriptorLimit;
    if (roomToStayOpen) ++g_pool.openReserved;
    if (!sentFolder.empty() && sentFolder.front() == '/') sentFrom = SentFromFolderLocked(sentFolder);
  }
  const PooledName pooled(number);
  // Listed when found to be the sent file, with its descriptor when that stays open, unless
  // the pool was closed or opened again meanwhile. The descriptor of a file not listed closes
  // after the lock.
  const auto arrived = [generation, number, roomToStayOpen](bool usable, UniqueFd& open,
                                                            const struct stat& look) {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_pool.generation != generation) return false;
    --g_pool.arriving;
    if (roomToStayOpen && !open.Valid()) --g_pool.openReserved;
    if (usable && open.Valid()) {
      g_pool.openTakeable.push_back(OpenTakeableFile{number, std::move(open),
                                                     FileIdentity{look.st_dev, look.st_ino},
                                                     static_cast<uint64_t>(look.st_size)});
    } else if (usable) {
      g_pool.takeable.push_back(number);
    }
    return usable;
  };
  const auto moveByPath = [&] {
    return RetryOnEintr([&] {
      return ::renameat2(AT_FDCWD, path.c_str(), folder->Get(), pooled.text, RENAME_NOREPLACE);
    });
  };
  int renamed = -1;
  if (sentFrom != nullptr) {
    renamed = RetryOnEintr([&] {
      return ::renameat2(sentFrom->Get(), sentName, folder->Get(), pooled.text, RENAME_NOREPLACE);
    });
    // Not found through the kept folder: the folder went since, or another stands under its
    // name; the path says where the file is now.
    if (renamed != 0 && errno == ENOENT) {
      ForgetSentFromFolder(sentFolder);
      renamed = moveByPath();
    }
  } else {
    renamed = moveByPath();
  }
  // Another file system (EXDEV) or a name already gone: the caller deletes as before.
  if (renamed != 0) {
    ErrnoKeeper keep;
    UniqueFd none;
    arrived(false, none, {});
    return false;
  }
  FileIdentity sent;
  struct stat info {};
  if (claimed != nullptr && claimed->inode != 0) {
    sent = *claimed;
  } else if (::fstat(fd.Get(), &info) == 0) {
    sent = {info.st_dev, info.st_ino};
  }
  struct stat moved {};
  const bool ours = sent.inode != 0 &&
                    ::fstatat(folder->Get(), pooled.text, &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                    sent == FileIdentity{moved.st_dev, moved.st_ino} &&
                    S_ISREG(moved.st_mode) && moved.st_nlink == 1;
  // Not emptied: the next message is written over the text, keeping the file's block, where
  // emptying it would free the block (and discard it, on mounts that discard) and writing the
  // next message allocate one again.
  //
  // The descriptor stays with the listed file when there is room, so the next message is
  // written without opening the pooled name again. It is made ready as a fresh open would be:
  // at the start, and the claim's lock let go, which the next message written into this file
  // must be free to take.
  const bool staysOpen =
      ours && roomToStayOpen && ::lseek(fd.Get(), 0, SEEK_SET) == 0 &&
      RetryOnEintr([&] { return ::flock(fd.Get(), LOCK_UN); }) == 0;
  UniqueFd open;
  if (staysOpen) open = std::move(fd);
  fd.Reset();
  if (!arrived(ours, open, moved)) {
    // Removed as the sent name would have been.
    ErrnoKeeper keep;
    ::unlinkat(folder->Get(), pooled.text, 0);
  }
  return true;
}

FileStatus TakePooledQueueFile(const std::string& path, bool lookFirst, bool writtenFromStart,
                               SharedFile* out) {
  *out = SharedFile();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return FileStatus::kNotFound;
  const std::string_view queueFolder(path.data(), slash + 1);
  dev_t device = 0;
  bool known = false;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || TakeableCountLocked() == 0) return FileStatus::kNotFound;
    device = g_pool.device;
    known = std::find(g_pool.usableFolders.begin(), g_pool.usableFolders.end(), queueFolder) !=
            g_pool.usableFolders.end();
  }
  // Publication is a link: the queue folder must be there, on the pool's file system. A
  // folder that goes later makes the publication fail as a new file's would.
  if (!known) {
    struct stat folder {};
    if (::stat(std::string(queueFolder).c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) ||
        folder.st_dev != device) {
      return FileStatus::kNotFound;
    }
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_pool.usableFolders.size() >= kUsableFolderLimit) g_pool.usableFolders.clear();
    g_pool.usableFolders.emplace_back(queueFolder);
  }
  struct stat existing {};
  if (lookFirst && ::lstat(path.c_str(), &existing) == 0) {
    errno = EEXIST;
    return FileStatus::kExists;
  }
  std::shared_ptr<const UniqueFd> folder;
  std::string poolPath;
  OpenTakeableFile taken;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || TakeableCountLocked() == 0) return FileStatus::kNotFound;
    if (!g_pool.openTakeable.empty()) {
      taken = std::move(g_pool.openTakeable.back());
      g_pool.openTakeable.pop_back();
      --g_pool.openReserved;
    } else {
      taken.number = g_pool.takeable.back();
      g_pool.takeable.pop_back();
    }
    folder = g_pool.held;
    poolPath = g_pool.folder;
  }
  const PooledName pooled(taken.number);
  // No access-time updates: the claim reads the message through this very descriptor, and
  // each read of a freshly written file would otherwise dirty its inode once more. Only the
  // file's owner may ask; a pooled file is ours, but a refusal just opens it plainly.
  const auto openPooled = [&](int flags) {
    return RetryOnEintr([&] { return ::openat(folder->Get(), pooled.text, flags); });
  };
  UniqueFd fd = std::move(taken.fd);
  if (!fd.Valid()) fd.Reset(openPooled(O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOATIME));
  if (!fd.Valid() && errno == EPERM) fd.Reset(openPooled(O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  // The earlier message's text must never be published: a writer that writes from the start
  // has its file cut to its own text at Close(); for any other, the file is emptied now. Not
  // by O_TRUNC: ext4 marks a file truncated to nothing for a flush of its blocks at the close,
  // which would then write out every new message at once.
  // A file that came in with its descriptor was looked at then (a regular file of one name);
  // only such a file has its identity listed.
  FileIdentity identity = taken.identity;
  uint64_t length = taken.length;
  bool regular = identity.inode != 0;
  if (!regular && fd.Valid()) {
    struct stat info {};
    regular = ::fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
    identity = {info.st_dev, info.st_ino};
    length = static_cast<uint64_t>(info.st_size);
  }
  const bool usable = regular &&
                      (length == 0 || writtenFromStart || ::ftruncate(fd.Get(), 0) == 0) &&
                      SetFileCreationTimeFd(fd.Get(), GetSystemTimeAsFileTime());
  if (!usable) {
    ::unlinkat(folder->Get(), pooled.text, 0);
    return FileStatus::kNotFound;
  }
  *out = SharedFile(SharedFile::Kind::kPublication, std::move(fd), path,
                    poolPath + pooled.text, true);
  // Known from here on: Close() keeps the published file open for its claim.
  out->SetIdentity(identity);
  if (writtenFromStart) out->SetEarlierLength(length);
  return FileStatus::kOk;
}

FileStatus PublishPooledQueueFile(const std::string& poolPath, const std::string& path) {
  std::shared_ptr<const UniqueFd> folder;
  std::string name;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open || poolPath.size() <= g_pool.folder.size() ||
        poolPath.compare(0, g_pool.folder.size(), g_pool.folder) != 0) {
      return FileStatus::kNotFound;
    }
    folder = g_pool.held;
    name = poolPath.substr(g_pool.folder.size());
    generation = g_pool.generation;
  }
  // A link under the new name, then the pooled name removed, instead of one rename: a move
  // between two folders takes the file system's one rename lock, and a web thread that lost
  // the processor while holding it (they run at a lower priority) stopped the links' moves of
  // sent files into the pool for as long, a quarter of the link's time at 64 clients. A link
  // never replaces a name. A crash between the two leaves the file complete under its new
  // name; opening the pool again removes the other.
  const auto link = [&] {
    return ::linkat(folder->Get(), name.c_str(), AT_FDCWD, path.c_str(), 0);
  };
  if (RetryOnEintr(link) != 0) {
    // A file system without links takes the rename of any other publication.
    return errno == EPERM || errno == EMLINK || errno == ENOSYS ? FileStatus::kNotFound
                                                                : StatusFromErrno();
  }
  uint32_t number = 0;
  if (::unlinkat(folder->Get(), name.c_str(), 0) == 0 && PooledNumber(name, &number)) {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_pool.generation == generation) g_pool.freeNumbers.push_back(number);
  }
  return FileStatus::kOk;
}

void KeepPublishedQueueFile(const std::string& path, UniqueFd fd, const FileIdentity& identity) {
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (!g_pool.open) return;  // closed meanwhile: fd closes here
  }
  std::vector<KeptFile> evicted;  // closed after the lock is let go
  std::lock_guard<std::mutex> hold(g_kept.lock);
  const size_t limit = KeptLimitLocked();
  const auto same = g_kept.byPath.find(path);
  if (same != g_kept.byPath.end()) evicted.push_back(TakeKeptLocked(same->second));
  while (g_kept.order.size() >= limit) {
    evicted.push_back(TakeKeptLocked(g_kept.order.begin()));
  }
  g_kept.order.push_back(KeptFile{path, std::move(fd), identity});
  g_kept.byPath[path] = std::prev(g_kept.order.end());
}

bool TakeKeptQueueFile(const std::string& path, UniqueFd* fd, FileIdentity* identity) {
  KeptFile taken;
  {
    std::lock_guard<std::mutex> hold(g_kept.lock);
    const auto found = g_kept.byPath.find(path);
    if (found == g_kept.byPath.end()) return false;
    taken = TakeKeptLocked(found->second);
  }
  *fd = std::move(taken.fd);
  *identity = taken.identity;
  return true;
}

void ForgetKeptQueueFile(const std::string& path, const FileIdentity& identity) {
  KeptFile forgotten;  // closed after the lock is let go
  std::lock_guard<std::mutex> hold(g_kept.lock);
  const auto found = g_kept.byPath.find(path);
  if (found != g_kept.byPath.end() && found->second->identity == identity) {
    forgotten = TakeKeptLocked(found->second);
  }
}

size_t KeptQueueFileCount() {
  std::lock_guard<std::mutex> hold(g_kept.lock);
  return g_kept.order.size();
}

FileStatus CreateNewQueueFile(const std::string& path, SharedFile* out) {
  if (out == nullptr) return CreateNewUniqueFile(path, out);
  const FileStatus pooled = TakePooledQueueFile(path, true, false, out);
  return pooled == FileStatus::kNotFound ? CreateNewUniqueFile(path, out) : pooled;
}

FileStatus CreateNewQueueFileClaimedAtClose(const std::string& path, SharedFile* out) {
  if (out == nullptr) return CreateNewFileClaimedAtClose(path, out);
  const FileStatus pooled = TakePooledQueueFile(path, false, true, out);
  return pooled == FileStatus::kNotFound ? CreateNewFileClaimedAtClose(path, out) : pooled;
}
