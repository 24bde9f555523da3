// The OTA request fixture: see ota_request_fixture.h.
#include "tests/support/ota_request_fixture.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/web_request_driver.h"

std::vector<std::string> OtaFilesBelow(const std::string& folder, const std::string& prefix,
                                       const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code ignored;
  if (!std::filesystem::is_directory(folder, ignored)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::map<std::string, std::string> OtaMessageKeys(const std::string& path) {
  std::map<std::string, std::string> keys;
  for (const MessageFileLine& line : SplitMessageFileLines(ReadTextFile(path))) keys[line.key] = line.value;
  return keys;
}

std::string OtaHex(const std::string& bytes) { return UpperHex(bytes); }

std::string OtaLengthOctet(const std::string& headersHex) {
  return OtaHex(std::string(1, static_cast<char>(headersHex.size() / 2)));
}

std::string OtaAnswerStatus(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

bool OtaAnswerHasHeader(const std::string& answer, const std::string& line) {
  const size_t end = answer.find("\r\n\r\n");
  return answer.substr(0, end).find("\r\n" + line + "\r\n") != std::string::npos;
}

namespace {

std::string Between(const std::string& answer, const std::string& start, const std::string& end) {
  const size_t from = answer.find(start);
  if (from == std::string::npos) return "(no error page)";
  const size_t to = answer.find(end, from + start.size());
  return answer.substr(from + start.size(), to - from - start.size());
}

}  // namespace

std::string OtaErrorPageTitle(const std::string& answer) { return Between(answer, "<TITLE>\r\n", "\r\n</TITLE>"); }
std::string OtaErrorPageHeading(const std::string& answer) { return Between(answer, "Error:  ", "\r\n</H1>"); }
std::string OtaErrorPageDetail(const std::string& answer) { return Between(answer, "</H1>\r\n", "\r\n</BODY>"); }

void OtaRequestFixture::SetUp() {
  clock_.SetLocal(2025, 3, 5, 10, 0, 0);
  InstallClock(&clock_);
  Configure("");
}

void OtaRequestFixture::TearDown() {
  CloseSMSWebLog();
  CloseStatCounters();
  StringMapTerm();
  InstallClock(nullptr);
  ResetDataDirectoriesForTest();
  PublishGatewayOptions(nullptr);
}

bool LoadSendMessageSettings(const TempDir& dir, const std::string& tollanIni, const std::string& orlixIni,
                             bool debugLog) {
  // The daily logs stay open for the day: an earlier test's files are in its own folder.
  CloseSMSWebLog();
  CloseSMSOutLog();
  IniDropCache(dir.File("TOLLAN.INI"));
  if (!(debugLog ? UseDataFolderWithDebugLog(dir, tollanIni) : UseDataFolder(dir, tollanIni))) return false;
  if (!WriteTextFile(dir.File("ORLIX.INI"), orlixIni)) return false;
  IniDropCache(dir.File("ORLIX.INI"));
  ORLIXIniSetFilename(dir.File("ORLIX.INI").c_str());
  ResetWAPPPGURLForTest();  // read once per run: this test's ORLIX.INI decides
  LoadGatewaySettings();
  InitStatistics();
  StringMapTerm();
  StringMapInit();
  return true;
}

void OtaRequestFixture::Configure(const std::string& tollanLines, bool segmented, const std::string& orlixIni) {
  ASSERT_TRUE(LoadSendMessageSettings(dir_,
                                      std::string("[TOLLAN]\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n") +
                                          (segmented ? "" : "SendLongMessagesAsIs=Yes\r\n") + tollanLines,
                                      orlixIni));
}

std::string OtaRequestFixture::Send(const std::string& query, bool browser) {
  return DriveSendMessageText("GET /?" + query + " HTTP/1.1\r\nHost: gateway\r\n\r\n", "", browser);
}

std::string OtaRequestFixture::Post(const std::string& query, const std::string& contentType,
                                    const std::string& body) {
  return DriveSendMessageText("POST /?" + query + " HTTP/1.1\r\nHost: gateway\r\nContent-Type: " + contentType +
                              "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string OtaRequestFixture::Preview(const std::string& query) {
  const std::string answer = Send("PhoneNumber=&OTA_SUBMIT_VIEWXML=1&" + query);
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_TRUE(OtaAnswerHasHeader(answer, "Content-Type: text/xml")) << answer;
  EXPECT_TRUE(OtaAnswerHasHeader(answer, "Cache-Control: no-cache")) << answer;
  return AnswerBody(answer);
}

std::vector<std::string> OtaRequestFixture::QueueFiles() { return OtaFilesBelow(dir_.File("Q"), "", ".req"); }

void OtaRequestFixture::ClearQueue() {
  for (const std::string& file : QueueFiles()) std::filesystem::remove(file);
}

std::map<std::string, std::string> OtaRequestFixture::SendOne(const std::string& query) {
  ClearQueue();
  const std::string answer = Send("PhoneNumber=%2B447700900123&" + query);
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("Recipient=+447700900123"), std::string::npos) << answer;
  const std::vector<std::string> files = QueueFiles();
  EXPECT_EQ(files.size(), 1u) << answer;
  return files.empty() ? std::map<std::string, std::string>() : OtaMessageKeys(files[0]);
}

std::string OtaRequestFixture::WebLog() {
  CloseSMSWebLog();
  std::string text;
  for (const std::string& file : OtaFilesBelow(dir_.path(), "SMSWEB-", ".LOG")) text += ReadTextFile(file);
  return text;
}
