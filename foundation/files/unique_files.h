// Unique numbers and the names of new queue, temporary and segment files; folder creation
// and the retried file open that both programs use on shared files.
//
// Subtle: a name is unique only because the file is created exclusively: two writers (two
// threads, or the gateway and the relay) may draw the same number, and the loser simply
// takes another. The new file is published under its name when the caller closes it
// (SharedFile::Close), so no reader ever sees it half-written; a caller that gives up calls
// Abandon (or lets the SharedFile go) and nothing is left behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"
#include "platform/files/files.h"

// ---- Numbers -----------------------------------------------------------------------------
// Next unique number. The first one of a run is the stored seed (<private data>/UID.DAT,
// 4 bytes little-endian) + 1000, or, when there is no seed, the POSIX time offset by this
// machine's own number (<private data>/MACHINEID.DAT, random, made once, mixed with the
// host's machine id), so machines sharing a data folder without a prefix draw apart.
uint32_t GetNextUniqueId();
// Stores the counter in UID.DAT when it differs from the stored value (replacing the file
// whole, never half-written). Nothing to do before the first number. False when it failed.
bool SaveUniqueIdSeed();
// Next number of the pseudo-random sequence (state × 1345 + 9876543, seeded with the time).
uint32_t GetNextRandomId();
// Next 8-bit message reference (concatenation references); starts at the time's low byte.
uint8_t GetNextMessageRef();
// Forgets the counters so the next calls start again from the clock and UID.DAT, without the
// machine's offset (tests).
void ResetUniqueIdStateForTest();
// Makes the next first number read (or make) MACHINEID.DAT again (tests of the offset).
void ForgetMachineSeedForTest();

// ---- New files -----------------------------------------------------------------------------
// Every creator takes an absolute folder ending with "/" (an empty folder, as a getter gives
// for an unusable name, fails), writes the final name into outName (kQuillonPathSize bytes;
// a name that does not fit fails) and returns true with the file open in *out, pending
// publication. On failure outName is empty.

// folder + "MessageIDPrefix" + 8 upper-case hex digits of a unique number + "." + extension
// (no "." for an empty extension). The folders are created after the first failure; up to
// 1000 attempts, a new number after each later failure.
// The file may be a spent queue file taken from the pool (platform/files/queue_file_pool.h):
// empty, with the current creation time, like a new one.
bool CreateUniqueQueueFile(char* outName, const char* folder, const char* extension,
                           SharedFile* out);
bool CreateUniqueQueueFile(std::string* outName, std::string_view folder,
                           std::string_view extension, SharedFile* out);
// The gateway's pool of spent queue files: a hidden folder of this machine's private data
// folder, which no queue scan, page or the relay lists, and on the data folder's file system
// unless the private folder was moved elsewhere (then nothing is pooled).
std::string QueueFilePoolFolder();
// The same (names shorter than kQuillonPathSize), but the name is claimed only when the file
// is closed: Close() gives kExists when another file took it meanwhile, and the caller undoes
// what it recorded under the name and writes the file again under a new one. The counter
// rises across restarts, so that is rare (another writer's file); in exchange many writers
// into one big folder run about twice as fast. The file must be written from its start with
// write() alone (WriteMessageFile): Close() ends it at the write position.
bool CreateUniqueQueueFileClaimedAtClose(std::string* outName, std::string_view folder,
                                         std::string_view extension, SharedFile* out);
// The same with a random number and no prefix.
bool CreateUniqueTempFile(char* outName, const char* folder, const char* extension,
                          SharedFile* out);
// folder + "SAR-" + "MessageIDPrefix" + sender (cut to 50 characters, SanitizeSARSender) +
// "-<reference hex>-<count>-<number>" (count and number as 8-bit values) + "." + extension.
// Created or replaced; one retry after creating the folders.
bool CreateSARSegmentFile(char* outName, const char* folder, const char* sender,
                          unsigned reference, unsigned count, unsigned number,
                          const char* extension, SharedFile* out);
// The same name for a segment group this machine numbered itself: created new, never
// replacing a file. kExists when the name is taken (another writer drew the same reference:
// the caller draws a new one), kOk with the file pending publication, else kError.
FileStatus CreateOwnSARSegmentFile(char* outName, const char* folder, const char* sender,
                                   unsigned reference, unsigned count, unsigned number,
                                   const char* extension, SharedFile* out);
// folder + "SAR-" + sender + "-<reference hex>-<count>-<number>.req" (no prefix).
bool CreateSARRequestFile(char* outName, const char* folder, const char* sender,
                          unsigned reference, unsigned count, unsigned number, SharedFile* out);

// ---- Names and times -------------------------------------------------------------------------
// In place: each of ? * : / \ | becomes "!".
void SanitizeSARSender(char* text);
// In place: each of : / \ becomes "-".
void ReplacePathSeparators(char* text);
// True when scheduled (year not 0) and after the current local minute (clock seam).
// Null is not scheduled.
bool IsScheduledTimeInFuture(const LocalTime* schedule);

// ---- Folders and retried opens -------------------------------------------------------------
// Creates every missing folder along the path up to its last "/" (what follows is taken as
// a file name). True when that folder exists afterwards.
bool CreateDirectoryPath(std::string_view path);

// How CreateFileWithRetry opens: the Windows dispositions in their Linux forms.
enum class FileOpenMode {
  kOpenExisting,  // the file must exist
  kOpenAlways,    // opened in place, created empty when missing
  kCreateAlways,  // a new file that replaces the name when published (Close)
  kCreateNew,     // a new file; fails when the name exists
};
// Whether other holders may have the file open at the same time (the Windows share mode).
enum class FileSharing {
  kExclusive,  // claimed (read-write, exclusive lock); another holder means "in use"
  kShared,     // open-existing: read-only; open-always: appended in place beside others
};
// Opens the file, retrying every 1 ms while another holder has it (kInUse) until timeoutMs
// has passed on the clock seam; a missing file on kOpenExisting fails at once. For the
// other modes the folders along the path are created once, after the first failure.
// Returns kOk with the file in *out, else the last failure. kCreateAlways and kCreateNew
// give a pending publication (see SharedFile::Close) whatever the sharing.
FileStatus CreateFileWithRetry(const std::string& path, FileOpenMode mode, uint32_t timeoutMs,
                               SharedFile* out, FileSharing sharing = FileSharing::kExclusive);
