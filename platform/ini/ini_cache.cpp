// The per-file cache of parsed INI snapshots behind every cached read.
//
// Subtle: a file edited in place twice within one file-system timestamp tick keeps its
// device, inode, size and time, so its identity alone cannot show the second edit. A file
// whose last write is that recent is read again at each look (every 100 ms) until its time
// is safely in the past; only then does an unchanged identity mean unchanged text.
//
// Subtle: a read that hits this thread's memo takes no lock and touches no shared counter.
// It answers only while the file's cache was looked at less than the recheck interval ago
// on the installed clock and the process-wide generation still has the value recorded when
// the memo was filled; every replacement or drop of a snapshot, and every fresh start of the
// table, moves the generation on. So a memo hit gives what a locked read would give at the
// same moment. Order matters: a look stores the new snapshot, then bumps the generation,
// then publishes its time (release); a memo hit loads that time (acquire) before the
// generation, so a hit that sees the new time also sees the bump and goes the locked way.
// A memo is filled with the generation read before the locked read, so a bump during the
// locked read is never missed (at worst the next read goes the locked way once more).
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/ini/ini.h"
#include "platform/ini/ini_generation.h"
#include "platform/ini/ini_internal.h"

namespace ini_detail {
namespace {

// Edits younger than this may share a timestamp with a later edit of the same size.
constexpr int64_t kRacyWindowNs = 2'000'000'000;
// More distinct paths than this and the table starts afresh (files named by accident, such
// as one per message, must not grow it without bound).
constexpr size_t kMaxCachedPaths = 4096;
// Files a thread reads in turn that its memo keeps (the settings files of one request).
constexpr size_t kMemoEntries = 8;
// Larger texts are never kept by a memo: an idle thread must not hold a big file alive.
constexpr size_t kMaxMemoTextBytes = 1024 * 1024;

struct FileIdentity {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& info) {
  FileIdentity identity;
  identity.present = true;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size;
  identity.modifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return identity;
}

// File times come from the real clock whatever clock the program has installed.
bool WrittenRecently(const FileIdentity& identity) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  return identity.modifiedNs > nowNs - kRacyWindowNs;
}

struct FileCache {
  explicit FileCache(std::string path) : canonicalPath(std::move(path)) {}
  const std::string canonicalPath;
  std::mutex lock;
  std::shared_ptr<const IniSnapshot> snapshot;  // null: not loaded yet or dropped
  FileIdentity identity;
  // Time of the last look; written under lock, read without it by memo hits.
  std::atomic<int64_t> checkedAtNs{0};
  bool racy = false;
  bool readFailed = false;
};

struct PathHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using PathTable = std::unordered_map<std::string, std::shared_ptr<FileCache>, PathHash, std::equal_to<>>;

struct CacheTable {
  std::shared_mutex lock;
  PathTable byCallerPath;  // as callers name the file
  PathTable byCanonicalPath;
};

// Moves on whenever a snapshot some thread may have in its memo stops being current.
std::atomic<uint64_t> g_generation{0};

void BumpGeneration() { g_generation.fetch_add(1, std::memory_order_release); }

CacheTable& Table() {
  static CacheTable* table = new CacheTable();  // never destroyed: readers may run during exit
  return *table;
}

const std::shared_ptr<const IniSnapshot>& EmptySnapshot() {
  // Never destroyed: readers may run during exit.
  static const auto* empty = new std::shared_ptr<const IniSnapshot>(ParseIni(std::string(), false));
  return *empty;
}

std::shared_ptr<FileCache> FindFileCache(std::string_view file) {
  CacheTable& table = Table();
  {
    std::shared_lock<std::shared_mutex> hold(table.lock);
    const auto found = table.byCallerPath.find(file);
    if (found != table.byCallerPath.end()) return found->second;
  }
  std::string canonical = IniCanonicalPath(std::string(file));
  std::unique_lock<std::shared_mutex> hold(table.lock);
  const auto found = table.byCallerPath.find(file);
  if (found != table.byCallerPath.end()) return found->second;
  if (table.byCallerPath.size() >= kMaxCachedPaths) {
    table.byCallerPath.clear();
    table.byCanonicalPath.clear();
    BumpGeneration();  // memos may hold caches no longer in the table
  }
  std::shared_ptr<FileCache>& entry = table.byCanonicalPath[canonical];
  if (!entry) entry = std::make_shared<FileCache>(canonical);
  table.byCallerPath.emplace(std::string(file), entry);
  return entry;
}

void LogReadFailure(const std::string& path) {
  const std::string text =
      "cannot read " + path + " (not a readable regular file of at most 64 MiB); using defaults";
  PlatformLog("IniRead", text.c_str());
}

// Looks at the file and loads it again when it changed. Called with cache.lock held; returns
// true when a read failed for the first time (logged by the caller once the lock is free, as
// the log may itself read settings). The caller publishes the time of the look.
bool Refresh(FileCache& cache) {
  struct stat info {};
  FileIdentity current;
  if (stat(cache.canonicalPath.c_str(), &info) == 0) current = IdentityOf(info);
  if (cache.snapshot && !cache.racy && !cache.readFailed && current == cache.identity) return false;

  std::string text;
  const ReadStatus status =
      current.present ? ReadWholeFile(cache.canonicalPath, &text, &info) : ReadStatus::kMissing;
  if (status != ReadStatus::kOk) {
    const bool newFailure = status == ReadStatus::kError && !cache.readFailed;
    cache.readFailed = status == ReadStatus::kError;  // retried at the next look
    cache.identity = FileIdentity();
    cache.racy = false;
    cache.snapshot = EmptySnapshot();
    return newFailure;
  }
  cache.readFailed = false;
  cache.identity = IdentityOf(info);
  cache.racy = WrittenRecently(cache.identity);
  if (!cache.snapshot || !cache.snapshot->exists || cache.snapshot->text != text) {
    cache.snapshot = ParseIni(std::move(text), true);
  }
  return false;
}

// A clock that went back (another clock installed) also means a look is due.
bool LookDue(int64_t nowNs, int64_t checkedAtNs) {
  return nowNs - checkedAtNs >= kIniRecheckIntervalMs * 1'000'000 || nowNs < checkedAtNs;
}

// What this thread last read of a file, by the caller's name for it.
struct MemoEntry {
  std::string callerPath;
  std::shared_ptr<FileCache> cache;  // null: unused
  std::shared_ptr<const IniSnapshot> snapshot;
  uint64_t generation = 0;
};

struct ThreadMemo {
  MemoEntry entries[kMemoEntries];
  size_t nextVictim = 0;

