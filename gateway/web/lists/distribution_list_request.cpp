// "/DLists": an account's own and the global distribution lists, kept from a browser (the
// index, member and import pages) or a script (the plain "List" answers).
//
// Subtle: the steps run in a fixed order and the first one that answers ends the request;
// an import answers nothing itself, so the member page that follows shows the new list.
// Every edit holds the list file's lock from its read to its write (list_file_edit.h).
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/list_file_edit.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/lists/list_pages.h"
#include "gateway/web/lists/list_requests.h"

namespace {

constexpr const char* kDistributionListRequestTag = "ProcessDistributionListRequest";

struct ListRequest {
  std::string name;  // as shown: a global list with its leading "#"
  std::string action;
  std::string member;
  std::string memberAction;
  std::string memberName;
  std::string memberFilter;
  std::string importData;
  bool importReplace = false;
  bool administrator = false;
  bool isPublic = false;
};

ListRequest ReadListRequest(UrlSubmission& submission) {
  ListRequest request;
  request.name = TrimmedListParameter(submission, "DListName", kListValueSize);
  request.action = TrimmedListParameter(submission, "DListAction", kListValueSize);
  std::string member = TrimmedListParameter(submission, "DListMember", kListValueSize);
  size_t blank = 0;
  while (blank < member.size() && static_cast<unsigned char>(member[blank]) > 0x20) ++blank;
  request.member = member.substr(0, blank);
  request.memberAction = TrimmedListParameter(submission, "DListMemberAction", kListValueSize);
  std::string memberName = ListParameter(submission, "DListMemberName", kListValueSize);
  const size_t global = memberName.find("[#]");
  if (global != std::string::npos) memberName.erase(global);
  request.memberName = TrimmedListValue(memberName);
  request.memberFilter = ListParameter(submission, "DListMemberFilter", kListValueSize);
  request.importData = ListParameter(submission, "DListImportData", submission.requestLength + 1);
  request.importReplace = IsTrueSetting(ListParameter(submission, "DListImportReplace", kListFlagSize));

  request.administrator = IsListAdministrator(submission);
  request.isPublic =
      submission.submitUser.empty() ||
      (request.administrator &&
       (IsTrueSetting(ListParameter(submission, "DListPublic", kListFlagSize)) || request.name.starts_with('#')));
  if (request.isPublic) {
    if (!request.name.empty() && !request.name.starts_with('#')) request.name.insert(0, "#");
  } else if (request.name.starts_with('#')) {
    request.name.clear();
  }
  return request;
}

// The folder and file name of the named list; false when the name names no list.
bool ListFileOf(const UrlSubmission& submission, const std::string& name, std::string* folder, std::string* file) {
  const bool global = name.starts_with('#');
  const std::string plain = global ? name.substr(1) : name;
  if (!IsPlainListName(plain)) return false;
  *folder = DistributionListFolder(global ? "" : submission.submitUser);
  *file = plain + ".TXT";
  return !folder->empty();
}

std::string ListPath(const UrlSubmission& submission, const std::string& name) {
  std::string folder;
  std::string file;
  if (!ListFileOf(submission, name, &folder, &file)) return "";
  return ResolveNameInFolder(folder, file);
}

// The global lists (with "#") and then the account's.
std::vector<std::string> AllListNames(const UrlSubmission& submission) {
  std::vector<std::string> names;
  for (const std::string& name : ListNamesInFolder(DistributionListFolder())) names.push_back("#" + name);
  if (!submission.submitUser.empty()) {
    for (const std::string& name : ListNamesInFolder(DistributionListFolder(submission.submitUser))) {
      names.push_back(name);
    }
  }
  return names;
}

// Runs edit on the list's text under its lock and stores the result.
template <typename Edit>
bool EditList(const UrlSubmission& submission, const std::string& name, bool create, Edit edit) {
  std::string folder;
  std::string file;
  if (!ListFileOf(submission, name, &folder, &file)) return false;
  SharedFile list;
  const FileStatus opened = OpenDistributionListLocked(folder, file, create, &list);
  if (opened != FileStatus::kOk) {
    if (opened != FileStatus::kNotFound) {
      WriteDebugLogF(kDistributionListRequestTag, "Unable to open distribution list %s", EscapeLineValue(name).c_str());
    }
    return false;
  }
  std::string before;
  if (!ReadDistributionListText(list, &before)) return false;
  std::string after = before;
  edit(after);
  if (StoreDistributionListText(list, before, after)) return true;
  WriteDebugLogF(kDistributionListRequestTag, "Unable to write %s", list.Path().c_str());
  return false;
}

void DeleteList(const UrlSubmission& submission, const std::string& name) {
  std::string folder;
  std::string file;
  if (!ListFileOf(submission, name, &folder, &file)) return;
  SharedFile list;
  if (OpenDistributionListLocked(folder, file, false, &list) == FileStatus::kOk) unlink(list.Path().c_str());
}

// The list's lines with leading blanks and control characters skipped, empty ones dropped.
std::vector<std::string> LoadedLines(const std::string& text) {
  std::vector<std::string> lines;
  ListLine line;
  for (size_t at = FirstListLineStart(text); NextListLine(text, at, &line); at = line.next) {
    std::string_view entry = line.Text(text);
    while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= 0x20) entry.remove_prefix(1);
    if (!entry.empty()) lines.emplace_back(entry);
  }
  return lines;
}

