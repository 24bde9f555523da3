// The queue cache thread, the Q-cache folder searches, the queue folder name tests and the
// per-account queue counts.
//
// Subtle: each rebuild publishes a new immutable listing under the queue-cache lock; a
// search keeps a reference to the listing it started on (its private copy), so the cache
// thread never waits for a slow reader and a reader never sees a half-built listing.
#include "gateway/messaging/queue/queue_cache.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "foundation/state/thread_frame.h"
#include "foundation/accounting/user_state.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/queue/queue_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

struct QueueCacheFolder {
  std::string name;  // "." for the queue folder itself
  size_t firstFile = 0;
  size_t fileCount = 0;
};

// One listing of the outbound queue: the folders that hold "*.REQ" files and those files,
// each folder's consecutive, named relative to the queue folder ("folder/file" or "file").
// (Outside the anonymous namespace: QCacheSearch, declared in the header, holds one.)
struct QueueListing {
  std::string queueFolder;  // ends with "/"
  std::vector<QueueCacheFolder> folders;
  std::vector<std::string> files;
  std::unordered_map<std::string, size_t> folderIndex;  // lower-case name -> folders index
};

namespace {

constexpr std::string_view kRouteFolderPrefix = "RT_-_";
constexpr std::string_view kQueueCacheRouteFolderEnd = "_-_";
constexpr std::string_view kOverflowMarker = "###";
constexpr uint32_t kQueueCacheIntervalMs = 250;
constexpr const char* kQueueCacheFilePattern = "*.REQ";

std::recursive_mutex g_queueCacheLock;
std::shared_ptr<const QueueListing> g_listing;  // under g_queueCacheLock
std::atomic<bool> g_firstListingDone{false};

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = CharToLower(c);
  return lower;
}

bool QueueCacheStopRequested() { return GetShutdownFlag() != 0; }

std::string OutboundQueueFolder() {
  char folder[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return std::string();
  return folder;
}

bool CacheInUse() { return GatewayOptionsSnapshot()->useQCache; }

std::shared_ptr<const QueueListing> CurrentListing() {
  std::lock_guard<std::recursive_mutex> lock(g_queueCacheLock);
  return g_listing;
}

// The route folder's route part ("RT_-_" route "_-_" ...); empty when the name is no route
// folder.
std::string_view RoutePart(std::string_view folder) {
  if (folder.substr(0, kRouteFolderPrefix.size()) != kRouteFolderPrefix) return {};
  const std::string_view rest = folder.substr(kRouteFolderPrefix.size());
  const size_t end = rest.find(kQueueCacheRouteFolderEnd);
  if (end == std::string_view::npos) return {};
  return rest.substr(0, end);
}

}  // namespace

// A search over a listing snapshot (cache on) or a plain folder search (cache off).
struct QCacheSearch {
  bool plain = false;
  std::vector<FolderEntry> entries;  // a plain search's names, walked by next
  std::shared_ptr<const QueueListing> listing;
  bool folders = false;
  size_t next = 0;
  size_t end = 0;
  size_t prefixLength = 0;  // of the file names' folder part, "/" included
  // A plain folder search over the queue folder lists it once: the "*.REQ" files beside
  // the folders are kept for the search of the queue folder's own files that follows.
  std::string ownFilesPattern;
  std::vector<FolderEntry> ownFiles;
  bool ownFilesTaken = false;

  ~QCacheSearch();
};

