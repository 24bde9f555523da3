// The request processor of the plain and SSL web ports (its connection loop is in
// gateway/web/connection_loop.cpp): the way one request finds its answer: keep-alive, SSL redirect, client address, the routes with access
// rules of their own, the login, the account pages, the account's state, the push and list
// routes, the send-message interface and the fall-back page.
//
// Subtle: the order is the access policy. The client address check runs before every
// route; only the routes before the login (fixed handlers, PHP, attachments) are open
// without one, and each of them applies its own rules. A route that answers ends the request.
#include "gateway/web/listen/request_processor.h"

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "foundation/http/access/client_address.h"
#include "foundation/http/access/cross_site.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/server/request_params.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"
#include "foundation/accounting/user_state.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/web/connection_loop.h"
#include "gateway/web/media/attach_file.h"
#include "gateway/web/handler_standins.h"
#include "gateway/web/push/pap_push.h"
#include "gateway/web/lists/list_requests.h"
#include "gateway/web/listen/web_menu.h"
#include "gateway/web/inbound/inbound_request.h"
#include "gateway/web/php/php_request.h"
#include "gateway/web/listen/web_auth.h"
#include "gateway/web/web_settings.h"
#include "platform/files/watched_names.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kLoggedUriLength = 1024;
constexpr char kSystemUserState[] = "**system**";

bool PathStarts(std::string_view uri, std::string_view prefix) { return StartsWithNoCase(uri, prefix); }

// A host name or address as a URL may carry it: letters, digits and ".-_:[]" only.
bool IsHostText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isalnum(static_cast<unsigned char>(c)) && std::string_view(".-_:[]").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The host a redirect to the SSL port names: [ORLIX] HostName, this machine's name for the
// outside, else the address the connection came to (an IPv6 one in brackets). Never the
// request's Host header, which the client writes: a redirect built from it sends a browser
// (or a cache that keeps the answer) wherever a request said. "" when neither is known.
std::string OwnHostName(const WebConnection& connection) {
  std::string host = ReadGatewaySetting(OrlixHostNameSetting()).text;
  if (!IsHostText(host)) host = LocalAddressText(connection.socket);
  if (host.find(':') != std::string::npos && host[0] != '[') host = "[" + host + "]";
  return host;
}

void SendAnswer(const WebConnection& connection, UrlSubmission& submission, const std::string& answer) {
  submission.handled = true;
  SendData(connection.socket, connection.tls, answer.data(), static_cast<unsigned>(answer.size()));
}

void SendRedirect(const WebConnection& connection, UrlSubmission& submission, const std::string& location) {
  std::string answer = ResponseProtocol(submission);
  answer += " 302 Redirect\r\n";
  answer += ConnectionLine(submission);
  answer += "Content-length: 0\r\nLocation: " + location + "\r\n\r\n";
  SendAnswer(connection, submission, answer);
}

void SendForbidden(const WebConnection& connection, UrlSubmission& submission, const std::string& errorLine) {
  const std::string body = "<HTML><HEAD><TITLE>\r\nConnection not allowed\r\n</TITLE></HEAD><BODY>\r\n" +
                           errorLine + "</BODY></HTML>\r\n";
  std::string answer = ResponseProtocol(submission);
  answer += " 403 Forbidden\r\n";
  answer += ConnectionLine(submission);
  answer += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  SendAnswer(connection, submission, answer);
}

// Plain requests redirected to the SSL port. True when answered.
bool RedirectToSsl(const WebConnection& connection, UrlSubmission& submission, std::string_view uri,
                   bool sslRedirect) {
  if (connection.tls != nullptr) return false;
  if (!g_Gateway.sslAvailable.load() && !g_Gateway.serverCertificate.load()) return false;
  const unsigned sslPort = g_Gateway.webSSL.port.load();
  if (sslPort == 0) return false;
  const std::string host = OwnHostName(connection);
  std::string target = "https://" + host;
  if (sslPort != 443) target += ":" + std::to_string(sslPort);
  if (PathStarts(uri, "/ADMIN") && !host.empty()) {
    SendRedirect(connection, submission, target + "/ADMIN");
    return true;
  }
  if (!sslRedirect) return false;
  if (!host.empty()) {
    SendRedirect(connection, submission, target + "/");
  } else {
    SendForbidden(connection, submission, "ERROR:  SSL must be used to access this server\r\n");
  }
  return true;
}

