// Folder names kept in memory for look-ups made on every request, renewed by inotify notices.
//
// Subtle: an entry is marked current before its watch is set and its folder read, so a change
// made while it is being read leaves a notice that marks it stale again. The kernel queues a
// notice before the call that changed the folder returns. A look-up first asks, without any
// lock and without reading, whether a notice is queued: if one is, it takes the exclusive lock
// and drains (reads and applies every notice) as before answering. If none is, every notice of
// a change made before the look-up began has already been read, and its reader held the
// exclusive lock from before the read to after applying it; the look-up then takes the shared
// lock, which waits for that drain to finish, so it sees the entry marked stale and renews it
// under the exclusive lock. Either way an answer never misses a change made before the look-up
// began.
// A round stretches that to every look-up after the round's first check: once nothing was
// queued (or a drain ran) after the round began, the notices of every change made before it
// began have been applied or are being applied under the exclusive lock, which the later
// look-ups' shared lock waits for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/files_internal.h"
#include "platform/files/watched_names.h"
#include "platform/thread/step_aside_lock.h"

namespace {

// Beyond this many folders the look-ups go to the disk: the names of every account would
// otherwise be held for good, and each folder takes an inotify watch from the user's limit,
// which the outbound queue's mirror shares.
constexpr size_t kMostFolders = 256;
// One mask for a folder and for a parent: a second watch on the same folder replaces the
// first one's mask.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kEventBufferSize = 16 * 1024;

struct WatchedFolder {
  bool current = false;
  bool present = false;
  bool network = false;
  int watch = -1;  // on the folder while present, else on its nearest existing parent
  std::vector<std::string> names;
};

struct Watches {
  // Shared: answering from a current entry. Exclusive: everything that changes an entry or
  // the notices (draining, first use, renewing, the folder limit). Readers step aside while
  // a thread waits to drain or renew.
  StepAsideLock lock;
  // Set once under the exclusive lock; read without it to ask whether notices wait.
  std::atomic<int> notices{-1};  // -2: inotify could not be had, nothing is kept
  std::map<std::string, WatchedFolder> folders;
  std::multimap<int, std::string> byWatch;
};

Watches& TheWatches() {
  static Watches* watches = new Watches;  // lives to the end of the process
  return *watches;
}

std::string FolderKey(const std::string& folder) {
  std::string key = folder.empty() ? std::string(".") : folder;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string ParentOf(const std::string& key) {
  const size_t slash = key.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : key.substr(0, slash);
}

void MarkStale(Watches& watches, int watch, bool forget) {
  auto [begin, end] = watches.byWatch.equal_range(watch);
  for (auto it = begin; it != end; ++it) {
    auto found = watches.folders.find(it->second);
    if (found == watches.folders.end()) continue;
    found->second.current = false;
    if (forget) found->second.watch = -1;
  }
  if (forget) watches.byWatch.erase(begin, end);
}

// Applies every queued notice.
void DrainNotices(Watches& watches) {
  alignas(inotify_event) static char buffer[kEventBufferSize];  // under the exclusive lock
  for (;;) {
    const ssize_t got = ::read(watches.notices, buffer, sizeof(buffer));
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        for (auto& [key, folder] : watches.folders) folder.current = false;
        continue;
      }
      MarkStale(watches, event->wd, (event->mask & IN_IGNORED) != 0);
    }
  }
}

void SetWatch(Watches& watches, const std::string& key, WatchedFolder& folder, int watch) {
  if (folder.watch == watch) return;
  if (folder.watch >= 0) {
    auto [begin, end] = watches.byWatch.equal_range(folder.watch);
    for (auto it = begin; it != end; ++it) {
      if (it->second == key) {
        watches.byWatch.erase(it);
        break;
      }
    }
  }
  folder.watch = watch;
  if (watch >= 0) watches.byWatch.emplace(watch, key);
}

// Reads the folder again; false when it cannot be kept (no watch could be set).
bool Renew(Watches& watches, const std::string& key, WatchedFolder& folder) {
  folder.current = true;
  folder.names.clear();
  int watch = ::inotify_add_watch(watches.notices, key.c_str(), kFolderEvents);
  folder.present = watch >= 0;
  // A missing folder is watched through its nearest existing parent, where the first step
  // of making it shows.
  for (std::string parent = key; watch < 0;) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    if (parent == "/" || parent == ".") return false;
    parent = ParentOf(parent);
    watch = ::inotify_add_watch(watches.notices, parent.c_str(), kFolderEvents);
  }
  SetWatch(watches, key, folder, watch);
  if (!folder.present) return true;
  const int dirFd = files_internal::OpenCloexec(key, O_RDONLY | O_DIRECTORY);
  if (dirFd < 0) {
    folder.present = false;
    return true;  // gone meanwhile: its notice marks the entry stale
  }
  DIR* dir = ::fdopendir(dirFd);
  if (dir == nullptr) {
    ::close(dirFd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) folder.names.emplace_back(entry->d_name);
  ::closedir(dir);
  return true;
}