namespace {

// Fills the record from the snapshot's next entry; false at the end.
bool NextFromListing(QCacheSearch* search, FolderEntry* entry) {
  if (search->next >= search->end) return false;
  *entry = FolderEntry{};
  if (search->folders) {
    entry->name = search->listing->folders[search->next].name;
    entry->isDirectory = true;
  } else {
    entry->name = search->listing->files[search->next].substr(search->prefixLength);
  }
  ++search->next;
  return true;
}

// The folder search of this thread still open, whose listing of the queue folder's own
// files the next file search may take.
thread_local QCacheSearch* t_openFolderSearch = nullptr;

bool NextPlain(QCacheSearch* search, FolderEntry* entry) {
  if (search->next >= search->entries.size()) return false;
  *entry = std::move(search->entries[search->next++]);
  return true;
}

QCacheSearch* StartPlainSearch(std::unique_ptr<QCacheSearch> search, FolderEntry* entry) {
  search->plain = true;
  if (!NextPlain(search.get(), entry)) return nullptr;
  return search.release();
}

// Names and types only: the pass needs no sizes or times, and a stat per entry of a large
// queue is most of a pass.
QCacheSearch* StartPlainFileSearch(const std::string& pattern, FolderEntry* entry) {
  auto search = std::make_unique<QCacheSearch>();
  QCacheSearch* folders = t_openFolderSearch;
  if (folders != nullptr && !folders->ownFilesTaken && folders->ownFilesPattern == pattern) {
    search->entries = std::move(folders->ownFiles);
    folders->ownFilesTaken = true;
  } else if (!FindFiles(pattern, &search->entries, false, FolderDetail::kNamesAndTypes)) {
    return nullptr;
  }
  return StartPlainSearch(std::move(search), entry);
}

// The folders of the queue folder, "." first, and its own "*.REQ" files kept aside, from
// one listing of names and types.
QCacheSearch* StartPlainFolderSearch(const std::string& pattern, FolderEntry* entry) {
  auto search = std::make_unique<QCacheSearch>();
  std::vector<FolderEntry> listed;
  if (!FindFiles(pattern, &listed, false, FolderDetail::kNamesAndTypes)) return nullptr;
  const size_t slash = pattern.rfind('/');
  search->ownFilesPattern =
      (slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1)) +
      kQueueCacheFilePattern;
  for (FolderEntry& item : listed) {
    if (item.isDirectory) {
      search->entries.push_back(std::move(item));
    } else if (MatchFileName(kQueueCacheFilePattern, item.name)) {
      search->ownFiles.push_back(std::move(item));
    }
  }
  QCacheSearch* started = StartPlainSearch(std::move(search), entry);
  if (started != nullptr) t_openFolderSearch = started;
  return started;
}

}  // namespace

QCacheSearch::~QCacheSearch() {
  if (t_openFolderSearch == this) t_openFolderSearch = nullptr;
}

std::recursive_mutex& QueueCacheLock() { return g_queueCacheLock; }

bool QueueCacheFirstListingDone() { return g_firstListingDone.load(); }

void RebuildQueueCache() {
  auto listing = std::make_shared<QueueListing>();
  listing->queueFolder = OutboundQueueFolder();
  std::vector<FolderEntry> entries;
  if (!listing->queueFolder.empty()) {
    FindFiles(listing->queueFolder + "*", &entries, false, FolderDetail::kNamesAndTypes);
  }
  std::vector<FolderEntry> files;
  for (const FolderEntry& entry : entries) {
    if (QueueCacheStopRequested()) break;
    if (!entry.isDirectory || entry.name == "..") continue;
    const bool ownFolder = entry.name == ".";
    const std::string folderPath =
        ownFolder ? listing->queueFolder : listing->queueFolder + entry.name + "/";
    if (ownFolder) {
      // The queue folder's own files are in its listing already.
      files.clear();
      for (const FolderEntry& candidate : entries) {
        if (!candidate.isDirectory && MatchFileName(kQueueCacheFilePattern, candidate.name)) {
          files.push_back(candidate);
        }
      }
    } else {
      FindFiles(folderPath + kQueueCacheFilePattern, &files, false, FolderDetail::kNamesAndTypes);
    }
    QueueCacheFolder folder{ownFolder ? "." : entry.name, listing->files.size(), 0};
    for (const FolderEntry& file : files) {
      if (QueueCacheStopRequested()) break;
      if (file.isDirectory) continue;
      listing->files.push_back(ownFolder ? file.name : entry.name + "/" + file.name);
      ++folder.fileCount;
    }
    if (folder.fileCount != 0) {
      listing->folderIndex.emplace(ToLowerAscii(folder.name), listing->folders.size());
      listing->folders.push_back(std::move(folder));
    } else if (!ownFolder && !QueueCacheStopRequested()) {
      // Look again: a file written since the first look keeps the folder.
      FindFiles(folderPath + kQueueCacheFilePattern, &files, false, FolderDetail::kNamesAndTypes);
      if (files.empty()) RemoveOldEmptyDirectory((listing->queueFolder + entry.name).c_str());
    }
  }

  std::shared_ptr<const QueueListing> previous;  // freed after the lock is left
  {
    std::lock_guard<std::recursive_mutex> lock(g_queueCacheLock);
    previous = std::move(g_listing);
    g_listing = std::move(listing);
  }
  g_firstListingDone = true;
}