// The multipart body carries a form field of that name (detection only; the send-message
// reader rewrites the form).
bool MultipartHasField(const char* request, const char* name) {
  const char* body = FindHeaderEnd(const_cast<char*>(request));
  if (body == nullptr) return false;
  const std::string quoted = std::string("name=\"") + name + "\"";
  if (FindNoCase(body, quoted.c_str()) != nullptr) return true;
  const std::string plain = std::string("name=") + name;
  for (const char* at = FindNoCase(body, plain.c_str()); at != nullptr;
       at = FindNoCase(at + 1, plain.c_str())) {
    const char after = at[plain.size()];
    if (after == ';' || after == '\r' || after == '\n' || after == ' ' || after == '\0') return true;
  }
  return false;
}

// The send-message interface runs for these parameters, even when empty.
bool IsSendMessageRequest(UrlSubmission& submission) {
  static const char* const kNames[] = {"Phone", "PhoneNumber", "ReceiptMessageId"};
  const bool multipart = IsMultipartFormRequest(submission.request);
  for (const char* name : kNames) {
    char value[2];
    if (GetRequestParameter(submission.Parameters(), name, value, sizeof(value))) return true;
    if (multipart && MultipartHasField(submission.request, name)) return true;
  }
  return false;
}

// ---- Routes --------------------------------------------------------------------------------

// The handler of a path prefix: true when it answered (the request ends there), false to
// let the routes after it look at the request.
using RouteHandler = bool (*)(const WebConnection& connection, UrlSubmission& submission,
                              std::string_view uri);

// What a route makes of a request's head before its body is read.
enum class RouteHead {
  kNotServed,         // the route will not answer it: the routes after it (and the login) decide
  kServed,            // the route answers it once the body is in, with its own rules
  kServedAfterLogin,  // ... and its login is in that body: the body's size before a login applies
  kAnswered,          // refused from the head alone
};
using RouteHeadScreen = RouteHead (*)(const WebConnection& connection, UrlSubmission& submission);

struct WebRoute {
  std::string_view prefix;  // matched at the start of the path, letter case ignored
  RouteHandler handle;
  RouteHeadScreen screenHead = nullptr;  // none: served whatever the head says
};

// The head screen of the first route whose prefix starts the path and that serves it.
RouteHead ScreenRoutesHead(std::span<const WebRoute> routes, const WebConnection& connection,
                           UrlSubmission& submission, std::string_view uri) {
  for (const WebRoute& route : routes) {
    if (!PathStarts(uri, route.prefix)) continue;
    const RouteHead head = route.screenHead != nullptr ? route.screenHead(connection, submission) : RouteHead::kServed;
    if (head != RouteHead::kNotServed) return head;
  }
  return RouteHead::kNotServed;
}

// The first route whose prefix starts the path and whose handler answers; false for none.
bool AnswerFromRoutes(std::span<const WebRoute> routes, const WebConnection& connection,
                      UrlSubmission& submission, std::string_view uri) {
  for (const WebRoute& route : routes) {
    if (PathStarts(uri, route.prefix) && route.handle(connection, submission, uri)) return true;
  }
  return false;
}

bool ServeAdmin(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  submission.keepAlive = false;
  ProcessAdminRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                      submission.requestLength, submission.peerAddress);
  submission.handled = true;
  return true;
}

bool ServeProvision(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  submission.keepAlive = false;
  ProcessProvisionRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                          submission.requestLength, submission.peerAddress);
  submission.handled = true;
  return true;
}

