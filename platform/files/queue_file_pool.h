// Spent queue files kept for reuse: a sent file is moved into the pool instead of being
// deleted, and a new queue file is written over a pooled one and published under its final
// name by a link. The file system then allocates and frees no inode, and no disk block, per
// message.
//
// Subtle: a pooled file keeps the sent message's text until it is taken. It reaches a queue
// folder only by its publication, complete and cut to the new message's own text. Anything the
// pool holds after a crash (a sent file, a file taken and half-written, the pooled name of a
// file just published) is
// thrown away when the pool is opened again, and the pool folder is of one holder at a time (a
// lock on the folder), so no other process can be writing into it then. Where it cannot work
// (no user attributes to keep the creation time, a network file system, a queue folder on
// another file system, a full pool) the callers create and delete files as before.
#pragma once

#include <cstddef>
#include <string>

#include "platform/files/files.h"

// Most files the pool keeps; a sent file past it is deleted.
inline constexpr size_t kQueueFilePoolLimit = 4096;

// Opens the pool in folder (absolute, ending with "/", made when missing) for at most limit
// files, holding it for this process and removing whatever an earlier run left in it. False, and the pool stays closed,
// when the folder cannot be made or held (another process has it), is on a network file
// system or cannot keep the creation-time attribute.
bool OpenQueueFilePool(const std::string& folder, size_t limit = kQueueFilePoolLimit);
// Closes the pool: nothing more is pooled or taken; the pooled files stay for the next open to
// remove. Also the reset of tests.
void CloseQueueFilePool();
// Files waiting in the pool (tests and counters).
size_t PooledQueueFileCount();

// Moves the sent queue file at path, claimed on fd, into the pool. True when the
// name is gone (pooled, or removed because it could not be pooled safely after the move); fd
// is then closed, or kept open with the pooled file for the next message written into it
// (unlocked), and either way the claim is let go. False when nothing was done (fd left open) and
// the caller deletes it as before. claimed, when given, is the file the claim found under
// path (SharedFile::Identity()), saving a look at fd.
bool PoolSpentQueueFile(UniqueFd& fd, const std::string& path,
                        const FileIdentity* claimed = nullptr);

// A pooled file as a new "create new" publication of path (see CreateNewUniqueFile), stamped
// with the current creation time, published by Close() without replacing a file. Empty, or
// with writtenFromStart (a writer that writes the file from its start with write() alone) still
// holding the earlier text, which Close() cuts off at the write position before publishing.
// lookFirst refuses a name already there (kExists). kNotFound when the pool has nothing to
// give for this folder: the caller creates the file itself. A folder is looked at once for
// whether a pooled file can be published there, and remembered while the pool is open.
FileStatus TakePooledQueueFile(const std::string& path, bool lookFirst, bool writtenFromStart,
                               SharedFile* out);

// The publication of a pooled file (SharedFile::Close of a TakePooledQueueFile file): linked
// from the pool folder's own descriptor to path, refusing an existing name, then its pooled
// name removed. kNotFound when poolPath is not in the open pool or the file system makes no
// links (the caller publishes by path then).
FileStatus PublishPooledQueueFile(const std::string& poolPath, const std::string& path);

// A pooled file published under its queue name stays open for a while (up to
// kKeptQueueFileLimit files, fewer under a low open-file limit; the oldest closed first), so
// the claim that sends it next takes that descriptor instead of opening the name again; the
// claim still checks that the name names that very file. Used by SharedFile::Close and the
// claims.
inline constexpr size_t kKeptQueueFileLimit = 1024;
void KeepPublishedQueueFile(const std::string& path, UniqueFd fd, const FileIdentity& identity);
// The descriptor kept for path, taken out of the list; false when none is kept.
bool TakeKeptQueueFile(const std::string& path, UniqueFd* fd, FileIdentity* identity);
// Closes the descriptor kept for path if it is still there and of that file (a publication
// that failed after its keep).
void ForgetKeptQueueFile(const std::string& path, const FileIdentity& identity);
// Descriptors kept now (tests).
size_t KeptQueueFileCount();

// CreateNewUniqueFile and CreateNewFileClaimedAtClose for queue files: a pooled file when the
// pool has one for the folder, else a new file. The file claimed at close must be written from
// its start with write() alone (WriteMessageFile): Close() ends it at the write position.
FileStatus CreateNewQueueFile(const std::string& path, SharedFile* out);
FileStatus CreateNewQueueFileClaimedAtClose(const std::string& path, SharedFile* out);
