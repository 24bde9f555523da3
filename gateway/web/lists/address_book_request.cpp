// "/AddrBook": an account's own and the global address book (DLists/<account>/ADDRESS.LST,
// DLists/ADDRESS.LST), kept from a browser or read by a script as a plain list.
//
// Subtle: a Delete carries the entries as the page showed them, lists included ("name
// [DList]", "#name [DList]") and global entries marked " [#]"; the account's pass and the
// administrator's pass each take only the entries that are theirs, so one selection can
// remove lists and entries of both books. List entries are deleted even when the book
// itself does not exist.
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/list_file_edit.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/lists/list_pages.h"
#include "gateway/web/lists/list_requests.h"

namespace {

constexpr const char* kTag = "ProcessAddressBookRequest";

struct BookRequest {
  std::string member;
  std::string memberName;
  std::string memberAction;
  std::string action;
  std::string importData;
  bool importReplace = false;
  bool administrator = false;
  bool isPublic = false;
  std::string folder;  // the book Import, List and Add act on
};

BookRequest ReadBookRequest(UrlSubmission& submission) {
  BookRequest request;
  request.member = TrimmedListParameter(submission, "AddrBookMember", submission.requestLength + 1);
  request.memberName = TrimmedListParameter(submission, "AddrBookMemberName", kListValueSize);
  request.memberAction = TrimmedListParameter(submission, "AddrBookMemberAction", kListValueSize);
  request.action = TrimmedListParameter(submission, "AddrBookAction", kListValueSize);
  request.importData = ListParameter(submission, "AddrBookImportData", submission.requestLength + 1);
  request.importReplace = IsTrueSetting(ListParameter(submission, "AddrBookImportReplace", kListFlagSize));
  request.administrator = IsListAdministrator(submission);
  request.isPublic = submission.submitUser.empty() ||
                     (request.administrator && IsTrueSetting(ListParameter(submission, "AddrBookPublic", kListFlagSize)));
  request.folder = DistributionListFolder(request.isPublic ? "" : submission.submitUser);
  return request;
}

// Runs edit on the book's text under its lock and stores the result.
template <typename Edit>
void EditBook(const std::string& folder, bool create, Edit edit) {
  SharedFile book;
  if (OpenDistributionListLocked(folder, kAddressBookFileName, create, &book) != FileStatus::kOk) return;
  std::string before;
  if (!ReadDistributionListText(book, &before)) return;
  std::string after = before;
  edit(after);
  if (!StoreDistributionListText(book, before, after)) WriteDebugLogF(kTag, "Unable to write %s", book.Path().c_str());
}

void DeleteFileLocked(const std::string& folder, const std::string& file) {
  SharedFile locked;
  if (OpenDistributionListLocked(folder, file, false, &locked) == FileStatus::kOk) unlink(locked.Path().c_str());
}

void EraseNumber(std::string& text, std::string_view number) {
  ListLine line;
  if (FindListLineByNumber(text, number, &line)) EraseListLine(&text, line);
}

void Import(const BookRequest& request) {
  if (request.importReplace) DeleteFileLocked(request.folder, kAddressBookFileName);
  const std::vector<ImportEntry> entries = ParseImportData(request.importData);
  EditBook(request.folder, true, [&](std::string& text) {
    for (const ImportEntry& entry : entries) {
      EraseNumber(text, entry.number);
      AppendListLine(&text, ListEntryLine(entry.number, entry.name));
    }
  });
}

void AnswerList(const WebConnection& connection, UrlSubmission& submission, const BookRequest& request) {
  std::vector<std::string> lines;
  std::string body;
  if (ReadListLines(request.folder.empty() ? "" : ResolveNameInFolder(request.folder, kAddressBookFileName), &lines)) {
    body = std::string("OK : ") + kAddressBookFileName + "\r\n";
    for (const std::string& line : lines) body += line + "\r\n";
  } else {
    body = std::string("ERROR : ") + kAddressBookFileName + " not found\r\n";
  }
  SendPlainList(connection, submission, body);
}

// Replaces the entry of the same name (when a name is given) or of the same number.
void AddMember(const BookRequest& request) {
  size_t blank = 0;
  while (blank < request.member.size() && static_cast<unsigned char>(request.member[blank]) > 0x20) ++blank;
  const std::string number = request.member.substr(0, blank);
  EditBook(request.folder, true, [&](std::string& text) {
    ListLine line;
    for (size_t at = FirstListLineStart(text); NextListLine(text, at, &line); at = line.next) {
      const std::string_view entry = line.Text(text);
      const size_t dash = entry.find(" - ");
      const bool sameName = !request.memberName.empty() && dash != std::string_view::npos &&
                            EqualsNoCase(entry.substr(dash + 3), request.memberName);
      if (sameName || EqualsNoCase(ListLineNumber(entry), number)) {
        EraseListLine(&text, line);
        break;
      }
    }
    AppendListLine(&text, ListEntryLine(number, request.memberName));
  });
}

std::vector<std::string> SplitSelection(std::string_view selection) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= selection.size()) {
    size_t comma = selection.find(',', start);
    if (comma == std::string_view::npos) comma = selection.size();
    std::string entry = TrimmedListValue(std::string(selection.substr(start, comma - start)));
    if (!entry.empty()) entries.push_back(entry);
    start = comma + 1;
  }
  return entries;
}