// The folder's entry, current; null when this folder is read from the disk instead.
// Caller holds the exclusive lock.
const WatchedFolder* CurrentFolder(Watches& watches, const std::string& key) {
  if (watches.notices.load(std::memory_order_relaxed) == -1) {
    const int notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watches.notices.store(notices < 0 ? -2 : notices, std::memory_order_release);
  }
  if (watches.notices.load(std::memory_order_relaxed) < 0) return nullptr;
  DrainNotices(watches);
  auto found = watches.folders.find(key);
  if (found == watches.folders.end()) {
    if (watches.folders.size() >= kMostFolders) return nullptr;
    WatchedFolder fresh;
    fresh.network = IsNetworkFileSystem(key);
    found = watches.folders.emplace(key, std::move(fresh)).first;
  }
  WatchedFolder& folder = found->second;
  if (folder.network) return nullptr;
  if (!folder.current && !Renew(watches, key, folder)) {
    folder.current = false;
    return nullptr;
  }
  return &folder;
}

std::string Join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

// The thread's round: open, and whether nothing was queued (or every notice was drained)
// since it began.
struct Round {
  bool open = false;
  bool clear = false;
};
thread_local Round t_round;

// True when no notice waits to be read. Reads nothing from the notices.
bool NothingQueued(const Watches& watches) {
  if (t_round.open && t_round.clear) return true;
  const int notices = watches.notices.load(std::memory_order_acquire);
  if (notices < 0) return false;
  int queued = 0;
  const bool nothing = ::ioctl(notices, FIONREAD, &queued) == 0 && queued == 0;
  if (nothing && t_round.open) t_round.clear = true;
  return nothing;
}

// answer(entry) with the folder's current entry under a lock, or answer(nullptr) with no
// lock held when the folder is read from the disk instead.
template <typename Answer>
auto LookUp(const std::string& folder, Answer answer) {
  Watches& watches = TheWatches();
  const std::string key = FolderKey(folder);
  decltype(answer(nullptr)) answered{};
  const WatchedFolder* current = nullptr;
  std::unique_lock<std::shared_mutex> hold;
  if (watches.lock.ReadShared(
          [&] {
            if (!NothingQueued(watches)) return false;
            const auto found = watches.folders.find(key);
            if (found == watches.folders.end() || !found->second.current ||
                found->second.network) {
              return false;
            }
            current = &found->second;
            return true;
          },
          [&] { answered = answer(current); }, &hold)) {
    return answered;
  }
  const WatchedFolder* entry = CurrentFolder(watches, key);
  // CurrentFolder drained every queued notice when it could watch at all.
  if (t_round.open && watches.notices.load(std::memory_order_relaxed) >= 0) t_round.clear = true;
  if (entry == nullptr) hold.unlock();
  return answer(entry);
}

}  // namespace

std::string ResolveNameInWatchedFolder(const std::string& folder, std::string_view name) {
  if (!IsSafeNameComponent(name)) return "";
  return LookUp(folder, [&](const WatchedFolder* entry) {
    if (entry == nullptr) return ResolveNameInFolder(folder, name);
    // As ResolveNameInFolder: the exact spelling, else the first other spelling in name order.
    std::string_view best;
    for (const std::string& candidate : entry->names) {
      if (candidate == name) return Join(folder, name);
      if (!files_internal::EqualsIgnoringAsciiCase(candidate, name)) continue;
      if (best.empty() || files_internal::NameLess(candidate, best)) best = candidate;
    }
    return best.empty() ? std::string() : Join(folder, best);
  });
}

bool WatchedFolderHasName(const std::string& folder, std::string_view name) {
  if (!IsSafeNameComponent(name)) return false;
  return LookUp(folder, [&](const WatchedFolder* entry) {
    if (entry == nullptr) {
      struct stat info {};
      return ::lstat(Join(folder, name).c_str(), &info) == 0;
    }
    return std::find(entry->names.begin(), entry->names.end(), name) != entry->names.end();
  });
}

WatchedNamesRound::WatchedNamesRound() {
  if (t_round.open) return;
  t_round = Round{true, false};
  owner_ = true;
}

WatchedNamesRound::~WatchedNamesRound() {
  if (owner_) t_round = Round{};
}
