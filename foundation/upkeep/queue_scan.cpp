// Queue folder walks: the base folder's own files first ("." is listed first), then each
// sub-folder's in name order; sub-folders found empty are offered for removal on the way.
//
// Subtle: a folder is removed only when it is empty and its last change (st_mtim, which
// Linux moves whenever an entry is added or removed) is over a minute old, so a writer that
// just made a folder, or still holds its temporary in it, never loses it.
#include "foundation/upkeep/queue_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr FileTime kEmptyFolderMinimumAge = 60 * kFileTimeUnitsPerSecond;

void SetResult(QueueScanState* state) {
  state->result = state->subFolder.empty() ? state->fileEntry.name
                                           : state->subFolder + "/" + state->fileEntry.name;
}

// The next entry of the open file search that is not a folder.
bool NextFileInFolder(QueueScanState* state) {
  while (state->nextFile < state->files.size()) {
    const FolderEntry& entry = state->files[state->nextFile++];
    if (!entry.isDirectory) {
      state->fileEntry = entry;
      return true;
    }
  }
  return false;
}

void CloseFileSearch(QueueScanState* state) {
  state->files.clear();
  state->nextFile = 0;
  state->fileSearchOpen = false;
}

// Ends the current folder's file search; a real sub-folder is offered for removal.
void FinishFolder(QueueScanState* state) {
  CloseFileSearch(state);
  if (!state->subFolder.empty()) {
    RemoveOldEmptyDirectory((state->baseFolder + state->subFolder).c_str());
  }
}

// Lists the matching entries of the folder just entered. Over all folders the base folder's
// listing holds its files already, so a large queue folder is not listed a second time.
// Starts the walk slot/slots of the way into the listing.
void RotateToSlot(QueueScanState* state) {
  if (state->slots <= 1 || state->slot == 0 || state->files.size() < 2) return;
  const size_t start = state->files.size() * (state->slot % state->slots) / state->slots;
  std::rotate(state->files.begin(), state->files.begin() + static_cast<ptrdiff_t>(start),
              state->files.end());
}

void OpenFileSearch(QueueScanState* state) {
  state->files.clear();
  state->nextFile = 0;
  state->fileSearchOpen = true;
  if (state->subFolder.empty() && state->allFolders &&
      state->pattern.find('/') == std::string::npos) {
    for (const FolderEntry& entry : state->folders) {
      if (!entry.isDirectory && MatchFileName(state->pattern, entry.name)) {
        state->files.push_back(entry);
      }
    }
    RotateToSlot(state);
    return;
  }
  const std::string folder =
      state->subFolder.empty() ? state->baseFolder : state->baseFolder + state->subFolder + "/";
  // Names only: a scan hands out names, and a large queue folder must list fast.
  FindFiles(folder + state->pattern, &state->files, false, FolderDetail::kNamesAndTypes);
  RotateToSlot(state);
}

// Opens the file search in the folder entry just taken; true when it gave a file.
bool EnterFolder(QueueScanState* state) {
  const FolderEntry& folder = state->folderEntry;
  if (!folder.isDirectory || folder.name == "..") return false;
  state->subFolder = folder.name == "." ? std::string() : folder.name;
  OpenFileSearch(state);
  if (NextFileInFolder(state)) {
    SetResult(state);
    return true;
  }
  FinishFolder(state);
  return false;
}

// Goes on with the folder entries after the current one until one gives a file.
int ContinueWithNextFolders(QueueScanState* state) {
  while (state->nextFolder < state->folders.size()) {
    state->folderEntry = state->folders[state->nextFolder++];
    if (EnterFolder(state)) return 1;
  }
  QueueScanClose(state);
  return 0;
}

int StartFolderSearch(QueueScanState* state, bool allFolders) {
  state->allFolders = allFolders;
  state->nextFolder = 0;
  if (!FindFiles(state->baseFolder + (allFolders ? "*" : "*."), &state->folders, false,
                 FolderDetail::kNamesAndTypes)) {
    QueueScanClose(state);
    return 0;
  }
  state->folderSearchOpen = true;
  return ContinueWithNextFolders(state);
}

// Counts the files of pattern below folder, leaving out sub-folders whose names begin with
// excludedPrefix (ASCII case ignored) when one is given.
unsigned CountFiles(const char* folder, bool allFolders, const char* pattern,
                    std::string_view excludedPrefix = {}) {
  unsigned count = 0;
  QueueScanState scan;
  for (int found = QueueScanFirst(&scan, folder, allFolders, pattern); found != 0;
       found = QueueScanNext(&scan)) {
    if (excludedPrefix.empty() || !StartsWithNoCase(scan.subFolder, excludedPrefix)) {
      ++count;
    }
  }
  return count;
}

void AddToCounter(StatCounter kind, unsigned count) {
  if (count != 0) IncrementStatCounter(kind, count);
}

}  // namespace

QueueScanState::~QueueScanState() { QueueScanClose(this); }

int QueueScanFirst(QueueScanState* state, const char* baseFolder, bool allFolders,
                   const char* pattern) {
  if (state == nullptr) return 0;
  QueueScanClose(state);
  state->baseFolder = baseFolder == nullptr ? "" : baseFolder;
  if (!state->baseFolder.empty() && state->baseFolder.back() != '/') state->baseFolder += '/';
  state->pattern = pattern == nullptr ? "" : pattern;
  state->subFolder.clear();
  state->result.clear();
  if (state->baseFolder.empty() || state->pattern.empty()) return 0;
  return StartFolderSearch(state, allFolders);
}

int QueueScanNext(QueueScanState* state) {
  if (state == nullptr) return 0;
  if (!state->folderSearchOpen) {
    // A closed scan starts over, over all folders.
    QueueScanClose(state);
    if (state->baseFolder.empty() || state->pattern.empty()) return 0;
    state->subFolder.clear();
    state->result.clear();
    return StartFolderSearch(state, true);
  }
  if (state->fileSearchOpen) {
    if (NextFileInFolder(state)) {
      SetResult(state);
      return 1;
    }
    FinishFolder(state);
  }
  return ContinueWithNextFolders(state);
}

void QueueScanClose(QueueScanState* state) {
  if (state == nullptr) return;
  CloseFileSearch(state);
  state->folders.clear();
  state->nextFolder = 0;
  state->folderSearchOpen = false;
}

void RemoveOldEmptyDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') return;
  struct stat info {};
  if (::lstat(path, &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const FileTime lastChange =
      PosixTimeToFileTime(info.st_mtim.tv_sec, static_cast<uint32_t>(info.st_mtim.tv_nsec));
  const FileTime now = GetSystemTimeAsFileTime();
  if (now < kEmptyFolderMinimumAge || lastChange >= now - kEmptyFolderMinimumAge) return;
  ::rmdir(path);  // fails harmlessly while anything (a writer's temporary too) is inside
}

void CountQueueFiles() {
  char folder[kQuillonPathSize];
  if (GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) {
    // The relay's notification folders ("MMSQ__" + route) are not the gateway's queue.
    AddToCounter(SMSQSIZE, CountFiles(folder, true, "*.REQ", "MMSQ__"));
  }
  if (GetSMSInDirectory(folder)) {
    AddToCounter(SMSINQSIZE, CountFiles(folder, false, "*.IN") + CountFiles(folder, false, "*.REC"));
    AddToCounter(SMSRCPTQSIZE, CountFiles(folder, false, "*.RCT"));
  }
}
