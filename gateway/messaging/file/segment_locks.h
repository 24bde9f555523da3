// Segment groups of long messages: every segment of a group leaves over one connection and
// in order. A group lock "<group>.LCK" beside the segments says who owns the group ("",
// "Pending:" + connection, or the connection that completed a segment), and lock files
// whose deletion failed wait in a list that main retries.
//
// Subtle: the owner text alone does not decide a race. Acquisition first holds the lock
// exclusively while it writes a claim, then re-opens it shared and reads the claim again; a
// connection sending a segment keeps its shared hold, so another connection's exclusive claim
// fails until the send is over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/files/files.h"

// The group of a segment file: the name up to, not including, the second "-" after the
// leading "SAR-" ("SAR-" + prefix and sender + "-" + reference). False for a name that is
// not a segment ("SAR-" ignoring case) or has no second "-".
bool GetSegmentGroupName(std::string_view fileName, std::string* group);

// Lock path and segment pattern of a segment file: the outbound queue folder of the
// sub-folder (no route, sequence 0, no schedule) + group + ".LCK", and the same folder +
// group + "-*.REQ". False when the name has no group or the folder cannot be given.
bool BuildSegmentLockPath(const char* fileName, const char* subFolder, std::string* lockPath,
                          std::string* segmentPattern);

// 1 when the connection may send the file now; a segment (with the check on) then comes
// with the group lock held in *lock, which the caller keeps while it sends and hands to
// SARLockRelease. 0 when another connection owns the group (or the lock cannot be had now).
// subFolder is the queue sub-folder as passed to GetOutboundQueueDirectory (may be null).
int SARLockAcquire(const char* fileName, const char* subFolder, const char* connection,
                   SharedFile* lock);
// After the send: records the connection as the group's sender unless the segment stays
// queued for a retry, closes the hold and deletes the lock when no segment of the group is
// left (a failed deletion goes to the pending list). Nothing when *lock is not open.
void SARLockRelease(const char* fileName, const char* subFolder, const char* connection,
                    bool keptForRetry, SharedFile* lock);

// True for a group lock (the path of a "<group>.LCK" in an outbound queue folder) whose
// group has no segment left in that folder: nothing needs it any more.
bool SegmentLockUnneeded(const std::string& lockPath);

// Remembers a lock whose deletion failed (pattern and path are cut at 259 characters).
void AddPendingLockDelete(const char* segmentPattern, const char* lockPath);
// finalMode: at shutdown every pending deletion is tried one last time.
void CheckPendingLockDeletes(bool finalMode);
// Entries waiting in the list (tests and the status view).
size_t PendingLockDeleteCount();
// Drops every entry (tests).
void ResetPendingLockDeletesForTest();

// 1 with *fileName replaced by the next later segment of the same group that exists in the
// folder (numbers after this one, in order); else 0 and the name unchanged.
int CheckAdditionalLongMessageSegments(const char* folder, std::string* fileName);
// 0 while an earlier segment of the same group exists in the folder; else 1 (also for files
// that are not segments).
int AllPriorSegmentsSent(const char* folder, const char* fileName);
