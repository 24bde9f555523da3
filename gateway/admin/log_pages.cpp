// The log pages of /ADMIN: the log file list and its downloads, the event log (newest first,
// with "Clear"), and the recent activity merged from the daily message logs.
//
// Subtle: a download name is cut at its first separator and must name a ".LOG" file, so a
// request can never reach a file outside the two log folders. The event-log and activity
// pages send their head before reading the logs and each entry as it goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/log/event_log.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/log_reading.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kLogTag[] = "ProcessAdminRequestLogFiles";
constexpr char kListUrl[] = "/ADMIN/LOGFILES";

std::string Folder(void (*get)(char*)) {
  char folder[kQuillonPathSize] = "";
  get(folder);
  return folder;
}

// The names of the files matching pattern in folder (folders and excluded names skipped).
void AddLogNames(const std::string& folder, const char* pattern, std::initializer_list<const char*> excluded,
                 std::vector<std::string>* names) {
  std::vector<FolderEntry> files;
  if (!FindFiles(folder + pattern, &files)) return;
  for (const FolderEntry& file : files) {
    if (file.isDirectory) continue;
    bool skip = false;
    for (const char* name : excluded) skip = skip || EqualsNoCase(file.name, name);
    if (!skip) names->push_back(file.name);
  }
}

void ShowLogList(const AdminRequest& request) {
  PageTemplate page;
  if (!LoadAdminTemplate("LOGFILES.HTM", &page)) {
    SendText(request, kPageMissing);
    return;
  }
  std::vector<std::string> names;
  AddLogNames(Folder(GetDebugLogDirectory), "*DEBUG.LOG", {}, &names);
  AddLogNames(Folder(GetLogDirectory), "SMS*.LOG", {"SMSDEBUG.LOG"}, &names);
  AddLogNames(Folder(GetORLIXLogDirectory), "ORLIX*.LOG", {"ORLIXDEBUG.LOG", "TEODRADEBUG.LOG"}, &names);
  TemplateRules rules;
  rules.conditions = {{"UserStats", false}};
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@LogFileList@@") != std::string::npos) {
      EmitLogFileLines(w, line, names, kListUrl);
      return index + 1;
    }
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", kListUrl);
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/ADMIN");
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kPageHead, out);
}

}  // namespace

void ProcessAdminRequestLogFiles(const AdminRequest& request) {
  if (SendLogFileDownload(request, {Folder(GetPrivateDataDirectory), Folder(GetLogDirectory)}, kLogTag)) return;
  ShowLogList(request);
}

void ProcessAdminRequestEventLog(const AdminRequest& request) {
  SteppedTemplate page;
  if (!SplitSteppedTemplate("EVENTLOG.HTM", "@@EVENTLOG@@", "/ADMIN", &page)) {
    SendText(request, kPageMissing);
    return;
  }
  if (!RequestValue(request.request, "Clear", 64).empty()) ClearEventLog();
  SendText(request, std::string(kFormPageHead) + page.before);
  if (!page.marker.empty()) {
    for (const std::string& entry : ReadGatewayEvents()) {
      std::string line = page.marker;
      ReplaceTokenHTMLEscaped(line, "@@EVENTLOG@@", entry);
      SendText(request, line);
    }
  }
  SendText(request, page.after);
}

void ProcessAdminRequestActivity(const AdminRequest& request) {
  const ActivityFilter filter = ReadActivityFilter(request.request, "recentactivityfilter=");
  SteppedTemplate page;
  if (!SplitSteppedTemplate("ACTIVITY.HTM", "@@LOGENTRY@@", "/ADMIN", &page)) {
    SendText(request, kPageMissing);
    return;
  }
  SendText(request, std::string(kFormPageHead) + page.before);
  if (!page.marker.empty()) {
    for (const std::string& entry : CollectRecentActivity(filter)) {
      std::string line = page.marker;
      ReplaceTokenHTMLEscaped(line, "@@LOGENTRY@@", entry);
      SendText(request, line);
    }
  }
  SendText(request, page.after);
}
