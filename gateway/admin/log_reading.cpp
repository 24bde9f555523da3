// Reading the logs for the log pages (see log_reading.h).
//
// Subtle: the activity walk goes back hour by hour over daily files; each day's file is read
// once per request (its last megabyte) and then filtered by hour, so 336 hourly steps never
// mean 336 reads of the same file.
#include "gateway/admin/log_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "platform/files/files.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr unsigned kActivityHours = 336;
constexpr off_t kTailBytes = 1048576;
constexpr size_t kLineLength = 999;

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, std::min(end - start, kLineLength)));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> ReadLogTailLines(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return {};
  struct stat status {};
  fstat(file, &status);
  const bool cut = status.st_size > kTailBytes;
  const off_t start = cut ? status.st_size - kTailBytes : 0;
  std::string text(static_cast<size_t>(status.st_size - start), '\0');
  const ssize_t got = pread(file, text.data(), text.size(), start);
  close(file);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (cut) {
    const size_t end = text.find('\n');
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  return SplitLines(text);
}

namespace {

bool Holds(const std::string& line, const std::string& text) {
  return text.empty() || FindNoCase(line.c_str(), text.c_str()) != nullptr;
}

struct DailyLog {
  const char* kind;
  const char* typeName;  // null: the relay's log, taken as it is
};
constexpr DailyLog kDailyLogs[] = {
    {"SMSOUT", "SMSOut"}, {"SMSIN", "SMSIn"}, {"SMSWEB", "SMSSubmit"}, {"ORLIX", nullptr}};

bool Hidden(const DailyLog& log, const ActivityFilter& filter) {
  const std::string kind = log.kind;
  return (kind == "SMSOUT" && filter.hideSmsOut) || (kind == "SMSIN" && filter.hideSmsIn) ||
         (kind == "SMSWEB" && filter.hideSubmit);
}

// A relay line's event type is its second field.
bool RelayLineHidden(const std::string& line, const ActivityFilter& filter) {
  const size_t comma = line.find(',');
  if (comma == std::string::npos) return false;
  const std::string type = line.substr(comma + 1);
  if (StartsWithNoCase(type, "MMSOUT")) return filter.hideMmsOut;
  if (StartsWithNoCase(type, "MMSIN") || StartsWithNoCase(type, "SMTPIN")) return filter.hideMmsIn;
  if (StartsWithNoCase(type, "MMSRETRIEVE")) return filter.hideMmsRetrieve;
  return false;
}

}  // namespace

std::vector<std::string> ReadGatewayEvents() {
  char folder[kQuillonPathSize] = "";
  GetLogDirectory(folder);
  std::vector<std::string> entries;
  for (const std::string& line : ReadLogTailLines(std::string(folder) + "EVENTLOG.LOG")) {
    // "yyyy-mm-dd hh:mm:ss,Kind,Source,text"
    const size_t first = line.find(',');
    const size_t second = first == std::string::npos ? first : line.find(',', first + 1);
    const size_t third = second == std::string::npos ? second : line.find(',', second + 1);
    if (third == std::string::npos) continue;
    if (!EqualsNoCase(line.substr(second + 1, third - second - 1), "SarvoSMS")) continue;
    const std::string kind = line.substr(first + 1, second - first - 1);
    const char* word = EqualsNoCase(kind, "Error") ? "Error: " : EqualsNoCase(kind, "Warning") ? "Warning: " : "Info: ";
    entries.push_back(line.substr(0, first) + " - " + word + line.substr(third + 1));
  }
  std::reverse(entries.begin(), entries.end());
  return entries;
}

ActivityFilter ReadActivityFilter(const char* request, const char* cookie) {
  char header[2048] = "";
  GetHttpHeaderValue(request, "Cookie:", header, sizeof(header));
  ActivityFilter filter;
  const char* start = FindNoCase(header, cookie);
  if (start == nullptr) return filter;
  std::string value(start + strlen(cookie));
  value = value.substr(0, value.find(';'));
  const auto has = [&](const char* word) { return FindNoCase(value.c_str(), word) != nullptr; };
  filter.hideSmsOut = has("smsout-");
  filter.hideSmsIn = has("smsin-");
  filter.hideSubmit = has("smssubmit-");
  filter.hideMmsOut = has("mmsout-");
  filter.hideMmsIn = has("mmsin-");
  filter.hideMmsRetrieve = has("mmsretrieve-");
  const char* text = FindNoCase(value.c_str(), "logfilter+");
  if (text != nullptr) {
    std::string words(text + strlen("logfilter+"));
    words = words.substr(0, words.find("--")).substr(0, 499);
    filter.text = words;
  }
  return filter;
}

std::vector<ActivityHour> ActivityHours() {
  std::vector<ActivityHour> hours;
  const time_t now = CurrentPosixTime();
  for (unsigned step = 0; step < kActivityHours; ++step) {
    const time_t at = now - static_cast<time_t>(step) * 3600;
    struct tm local {};
    localtime_r(&at, &local);
    char prefix[32];
    char date[40];  // room for any int the format could print
    snprintf(prefix, sizeof(prefix), "%04d-%02d-%02d %02d:", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour);
    snprintf(date, sizeof(date), "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    hours.push_back({prefix, date});
  }
  return hours;
}

std::vector<std::string> CollectRecentActivity(const ActivityFilter& filter) {
  char folder[kQuillonPathSize] = "";
  GetLogDirectory(folder);
  std::map<std::string, std::vector<std::string>> files;  // read once per request
  std::vector<std::string> lines;
  for (const ActivityHour& hour : ActivityHours()) {
    if (lines.size() >= kActivityLineStop) break;
    for (const DailyLog& log : kDailyLogs) {
      if (Hidden(log, filter)) continue;
      const std::string path = std::string(folder) + log.kind + "-" + hour.date + ".LOG";
      auto cached = files.find(path);
      if (cached == files.end()) cached = files.emplace(path, ReadLogTailLines(path)).first;
      for (const std::string& line : cached->second) {
        if (!StartsWithNoCase(line, hour.linePrefix)) continue;
        if (log.typeName != nullptr) {
          const size_t comma = line.find(',');
          if (comma == std::string::npos) continue;
          const std::string rewritten = line.substr(0, comma) + "," + log.typeName + "," + line.substr(comma + 1);
          if (Holds(rewritten, filter.text)) lines.push_back(rewritten);
        } else if (!RelayLineHidden(line, filter) && Holds(line, filter.text)) {
          lines.push_back(line);
        }
      }
    }
  }
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) > 0;
  });
  return lines;
}

