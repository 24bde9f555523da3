// Bulk job expansion: each job folder of the bulk queue (templates "M%u.REQ", recipient lists
// "R%07u.BLK") becomes one queue file per recipient and segment in a fresh "####%04X"
// sub-folder of the outbound queue, paced so that sub-folder never floods.
//
// Subtle: the expander and the job's writer meet only through the file system: the writer
// holds "BUILD.LCK" until it has published its last ".BLK" (publications appear whole, so a
// listed ".BLK" is complete), and three expanders share the jobs through "LOCK.LCK". A ".BLK"
// is deleted only after all its lines were written, and a stop is honoured only between
// ".BLK" files, so a restarted job never writes a recipient twice.
#include "gateway/messaging/queue/bulk_queue.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/count_matching_files.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/state/thread_frame.h"
#include "foundation/files/unique_files.h"
#include "foundation/files/message_writer.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessBulkQ";
constexpr unsigned kMaxTemplates = 99;
constexpr unsigned kMaxRounds = 20;
constexpr size_t kMaxQueuePath = 260;
constexpr std::string_view kSegmentToken = "@@CTR@@";
constexpr std::string_view kUserDataKey = ";UserData=";
constexpr std::string_view kDelayFlagPrefix = "QDelay-";

bool StopRequested() { return GetShutdownFlag() != 0; }

// Reads the rest of an open file into text; false on a read error.
bool ReadAll(int fd, std::string* text) {
  text->clear();
  char block[16384];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof(block));
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text->append(block, static_cast<size_t>(got));
  }
}

bool HasBlkFiles(const std::string& jobFolder) {
  return CountMatchingFiles((jobFolder + "R*.BLK").c_str()) > 0;
}

// ---- Schedule flag --------------------------------------------------------------------------

// The 12 digits after "QDelay-" as one number (YYYYMMDDhhmm); false without 12 digits.
bool ParseDelayFlag(std::string_view name, uint64_t* minute) {
  if (name.size() < kDelayFlagPrefix.size() + 12) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < 12; ++i) {
    const char c = name[kDelayFlagPrefix.size() + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  *minute = value;
  return true;
}

uint64_t CurrentLocalMinute() {
  LocalTime now;
  GetLocalTime(&now);
  return ((static_cast<uint64_t>(now.year) * 100 + now.month) * 100 + now.day) * 10000 +
         static_cast<uint64_t>(now.hour) * 100 + now.minute;
}

// True while the job's schedule flag names a later minute. A flag whose minute has come is
// deleted; one without 12 digits holds nothing and stays.
bool IsJobHeldBySchedule(const std::string& jobFolder) {
  std::vector<FolderEntry> flags;
  if (!FindFiles(jobFolder + "QDelay-*.FLG", &flags)) return false;
  for (const FolderEntry& flag : flags) {
    if (flag.isDirectory) continue;
    uint64_t minute = 0;
    if (!ParseDelayFlag(flag.name, &minute)) return false;  // only the first one counts
    if (minute > CurrentLocalMinute()) return true;
    const FileStatus removed = RemoveUnheldFile(jobFolder + flag.name);
    if (removed != FileStatus::kOk && removed != FileStatus::kNotFound) {
      WriteDebugLogF(kTag, "Error %d deleting %s%s", errno, jobFolder.c_str(),
                     flag.name.c_str());
    }
    return false;
  }
  return false;
}

// ---- Templates ------------------------------------------------------------------------------

enum class TemplateResult { kRead, kUnreadable };

// Reads "M1.REQ", "M2.REQ", ... up to the first missing one (at most 99). kUnreadable when one
// that exists cannot be read: the job is then left for a later pass rather than judged empty.
TemplateResult ReadTemplates(const std::string& jobFolder, std::vector<std::string>* templates) {
  templates->clear();
  for (unsigned number = 1; number <= kMaxTemplates; ++number) {
    char name[32];
    std::snprintf(name, sizeof(name), "M%u.REQ", number);
    const std::string path = ResolveNameInFolder(jobFolder, name);
    if (path.empty()) break;
    SharedFile file;
    const FileStatus opened = OpenForReading(path, &file);
    if (opened == FileStatus::kNotFound) break;
    std::string text;
    if (opened != FileStatus::kOk || !ReadAll(file.Fd(), &text)) {
      WriteDebugLogF(kTag, "Error %d reading %s", errno, path.c_str());
      return TemplateResult::kUnreadable;
    }
    // The recipient's keys follow the template's last line, never join it.
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') text += "\r\n";
    templates->push_back(std::move(text));
  }
  return TemplateResult::kRead;
}

// ---- Recipient lines ------------------------------------------------------------------------

struct RecipientLine {
  std::string_view fileName;  // may hold "@@CTR@@"
  std::string_view recipient;
  std::string_view route;     // empty: none
  std::string_view userData;
  bool hasUserData = false;
};

size_t FindIgnoringCase(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  }
  return std::string_view::npos;
}