bool ServeInboundSms(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  ProcessInboundRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                        submission.requestLength, submission.http11, submission.keepAlive);
  submission.handled = true;
  return true;
}

// The administration's and provisioning's own checks of the client and, where the head holds
// the credentials, the administrator's login.
RouteHead ScreenAdminEntryHead(const WebConnection& connection, UrlSubmission& submission, AdminEntry entry) {
  switch (AdmitAdminRequestHead(connection.socket, connection.tls, submission.request, submission.peerAddress, entry)) {
    case AdminHead::kRefused:
      submission.handled = true;
      return RouteHead::kAnswered;
    case AdminHead::kAdmitted:
      return RouteHead::kServed;
    case AdminHead::kLoginInBody:
      break;
  }
  return RouteHead::kServedAfterLogin;
}

RouteHead ScreenAdminHead(const WebConnection& connection, UrlSubmission& submission) {
  return ScreenAdminEntryHead(connection, submission, AdminEntry::kAdministration);
}

RouteHead ScreenProvisionHead(const WebConnection& connection, UrlSubmission& submission) {
  return ScreenAdminEntryHead(connection, submission, AdminEntry::kProvisioning);
}

RouteHead ScreenPhpHead(const WebConnection&, UrlSubmission&) {
  return ReadGatewaySetting(kPhpEnableSetting).Yes() ? RouteHead::kServed : RouteHead::kNotServed;
}

// Only while "PHPEnable" is on; otherwise the path goes on to the routes after it.
bool ServePhp(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  if (!ReadGatewaySetting(kPhpEnableSetting).Yes()) return false;
  ProcessPHPRequestFrom(submission.peerAddress, connection.socket, connection.tls, submission.request,
                        submission.headerLength, submission.requestLength, submission.http11, submission.keepAlive);
  submission.handled = true;
  return true;
}

// Archive files need no login; the handler applies its own rules and answers itself.
bool ServeAttachFile(const WebConnection& connection, UrlSubmission& submission, std::string_view uri) {
  ProcessAttachFileRequest(connection, submission, uri.data() + strlen(kAttachFilePrefix));
  return true;
}

// An account page asked for without an account is the admin pages' to show: on this site,
// whatever the request's Host header says.
bool RedirectWithoutAccount(const WebConnection& connection, UrlSubmission& submission,
                            const char* adminPath) {
  if (!submission.submitUser.empty()) return false;
  SendRedirect(connection, submission, adminPath);
  return true;
}

bool ServeInbox(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  if (RedirectWithoutAccount(connection, submission, "/ADMIN/INBOX")) return true;
  submission.keepAlive = false;
  ProcessInboxRequest(connection.socket, connection.tls, submission.submitUser.c_str(), submission.request,
                      submission.headerLength, submission.requestLength);
  submission.handled = true;
  return true;
}

bool ServeUserActivity(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  if (RedirectWithoutAccount(connection, submission, "/ADMIN/ACTIVITY")) return true;
  submission.keepAlive = false;
  ProcessUserActivityRequest(connection.socket, connection.tls, submission.submitUser.c_str(),
                             submission.request, submission.headerLength);
  submission.handled = true;
  return true;
}

bool ServeUserLogFiles(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  if (RedirectWithoutAccount(connection, submission, "/ADMIN/LOGFILES")) return true;
  submission.keepAlive = false;
  ProcessUserLogFilesRequest(connection.socket, connection.tls, submission.submitUser.c_str(),
                             submission.request, submission.headerLength);
  submission.handled = true;
  return true;
}

bool ServePush(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  ParsePushRequest(connection, submission);
  submission.handled = true;
  return true;
}

bool ServeDistributionLists(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  ProcessDistributionListRequest(connection, submission);
  submission.handled = true;
  return true;
}

bool ServeAddressBook(const WebConnection& connection, UrlSubmission& submission, std::string_view) {
  ProcessAddressBookRequest(connection, submission);
  submission.handled = true;
  return true;
}

