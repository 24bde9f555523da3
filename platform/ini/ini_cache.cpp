// The per-file cache of parsed INI snapshots behind every cached read.
//
// Subtle: a file edited in place twice within one file-system timestamp tick keeps its
// device, inode, size and time, so its identity alone cannot show the second edit. A file
// whose last write is that recent is read again at each look (every 100 ms) until its time
// is safely in the past; only then does an unchanged identity mean unchanged text.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/ini/ini.h"
#include "platform/ini/ini_internal.h"

namespace ini_detail {
namespace {

// Edits younger than this may share a timestamp with a later edit of the same size.
constexpr int64_t kRacyWindowNs = 2'000'000'000;
// More distinct paths than this and the table starts afresh (files named by accident, such
// as one per message, must not grow it without bound).
constexpr size_t kMaxCachedPaths = 4096;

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
  int64_t checkedAtNs = 0;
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

CacheTable& Table() {
  static CacheTable* table = new CacheTable();  // never destroyed: readers may run during exit
  return *table;
}

std::shared_ptr<const IniSnapshot> EmptySnapshot() {
  static const std::shared_ptr<const IniSnapshot> empty = ParseIni(std::string(), false);
  return empty;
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
// the log may itself read settings).
bool Refresh(FileCache& cache, int64_t nowNs) {
  cache.checkedAtNs = nowNs;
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

}  // namespace

std::shared_ptr<const IniSnapshot> CachedSnapshot(std::string_view file) {
  if (file.empty()) return EmptySnapshot();
  const std::shared_ptr<FileCache> cache = FindFileCache(file);
  std::shared_ptr<const IniSnapshot> snapshot;
  bool readFailed = false;
  {
    std::lock_guard<std::mutex> hold(cache->lock);
    const int64_t nowNs = CurrentClock().MonotonicNs();
    // A clock that went back (another clock installed) also means a look is due.
    if (!cache->snapshot || nowNs - cache->checkedAtNs >= kIniRecheckIntervalMs * 1'000'000 ||
        nowNs < cache->checkedAtNs) {
      readFailed = Refresh(*cache, nowNs);
    }
    snapshot = cache->snapshot;
  }
  if (readFailed) LogReadFailure(cache->canonicalPath);
  return snapshot;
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
    cache->snapshot.reset();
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

void IniDropCache(const std::string& file) {
  ini_detail::DropCachedFile(IniCanonicalPath(file), file);
}
