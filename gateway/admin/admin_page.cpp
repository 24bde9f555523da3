// The shared parts of the administration pages (see admin_page.h).
#include "gateway/admin/admin_page.h"

#include <cstring>
#include <string>

#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/page_buffer.h"
#include "foundation/http/server/request_params.h"
#include "foundation/log/event_log.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kCredentialLength = 99;

bool MatchesPassword(std::string_view typed, const std::string& expected) {
  return !expected.empty() && PasswordsMatch(typed, expected);
}

}  // namespace

std::string AdminTemplateFolder() { return ProgramFilesFolder(ProgramFiles::kAdminPages); }

bool LoadAdminTemplate(std::string_view name, PageTemplate* page) {
  if (!IsSafeNameComponent(name)) return false;
  const std::string path = ResolveNameInFolder(AdminTemplateFolder(), name);
  return !path.empty() && LoadPageTemplate(path, page);
}

void SendText(const AdminRequest& request, std::string_view text) {
  if (!text.empty()) SendData(request.socket, request.tls, text.data(), static_cast<unsigned>(text.size()));
}

void SendPage(const AdminRequest& request, std::string_view head, const PageWriter& page) {
  TextBuffer buffer;
  buffer.Append(head);
  buffer.Append(page.text);
  buffer.Send(request.socket, request.tls);
}

AdminCredentials GetRequestCredentials(char* request) {
  AdminCredentials credentials;
  GetBasicAuthCredentials(request, &credentials.user, &credentials.password);
  if (credentials.user.empty() && credentials.password.empty()) {
    if (!GetRequestParameter(request, "User", &credentials.user, kCredentialLength) || credentials.user.empty()) {
      GetRequestParameter(request, "UserName", &credentials.user, kCredentialLength);
    }
    GetRequestParameter(request, "Password", &credentials.password, kCredentialLength);
  }
  if (credentials.user.size() > kCredentialLength) credentials.user.resize(kCredentialLength);
  if (credentials.password.size() > kCredentialLength) credentials.password.resize(kCredentialLength);
  return credentials;
}

bool IsAdminAddressAllowed(std::string_view peerAddress) {
  const std::string list = ReadGatewaySetting(kAdminIPAddressListSetting).text;
  bool anyEntry = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string::npos) end = list.size();
    std::string_view entry(list.data() + start, end - start);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    if (!entry.empty()) {
      anyEntry = true;
      if (IPMatchesMask(entry, peerAddress)) return true;
    }
    start = end + 1;
  }
  return !anyEntry;
}

bool IsAdministratorLogin(const AdminCredentials& credentials, std::string_view peerAddress) {
  const std::string adminUser = ReadGatewaySetting(kAdminUserSetting).text;
  if (!adminUser.empty() && EqualsNoCase(adminUser, credentials.user)) {
    const std::string stored = ReadGatewaySetting(kAdminPasswordSetting).text;
    if (MatchesPassword(credentials.password, UnscramblePassword(PasswordScrambleKey(), stored)) ||
        MatchesPassword(credentials.password, ReadGatewaySetting(kAdminPasswordDeleteSetting).text) ||
        MatchesPassword(credentials.password, ReadGatewaySetting(kAdminPasswordModifySetting).text)) {
      return true;
    }
  }
  if (credentials.user.empty()) return false;
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return false;
  SmsAccountRecord record;
  const bool found = SMSFindUserRecord(users, credentials.user.c_str(), record.data()) != 0;
  SMSCloseUserFile(users);
  if (!found) return false;
  using namespace sms_account;
  const unsigned char* bytes = record.data();
  if (bytes[kWebLogin.offset] != 0) return false;  // web login disabled
  if (bytes[kAdminEnabled.offset] != 'j') return false;
  const std::string_view restrict = GetText(bytes, kRestrictIPAddress);
  if (!restrict.empty() && !IsIPInMaskList(peerAddress, restrict)) return false;
  return EqualsNoCase(GetText(bytes, kUserName), credentials.user) &&
         !credentials.password.empty() && PasswordsMatch(credentials.password, GetText(bytes, kPassword));
}