  MemoEntry* Find(std::string_view file) {
    for (MemoEntry& entry : entries) {
      if (entry.cache && entry.callerPath.size() == file.size() &&
          std::memcmp(entry.callerPath.data(), file.data(), file.size()) == 0) {
        return &entry;
      }
    }
    return nullptr;
  }
};

// The memo lives on the heap behind plain thread-locals, so that a read on this thread after
// its thread-locals were destroyed (a static destructor at exit) finds none and goes the
// locked way instead of touching a destroyed object.
thread_local ThreadMemo* t_memo = nullptr;
thread_local bool t_memoClosed = false;
struct ThreadMemoOwner {
  ~ThreadMemoOwner() {
    delete t_memo;
    t_memo = nullptr;
    t_memoClosed = true;
  }
};
thread_local ThreadMemoOwner t_memoOwner;

ThreadMemo* CurrentThreadMemo() {
  if (t_memo != nullptr || t_memoClosed) return t_memo;
  static_cast<void>(&t_memoOwner);  // registers the memo's release at thread exit
  t_memo = new ThreadMemo();
  return t_memo;
}

}  // namespace

SnapshotRef CachedSnapshot(std::string_view file) {
  if (file.empty()) return SnapshotRef(EmptySnapshot().get(), nullptr);
  ThreadMemo* memo = CurrentThreadMemo();
  MemoEntry* entry = memo != nullptr ? memo->Find(file) : nullptr;
  if (entry != nullptr) {
    const int64_t checkedAtNs = entry->cache->checkedAtNs.load(std::memory_order_acquire);
    if (g_generation.load(std::memory_order_relaxed) == entry->generation &&
        !LookDue(CurrentClock().MonotonicNs(), checkedAtNs)) {
      return SnapshotRef(entry->snapshot.get(), nullptr);
    }
  }

  const uint64_t generation = g_generation.load(std::memory_order_acquire);
  const std::shared_ptr<FileCache> cache = FindFileCache(file);
  std::shared_ptr<const IniSnapshot> snapshot;
  bool readFailed = false;
  {
    std::lock_guard<std::mutex> hold(cache->lock);
    const int64_t nowNs = CurrentClock().MonotonicNs();
    if (!cache->snapshot || LookDue(nowNs, cache->checkedAtNs.load(std::memory_order_relaxed))) {
      const std::shared_ptr<const IniSnapshot> before = cache->snapshot;
      readFailed = Refresh(*cache);
      // A null snapshot was dropped (which moved the generation) or never loaded.
      if (before && before != cache->snapshot) BumpGeneration();
      cache->checkedAtNs.store(nowNs, std::memory_order_release);
    }
    snapshot = cache->snapshot;
  }
  if (memo != nullptr && snapshot->text.size() <= kMaxMemoTextBytes) {
    if (entry == nullptr) {
      entry = &memo->entries[memo->nextVictim];
      memo->nextVictim = (memo->nextVictim + 1) % kMemoEntries;
      entry->callerPath.assign(file);
    }
    entry->cache = cache;
    entry->snapshot = snapshot;
    entry->generation = generation;
  } else if (entry != nullptr) {
    // Grown too large to keep: the entry lets go of it.
    entry->cache.reset();
    entry->snapshot.reset();
  }
  if (readFailed) LogReadFailure(cache->canonicalPath);
  const IniSnapshot* held = snapshot.get();
  return SnapshotRef(held, std::move(snapshot));
}

