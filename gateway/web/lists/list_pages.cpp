// Shared parts of the distribution-list and address-book pages.
#include "gateway/web/lists/list_pages.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>

#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/list_file_edit.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kListLineSize = 1024;  // lines of up to 1,023 characters
constexpr char kStartAdmin[] = "@@StartBlockAdmin@@";
constexpr char kEndAdmin[] = "@@EndBlockAdmin@@";

bool IsControlOrBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view SkipLeading(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

bool LessNoCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(CharToLower(a[i]));
    const unsigned char y = static_cast<unsigned char>(CharToLower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void SendListAnswer(const WebConnection& connection, UrlSubmission& submission, const char* type,
                    const std::string& body) {
  char header[400];
  const int length = snprintf(header, sizeof(header), "%s 200 OK\r\n%sContent-Type: %s\r\n%sContent-Length: %u\r\n\r\n",
                              ResponseProtocol(submission), ConnectionLine(submission), type, kNoCacheLines,
                              static_cast<unsigned>(body.size()));
  submission.handled = true;
  SendDataWithHeader(connection.socket, connection.tls, header, static_cast<unsigned>(length), body.data(),
                     static_cast<unsigned>(body.size()));
}

}  // namespace

std::string ListParameter(UrlSubmission& submission, const char* name, size_t size) {
  std::string value;
  GetRequestParameter(submission.request, name, &value, size - 1);
  return value;
}

std::string TrimmedListValue(std::string text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.erase(0, start);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

std::string TrimmedListParameter(UrlSubmission& submission, const char* name, size_t size) {
  return TrimmedListValue(ListParameter(submission, name, size));
}

bool IsListAdministrator(const UrlSubmission& submission) {
  return submission.submitUser.empty() || submission.accountAdminEnabled != 0;
}

bool IsPlainListName(std::string_view name) {
  return IsSafeNameComponent(name) && name.find(':') == std::string_view::npos &&
         name.find('\x7F') == std::string_view::npos;
}

std::vector<std::string> ListNamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name(entry->d_name);
      if (name.size() <= 4 || !EqualsNoCase(name.substr(name.size() - 4), ".TXT")) continue;
      if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
      names.emplace_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

bool ReadListLines(const std::string& path, std::vector<std::string>* lines) {
  SharedFile file;
  if (path.empty() || OpenForReading(path, &file) != FileStatus::kOk) return false;
  SkipUTF8BOM(file.Fd());
  char line[kListLineSize];
  while (ReadFileLine(file.Fd(), line, sizeof line)) {
    if (line[0] != '\0') lines->emplace_back(line);
  }
  return true;
}

void SortEntriesTrimmed(std::vector<std::string>* entries) {
  std::stable_sort(entries->begin(), entries->end(), [](const std::string& a, const std::string& b) {
    return LessNoCase(SkipLeading(a), SkipLeading(b));
  });
}

std::vector<ImportEntry> ParseImportData(std::string_view data) {
  std::vector<ImportEntry> entries;
  size_t at = 0;
  while (at < data.size()) {
    while (at < data.size() && IsControlOrBlank(data[at])) ++at;
    if (at >= data.size()) break;
    const size_t numberStart = at;
    while (at < data.size() && !IsControlOrBlank(data[at]) && data[at] != ',' && data[at] != ';') ++at;
    std::string number(data.substr(numberStart, std::min<size_t>(at - numberStart, kListValueSize)));
    while (at < data.size() && (data[at] == ' ' || data[at] == '\t')) ++at;
    if (at < data.size() && (data[at] == '-' || data[at] == ',' || data[at] == ';')) ++at;
    while (at < data.size() && (data[at] == ' ' || data[at] == '\t')) ++at;
    const size_t nameStart = at;
    while (at < data.size() && static_cast<unsigned char>(data[at]) >= 0x20 && data[at] != '\x7F') ++at;
    std::string name(data.substr(nameStart, std::min<size_t>(at - nameStart, kListValueSize)));
    while (!name.empty() && IsControlOrBlank(name.back())) name.pop_back();
    CleanPhoneNumber(&number);
    if (!number.empty()) entries.push_back({number, name});
  }
  return entries;
}

std::string ListEntryLine(std::string_view number, std::string_view name) {
  std::string line = RemoveControlBytes(number);
  const std::string cleanName = RemoveControlBytes(name);
  if (!cleanName.empty()) {
    line += " - ";
    line += cleanName;
  }
  return line;
}

bool BuildListPage(std::string_view templateName, bool administrator, const ListPageLine& fill, std::string* page) {
  const std::string path = ResolveNameInFolder(ProgramFilesFolder(ProgramFiles::kPageTemplates), templateName);
  SharedFile file;
  if (path.empty() || OpenForReading(path, &file) != FileStatus::kOk) return false;
  char buffer[kListLineSize];
  bool dropping = false;
  while (ReadFileLine(file.Fd(), buffer, sizeof buffer)) {
    std::string line = buffer;
    if (FindNoCase(buffer, kStartAdmin) != nullptr) {
      dropping = !administrator;
      continue;
    }
    if (FindNoCase(buffer, kEndAdmin) != nullptr) {
      dropping = false;
      continue;
    }
    if (!dropping) fill(line, page);
  }
  return true;
}

bool LineHasToken(const std::string& line, std::string_view token) {
  std::string replaced = line;
  ReplaceTokenHTMLEscaped(replaced, token, "");
  return replaced != line;
}

bool RepeatLineForValues(const std::string& line, std::string_view token, const std::vector<std::string>& values,
                         std::string* page) {
  if (!LineHasToken(line, token)) return false;
  for (const std::string& value : values) {
    std::string copy = line;
    ReplaceTokenHTMLEscaped(copy, token, value);
    *page += copy;
    *page += "\r\n";
  }
  return true;
}

void SendListPage(const WebConnection& connection, UrlSubmission& submission, const std::string& body) {
  SendListAnswer(connection, submission, "text/html", body);
}

void SendPlainList(const WebConnection& connection, UrlSubmission& submission, const std::string& body) {
  SendListAnswer(connection, submission, "text/plain", body);
}

std::vector<std::string> AddressBookEntries(const UrlSubmission& submission, size_t limit) {
  std::vector<std::string> entries;
  const bool account = !submission.submitUser.empty();
  std::vector<std::string> global;
  ReadListLines(ResolveNameInFolder(DistributionListFolder(), kAddressBookFileName), &global);
  for (std::string& entry : global) entries.push_back(account ? entry + " [#]" : entry);
  if (account) {
    const std::string folder = DistributionListFolder(submission.submitUser);
    if (!folder.empty()) ReadListLines(ResolveNameInFolder(folder, kAddressBookFileName), &entries);
  }
  SortEntriesTrimmed(&entries);
  if (entries.size() > limit) entries.resize(limit);
  return entries;
}