// Browsers ask every site for its icon, with the page's login or none at all. The web port has
// no icon and says so without asking for a login: a challenge here would put the login dialog
// up again over every page an administrator opens.
bool ServeSiteIcon(const WebConnection& connection, UrlSubmission& submission, std::string_view uri) {
  const std::string_view path = uri.substr(0, uri.find('?'));
  if (!EqualsNoCase(path, "/favicon.ico")) return false;
  std::string answer = ResponseProtocol(submission);
  answer += " 204 No Content\r\n";
  answer += ConnectionLine(submission);
  answer += "Cache-Control: max-age=86400\r\n\r\n";
  SendAnswer(connection, submission, answer);
  return true;
}

// Open without a login: each handler applies its own access rules.
constexpr WebRoute kRoutesBeforeLogin[] = {
    {"/favicon.ico", ServeSiteIcon},
    {"/ADMIN", ServeAdmin, ScreenAdminHead},
    {"/PROVISION", ServeProvision, ScreenProvisionHead},
    {"/INBOUNDSMS/", ServeInboundSms},
    {"/PHP/", ServePhp, ScreenPhpHead},
    {kAttachFilePrefix, ServeAttachFile},
};

// The logged-in account's own pages.
constexpr WebRoute kAccountRoutes[] = {
    {"/INBOX", ServeInbox},
    {"/USERACTIVITY", ServeUserActivity},
    {"/LOGFILE", ServeUserLogFiles},
};

// Push access, distribution lists and address books, once the request reaches the URL
// interface.
constexpr WebRoute kInterfaceRoutes[] = {
    {"/PAP", ServePush},
    {"/PPG", ServePush},
    {"/DLists", ServeDistributionLists},
    {"/AddrBook", ServeAddressBook},
};

// ---- The checks of a request ------------------------------------------------------------------

// What the connection and the request text tell before any check.
void PrepareRequest(const WebConnection& connection, UrlSubmission& submission) {
  if (submission.peerAddress.empty()) submission.peerAddress = connection.peerAddress;
  submission.isSsl = connection.tls != nullptr;
  if (submission.headerLength == 0) submission.headerLength = GetHeaderBlockLength(submission.request);
}

void NoteBrowser(UrlSubmission& submission) {
  char agent[kHttpShortHeaderSize] = "";
  GetUserAgentHeader(submission.request, agent);
  submission.isBrowser = FindNoCase(agent, "mozilla") != nullptr;
}

// False (answered 403) for a request of another site that may change something.
bool AdmitSameSite(const WebConnection& connection, UrlSubmission& submission) {
  if (!IsCrossSiteChange(submission.request, connection.tls != nullptr)) return true;
  submission.handled = true;
  submission.keepAlive = false;
  SendCrossSiteRefusal(connection.socket, connection.tls, submission.peerAddress, kTag);
  return false;
}

// False (answered 403) for a client the address lists keep out.
bool AdmitClientAddress(const WebConnection& connection, UrlSubmission& submission) {
  if (IsClientIPAllowed(submission.peerAddress)) return true;
  WriteDebugLogF(kTag, "Connection not allowed from %s...", submission.peerAddress.c_str());
  SendForbidden(connection, submission,
                "ERROR:  Connection not allowed from " + submission.peerAddress + ".\r\n");
  return false;
}

// The account's shared state (the records live as long as the program).
void AttachUserState(UrlSubmission& submission, const GatewayOptions& options) {
  if (submission.submitUser.empty() && !options.separateUserQueues) return;
  const char* name = submission.submitUser.empty() ? kSystemUserState : submission.submitUser.c_str();
  submission.userState = AcquireUserState(name);
  ReleaseUserState(submission.userState);
}

// The request has passed every check and reaches the URL interface.
void EnterUrlInterface(UrlSubmission& submission, std::string_view uri) {
  submission.isPost = strncmp(submission.request, "POST ", 5) == 0;
  // The masked copy is made only for a line that is written.
  if (DebugLogOn()) {
    WriteDebugLogF(kTag, "Processing request %s", MaskSecrets(uri.substr(0, kLoggedUriLength)).c_str());
  }
}

