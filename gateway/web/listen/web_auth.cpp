// Login of the URL interface: credentials, the loop-back account, the account records of the
// SMS user file behind the per-account cache, and the failure answer.
//
// Subtle: the expected name and password start as "not" + the given values, so an account
// that is missing, has web login disabled or may not log in from this address can never
// match, whatever was sent; only a record that allows the login replaces them.
#include "gateway/web/listen/web_auth.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>

#include "foundation/base/settings_record.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/password_match.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/server/request_params.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/text_helpers.h"
#include "foundation/accounting/user_state.h"
#include "gateway/web/listen/request_processor.h"
#include "gateway/web/web_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/postgres_database.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kWebAuthTag[] = "ThreadProcessConnection";
constexpr char kDefaultRealm[] = "Sarvo SMS/MMS Gateway";

// [ORLIX] "HostName" as the realm; quotes and control bytes would end the header value.
std::string Realm() {
  const std::string host = ReadGatewaySetting(OrlixHostNameSetting()).text;
  std::string realm;
  for (char c : host) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\') realm += c;
  }
  return realm.empty() ? kDefaultRealm : realm;
}

void SendLoginFailure(const WebConnection& connection, UrlSubmission& submission, bool fromUrl) {
  static const char kBody[] =
      "<HTML>\r\n<HEAD>\r\n<TITLE>Authorization failed</TITLE>\r\n</HEAD>\r\n<BODY>\r\n<PRE>\r\n"
      "Invalid username and password, or your web browser does not support authentication.\r\n"
      "</PRE>\r\n</BODY>\r\n</HTML>\r\n";
  const bool webMenu = ReadGatewaySetting(kWebMenuSetting).Yes();
  std::string header = ResponseProtocol(submission);
  header += webMenu ? " 401 Authorization Required\r\n" : " 403 Forbidden\r\n";
  header += ConnectionLine(submission);
  if (!fromUrl) header += "WWW-Authenticate: Basic realm=\"" + Realm() + "\"\r\n";
  header += "Content-Type: text/html\r\nContent-Length: " + std::to_string(sizeof(kBody) - 1) + "\r\n\r\n";
  submission.handled = true;
  SendDataWithHeader(connection.socket, connection.tls, header.data(), static_cast<unsigned>(header.size()),
                     kBody, static_cast<unsigned>(sizeof(kBody) - 1));
}

// Asked for every request: kept per settings load.
struct AuthSettings {
  bool webAuth = true;
};

void LoadAuthSettings(AuthSettings* settings) { settings->webAuth = ReadGatewaySetting(kWebAuthSetting).Yes(); }

}  // namespace

WebCredentials GetWebCredentials(UrlSubmission& submission) {
  WebCredentials credentials;
  GetBasicAuthCredentials(submission.request, &credentials.user, &credentials.password);
  if (credentials.user.size() > kCredentialLength) credentials.user.resize(kCredentialLength);
  if (credentials.password.size() > kCredentialLength) credentials.password.resize(kCredentialLength);
  if (credentials.user.empty() && credentials.password.empty()) {
    GetRequestParameter(submission.Parameters(), "User", &credentials.user, kCredentialLength);
    GetRequestParameter(submission.Parameters(), "Password", &credentials.password, kCredentialLength);
    credentials.fromUrl = !credentials.user.empty();
  }
  return credentials;
}

bool IsLocalPeer(std::string_view peerAddress) {
  // IsLocalHostAddress also takes an IPv4 peer seen through an IPv6 socket as dotted text.
  return !peerAddress.empty() && IsLocalHostAddress(peerAddress);
}

bool IsLocalSystemLogin(std::string_view user, std::string_view password, std::string_view peerAddress) {
  if (!EqualsNoCase(user, kLocalSystemUser)) return false;
  if (!PasswordsMatch(password, GetLocalSystemPassword())) return false;
  return IsLocalPeer(peerAddress);
}

bool AuthenticateWebRequest(const WebConnection& connection, UrlSubmission& submission) {
  WebCredentials credentials = GetWebCredentials(submission);
  if (!LoadedSettingsRecord<AuthSettings, LoadAuthSettings>().webAuth) {
    submission.submitUser.clear();
    return true;
  }

  // Opened before the credentials are looked at, so that this verdict cannot overtake the
  // answer to an earlier wrong one of the same peer.
  std::optional<LoginAttempt> attempt;
  if (!credentials.user.empty()) attempt.emplace(submission.peerAddress, connection.socket);

  if (IsLocalSystemLogin(credentials.user, credentials.password, submission.peerAddress)) {
    // Not let in, the connection shut unanswered: nothing is left to answer.
    if (!attempt->Passed(credentials.user)) return false;
    submission.submitUser = credentials.user;
    return true;
  }

  std::string expectedUser = "not" + credentials.user;
  std::string expectedPassword = "not" + credentials.password;
  if (!credentials.user.empty()) {
    SmsAccountRecord record;
    const bool known = LookUpCachedAccount(credentials.user, &record);
    if (!known && !StoreServer().empty() && StoreServerUnreachable()) {
      // The accounts on the store server cannot be read now: a temporary refusal the client
      // retries, never a failed login. (Accounts in files say nothing of a server's state.)
      static const std::string kText = "Please try again later.  Unable to read the accounts.";
      WriteDebugLog(kWebAuthTag, kText.c_str());
      UrlErrorPage(connection, submission, "503 Service Unavailable", kText, kText, kText);
      return false;
    }
    if (known) {
      submission.accountWebOptions = record.WebOptions();
      submission.accountAdminEnabled = record.AdminEnabled() ? 1 : 0;
      submission.accountReceiveEnabled = record.ReceiveEnabled() ? 1 : 0;
      // The byte holds "web login disabled" when not zero.
      if (record.WebLogin() == 0) {
        const std::string_view restrict = record.RestrictIPAddress();
        if (restrict.empty() || IsIPInMaskList(submission.peerAddress, restrict)) {
          expectedUser = record.UserName();
          expectedPassword = record.Password();
        }
        if (!record.ForcedSenderAddress().empty()) submission.forcedSender = record.ForcedSenderAddress();
      }
    }
  }

  if (EqualsNoCase(credentials.user, expectedUser) && PasswordsMatch(credentials.password, expectedPassword)) {
    if (attempt && !attempt->Passed(credentials.user)) return false;
    submission.submitUser = credentials.user.substr(0, kSubmitUserLength);
    return true;
  }

  if (attempt) attempt->Failed(credentials.user);
  SendLoginFailure(connection, submission, credentials.fromUrl);
  return false;
}
