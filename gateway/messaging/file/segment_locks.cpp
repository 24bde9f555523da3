// Segment group locks: one connection sends every segment of a long message, in order.
//
// Subtle: the group lock's sharing rules map onto flock. The claim is read and written under
// an exclusive hold, which fails while any thread holds the lock shared for a send; the send
// then re-opens it shared (holders of one connection coexist) and reads the claim again, which
// settles a race between two connections. A hold is
// always released before the lock is removed, and removal goes through RemoveUnheldFile, so a
// lock that somebody still holds survives and waits in PendingLockDeletes.
#include "gateway/messaging/file/segment_locks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <new>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr std::string_view kSegmentPrefix = "SAR-";
constexpr std::string_view kPendingPrefix = "Pending:";
// Only this much of a lock's text is read.
constexpr size_t kLockTextLimit = 499;
// Longest pattern and path a pending deletion keeps.
constexpr size_t kPendingPathLimit = 259;
// A pending deletion is retried when its last attempt is older than this.
constexpr uint32_t kPendingRetryMs = 5000;
// Segment counts and numbers are 8-bit values in every writer; a larger count is not a
// segment name and is never walked.
constexpr unsigned kMaxSegmentCount = 255;

bool LongMessageCheckDisabled() { return ReadGatewaySetting(kDisableLongMessageSmscCheckSetting).Yes(); }