// "name=recipient[;route][;UserData=value]"; false for a line without "=".
bool ParseRecipientLine(std::string_view line, RecipientLine* out) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  *out = RecipientLine();
  out->fileName = line.substr(0, equals);
  std::string_view rest = line.substr(equals + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);

  // User data runs to the end of the line, so it may itself hold ";".
  const size_t userData = FindIgnoringCase(rest, kUserDataKey);
  if (userData != std::string_view::npos) {
    out->userData = rest.substr(userData + kUserDataKey.size());
    out->hasUserData = true;
    rest = rest.substr(0, userData);
  }
  const size_t semicolon = rest.find(';');
  out->recipient = rest.substr(0, semicolon);
  if (semicolon != std::string_view::npos) {
    std::string_view route = rest.substr(semicolon + 1);
    route = route.substr(0, route.find(';'));
    out->route = route;
  }
  return true;
}

// Lines end at CR or LF; any run of CR, LF and blanks between them is skipped.
std::vector<std::string_view> SplitRecipientLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() &&
           (text[position] == '\r' || text[position] == '\n' || text[position] == ' ')) {
      ++position;
    }
    if (position >= text.size()) break;
    const size_t end = text.find_first_of("\r\n", position);
    const size_t stop = end == std::string_view::npos ? text.size() : end;
    lines.push_back(text.substr(position, stop - position));
    position = stop;
  }
  return lines;
}

std::string ExpandFileName(std::string_view name, unsigned segment) {
  std::string result(name);
  const std::string number = std::to_string(segment);
  size_t at = 0;
  while ((at = result.find(kSegmentToken, at)) != std::string::npos) {
    result.replace(at, kSegmentToken.size(), number);
    at += number.size();
  }
  return result;
}

// ---- Expansion ------------------------------------------------------------------------------

unsigned PaceThreshold() {
  const unsigned limit = GatewayOptionsSnapshot()->maxQDirEntries / 2;
  return std::max(limit, 2u);
}

// Waits while the expansion folder holds half the folder limit or more; the stop flag ends it.
void WaitForQueueFolderToDrain(const std::string& folder) {
  const std::string pattern = folder + "*.REQ";
  const unsigned threshold = PaceThreshold();
  bool waited = false;
  while (!StopRequested() && CountMatchingFiles(pattern.c_str()) >= threshold) {
    if (!waited) WriteDebugLogF(kTag, "Waiting on q directory %s", folder.c_str());
    waited = true;
    Sleep(1000);
  }
  if (waited) WriteDebugLogF(kTag, "Done waiting on q directory");
}

// Writes one expanded file (replacing one of the same name); true when published.
bool WriteExpandedFile(const std::string& path, const std::string& templateText,
                       const RecipientLine& line) {
  MessageFileText text;
  text.AddRawText(templateText);
  text.AddKey(kKeyPhoneNumber, line.recipient);
  if (!line.route.empty()) text.AddKey(kKeySmscRoute, line.route);
  if (line.hasUserData) text.AddKey(kKeyUserData, line.userData);

  SharedFile file;
  const FileStatus created = CreateAlwaysFile(path, &file);
  if (created != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Error %d creating %s", errno, path.c_str());
    return false;
  }
  if (!WriteMessageFile(file, text)) {
    WriteDebugLogF(kTag, "Error %d writing %s", errno, path.c_str());
    return false;
  }
  return true;
}