void ResetQueueCacheForTest() {
  std::shared_ptr<const QueueListing> previous;
  {
    std::lock_guard<std::recursive_mutex> lock(g_queueCacheLock);
    previous = std::move(g_listing);
  }
  g_firstListingDone = false;
}

void ThreadProcessQCache(void*) {
  ThreadFrame frame("ThreadProcessQCache");
  while (!QueueCacheStopRequested()) {
    RebuildQueueCache();
    Sleep(kQueueCacheIntervalMs);
  }
  // main may still wait for the first listing when the stop came first.
  g_firstListingDone = true;
}

QCacheSearch* QCacheFindFirstDir(const std::string& pattern, FolderEntry* entry) {
  if (entry == nullptr) return nullptr;
  if (!CacheInUse()) return StartPlainFolderSearch(pattern, entry);
  *entry = FolderEntry{};
  entry->isDirectory = true;
  std::shared_ptr<const QueueListing> listing = CurrentListing();
  if (!listing || listing->folders.empty()) return nullptr;
  auto search = std::make_unique<QCacheSearch>();
  search->listing = std::move(listing);
  search->folders = true;
  search->end = search->listing->folders.size();
  NextFromListing(search.get(), entry);
  return search.release();
}

bool QCacheFindNextDir(QCacheSearch* search, FolderEntry* entry) {
  if (search == nullptr || entry == nullptr) return false;
  if (search->plain) return NextPlain(search, entry);
  return search->folders && NextFromListing(search, entry);
}

void QCacheFindCloseDir(QCacheSearch* search) { delete search; }

QCacheSearch* QCacheFindFirstFile(const std::string& pattern, FolderEntry* entry,
                                  const FolderEntry& folder) {
  if (entry == nullptr) return nullptr;
  if (!CacheInUse()) return StartPlainFileSearch(pattern, entry);
  *entry = FolderEntry{};
  std::shared_ptr<const QueueListing> listing = CurrentListing();
  if (!listing || listing->queueFolder.empty()) return nullptr;
  const std::string_view queueFolder = listing->queueFolder;
  if (pattern.size() < queueFolder.size() ||
      !EqualsNoCase(std::string_view(pattern).substr(0, queueFolder.size()), queueFolder)) {
    return nullptr;
  }
  // The pattern's folder part must name the folder of the record ("" for the queue folder).
  const std::string_view rest = std::string_view(pattern).substr(queueFolder.size());
  const size_t slash = rest.rfind('/');
  const std::string_view prefix =
      slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
  const bool ownFolder = folder.name.empty() || folder.name == ".";
  if (ownFolder ? !prefix.empty()
                : (prefix.size() != folder.name.size() + 1 ||
                   !EqualsNoCase(prefix.substr(0, folder.name.size()), folder.name))) {
    return nullptr;
  }
  const auto found = listing->folderIndex.find(ToLowerAscii(ownFolder ? "." : folder.name));
  if (found == listing->folderIndex.end()) return nullptr;
  const QueueCacheFolder& cached = listing->folders[found->second];
  auto search = std::make_unique<QCacheSearch>();
  search->next = cached.firstFile;
  search->end = cached.firstFile + cached.fileCount;
  search->prefixLength = ownFolder ? 0 : cached.name.size() + 1;
  search->listing = std::move(listing);
  if (!NextFromListing(search.get(), entry)) return nullptr;
  return search.release();
}

