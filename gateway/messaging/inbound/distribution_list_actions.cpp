// The "dlistadd:" and "dlistremove:" actions: a texter joins or leaves a distribution list
// (<program data>/DLists/<name>.TXT, one member per line, "number" or "number - name").
//
// Subtle: each action holds an exclusive lock on the list file from its first read to its
// last write, and the relay edits the same files, so the lock is a claim on the file itself
// (every holder opens it separately) rather than a mutex of this program. A list emptied by
// a removal is deleted while still locked; a holder that was waiting for it then finds the
// name gone or replaced and opens the list again.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/two_way_actions.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kTag = "DistributionList";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How long an action waits for another holder of the list (the relay, another worker).
constexpr uint32_t kListLockWaitMs = 30000;
// Opens again when the list was deleted or replaced between the open and the lock.
constexpr int kReopenAttempts = 20;

std::string ListFolder() { return ProgramDataDirectory() + "DLists/"; }

// A list name from the action text (maybe filled from a message) must stay a plain name.
bool ListNameAllowed(std::string_view name) {
  if (IsSafeNameComponent(name) && !ContainsControlByte(name)) return true;
  WriteDebugLogF(kTag, "Distribution list name \"%s\" refused", EscapeLineValue(name).c_str());
  return false;
}

bool SenderAllowed(const std::string& sender) {
  if (!sender.empty() && !ContainsControlByte(sender)) return true;
  WriteDebugLogF(kTag, "Sender \"%s\" cannot join or leave a list", EscapeLineValue(sender).c_str());
  return false;
}

// The list file, locked: created (with its folder) when create is set and it is missing.
// kNotFound when it is missing and create is not set.
FileStatus OpenListLocked(std::string_view name, bool create, SharedFile* list) {
  const std::string folder = ListFolder();
  const std::string fileName = std::string(name) + ".TXT";
  FileStatus status = FileStatus::kNotFound;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    std::string path = ResolveNameInFolder(folder, fileName);
    if (path.empty()) {
      if (!create) return FileStatus::kNotFound;
      path = folder + fileName;
    }
    status = CreateFileWithRetry(path, create ? FileOpenMode::kOpenAlways : FileOpenMode::kOpenExisting,
                                 kListLockWaitMs, list, FileSharing::kExclusive);
    if (status != FileStatus::kNotFound) return status;
  }
  return status;
}

// Writes the new text over the old from the first byte that changed and cuts the file
// there: the rest of the list moves up over a removed line.
bool WriteListChange(int fd, const std::string& before, const std::string& after) {
  size_t from = 0;
  while (from < before.size() && from < after.size() && before[from] == after[from]) ++from;
  if (SetFilePosition(fd, static_cast<int64_t>(from), SEEK_SET) != static_cast<uint32_t>(from)) return false;
  if (from < after.size() && !WriteFully(fd, after.data() + from, after.size() - from)) return false;
  return ftruncate(fd, static_cast<off_t>(after.size())) == 0;
}

// One line of the list: where it starts, where its text ends (before CR LF) and where the
// next one starts.
struct ListLine {
  size_t start = 0;
  size_t textEnd = 0;
  size_t next = 0;
};

// The next line at or after from, false at the end of the text.
bool NextLine(const std::string& text, size_t from, ListLine* line) {
  if (from >= text.size()) return false;
  const size_t newline = text.find('\n', from);
  line->start = from;
  line->next = newline == std::string::npos ? text.size() : newline + 1;
  size_t end = newline == std::string::npos ? text.size() : newline;
  while (end > from && text[end - 1] == '\r') --end;
  line->textEnd = end;
  return true;
}

