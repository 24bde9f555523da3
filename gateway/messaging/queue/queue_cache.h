// The queue cache ("UseQCache": one thread lists the outbound queue tree four times a second
// and the connection threads read that listing), the Q-cache folder searches that hide
// whether the cache is on, the queue folder name tests, and the per-account queue counts.
//
// Subtle: a search with the cache on walks an immutable snapshot of the listing, taken under
// the queue-cache lock, so a reader never blocks the next rebuild; with the cache off every
// search is the plain folder search, so callers use these functions unconditionally.
#pragma once

#include <mutex>
#include <string>

#include "platform/files/files.h"

void ThreadProcessQCache(void* argument);
// True once the queue cache thread has finished its first listing of the queues.
bool QueueCacheFirstListingDone();
void ThreadProcessUserQLimits(void* argument);

// Guards the cache's listing and the route cache's queue-full markers.
std::recursive_mutex& QueueCacheLock();

// One listing of the outbound queue into the cache (what the thread does every 250 ms);
// stops early at the stop flag. Sets the built flag.
void RebuildQueueCache();
// Forgets the listing and the built flag (tests).
void ResetQueueCacheForTest();

// A Q-cache search (folder or file); null is the invalid handle.
struct QCacheSearch;

// Entries of the outbound queue folder (pattern e.g. "<queue>/*"). With the cache on, the
// folders that held "*.REQ" files at the last listing, "." standing for the queue folder
// itself, each marked as a directory.
QCacheSearch* QCacheFindFirstDir(const std::string& pattern, FolderEntry* entry);
bool QCacheFindNextDir(QCacheSearch* search, FolderEntry* entry);
void QCacheFindCloseDir(QCacheSearch* search);
// Files of one queue folder: pattern "<queue>/<folder>/*.REQ" (or "<queue>/*.REQ" for the
// queue folder itself), folder = the folder's entry from QCacheFindFirstDir/NextDir. With
// the cache on the file part of the pattern is not applied (the cache holds "*.REQ" only).
QCacheSearch* QCacheFindFirstFile(const std::string& pattern, FolderEntry* entry,
                                  const FolderEntry& folder);
bool QCacheFindNextFile(QCacheSearch* search, FolderEntry* entry);
void QCacheFindCloseFile(QCacheSearch* search);

// True when the folder is a route folder ("RT_-_" route "_-_") of a route that is none of
// the four names (each compared with ":" "/" "\" turned into "-", ASCII case ignored).
// Always false without "UseRouteQueues". Null names count as empty.
bool IsOtherRouteQueueFolder(const char* folder, const char* routeName, const char* connection,
                             const char* backupConnection, const char* backupRoute);
// True when the two queue folder names belong to different accounts (route prefix and
// "###" overflow suffix ignored); always true for an empty or "." current name.
bool IsDifferentQueueFolder(const char* previous, const char* current);
// The account a queue folder belongs to: the name without its route prefix, cut at "###".
std::string QueueFolderAccount(const char* folder);

// One count of the queued messages per account (what the thread does every interval):
// resets the accounts' current-period counters, counts when "UserOutboundQueueLimit" is set,
// then rolls the counts into the previous-period counters.
void CountUserQueuedMessages();
// The account's queued-message count of the last completed count (0 when unknown); read by
// the outbound queue limit check.
unsigned GetUserQueuedMessageCount(const char* account);