void DropCachedFile(const std::string& canonicalPath, std::string_view callerPath) {
  std::shared_ptr<FileCache> byCanonical;
  std::shared_ptr<FileCache> byCaller;
  {
    CacheTable& table = Table();
    std::shared_lock<std::shared_mutex> hold(table.lock);
    auto found = table.byCanonicalPath.find(canonicalPath);
    if (found != table.byCanonicalPath.end()) byCanonical = found->second;
    found = table.byCallerPath.find(callerPath);
    if (found != table.byCallerPath.end()) byCaller = found->second;
  }
  for (const std::shared_ptr<FileCache>& cache : {byCanonical, byCaller}) {
    if (!cache) continue;
    std::lock_guard<std::mutex> hold(cache->lock);
    if (!cache->snapshot) continue;  // files only written here never move the generation
    cache->snapshot.reset();
    BumpGeneration();
  }
}

}  // namespace ini_detail

std::string IniCanonicalPath(const std::string& file) {
  if (file.empty()) return std::string();
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) != nullptr) return resolved;
  // The file does not exist (yet): resolve its folder and keep the name.
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  if (realpath(folder.c_str(), resolved) != nullptr) {
    std::string path = resolved;
    if (path.back() != '/') path += '/';
    return path + name;
  }
  std::error_code ignored;
  std::filesystem::path absolute = std::filesystem::absolute(file, ignored);
  if (absolute.empty()) absolute = file;
  return absolute.lexically_normal().string();
}

uint64_t IniCacheGeneration() { return ini_detail::g_generation.load(std::memory_order_acquire); }

void IniDropCache(const std::string& file) {
  ini_detail::DropCachedFile(IniCanonicalPath(file), file);
}