// The web menu, or the fall-back page when it is off.
void AnswerMenuOrFallback(const WebConnection& connection, UrlSubmission& submission) {
  if (ReadGatewaySetting(kWebMenuSetting).Yes()) {
    ProcessWebMenuRequest(connection, submission);
  } else {
    SendUnknownRequestPage(connection, submission);
  }
  submission.handled = true;
}

}  // namespace

namespace {

// What the line and headers decide for every path: the SSL redirect, the client's address and
// another site's request. False when answered.
bool PassHeadChecks(const WebConnection& connection, UrlSubmission& submission, std::string_view uri,
                    const GatewayOptions& options) {
  if (RedirectToSsl(connection, submission, uri, options.sslRedirect)) return false;
  NoteBrowser(submission);
  if (!AdmitClientAddress(connection, submission)) return false;
  return AdmitSameSite(connection, submission);
}

}  // namespace

HttpHeadDecision ScreenWebRequestHead(const WebConnection& connection, UrlSubmission& submission) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  PrepareRequest(connection, submission);
  const std::string_view uri = ApplyKeepAliveRule(submission, options->enableKeepAlive);
  // An answer now leaves the body unread, so the connection closes after it; the whole
  // request's steps apply the rule again.
  submission.keepAlive = false;
  if (!PassHeadChecks(connection, submission, uri, *options)) return HttpHeadDecision::kAnswered;
  submission.headChecked = true;
  switch (ScreenRoutesHead(kRoutesBeforeLogin, connection, submission, uri)) {
    case RouteHead::kAnswered:
      return HttpHeadDecision::kAnswered;
    case RouteHead::kServed:
      return HttpHeadDecision::kReadBody;
    case RouteHead::kServedAfterLogin:
      return HttpHeadDecision::kReadBodyBeforeLogin;
    case RouteHead::kNotServed:
      break;
  }
  // Without "WebAuth" there is no login to wait for: the head decides.
  if (ReadGatewaySetting(kWebAuthSetting).Yes() && LoginMayNeedBody(submission.request)) {
    return HttpHeadDecision::kReadBodyBeforeLogin;
  }
  if (!AuthenticateWebRequest(connection, submission)) return HttpHeadDecision::kAnswered;
  submission.loginDecided = true;
  return HttpHeadDecision::kReadBody;
}

void ProcessWebRequest(const WebConnection& connection, UrlSubmission& submission) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  PrepareRequest(connection, submission);
  const std::string_view uri = ApplyKeepAliveRule(submission, options->enableKeepAlive);
  if (submission.headChecked) {
    NoteBrowser(submission);
  } else if (!PassHeadChecks(connection, submission, uri, *options)) {
    return;
  }
  if (AnswerFromRoutes(kRoutesBeforeLogin, connection, submission, uri)) return;
  if (!submission.loginDecided && !AuthenticateWebRequest(connection, submission)) return;
  if (AnswerFromRoutes(kAccountRoutes, connection, submission, uri)) return;
  AttachUserState(submission, *options);
  EnterUrlInterface(submission, uri);
  if (AnswerFromRoutes(kInterfaceRoutes, connection, submission, uri)) return;
  if (IsSendMessageRequest(submission)) {
    // The submission's folder look-ups (page template, lists, credit file) share one check
    // for changes. It changes none of those folders itself, so nothing it needs to see can
    // come during the round; pages that edit them look up outside a round.
    WatchedNamesRound lookUps;
    ProcessSendMessageRequest(connection, submission);
    submission.handled = true;
    return;
  }
  AnswerMenuOrFallback(connection, submission);
}

void ThreadProcessConnection(std::unique_ptr<DoorConnection> connection) {
  ServeWebConnection(std::move(connection), kTag, ProcessWebRequest, ScreenWebRequestHead);
}