size_t FirstLineStart(const std::string& text) {
  return std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

// A member line's number: its part before the first blank.
std::string_view MemberNumber(std::string_view line) { return line.substr(0, line.find(' ')); }

// The list, locked, and its whole text. kOk, kNotFound (missing, and create not set), or
// another failure, logged.
FileStatus OpenAndReadList(std::string_view name, bool create, SharedFile* list, std::string* text) {
  const FileStatus opened = OpenListLocked(name, create, list);
  if (opened == FileStatus::kNotFound && !create) {
    WriteDebugLogF(kTag, "Distribution list %s not found", EscapeLineValue(name).c_str());
    return opened;
  }
  if (opened != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Unable to open distribution list %s (error %d)", EscapeLineValue(name).c_str(), errno);
    return opened;
  }
  if (!ReadWholeFileContents(list->Fd(), text)) {
    WriteDebugLogF(kTag, "Unable to read %s (error %d)", list->Path().c_str(), errno);
    return FileStatus::kError;
  }
  return FileStatus::kOk;
}

bool Store(const SharedFile& list, const std::string& before, const std::string& after) {
  if (WriteListChange(list.Fd(), before, after)) return true;
  WriteDebugLogF(kTag, "Unable to write %s (error %d)", list.Path().c_str(), errno);
  return false;
}

}  // namespace

bool RunDistributionListAdd(std::string_view argument, const std::string& sender) {
  const size_t question = argument.find('?');
  const std::string_view name = argument.substr(0, question);
  const std::string displayName =
      question == std::string_view::npos ? "" : RemoveControlBytes(argument.substr(question + 1));
  if (!ListNameAllowed(name) || !SenderAllowed(sender)) return true;

  SharedFile list;
  std::string before;
  if (OpenAndReadList(name, true, &list, &before) != FileStatus::kOk) return false;

  std::string after = before;
  ListLine line;
  for (size_t at = FirstLineStart(before); NextLine(before, at, &line); at = line.next) {
    const std::string_view text = std::string_view(before).substr(line.start, line.textEnd - line.start);
    const size_t dash = text.find(" - ");
    if (!displayName.empty() && dash != std::string_view::npos && EqualsNoCase(text.substr(0, dash), sender)) {
      if (EqualsNoCase(text.substr(dash + 3), displayName)) return true;
      // Known under another name: the old line goes, the member comes back at the end.
      after.erase(line.start, line.next - line.start);
      break;
    }
    if (EqualsNoCase(MemberNumber(text), sender)) return true;
  }

  // A last line without its line break would otherwise run into the new member.
  if (after.size() > FirstLineStart(after) && after.back() != '\n') after += "\r\n";
  after += sender;
  if (!displayName.empty()) after += " - " + displayName;
  after += "\r\n";
  if (!Store(list, before, after)) return false;
  WriteDebugLogF(kTag, "%s added to distribution list %s", EscapeLineValue(sender).c_str(),
                 EscapeLineValue(name).c_str());
  return true;
}

bool RunDistributionListRemove(std::string_view argument, const std::string& sender) {
  if (!ListNameAllowed(argument) || !SenderAllowed(sender)) return true;

  SharedFile list;
  std::string before;
  const FileStatus opened = OpenAndReadList(argument, false, &list, &before);
  if (opened == FileStatus::kNotFound) return true;  // a missing list has nobody to remove
  if (opened != FileStatus::kOk) return false;

  std::string after = before;
  ListLine line;
  bool found = false;
  for (size_t at = FirstLineStart(before); NextLine(before, at, &line); at = line.next) {
    const std::string_view text = std::string_view(before).substr(line.start, line.textEnd - line.start);
    if (EqualsNoCase(MemberNumber(text), sender)) {
      after.erase(line.start, line.next - line.start);
      found = true;
      break;
    }
  }
  if (!found) return true;

  if (after.size() <= FirstLineStart(after)) {
    // Deleted while still locked, so no other action adds to the orphan.
    if (unlink(list.Path().c_str()) != 0) {
      WriteDebugLogF(kTag, "Unable to delete %s (error %d)", list.Path().c_str(), errno);
      return Store(list, before, after);
    }
    WriteDebugLogF(kTag, "%s removed from distribution list %s, which is now empty",
                   EscapeLineValue(sender).c_str(), EscapeLineValue(argument).c_str());
    return true;
  }
  if (!Store(list, before, after)) return false;
  WriteDebugLogF(kTag, "%s removed from distribution list %s", EscapeLineValue(sender).c_str(),
                 EscapeLineValue(argument).c_str());
  return true;
}
