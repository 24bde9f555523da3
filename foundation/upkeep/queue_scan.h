// Two-level walk of a queue folder tree (the base folder's own files, then each sub-folder's),
// removal of emptied sub-folders, and the start-up count of waiting queue files.
//
// Subtle: a scan keeps both searches open between calls, so a state must be closed when a
// pass ends early (the destructor does it too); files that appear in a folder already passed
// are found by the next pass, not this one. Over all folders, the base folder's own files
// come from the listing of its entries, so a large queue folder is listed once per pass.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/files/files.h"

struct QueueScanState {
  QueueScanState() = default;
  ~QueueScanState();
  QueueScanState(const QueueScanState&) = delete;
  QueueScanState& operator=(const QueueScanState&) = delete;

  // The search over the base folder's entries and the one inside the current folder: each
  // a listing taken when the search starts, walked by index; closed when not open.
  std::vector<FolderEntry> folders;
  size_t nextFolder = 0;
  bool folderSearchOpen = false;
  bool allFolders = false;  // the folder listing is "*" (every entry), else "*."
  std::vector<FolderEntry> files;
  size_t nextFile = 0;
  bool fileSearchOpen = false;

  FolderEntry fileEntry;
  FolderEntry folderEntry;
  std::string baseFolder;  // ends with "/"
  std::string pattern;     // e.g. "*.REQ"
  // Each folder's files are walked from slot/slots of the way in, round to the start.
  unsigned slot = 0;
  unsigned slots = 1;
  std::string subFolder;   // empty while the base folder's own files are scanned
  // The current file relative to the base folder: "sub-folder/file", or "file".
  std::string result;
};

// Starts a scan of baseFolder: with allFolders every sub-folder, else only those without a
// dot in their name. 1 with the first matching file in state->result; 0 when there is none
// (the state is then closed).
int QueueScanFirst(QueueScanState* state, const char* baseFolder, bool allFolders,
                   const char* pattern);
// 1 with the next file, 0 at the end (closed). On a closed state the scan starts again over
// all folders.
int QueueScanNext(QueueScanState* state);
// Ends whichever searches are open.
void QueueScanClose(QueueScanState* state);

// Removes the folder (path without a trailing "/") when it is empty and unchanged for more
// than one minute; a folder in use or freshly made survives.
void RemoveOldEmptyDirectory(const char* path);

// Adds the waiting files to the queue-size counters (once at start, after the statistics
// deleted the counter files): "*.REQ" of the outbound queue outside "MMSQ__" folders to
// SMSQSIZE, "*.IN" and "*.REC" of the inbound folder to SMSINQSIZE, "*.RCT" to SMSRCPTQSIZE.
void CountQueueFiles();
