// The delay queue: scheduled queue files wait in DELAYQ/<YYYYMMDD>/<hhmm...>/ under the
// outbound queue folder and are moved into the live queue (same relative place) once their
// minute has come; the emptied folders are then removed.
//
// Subtle: a move never replaces a file already in the live queue (that one may be claimed by
// a connection right now); the scheduled file stays and is tried again on the next pass. A
// move across file systems is a copy published under "create new", keeping the creation time
// that the retry age is counted from, and the original is deleted only after publication.
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/queue/bulk_queue.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/state/thread_frame.h"
#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kDelayQueueTag = "ThreadProcessDelayQ";
// Sub-folders are walked this deep at most (the live queue has one level).
constexpr int kMaxFolderDepth = 8;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading `count` characters as a number; false when any is not a digit.
bool LeadingDigits(std::string_view text, size_t count, uint64_t* value) {
  if (text.size() < count) return false;
  uint64_t number = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[i])) return false;
    number = number * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *value = number;
  return true;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

void RemoveFolderIfEmpty(const std::string& folder) {
  ::rmdir(folder.c_str());  // fails harmlessly while anything (a writer's temporary too) is in it
}

// Publishes a copy under "create new" with the original's creation time, then deletes the
// original (still claimed). False when the copy could not be made or the name is taken.
bool CopyReleasedFile(const std::string& source, SharedFile& claim, const std::string& target) {
  FileTime created = 0;
  const bool haveCreationTime = GetFileCreationTimeFd(claim.Fd(), &created);
  SharedFile copy;
  const FileStatus status = CreateNewFile(target, &copy);
  if (status == FileStatus::kExists) return false;
  if (status != FileStatus::kOk) {
    WriteDebugLogF(kDelayQueueTag, "Error %d creating %s", errno, target.c_str());
    return false;
  }
  if (!CopyFileContents(claim.Fd(), copy.Fd())) {
    WriteDebugLogF(kDelayQueueTag, "Error %d copying %s to %s", errno, source.c_str(), target.c_str());
    copy.Abandon();
    return false;
  }
  if (haveCreationTime) SetFileCreationTimeFd(copy.Fd(), created);
  if (copy.Close() != FileStatus::kOk) return false;
  if (std::remove(source.c_str()) != 0 && errno != ENOENT) {
    WriteDebugLogF(kDelayQueueTag, "Error %d deleting %s", errno, source.c_str());
  }
  return true;
}

// Moves one scheduled file into the live queue without replacing a file of that name.
bool MoveReleasedFile(const std::string& source, const std::string& target) {
  SharedFile claim;
  const FileStatus claimed = ClaimFile(source, &claim);
  if (claimed != FileStatus::kOk) {
    if (claimed != FileStatus::kNotFound) {
      WriteDebugLogF(kDelayQueueTag, "Error %d opening %s", errno, source.c_str());
    }
    return false;
  }
  int error = 0;
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  error = errno;
  if (error == EINVAL || error == ENOSYS) {
    // No RENAME_NOREPLACE on this file system: a hard link refuses an existing name as well.
    if (::link(source.c_str(), target.c_str()) == 0) {
      ::unlink(source.c_str());
      return true;
    }
    error = errno;
    if (error == EPERM || error == ENOTSUP || error == EMLINK) error = EXDEV;
  }
  if (error == EXDEV) return CopyReleasedFile(source, claim, target);
  if (error == EEXIST) {
    WriteDebugLogF(kDelayQueueTag, "%s already in the queue, %s kept for the next pass", target.c_str(),
                   source.c_str());
  } else {
    WriteDebugLogF(kDelayQueueTag, "Error %d moving %s to %s", error, source.c_str(), target.c_str());
  }
  return false;
}

// Moves the files of source (and, walked, of its sub-folders) to the same places under
// target, then removes the sub-folders that were emptied. Both end with "/".
void ReleaseFolder(const std::string& source, const std::string& target, int depth) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(source + "*", &entries)) return;
  bool targetReady = false;
  for (const FolderEntry& entry : entries) {
    if (IsDotName(entry.name)) continue;
    if (entry.isDirectory) {
      if (depth >= kMaxFolderDepth) continue;
      ReleaseFolder(source + entry.name + "/", target + entry.name + "/", depth + 1);
      RemoveFolderIfEmpty(source + entry.name);
      continue;
    }
    if (!targetReady && !(targetReady = CreateDirectoryPath(target))) {
      WriteDebugLogF(kDelayQueueTag, "Error %d creating %s", errno, target.c_str());
      return;
    }
    if (MoveReleasedFile(source + entry.name, target + entry.name)) {
      IncrementStatCounter(SMSQSIZE);
    }
  }
}

// Releases the due time folders of one date folder ("YYYYMMDD"), then removes it when empty.
void ReleaseDateFolder(const std::string& dateFolder, uint64_t date, uint64_t currentMinute,
                       const std::string& queueFolder) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(dateFolder + "*", &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory || IsDotName(entry.name) || entry.name.size() <= 3) continue;
    uint64_t hourMinute = 0;
    if (!LeadingDigits(entry.name, 4, &hourMinute)) continue;
    if (date * 10000 + hourMinute > currentMinute) continue;
    const std::string timeFolder = dateFolder + entry.name;
    ReleaseFolder(timeFolder + "/", queueFolder, 0);
    RemoveFolderIfEmpty(timeFolder);
  }
  RemoveFolderIfEmpty(dateFolder);
}

}  // namespace

void ProcessDelayQueuePass() {
  char queueBuffer[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(queueBuffer, nullptr, nullptr, 0, nullptr)) return;
  const std::string queueFolder = queueBuffer;
  const std::string delayFolder = ResolveNameInFolder(queueFolder, "DelayQ");
  if (delayFolder.empty() || !IsDirectory(delayFolder)) return;

  LocalTime now;
  GetLocalTime(&now);
  const uint64_t today =
      (static_cast<uint64_t>(now.year) * 100 + now.month) * 100 + now.day;
  const uint64_t currentMinute = today * 10000 + static_cast<uint64_t>(now.hour) * 100 + now.minute;

  std::vector<FolderEntry> dates;
  if (!FindFiles(delayFolder + "/*", &dates)) return;
  for (const FolderEntry& entry : dates) {
    if (GetShutdownFlag() != 0) return;
    if (!entry.isDirectory || entry.name.size() != 8) continue;
    uint64_t date = 0;
    if (!LeadingDigits(entry.name, 8, &date) || date > today) continue;
    ReleaseDateFolder(delayFolder + "/" + entry.name + "/", date, currentMinute, queueFolder);
  }
}

void ThreadProcessDelayQ(void*) {
  ThreadFrame frame("ThreadProcessDelayQ");
  while (GetShutdownFlag() == 0) {
    ProcessDelayQueuePass();
    Sleep(1000);
  }
}