// The lock's zero-terminated text (at most kLockTextLimit bytes).
std::string ReadLockText(int fd) {
  char buffer[kLockTextLimit];
  ssize_t got;
  do {
    got = ::pread(fd, buffer, sizeof(buffer), 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return "";
  const size_t length = strnlen(buffer, static_cast<size_t>(got));
  return std::string(buffer, length);
}

// Writes the text and its terminator at the start of the lock; older bytes after it stay
// and are ignored by readers.
bool WriteLockText(int fd, std::string_view text) {
  std::string bytes(text);
  bytes.push_back('\0');
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.data() + written, bytes.size() - written,
                                 static_cast<off_t>(written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<size_t>(put);
  }
  return true;
}

// True when the text is this connection's claim: its name, or "Pending:" + its name.
bool IsOwnClaim(std::string_view text, std::string_view connection) {
  if (EqualsNoCase(text, connection)) return true;
  return StartsWithNoCase(text, kPendingPrefix) &&
         EqualsNoCase(text.substr(kPendingPrefix.size()), connection);
}

// The parts of a segment name "SAR-<prefix>-<ref hex>-<count>-<number>...".
struct SegmentName {
  std::string groupPrefix;  // "SAR-" + name prefix and sender
  std::string referenceText;  // the hex digits as they stand in the name
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned number = 0;
  std::string extension;  // as it stands in the name, with its "."
};

// Decimal digits at *pos (wrapping like the design's parse); false when there are none.
bool ParseDecimal(std::string_view text, size_t* pos, unsigned* value) {
  const size_t start = *pos;
  uint64_t result = 0;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    result = result * 10 + static_cast<unsigned>(text[*pos] - '0');
    if (result > 0xFFFFFFFFu) result = 0xFFFFFFFFu;
    ++*pos;
  }
  *value = static_cast<unsigned>(result);
  return *pos > start;
}

// False when there is nothing to look for (not a segment, a missing part, count or number 0).
bool ParseSegmentName(std::string_view name, SegmentName* out) {
  if (!StartsWithNoCase(name, kSegmentPrefix)) return false;
  const size_t dash = name.find('-', kSegmentPrefix.size());
  if (dash == std::string_view::npos) return false;
  out->groupPrefix.assign(name.substr(0, dash));
  size_t pos = dash + 1;
  const size_t referenceStart = pos;
  uint32_t reference = 0;
  while (pos < name.size() && std::isxdigit(static_cast<unsigned char>(name[pos]))) {
    reference = reference * 16 + HexDigitValue(name[pos]);
    ++pos;
  }
  out->referenceText.assign(name.substr(referenceStart, pos - referenceStart));
  out->reference = reference;
  if (pos >= name.size() || name[pos] != '-') return false;
  ++pos;
  if (!ParseDecimal(name, &pos, &out->count)) return false;
  if (pos >= name.size() || name[pos] != '-') return false;
  ++pos;
  if (!ParseDecimal(name, &pos, &out->number)) return false;
  out->extension.assign(name.substr(pos));
  return out->count != 0 && out->number != 0 && out->count <= kMaxSegmentCount &&
         out->number <= kMaxSegmentCount;
}

std::string FolderWithSlash(const char* folder) {
  std::string path = folder != nullptr ? folder : "";
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool NameExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The existing file of segment `number` of the group, or "" when there is none. The name is
// built as the writers build it ("%s-%x-%u-%u.req"); the spelling of the given name (its
// reference digits and extension) is tried too, since names are compared exactly here.
std::string FindSegmentFile(const std::string& folder, const SegmentName& segment,
                            unsigned number) {
  char tail[64];
  std::snprintf(tail, sizeof(tail), "-%x-%u-%u.req", segment.reference, segment.count, number);
  std::string name = segment.groupPrefix + tail;
  if (NameExists(folder + name)) return name;
  std::snprintf(tail, sizeof(tail), "-%u-%u", segment.count, number);
  std::string asGiven = segment.groupPrefix + "-" + segment.referenceText + tail +
                        segment.extension;
  if (asGiven != name && NameExists(folder + asGiven)) return asGiven;
  return "";
}

struct PendingLockDelete {
  uint32_t lastAttempt = 0;
  std::string segmentPattern;
  std::string lockPath;
};

std::recursive_mutex g_pendingLock;
std::list<PendingLockDelete> g_pendingDeletes;  // under g_pendingLock, oldest first

}  // namespace

bool GetSegmentGroupName(std::string_view fileName, std::string* group) {
  if (!StartsWithNoCase(fileName, kSegmentPrefix)) return false;
  const size_t first = fileName.find('-', kSegmentPrefix.size());
  if (first == std::string_view::npos) return false;
  const size_t second = fileName.find('-', first + 1);
  if (second == std::string_view::npos) return false;
  group->assign(fileName.substr(0, second));
  return true;
}

bool BuildSegmentLockPath(const char* fileName, const char* subFolder, std::string* lockPath,
                          std::string* segmentPattern) {
  if (fileName == nullptr) return false;
  std::string group;
  if (!GetSegmentGroupName(fileName, &group)) return false;
  char folder[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(folder, nullptr, subFolder, 0, nullptr)) return false;
  if (lockPath != nullptr) *lockPath = std::string(folder) + group + ".LCK";
  if (segmentPattern != nullptr) *segmentPattern = std::string(folder) + group + "-*.REQ";
  return true;
}

int SARLockAcquire(const char* fileName, const char* subFolder, const char* connection,
                   SharedFile* lock) {
  if (lock != nullptr) *lock = SharedFile();
  if (fileName == nullptr || !StartsWithNoCase(fileName, kSegmentPrefix)) return 1;
  if (LongMessageCheckDisabled()) return 1;
  std::string lockPath;
  if (!BuildSegmentLockPath(fileName, subFolder, &lockPath, nullptr)) return 1;
  if (lock == nullptr) return 0;
  const std::string_view self = connection != nullptr ? connection : "";

  // Under the exclusive hold, claim the group unless another connection owns it. The hold
  // fails while any thread sends a segment of the group; the shared read below then decides.
  {
    SharedFile exclusive;
    if (HoldLockFile(lockPath, &exclusive) == FileStatus::kOk) {
      const std::string text = ReadLockText(exclusive.Fd());
      if (text.empty() || !IsOwnClaim(text, self)) {
        if (!text.empty() && !StartsWithNoCase(text, kPendingPrefix)) {
          exclusive.Abandon();  // closes without removing
          return 0;
        }
        // No claim, or another connection's pending claim: taken over.
        WriteLockText(exclusive.Fd(), std::string(kPendingPrefix) + std::string(self));
      }
      exclusive.Abandon();
    }
  }

  // The shared hold for the send, and the claim read once more.
  if (ClaimFileShared(lockPath, lock) != FileStatus::kOk) {
    *lock = SharedFile();
    return 0;
  }
  const std::string text = ReadLockText(lock->Fd());
  if (text.empty() || IsOwnClaim(text, self)) return 1;
  // A race lost to another connection.
  lock->Abandon();
  return 0;
}

void SARLockRelease(const char* fileName, const char* subFolder, const char* connection,
                    bool keptForRetry, SharedFile* lock) {
  if (lock == nullptr || !lock->IsOpen()) return;
  std::string lockPath;
  std::string pattern;
  const bool named = BuildSegmentLockPath(fileName, subFolder, &lockPath, &pattern);

  if (!keptForRetry) {
    // The group now belongs to the connection that completed a segment of it.
    const std::string text = ReadLockText(lock->Fd());
    if (text.empty() || StartsWithNoCase(text, kPendingPrefix)) {
      WriteLockText(lock->Fd(), connection != nullptr ? connection : "");
    }
  }
  // The hold goes first: a lock is never removed while this thread holds it.
  lock->Abandon();

  if (!named || FileExists(pattern.c_str())) return;
  const FileStatus removed = RemoveUnheldFile(lockPath);
  if (removed != FileStatus::kOk && removed != FileStatus::kNotFound && NameExists(lockPath)) {
    AddPendingLockDelete(pattern.c_str(), lockPath.c_str());
  }
}

bool SegmentLockUnneeded(const std::string& lockPath) {
  constexpr std::string_view kLockSuffix = ".LCK";
  const size_t slash = lockPath.rfind('/');
  const std::string_view name = std::string_view(lockPath).substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.size() <= kLockSuffix.size() || !EqualsNoCase(name.substr(name.size() - kLockSuffix.size()), kLockSuffix)) {
    return false;
  }
  const std::string stem(name.substr(0, name.size() - kLockSuffix.size()));
  std::string group;
  if (!GetSegmentGroupName(stem + "-", &group) || group != stem) return false;
  const std::string folder = lockPath.substr(0, lockPath.size() - name.size());
  return !FileExists((folder + stem + "-*.REQ").c_str());
}