// The list an entry "name - ... [DList]" names: the entry cut at " -" and at " [".
std::string ListNameOfEntry(std::string entry) {
  const size_t dash = entry.find(" -");
  if (dash != std::string::npos) entry.erase(dash);
  const size_t bracket = entry.find(" [");
  if (bracket != std::string::npos) entry.erase(bracket);
  return TrimmedListValue(entry);
}

void DeleteListOfEntry(const std::string& folder, const std::string& name) {
  if (IsPlainListName(name) && !folder.empty()) DeleteFileLocked(folder, name + ".TXT");
}

// One pass over the selection: lists named as this pass's own are deleted, and entries
// this pass owns leave its book.
template <typename OwnsList, typename OwnsEntry>
void DeletePass(const std::string& folder, const std::vector<std::string>& selection, OwnsList ownsList,
                OwnsEntry ownsEntry) {
  std::vector<std::string> numbers;
  for (const std::string& entry : selection) {
    if (entry.find("[DList]") != std::string::npos && ownsList(entry)) {
      std::string name = ListNameOfEntry(entry);
      if (name.starts_with('#')) name.erase(0, 1);
      DeleteListOfEntry(folder, name);
    } else if (ownsEntry(entry)) {
      numbers.emplace_back(ListLineNumber(entry));
    }
  }
  if (numbers.empty() || folder.empty()) return;
  EditBook(folder, false, [&](std::string& text) {
    for (const std::string& number : numbers) EraseNumber(text, number);
  });
}

void DeleteSelection(const UrlSubmission& submission, const BookRequest& request) {
  const std::vector<std::string> selection = SplitSelection(request.member);
  const bool isPublic = request.isPublic;
  DeletePass(
      DistributionListFolder(submission.submitUser), selection,
      [](const std::string& entry) { return !entry.starts_with('#'); },
      [isPublic](const std::string& entry) { return !isPublic && entry.find("[#]") == std::string::npos; });
  if (!request.administrator) return;
  DeletePass(
      DistributionListFolder(), selection, [](const std::string& entry) { return entry.starts_with('#'); },
      [isPublic](const std::string& entry) { return isPublic || entry.find("[#]") != std::string::npos; });
}

// The lists ("#name [DList]" for global ones) and then the entries of both books.
bool SendBookPage(const WebConnection& connection, UrlSubmission& submission, const BookRequest& request) {
  std::vector<std::string> lists;
  for (const std::string& name : ListNamesInFolder(DistributionListFolder())) lists.push_back("#" + name + " [DList]");
  if (!submission.submitUser.empty()) {
    for (const std::string& name : ListNamesInFolder(DistributionListFolder(submission.submitUser))) {
      lists.push_back(name + " [DList]");
    }
  }
  SortEntriesTrimmed(&lists);
  if (lists.size() > kMaxAddressBookPageEntries) lists.resize(kMaxAddressBookPageEntries);
  std::vector<std::string> shown = lists;
  const std::vector<std::string> entries = AddressBookEntries(submission, kMaxAddressBookPageEntries);
  shown.insert(shown.end(), entries.begin(), entries.end());

  std::string page;
  const bool built = BuildListPage("Address Book.htm", request.administrator, [&](std::string& line, std::string* out) {
    if (RepeatLineForValues(line, "@@AddrBookMembers@@", shown, out)) return;
    *out += line + "\r\n";
  }, &page);
  if (built) SendListPage(connection, submission, page);
  return built;
}

bool SendImportPage(const WebConnection& connection, UrlSubmission& submission, const BookRequest& request) {
  std::string page;
  const bool built = BuildListPage("Address Book Import.htm", request.administrator,
                                   [&](std::string& line, std::string* out) { *out += line + "\r\n"; }, &page);
  if (built) SendListPage(connection, submission, page);
  return built;
}

bool RunBookSteps(const WebConnection& connection, UrlSubmission& submission, const BookRequest& request) {
  if (EqualsNoCase(request.action, "Import")) {
    if (request.importData.empty()) return SendImportPage(connection, submission, request);
    Import(request);
  } else if (EqualsNoCase(request.memberAction, "List")) {
    AnswerList(connection, submission, request);
    return true;
  } else if (EqualsNoCase(request.memberAction, "Add") && !request.member.empty()) {
    AddMember(request);
  } else if (EqualsNoCase(request.memberAction, "Delete") && !request.member.empty()) {
    DeleteSelection(submission, request);
  }
  return SendBookPage(connection, submission, request);
}

}  // namespace

void ProcessAddressBookRequest(const WebConnection& connection, UrlSubmission& submission) {
  const BookRequest request = ReadBookRequest(submission);
  if (!RunBookSteps(connection, submission, request)) SendNotFound(connection, submission);
  submission.handled = true;
}
