// The password-recovery form and its SMS (see password_recovery.h).
#include "relay/web/password_recovery.h"

#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/client/gateway_loopback.h"
#include "foundation/settings/relay/relay_signup_settings.h"
#include "foundation/text/templates.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/foundation/relay_getters.h"
#include "relay/web/portal_pages.h"
#include "relay/web/relay_connection.h"
#include "relay/web/signup_pages.h"

namespace {

constexpr unsigned kGatewayTimeoutSeconds = 120;

void SendPasswordPage(RelayRequest& request, const char* file, const std::string& phoneNumber,
                      const std::string& error) {
  UserPage page;
  page.folder = kSignupFolder;
  page.file = file;
  page.postUrl = "/PASSWORD";
  page.error = error;
  page.tokens = {{"@@PhoneNumber@@", phoneNumber}};
  SendUserPage(request, page);
}

// Sends the SMS; the page to show next.
void RecoverPassword(RelayRequest& request, const std::string& phoneNumber) {
  unsigned char record[kOrlixUserRecordSize] = {};
  LoginAttempt attempt(request.peer, request.socket);
  if (ORLIXFindUserRecord(phoneNumber.c_str(), record) == 0) {
    attempt.Failed(phoneNumber);
    SendPasswordPage(request, "PASSWORD.HTM", phoneNumber, "Phone number not defined to system");
    return;
  }
  if (!attempt.Passed(phoneNumber)) return;  // shut unanswered
  // The page must not become a way to flood a phone with messages.
  if (!TakeUserPageSmsAllowance(phoneNumber, request.peer)) {
    SendPasswordPage(request, "PASSWORD.HTM", phoneNumber,
                     "Too many requests for this phone number.  Please try again later");
    return;
  }
  std::string text = ReadGatewaySetting(kSmsPasswordTemplateSetting).text;
  ReplaceAllNoCase(text, "@@SystemTitle@@", GetSystemTitle(), 1024);
  ReplaceAllNoCase(text, "@@UserName@@", OrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize), 1024);
  ReplaceAllNoCase(text, "@@Password@@", OrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize), 1024);
  const std::string query = "?PhoneNumber=" + URLEncodeValue(phoneNumber) + "&Text=" + URLEncodeValue(text);
  if (!GatewayAddressLoopbackRequest(query, kGatewayTimeoutSeconds)) {
    SendPasswordPage(request, "PASSWORD.HTM", phoneNumber,
                     "Internal Error - Unable to connect to SMS Gateway to send message");
    return;
  }
  SendPasswordPage(request, "PASSWORDSENT.HTM", phoneNumber, "");
}

}  // namespace

void ProcessPasswordRecoveryRequest(RelayRequest& request) {
  request.keepAlive = false;
  const std::string phoneNumber = PageField(request, "PhoneNumber");
  if (IsPostRequest(request) && PageButton(request, "RecoverPassword") && !phoneNumber.empty()) {
    RecoverPassword(request, phoneNumber);
    return;
  }
  if (IsPostRequest(request) && PageButton(request, "RecoverPasswordCancel") &&
      SendPageRedirect(request, PageField(request, "CancelRedirect", 1024))) {
    return;
  }
  SendPasswordPage(request, "PASSWORD.HTM", phoneNumber, "");
}
