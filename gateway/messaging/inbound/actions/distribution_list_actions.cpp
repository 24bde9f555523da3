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
#include "foundation/files/list_file_edit.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kTag = "DistributionList";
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

// The list, locked, and its whole text. kOk, kNotFound (missing, and create not set), or
// another failure, logged.
FileStatus OpenAndReadList(std::string_view name, bool create, SharedFile* list, std::string* text) {
  const FileStatus opened = OpenDistributionListLocked(DistributionListFolder(), std::string(name) + ".TXT", create, list);
  if (opened == FileStatus::kNotFound && !create) {
    WriteDebugLogF(kTag, "Distribution list %s not found", EscapeLineValue(name).c_str());
    return opened;
  }
  if (opened != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Unable to open distribution list %s (error %d)", EscapeLineValue(name).c_str(), errno);
    return opened;
  }
  if (!ReadDistributionListText(*list, text)) {
    WriteDebugLogF(kTag, "Unable to read %s (error %d)", list->Path().c_str(), errno);
    return FileStatus::kError;
  }
  return FileStatus::kOk;
}

bool Store(const SharedFile& list, const std::string& before, const std::string& after) {
  if (StoreDistributionListText(list, before, after)) return true;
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
  for (size_t at = FirstListLineStart(before); NextListLine(before, at, &line); at = line.next) {
    const std::string_view text = line.Text(before);
    const size_t dash = text.find(" - ");
    if (!displayName.empty() && dash != std::string_view::npos && EqualsNoCase(text.substr(0, dash), sender)) {
      if (EqualsNoCase(text.substr(dash + 3), displayName)) return true;
      // Known under another name: the old line goes, the member comes back at the end.
      after.erase(line.start, line.next - line.start);
      break;
    }
    if (EqualsNoCase(ListLineNumber(text), sender)) return true;
  }

  AppendListLine(&after, displayName.empty() ? sender : sender + " - " + displayName);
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
  if (!FindListLineByNumber(before, sender, &line)) return true;
  EraseListLine(&after, line);

  if (ListTextIsEmpty(after)) {
    // Deleted while still locked, so no other action adds to the orphan.
    if (!Store(list, before, after)) return false;
    WriteDebugLogF(kTag, "%s removed from distribution list %s, which is now empty",
                   EscapeLineValue(sender).c_str(), EscapeLineValue(argument).c_str());
    return true;
  }
  if (!Store(list, before, after)) return false;
  WriteDebugLogF(kTag, "%s removed from distribution list %s", EscapeLineValue(sender).c_str(),
                 EscapeLineValue(argument).c_str());
  return true;
}
