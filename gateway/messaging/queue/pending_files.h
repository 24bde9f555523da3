// The outbound queue's waiting files held in memory: the queue folder's own "*.REQ" files and
// those of each folder beside them, in the order they arrived, so that a queue pass walks
// names it already knows instead of listing folders, and the folders of other routes cost it
// nothing.
//
// Subtle: the list is a mirror of the folders, not a work list. It is filled by one listing
// when it starts and then kept by the kernel's notices of names created, linked, renamed in
// or out and removed (inotify), which cover this program's writers and any other program
// dropping files alike; a name leaves only when its file's name is gone, so a file skipped
// or left queued by a pass is still offered to the next. The notices are read by whichever
// thread asks next, before it is answered, so an answer never misses a file whose name was
// published before the call. Lost notices (the kernel's queue overflowed) or a folder that
// cannot be watched make the next call list everything again; when notices cannot be had at
// all the calls answer false and the caller lists the folders itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The folders of the queue folder (its path, ending with "/"): "" for the queue folder
// itself first, then every folder beside its files, by name. Starts the mirror on the first
// call (and again when the queue folder changed or the mirror was dropped). False when the
// mirror cannot be kept: the caller lists the folders itself.
bool PendingQueueFolders(const std::string& queueFolder, std::vector<std::string>* folders);

// The waiting "*.REQ" names of one folder ("" for the queue folder itself), oldest first.
// False when the mirror cannot be kept or does not know the folder.
bool PendingQueueFiles(const std::string& queueFolder, const std::string& folder,
                       std::vector<std::string>* names);

// The same, for the names that arrived after *after (0 for all of them): *after becomes the
// newest name's arrival, so calling again gives only what came since. A name that left and
// came back, or every name after the mirror was listed again, counts as new.
bool PendingQueueFilesAfter(const std::string& queueFolder, const std::string& folder,
                            uint64_t* after, std::vector<std::string>* names);

// True when the mirror knows the folder and holds no waiting file in it.
bool PendingQueueFolderEmpty(const std::string& queueFolder, const std::string& folder);

// The folders (as PendingQueueFolders names them) that hold waiting files, by name. False
// when the mirror cannot be kept.
bool PendingQueueFoldersWithFiles(const std::string& queueFolder,
                                  std::vector<std::string>* folders);

// Drops the mirror (what a crash does to it); the next call lists the folders again.
void ResetPendingQueueFiles();
// Ends the thread that reads the notices (waiting for it) and drops the mirror, so a test
// leaves no worker running; the next call starts both again.
void ResetPendingQueueFilesForTest();