bool SplitSteppedTemplate(const char* name, const char* token, const char* quitUrl, SteppedTemplate* split) {
  PageTemplate page;
  if (!LoadAdminTemplate(name, &page)) return false;
  const size_t at = FindTemplateLine(page, 0, token);
  split->before = JoinTemplateLines(page, 0, at, "", quitUrl);
  if (at < page.lines.size()) {
    split->marker = page.lines[at];
    split->after = JoinTemplateLines(page, at + 1, page.lines.size(), "", quitUrl);
  }
  return true;
}

bool SendLogFileDownload(const AdminRequest& request, const std::vector<std::string>& folders, const char* tag) {
  std::string name = RequestValue(request.request, "LogFile", 1024);
  name = name.substr(0, name.find_first_of("\\/"));
  if (name.empty() || FindNoCase(name.c_str(), ".LOG") == nullptr || !IsSafeNameComponent(name)) return false;
  for (const std::string& folder : folders) {
    const std::string path = ResolveNameInFolder(folder, name);
    if (path.empty()) continue;
    const int file = OpenArchiveFile(folder, path.substr(folder.size()), nullptr);
    if (file < 0) continue;
    struct stat status {};
    fstat(file, &status);
    const bool empty = status.st_size == 0;
    const std::string header =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
        "no-cache\r\nConnection: close\r\nContent-Length: " +
        std::to_string(empty ? 7u : static_cast<unsigned>(status.st_size)) + "\r\n\r\n";
    WriteDebugLog(tag, header.c_str());
    if (empty) {
      SendText(request, header + "(Empty)");
    } else {
      SendAFileWithReadRetry(request.socket, request.tls, file, header.c_str());
    }
    close(file);
    return true;
  }
  return false;
}


void EmitLogFileLines(PageWriter& page, const std::string& line, const std::vector<std::string>& names,
                      const char* postUrl) {
  for (const std::string& name : names) {
    std::string copy = line;
    ReplaceTokenURLEncoded(copy, "@@LogFileListURL@@", name);
    ReplaceTokenURLEncoded(copy, "@@PostURL@@", postUrl);
    ReplaceTokenHTMLEscaped(copy, "@@LogFileList@@", name);
    page.EmitLine(copy);
  }
}
