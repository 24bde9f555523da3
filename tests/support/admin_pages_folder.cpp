// The folders of the administration page tests (see admin_pages_folder.h).
#include "tests/support/admin_pages_folder.h"

#include <stdlib.h>

#include <filesystem>

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/mime/mime.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/password_scrambler.h"
#include "platform/ini/ini.h"
#include "tests/support/build_paths.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/web_request_driver.h"

namespace fs = std::filesystem;

AdminPagesFolder::AdminPagesFolder(const std::string& extraTollan) {
  const std::string tollan = "[TOLLAN]\r\nDebug=Yes\r\nWebAuth=Yes\r\nAdminUser=admin\r\nAdminPassword=" +
                             ScramblePassword("qumbesk", "secret") + "\r\n" + extraTollan;
  ResetFailedLoginTable();
  FailedLoginWaits().clear();
  SetFailedLoginSleepForTest([](uint32_t ms) { FailedLoginWaits().push_back(ms); });
  if (!UseDataFolderWithDebugLog(dir_, tollan)) return;
  LoadGatewaySettings();
  std::error_code error;
  fs::create_directories(dir_.File("program"), error);
  fs::copy(SourceDir() + "/gateway/admin/WEBADMIN", dir_.File("program/WEBADMIN"), fs::copy_options::recursive, error);
  if (!error) fs::copy(SourceDir() + "/gateway/admin/HTML", dir_.File("program/HTML"), fs::copy_options::recursive, error);
  if (error) return;
  setenv("SARVO_PROGRAM_DIR", dir_.File("program").c_str(), 1);
  ok_ = true;
}

AdminPagesFolder::~AdminPagesFolder() {
  SetFailedLoginSleepForTest(nullptr);
  ResetFailedLoginTable();
  unsetenv("SARVO_PROGRAM_DIR");
  StopDebugLogForTest();
}

std::vector<uint32_t>& AdminPagesFolder::FailedLoginWaits() {
  static std::vector<uint32_t> waits;
  return waits;
}

void AdminPagesFolder::SetIni(const char* section, const char* key, const char* value) const {
  IniWriteString(dir_.File("TOLLAN.INI"), section, key, value);
}

std::string BasicAuthHeader(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64EncodeString(user + ":" + password) + "\r\n";
}

std::string AnswerBody(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

std::string AdminPagesFolder::Get(const std::string& path, const std::string& user, const std::string& password,
                                  const std::string& extraHeaders, const std::string& peer) const {
  const std::string auth = user.empty() ? "" : BasicAuthHeader(user, password);
  return DriveWebRequest("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n" + auth + extraHeaders + "\r\n", peer);
}

std::string AdminPagesFolder::Post(const std::string& path, const std::string& body, const std::string& user,
                                   const std::string& password, const std::string& peer) const {
  const std::string auth = user.empty() ? "" : BasicAuthHeader(user, password);
  return DriveWebRequest("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n" + auth +
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body,
                         peer);
}