void AddPendingLockDelete(const char* segmentPattern, const char* lockPath) {
  if (segmentPattern == nullptr || lockPath == nullptr) return;
  try {
    PendingLockDelete entry;
    entry.lastAttempt = timeGetTime();
    entry.segmentPattern.assign(segmentPattern, strnlen(segmentPattern, kPendingPathLimit));
    entry.lockPath.assign(lockPath, strnlen(lockPath, kPendingPathLimit));
    std::lock_guard<std::recursive_mutex> guard(g_pendingLock);
    g_pendingDeletes.push_back(std::move(entry));
  } catch (const std::bad_alloc&) {
    // Skipped: the stale-lock sweep of the housekeeping removes the lock later.
  }
}

void CheckPendingLockDeletes(bool finalMode) {
  std::lock_guard<std::recursive_mutex> guard(g_pendingLock);
  const uint32_t now = timeGetTime();
  for (auto entry = g_pendingDeletes.begin(); entry != g_pendingDeletes.end();) {
    if (!finalMode && now - entry->lastAttempt <= kPendingRetryMs) {
      ++entry;
      continue;
    }
    if (!FileExists(entry->segmentPattern.c_str())) RemoveUnheldFile(entry->lockPath);
    if (!NameExists(entry->lockPath)) {
      entry = g_pendingDeletes.erase(entry);
    } else {
      entry->lastAttempt = now;
      ++entry;
    }
  }
}

size_t PendingLockDeleteCount() {
  std::lock_guard<std::recursive_mutex> guard(g_pendingLock);
  return g_pendingDeletes.size();
}

void ResetPendingLockDeletesForTest() {
  std::lock_guard<std::recursive_mutex> guard(g_pendingLock);
  g_pendingDeletes.clear();
}

int CheckAdditionalLongMessageSegments(const char* folder, std::string* fileName) {
  if (fileName == nullptr) return 0;
  SegmentName segment;
  if (!ParseSegmentName(*fileName, &segment)) return 0;
  const std::string base = FolderWithSlash(folder);
  for (unsigned number = segment.number + 1; number <= segment.count; ++number) {
    std::string next = FindSegmentFile(base, segment, number);
    if (next.empty()) continue;
    WriteDebugLogF("CheckAdditionalLongMessageSegments", "%s", next.c_str());
    *fileName = std::move(next);
    return 1;
  }
  return 0;
}

int AllPriorSegmentsSent(const char* folder, const char* fileName) {
  if (fileName == nullptr) return 1;
  SegmentName segment;
  if (!ParseSegmentName(fileName, &segment)) return 1;
  const std::string base = FolderWithSlash(folder);
  for (unsigned number = 1; number < segment.number; ++number) {
    if (!FindSegmentFile(base, segment, number).empty()) return 0;
  }
  return 1;
}