bool AdmitAdminPeer(const AdminRequest& request, const char* tag) {
  if (!IsAdminAddressAllowed(request.peerAddress)) {
    SendAddressRefused(request, tag);
    return false;
  }
  if (IsCrossSiteRequest(request.request, request.tls != nullptr)) {
    SendCrossSiteRefused(request, tag);
    return false;
  }
  return true;
}

bool CheckAdministratorLogin(const AdminRequest& request) {
  const AdminCredentials credentials = GetRequestCredentials(request.request);
  LoginAttempt attempt(request.peerAddress, request.socket);
  if (IsAdministratorLogin(credentials, request.peerAddress)) return attempt.Passed(credentials.user);
  // A request without a name is a browser asking for the login box, not a guess.
  if (!credentials.user.empty()) {
    unsigned heldBack = 0;
    if (MayReportFailedLogin(request.peerAddress, &heldBack)) {
      const std::string text = "Administrator login refused from " + EscapeLineValue(request.peerAddress) +
                               " (user " + EscapeLineValue(credentials.user) + ")" + HeldBackNote(heldBack);
      ReportEvent(kEventWarning, text.c_str());
    }
    attempt.Failed(credentials.user);
  }
  SendAuthRequired(request, "");
  return false;
}

void SendAddressRefused(const AdminRequest& request, const char* tag) {
  WriteDebugLogF(tag, "Connection not allowed from %s...\n", request.peerAddress.c_str());
  const std::string answer = "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
                             "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed "
                             "from " + request.peerAddress + ".\r\n</BODY></HTML>\r\n";
  SendText(request, answer);
}

void SendCrossSiteRefused(const AdminRequest& request, const char* tag) {
  SendCrossSiteRefusal(request.socket, request.tls, request.peerAddress, tag);
}

void SendAuthRequired(const AdminRequest& request, std::string_view realmSuffix) {
  std::string answer = "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"SarvoSMS Administration";
  answer += realmSuffix;
  answer += "\"\r\n\r\n";
  SendText(request, answer);
}

bool PassesExtraPassword(const AdminRequest& request, ExtraPassword which) {
  const std::string expected = ReadGatewaySetting(which == ExtraPassword::kDelete ? kAdminPasswordDeleteSetting
                                                                                 : kAdminPasswordModifySetting)
                                   .text;
  if (expected.empty()) return true;
  if (PasswordsMatch(GetRequestCredentials(request.request).password, expected)) return true;
  SendAuthRequired(request, which == ExtraPassword::kDelete ? " Delete User" : " Modify User");
  return false;
}

bool HasBodyButton(char* request, const char* name, bool imageToo) {
  if (!BodyValue(request, name, 64).empty()) return true;
  return imageToo && !BodyValue(request, (std::string(name) + ".x").c_str(), 64).empty();
}

std::string BodyValue(char* request, const char* name, size_t size) {
  std::string value(size, '\0');
  if (!GetBodyParameter(request, name, value.data(), size)) return "";
  value.resize(strlen(value.c_str()));
  return value;
}

std::string RequestValue(char* request, const char* name, size_t size) {
  std::string value;
  GetRequestParameter(request, name, &value, size > 0 ? size - 1 : 0);
  return value;
}

std::string CutAtDash(std::string_view value) {
  const size_t dash = value.find(" - ");
  return std::string(value.substr(0, dash));
}

int64_t ParseCreditsToAdd(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 0;
  return ParseCreditAmount(text.substr(first));
}

std::string GetAccountPasswordParameter(char* request, const char* name, size_t size) {
  std::string user;
  const unsigned occurrence = GetRequestParameter(request, "User", &user, 100) ? 2 : 1;
  std::string value;
  GetRequestParameterN(request, name, occurrence, &value, size > 0 ? size - 1 : 0);
  return value;
}