// Expands one claimed ".BLK" into a new sub-folder, then deletes it. False when the
// expansion folder could not be had (the file is left for a later pass).
bool ExpandBlkFile(const std::string& blkPath, SharedFile& blk,
                   const std::vector<std::string>& templates) {
  char subName[16];
  std::snprintf(subName, sizeof(subName), "####%04X", GetNextRandomId() & 0xFFFFu);
  char folderBuffer[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(folderBuffer, nullptr, subName, 0, nullptr) ||
      !CreateDirectoryPath(folderBuffer)) {
    WriteDebugLogF(kTag, "Error %d creating queue folder for %s", errno, blkPath.c_str());
    return false;
  }
  const std::string folder = folderBuffer;

  std::string content;
  if (!ReadAll(blk.Fd(), &content)) {
    WriteDebugLogF(kTag, "Error %d reading %s", errno, blkPath.c_str());
    return false;
  }

  for (const std::string_view text : SplitRecipientLines(content)) {
    RecipientLine line;
    if (!ParseRecipientLine(text, &line)) continue;
    for (size_t index = 0; index < templates.size(); ++index) {
      const std::string name = ExpandFileName(line.fileName, static_cast<unsigned>(index + 1));
      // The name came with a request: it must stay a plain name inside the new folder.
      if (!IsSafeNameComponent(name)) {
        WriteDebugLogF(kTag, "Invalid file name in %s", blkPath.c_str());
        continue;
      }
      const std::string path = folder + name;
      if (path.size() > kMaxQueuePath) {
        WriteDebugLogF(kTag, "File name too long in %s", blkPath.c_str());
        continue;
      }
      if (WriteExpandedFile(path, templates[index], line)) IncrementStatCounter(SMSQSIZE);
    }
  }

  // Deleted while still claimed, so no other reader can take it in between.
  if (std::remove(blkPath.c_str()) != 0 && errno != ENOENT) {
    WriteDebugLogF(kTag, "Error %d deleting %s", errno, blkPath.c_str());
  }
  blk.Close();
  WaitForQueueFolderToDrain(folder);
  return true;
}

// One round over the job's ".BLK" files; a file another holder has is skipped for now.
void ExpandJobRound(const std::string& jobFolder, const std::vector<std::string>& templates) {
  std::vector<FolderEntry> lists;
  if (!FindFiles(jobFolder + "R*.BLK", &lists)) return;
  for (const FolderEntry& entry : lists) {
    if (entry.isDirectory) continue;
    if (StopRequested()) return;
    const std::string path = jobFolder + entry.name;
    SharedFile blk;
    if (ClaimFile(path, &blk) != FileStatus::kOk) continue;
    ExpandBlkFile(path, blk, templates);
  }
}

// Works on one job folder ("/"-terminated) as far as it can be taken now.
void ProcessBulkJob(const std::string& jobFolder) {
  if (!HasBlkFiles(jobFolder)) return;
  if (IsJobHeldBySchedule(jobFolder)) return;

  SharedFile jobLock;
  if (HoldLockFile(jobFolder + "LOCK.LCK", &jobLock) != FileStatus::kOk) return;

  std::vector<std::string> templates;
  if (ReadTemplates(jobFolder, &templates) == TemplateResult::kUnreadable) {
    jobLock.Close();
    return;
  }

  if (!templates.empty()) {
    for (unsigned round = 0; round < kMaxRounds && !StopRequested() && HasBlkFiles(jobFolder);
         ++round) {
      ExpandJobRound(jobFolder, templates);
    }
  }
  const bool hadTemplates = !templates.empty();
  templates.clear();

  bool writerDone = true;
  const FileStatus build = RemoveUnheldFile(jobFolder + "BUILD.LCK");
  if (build == FileStatus::kInUse) {
    writerDone = false;
  } else if (build != FileStatus::kOk && build != FileStatus::kNotFound) {
    WriteDebugLogF(kTag, "Error %d removing %sBUILD.LCK", errno, jobFolder.c_str());
    writerDone = false;
  }
  const bool finished = !hadTemplates || (writerDone && !HasBlkFiles(jobFolder));
  if (finished) {
    if (!hadTemplates) WriteDebugLogF(kTag, "No message template in %s", jobFolder.c_str());
    // Removed while "LOCK.LCK" is still held, so no other expander starts on the remains.
    if (!DeleteDirectoryTree(jobFolder.c_str())) {
      WriteDebugLogF(kTag, "Error %d deleting %s", errno, jobFolder.c_str());
    }
  }
  jobLock.Close();
}

}  // namespace

void ProcessBulkQueuePass() {
  char bulkFolder[kQuillonPathSize];
  if (!GetBulkQueueDirectory(bulkFolder)) return;
  const std::string base = bulkFolder;
  std::vector<FolderEntry> entries;
  if (!FindFiles(base + "*", &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (StopRequested()) return;
    if (!entry.isDirectory || entry.name == "." || entry.name == "..") continue;
    ProcessBulkJob(base + entry.name + "/");
  }
}

void ThreadProcessBulkQ(void*) {
  ThreadFrame frame("ThreadProcessBulkQ");
  while (!StopRequested()) {
    ProcessBulkQueuePass();
    Sleep(1000);
  }
}