bool QCacheFindNextFile(QCacheSearch* search, FolderEntry* entry) {
  if (search == nullptr || entry == nullptr) return false;
  if (search->plain) return NextPlain(search, entry);
  return !search->folders && NextFromListing(search, entry);
}

void QCacheFindCloseFile(QCacheSearch* search) { delete search; }

bool IsOtherRouteQueueFolder(const char* folder, const char* routeName, const char* connection,
                             const char* backupConnection, const char* backupRoute) {
  if (!GatewayOptionsSnapshot()->useRouteQueues) return false;
  if (folder == nullptr || folder[0] == '\0') return false;
  const std::string_view route = RoutePart(folder);
  if (route.empty()) return false;
  for (const char* name : {routeName, connection, backupConnection, backupRoute}) {
    if (name != nullptr && EqualsNoCase(ReplaceSeparatorsInName(name), route)) return false;
  }
  return true;
}

std::string QueueFolderAccount(const char* folder) {
  std::string_view name = folder == nullptr ? std::string_view() : std::string_view(folder);
  if (name.substr(0, kRouteFolderPrefix.size()) == kRouteFolderPrefix) {
    const size_t end = name.find(kQueueCacheRouteFolderEnd, kRouteFolderPrefix.size());
    if (end != std::string_view::npos) name.remove_prefix(end + kQueueCacheRouteFolderEnd.size());
  }
  const size_t overflow = name.find(kOverflowMarker);
  if (overflow != std::string_view::npos) name = name.substr(0, overflow);
  return std::string(name);
}

bool IsDifferentQueueFolder(const char* previous, const char* current) {
  if (current == nullptr || current[0] == '\0' || std::string_view(current) == ".") return true;
  return !EqualsNoCase(QueueFolderAccount(previous), QueueFolderAccount(current));
}

void CountUserQueuedMessages() {
  ResetUserPeriodCounters();
  const bool limited = !ReadGatewaySetting(kUserOutboundQueueLimitSetting).text.empty();
  const std::string queueFolder = limited ? OutboundQueueFolder() : std::string();
  if (!queueFolder.empty()) {
    FolderEntry folder;
    QCacheSearch* folders = QCacheFindFirstDir(queueFolder + "*", &folder);
    for (bool more = folders != nullptr; more && !QueueCacheStopRequested();
         more = QCacheFindNextDir(folders, &folder)) {
      if (!folder.isDirectory || folder.name == "." || folder.name == "..") continue;
      const std::string account = QueueFolderAccount(folder.name.c_str());
      if (account.empty()) continue;  // bulk and plain route folders belong to nobody
      UserState* state = nullptr;
      FolderEntry file;
      QCacheSearch* files =
          QCacheFindFirstFile(queueFolder + folder.name + "/*.REQ", &file, folder);
      for (bool moreFiles = files != nullptr; moreFiles;
           moreFiles = QCacheFindNextFile(files, &file)) {
        if (file.isDirectory) continue;
        if (state == nullptr) {
          // The record stays for the program's life; no reference is kept.
          state = AcquireUserState(account.c_str());
          ReleaseUserState(state);
          if (state == nullptr) break;
        }
        state->currentPeriodQueued.fetch_add(1);
      }
      QCacheFindCloseFile(files);
    }
    QCacheFindCloseDir(folders);
  }
  RollUserPeriodCounters();
}

unsigned GetUserQueuedMessageCount(const char* account) {
  const UserState* state = account == nullptr ? nullptr : FindUserState(account);
  return state == nullptr ? 0 : state->previousPeriodQueued.load();
}

void ThreadProcessUserQLimits(void*) {
  ThreadFrame frame("ThreadProcessUserQLimits");
  while (!QueueCacheStopRequested()) {
    CountUserQueuedMessages();
    const auto seconds = static_cast<unsigned>(ReadGatewaySetting(kUserOutboundQueueLimitIntervalSetting).number);
    for (unsigned i = 0; i < seconds && !QueueCacheStopRequested(); ++i) Sleep(1000);
  }
}