void DistributionListRequestImport(const UrlSubmission& submission, const ListRequest& request) {
  if (request.importReplace) DeleteList(submission, request.name);
  const std::vector<ImportEntry> entries = ParseImportData(request.importData);
  EditList(submission, request.name, true, [&](std::string& text) {
    std::vector<std::string> lines = LoadedLines(text);
    bool added = false;
    for (const ImportEntry& entry : entries) {
      const bool known = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return EqualsNoCase(ListLineNumber(line), entry.number);
      });
      if (known) continue;
      lines.push_back(ListEntryLine(entry.number, entry.name));
      added = true;
    }
    if (!added) return;
    std::string rewritten = text.substr(0, FirstListLineStart(text));
    for (const std::string& line : lines) AppendListLine(&rewritten, line);
    text = rewritten;
  });
}

void DistributionListRequestAnswerList(const WebConnection& connection, UrlSubmission& submission, const ListRequest& request) {
  std::string body;
  if (request.name.empty()) {
    for (const std::string& name : AllListNames(submission)) body += name + "\r\n";
  } else {
    std::vector<std::string> lines;
    if (ReadListLines(ListPath(submission, request.name), &lines)) {
      body = "OK : " + request.name + "\r\n";
      for (const std::string& line : lines) body += line + "\r\n";
    } else {
      body = "ERROR : " + request.name + " not found\r\n";
    }
  }
  SendPlainList(connection, submission, body);
}

void DistributionListRequestAddMember(const UrlSubmission& submission, const ListRequest& request) {
  EditList(submission, request.name, true, [&](std::string& text) {
    ListLine line;
    if (FindListLineByNumber(text, request.member, &line)) return;
    AppendListLine(&text, ListEntryLine(request.member, request.memberName));
  });
}

void DeleteMember(const UrlSubmission& submission, const ListRequest& request) {
  EditList(submission, request.name, false, [&](std::string& text) {
    ListLine line;
    if (FindListLineByNumber(text, request.member, &line)) EraseListLine(&text, line);
  });
}

bool SendMemberPage(const WebConnection& connection, UrlSubmission& submission, const ListRequest& request,
                    const std::string& path) {
  std::vector<std::string> members;
  ReadListLines(path, &members);
  if (!request.memberFilter.empty()) {
    std::erase_if(members, [&](const std::string& line) {
      return FindNoCase(line.c_str(), request.memberFilter.c_str()) == nullptr;
    });
  }
  if (members.size() > kMaxPageMembers) members.resize(kMaxPageMembers);
  std::sort(members.begin(), members.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(CharToLower(x)) < static_cast<unsigned char>(CharToLower(y));
    });
  });
  std::vector<std::string> entries = AddressBookEntries(submission, kMaxPageMembers);

  std::string page;
  const bool built = BuildListPage("DList Members.htm", request.administrator, [&](std::string& line, std::string* out) {
    if (RepeatLineForValues(line, "@@DListMembers@@", members, out)) return;
    if (RepeatLineForValues(line, "@@AddrBookMembers@@", entries, out)) return;
    ReplaceTokenHTMLEscaped(line, "@@DListName@@", request.name);
    ReplaceTokenHTMLEscaped(line, "@@DListMemberFilter@@", request.memberFilter);
    *out += line + "\r\n";
  }, &page);
  if (built) SendListPage(connection, submission, page);
  return built;
}

bool DistributionListRequestSendImportPage(const WebConnection& connection, UrlSubmission& submission, const ListRequest& request) {
  std::string page;
  const bool built = BuildListPage("DList Import.htm", request.administrator, [&](std::string& line, std::string* out) {
    ReplaceTokenHTMLEscaped(line, "@@DListName@@", request.name);
    *out += line + "\r\n";
  }, &page);
  if (built) SendListPage(connection, submission, page);
  return built;
}

bool SendIndexPage(const WebConnection& connection, UrlSubmission& submission, const ListRequest& request) {
  const std::vector<std::string> names = AllListNames(submission);
  std::string page;
  const bool built = BuildListPage("DList Index.htm", request.administrator, [&](std::string& line, std::string* out) {
    if (RepeatLineForValues(line, "@@DListIndex@@", names, out)) return;
    *out += line + "\r\n";
  }, &page);
  if (built) SendListPage(connection, submission, page);
  return built;
}

// The steps in their order; true when one of them answered.
bool RunListSteps(const WebConnection& connection, UrlSubmission& submission, const ListRequest& request) {
  const bool named = !request.name.empty();
  bool imported = false;
  if (named && EqualsNoCase(request.action, "Import")) {
    if (request.importData.empty()) return DistributionListRequestSendImportPage(connection, submission, request);
    DistributionListRequestImport(submission, request);
    imported = true;
  }
  bool deleted = false;
  if (!imported) {
    if (EqualsNoCase(request.action, "List")) {
      DistributionListRequestAnswerList(connection, submission, request);
      return true;
    }
    if (named && EqualsNoCase(request.action, "Delete")) {
      DeleteList(submission, request.name);
      deleted = true;
    } else if (named && EqualsNoCase(request.action, "Add")) {
      EditList(submission, request.name, true, [](std::string&) {});
    } else if (named && !request.member.empty() && EqualsNoCase(request.memberAction, "Add")) {
      DistributionListRequestAddMember(submission, request);
    } else if (named && !request.member.empty() && EqualsNoCase(request.memberAction, "Delete")) {
      DeleteMember(submission, request);
    }
  }
  if (named && !deleted) {
    const std::string path = ListPath(submission, request.name);
    if (!path.empty() && SendMemberPage(connection, submission, request, path)) return true;
  }
  return SendIndexPage(connection, submission, request);
}

}  // namespace

void ProcessDistributionListRequest(const WebConnection& connection, UrlSubmission& submission) {
  const ListRequest request = ReadListRequest(submission);
  if (!RunListSteps(connection, submission, request)) SendNotFound(connection, submission);
  submission.handled = true;
}
