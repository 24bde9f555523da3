// The logged-in account's own pages: "/USERACTIVITY" (its recent message events from its
// daily logs, filtered by a cookie) and "/LOGFILE" (its daily logs, one of them as text, and
// its message counts from the quota files).
//
// Subtle: the account name comes from the login (or the administrator's choice) and becomes
// a folder name, so a name that is not a safe folder name gets the missing-page answer.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/count_matching_files.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/log_reading.h"
#include "foundation/accounting/quota_statistics.h"
#include "gateway/admin/sms_accounts.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kOutgoingKinds[] = {"SMSSubmit", "WAPPush", "MMSWAPPush", "SendMMS"};

AdminRequest RequestOf(int socket, void* tls, char* request, unsigned headerLength) {
  return AdminRequest{socket, tls, request, headerLength, 0, ""};
}

std::string AccountLogFolder(const char* account) {
  char folder[kQuillonPathSize] = "";
  if (account == nullptr || !IsSafeAccountName(account) || !GetUserLogDirectory(folder, account)) return "";
  return folder;
}

// A line is kept when its third field (if any) names a shown kind.
bool KindShown(const std::string& line, const ActivityFilter& filter) {
  const size_t first = line.find(',');
  const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
  if (second == std::string::npos) return true;
  const std::string kind = line.substr(second + 1);
  for (const char* name : kOutgoingKinds) {
    if (StartsWithNoCase(kind, name)) return !filter.hideSmsOut;
  }
  if (StartsWithNoCase(kind, "SMSReceive")) return !filter.hideSmsIn;
  return false;
}

std::vector<std::string> CollectAccountActivity(const std::string& folder, const ActivityFilter& filter) {
  std::map<std::string, std::vector<std::string>> files;
  std::vector<std::string> lines;
  for (const ActivityHour& hour : ActivityHours()) {
    if (lines.size() >= kActivityLineStop) break;
    const std::string name = "SMS-" + hour.date + ".LOG";
    auto cached = files.find(name);
    if (cached == files.end()) cached = files.emplace(name, ReadLogTailLines(folder + name)).first;
    for (const std::string& line : cached->second) {
      if (!StartsWithNoCase(line, hour.linePrefix) || line.find(',') == std::string::npos) continue;
      if (!KindShown(line, filter)) continue;
      if (!filter.text.empty() && FindNoCase(line.c_str(), filter.text.c_str()) == nullptr) continue;
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) { return a > b; });
  return lines;
}

}  // namespace

void ProcessUserActivityRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength) {
  const AdminRequest page = RequestOf(socket, tls, request, headerLength);
  char cookie[2048] = "";
  GetHttpHeaderValue(request, "Cookie:", cookie, sizeof(cookie));
  WriteDebugLog("ProcessUserActivityRequest", cookie);
  const ActivityFilter filter = ReadActivityFilter(request, "useractivityfilter=");
  const std::string folder = AccountLogFolder(account);
  SteppedTemplate steps;
  if (folder.empty() || !SplitSteppedTemplate("USERACTIVITY.HTM", "@@LOGENTRY@@", "/", &steps)) {
    SendText(page, kPageMissing);
    return;
  }
  SendText(page, std::string(kFormPageHead) + steps.before);
  if (!steps.marker.empty()) {
    for (const std::string& entry : CollectAccountActivity(folder, filter)) {
      std::string line = steps.marker;
      ReplaceTokenHTMLEscaped(line, "@@LOGENTRY@@", entry);
      SendText(page, line);
    }
  }
  SendText(page, steps.after);
}

void ProcessUserLogFilesRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength) {
  const AdminRequest page = RequestOf(socket, tls, request, headerLength);
  const std::string folder = AccountLogFolder(account);
  if (!folder.empty() && SendLogFileDownload(page, {folder}, "ProcessAdminRequestLogFiles")) return;
  PageTemplate text;
  if (folder.empty() || !LoadAdminTemplate("USERLOGFILES.HTM", &text)) {
    SendText(page, kPageMissing);
    return;
  }
  char usersFolder[kQuillonPathSize] = "";
  GetUsersDirectory(usersFolder, account);
  const std::string statsFolder = usersFolder;
  std::vector<std::string> logs;
  std::vector<FolderEntry> files;
  if (FindFiles(folder + "*.LOG", &files)) {
    for (const FolderEntry& file : files) {
      if (!file.isDirectory) logs.push_back(file.name);
    }
  }
  TemplateRules rules;
  rules.conditions = {{"UserStats", CountMatchingFiles((statsFolder + "*.QTA").c_str()) > 0}};
  PageWriter out;
  WalkTemplate(text, 0, text.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@UserStatsEntry@@") != std::string::npos) {
      // These lines go without line ends.
      PageWriter joined;
      joined.lineEnds = false;
      EmitLinePerValue(joined, line, "@@UserStatsEntry@@", QuotaStatisticsLines(statsFolder));
      w.text += joined.text;
      return index + 1;
    }
    if (line.find("@@LogFileList@@") != std::string::npos) {
      EmitLogFileLines(w, line, logs, "/LOGFILE");
      return index + 1;
    }
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", "/LOGFILE");
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/");
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(page, kPageHead, out);
}
