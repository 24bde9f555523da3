// Reading the logs for the log pages: the event log newest first, the activity filter of a
// cookie, the recent lines of the daily message logs, and the download of one log file.
#pragma once

#include <string>
#include <vector>

#include "foundation/files/page_template.h"
#include "gateway/admin/admin_page.h"

// The lines of a log file (at most 999 characters each); of a file larger than 1 MB only
// the last megabyte, its partial first line skipped.
std::vector<std::string> ReadLogTailLines(const std::string& path);

// A page sent in steps: the template lines before the marker line and after it, joined
// without line ends ("@@QuitURL@@" replaced), and the marker line. False without template.
struct SteppedTemplate {
  std::string before;
  std::string marker;
  std::string after;
};
bool SplitSteppedTemplate(const char* name, const char* token, const char* quitUrl, SteppedTemplate* split);

// The program's event-log entries (source "SarvoSMS"), newest first, each as
// "yyyy-mm-dd hh:mm:ss - " + "Error: ", "Warning: " or "Info: " + the text.
std::vector<std::string> ReadGatewayEvents();

// The words of an activity filter cookie ("smsout-", "smsin-", ..., "logfilter+text--").
struct ActivityFilter {
  bool hideSmsOut = false;
  bool hideSmsIn = false;
  bool hideSubmit = false;
  bool hideMmsOut = false;
  bool hideMmsIn = false;
  bool hideMmsRetrieve = false;
  std::string text;  // only lines holding it (letter case ignored); empty: all
};
// The filter of the request's cookie named by cookie ("recentactivityfilter=").
ActivityFilter ReadActivityFilter(const char* request, const char* cookie);

// The hours the activity pages walk, newest first: the current local hour and the 335 before
// it, each as its line prefix ("yyyy-mm-dd hh:") and its date ("yyyymmdd").
struct ActivityHour {
  std::string linePrefix;
  std::string date;
};
std::vector<ActivityHour> ActivityHours();
// Lines collected from the hourly walk stop after the hour in which this many were reached.
constexpr size_t kActivityLineStop = 10000;

// The lines of the last 336 hours of the daily logs SMSOUT, SMSIN, SMSWEB and ORLIX of the
// log folder, newest first, stopping after the hour in which 10000 lines were reached.
std::vector<std::string> CollectRecentActivity(const ActivityFilter& filter);

// One copy of a log list line per log: "@@LogFileList@@" the name, "@@LogFileListURL@@" the
// name URL-encoded and "@@PostURL@@" postUrl URL-encoded.
void EmitLogFileLines(PageWriter& page, const std::string& line, const std::vector<std::string>& names,
                      const char* postUrl);

// A chosen log ("LogFile", cut at its first separator, must hold ".LOG") from the first of
// folders that has it, as plain text ("(Empty)" for an empty file). False when there is none.
bool SendLogFileDownload(const AdminRequest& request, const std::vector<std::string>& folders, const char* tag);
