// The lock, read and store of list and address-book files, and the line walk every editor
// uses.
#include "foundation/files/list_file_edit.h"

#include <unistd.h>

#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// How long an editor waits for another holder of the file (the relay, another worker).
constexpr uint32_t kListLockWaitMs = 30000;
// Opens again when the file was deleted or replaced between the open and the lock.
constexpr int kReopenAttempts = 20;

}  // namespace

std::string DistributionListFolder(std::string_view owner) {
  std::string folder = ProgramDataDirectory() + "DLists/";
  if (owner.empty()) return folder;
  std::string lower(owner);
  for (char& c : lower) c = CharToLower(c);
  if (!IsSafeNameComponent(lower) || lower.find(':') != std::string::npos) return "";
  return folder + lower + "/";
}

FileStatus OpenDistributionListLocked(const std::string& folder, std::string_view fileName, bool create,
                                      SharedFile* list) {
  if (folder.empty() || !IsSafeNameComponent(fileName) || fileName.find(':') != std::string_view::npos) {
    return FileStatus::kError;
  }
  FileStatus status = FileStatus::kNotFound;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    std::string path = ResolveNameInFolder(folder, fileName);
    if (path.empty()) {
      if (!create) return FileStatus::kNotFound;
      path = folder + std::string(fileName);
    }
    status = CreateFileWithRetry(path, create ? FileOpenMode::kOpenAlways : FileOpenMode::kOpenExisting,
                                 kListLockWaitMs, list, FileSharing::kExclusive);
    if (status != FileStatus::kNotFound) return status;
  }
  return status;
}

bool ReadDistributionListText(const SharedFile& list, std::string* text) {
  text->clear();
  if (SetFilePosition(list.Fd(), 0, SEEK_SET) != 0) return false;
  return ReadWholeFileContents(list.Fd(), text);
}

bool StoreDistributionListText(const SharedFile& list, const std::string& before, const std::string& after) {
  if (before == after) return true;
  if (ListTextIsEmpty(after) && unlink(list.Path().c_str()) == 0) return true;
  size_t from = 0;
  while (from < before.size() && from < after.size() && before[from] == after[from]) ++from;
  if (SetFilePosition(list.Fd(), static_cast<int64_t>(from), SEEK_SET) != static_cast<uint32_t>(from)) return false;
  if (from < after.size() && !WriteFully(list.Fd(), after.data() + from, after.size() - from)) return false;
  return ftruncate(list.Fd(), static_cast<off_t>(after.size())) == 0;
}

size_t FirstListLineStart(const std::string& text) {
  return std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

bool NextListLine(const std::string& text, size_t from, ListLine* line) {
  if (from >= text.size()) return false;
  const size_t newline = text.find('\n', from);
  line->start = from;
  line->next = newline == std::string::npos ? text.size() : newline + 1;
  size_t end = newline == std::string::npos ? text.size() : newline;
  while (end > from && text[end - 1] == '\r') --end;
  line->textEnd = end;
  return true;
}

std::string_view ListLineNumber(std::string_view line) { return line.substr(0, line.find(' ')); }

bool FindListLineByNumber(const std::string& text, std::string_view number, ListLine* line) {
  for (size_t at = FirstListLineStart(text); NextListLine(text, at, line); at = line->next) {
    if (EqualsNoCase(ListLineNumber(line->Text(text)), number)) return true;
  }
  return false;
}

void EraseListLine(std::string* text, const ListLine& line) { text->erase(line.start, line.next - line.start); }

void AppendListLine(std::string* text, std::string_view line) {
  if (text->size() > FirstListLineStart(*text) && text->back() != '\n') *text += "\r\n";
  *text += line;
  *text += "\r\n";
}

bool ListTextIsEmpty(const std::string& text) {
  const size_t start = FirstListLineStart(text);
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') return false;
  }
  return true;
}
