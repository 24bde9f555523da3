// See list_pages_folder.h.
#include "tests/support/list_pages_folder.h"

#include <stdlib.h>

#include <filesystem>

#include "foundation/mime/mime.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/web_request_driver.h"

// The settings file must be in place before LoadGatewaySettings reads it. Lines in extraTollan
// continue the [TOLLAN] section unless they open one of their own. ok_ turns true only at the very
// end, so an early return leaves it false for the test to check.
ListPagesFolder::ListPagesFolder(const std::string& extraTollan) {
  if (!UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n" + extraTollan)) return;
  LoadGatewaySettings();
  std::error_code error;
  std::filesystem::create_directories(dir_.File("program/HTML"), error);
  std::filesystem::create_directories(dir_.File("program/html"), error);
  if (error) return;
  setenv("SARVO_PROGRAM_DIR", dir_.File("program").c_str(), 1);
  ok_ = true;
}

ListPagesFolder::~ListPagesFolder() {
  unsetenv("SARVO_PROGRAM_DIR");
  StopDebugLogForTest();
}

// Writes the file only; LoadGatewaySettings is not called again here.
void ListPagesFolder::SetTollan(const char* key, const char* value) const {
  IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value);
}

// The store is open only for this call and is closed whether or not the add succeeds. False means
// that either the open or the add failed.
bool ListPagesFolder::AddAccount(const std::string& name, bool admin, unsigned char webOptions, bool receives) const {
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 1)) return false;
  SmsAccountRecord record;
  record.SetUserName(name);
  record.SetPassword("pw");
  record.SetAdminEnabled(admin);
  record.SetWebOptions(webOptions);
  record.SetReceiveEnabled(receives);
  const bool added = SMSAddUser(users, record.data()) != 0;
  SMSCloseUserFile(users);
  return added;
}

namespace {

// Uses the same "pw" that AddAccount stores, so the name alone is enough to log in. User "ann"
// gives "Authorization: Basic YW5uOnB3".
std::string Credentials(const std::string& user) {
  return user.empty() ? "" : "Authorization: Basic " + Base64EncodeString(user + ":pw") + "\r\n";
}

}  // namespace

std::string ListPagesFolder::Get(const std::string& path, const std::string& user) const {
  return DriveWebRequest("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n" + Credentials(user) + "\r\n");
}

// The body goes out as given, so the caller must have form-encoded it already; Content-Length is
// its size in bytes.
std::string ListPagesFolder::Post(const std::string& path, const std::string& body, const std::string& user) const {
  return DriveWebRequest("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8800\r\n" + Credentials(user) +
                         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Only the first empty line splits the answer, so empty lines inside the body survive. An answer
// without one yields "".
std::string BodyOf(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Without any CR LF, find returns npos and the whole answer comes back.
std::string StatusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
