// The media request folder of the send-message tests.
#include "tests/support/media_request_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/web/url_submission.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/web_request_driver.h"

MediaRequestFolder::MediaRequestFolder(const std::string& tollanLines) {
  // The daily logs stay open for the day: an earlier test's files are in its own folder.
  CloseSMSWebLog();
  CloseSMSOutLog();
  CloseUserSMSLog();
  setenv("SARVO_PROGRAM_DIR", programs_.path().c_str(), 1);
  UseDataFolder(data_, "[TOLLAN]\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n" + tollanLines);
  LoadGatewaySettings();
  InitStatistics();
  StringMapTerm();
  StringMapInit();
}

MediaRequestFolder::~MediaRequestFolder() {
  // The logs stay open on their folder: the next test's requests log into its own.
  CloseSMSWebLog();
  CloseUserSMSLog();
  CloseStatCounters();
  StringMapTerm();
  unsetenv("SARVO_PROGRAM_DIR");
  ResetDataDirectoriesForTest();
  PublishGatewayOptions(nullptr);
}

std::string MediaRequestFolder::TempFolder() const { return data_.path() + "/PRIVATE/TEMP"; }

std::string MediaRequestFolder::Send(const std::string& queryOrRequest, UrlSubmission* out,
                                     const std::string& account) {
  const std::string request = queryOrRequest.rfind("POST ", 0) == 0
                                  ? queryOrRequest
                                  : "GET /?" + queryOrRequest + " HTTP/1.1\r\nHost: gateway\r\n\r\n";
  UrlSubmission local;
  UrlSubmission& submission = out != nullptr ? *out : local;
  submission.request = static_cast<char*>(GWmalloc(request.size() + 1));
  std::memcpy(submission.request, request.c_str(), request.size() + 1);
  submission.requestLength = static_cast<unsigned>(request.size());
  submission.peerAddress = "127.0.0.1";
  submission.submitUser = account;
  submission.http11 = true;
  return DriveSendMessageRequest(submission);
}

std::vector<std::string> MediaRequestFolder::QueueFiles() const {
  std::vector<std::string> files;
  const std::string queue = data_.File("Q");
  if (!std::filesystem::exists(queue)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(queue)) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && path.size() > 4 && path.compare(path.size() - 4, 4, ".req") == 0) {
      files.push_back(path);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::unique_ptr<SmsMessageRecord> MediaRequestFolder::Load(const std::string& path) {
  auto record = std::make_unique<SmsMessageRecord>();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return record;
  LoadSMSMessage(fd, record.get());
  close(fd);
  return record;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

namespace {

std::string LogsBelow(const std::string& folder, bool web) {
  std::string text;
  if (!std::filesystem::exists(folder)) return text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (!entry.is_regular_file() || name.size() < 4 || name.compare(name.size() - 4, 4, ".LOG") != 0) continue;
    if ((name.rfind("SMSWEB-", 0) == 0) == web && name.rfind("SMS-", 0) == (web ? std::string::npos : 0)) {
      text += ReadTextFile(entry.path().string());
    }
  }
  return text;
}

}  // namespace

std::string MediaRequestFolder::WebLogs() const { return LogsBelow(data_.path(), true); }
std::string MediaRequestFolder::AccountLogs() const { return LogsBelow(data_.path(), false); }
