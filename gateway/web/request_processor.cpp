// The request processor of the plain and SSL web ports: the connection loop and the steps of
// one request, in order (keep-alive, SSL redirect, client address, fixed handlers, PHP,
// attachments, login, account pages, user state, push and list pages, the send-message
// interface, the fall-back page).
//
// Subtle: the order is the access policy. The client address check runs before every
// handler; only the attachment and fixed handlers come before the login, and each of them
// applies its own rules. A step that answers sets handled and ends the request.
#include "gateway/web/request_processor.h"

#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/client_address.h"
#include "foundation/debug_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/http_wire.h"
#include "foundation/memory.h"
#include "foundation/request_params.h"
#include "foundation/secret_mask.h"
#include "foundation/text_helpers.h"
#include "foundation/tls_session.h"
#include "foundation/user_state.h"
#include "gateway/web/attach_file.h"
#include "gateway/web/handler_standins.h"
#include "gateway/web/php_request.h"
#include "gateway/web/web_auth.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kLoggedUriLength = 1024;
constexpr char kSystemUserState[] = "**system**";

bool TollanYesNo(const char* key, const char* defaultValue) {
  char value[100] = "";
  SMSIniGetProfileString("TOLLAN", key, defaultValue, value, sizeof(value));
  return IsTrueSetting(value);
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The request line's URI (the second word) and whether its protocol is HTTP/1.1.
struct RequestLine {
  std::string_view uri;
  bool http11 = false;
};

RequestLine ParseRequestLine(const char* request) {
  RequestLine line;
  const char* c = request;
  while (*c == ' ' || *c == '\t') ++c;
  while (!IsBlankOrControl(*c)) ++c;  // method
  while (*c == ' ' || *c == '\t') ++c;
  const char* uriStart = c;
  while (!IsBlankOrControl(*c)) ++c;
  line.uri = std::string_view(uriStart, static_cast<size_t>(c - uriStart));
  while (*c == ' ' || *c == '\t') ++c;
  line.http11 = strncasecmp(c, "HTTP/1.1", 8) == 0;
  return line;
}

bool PathStarts(std::string_view uri, std::string_view prefix) { return StartsWithNoCase(uri, prefix); }

// The Host header without its port: cut at the first ':' or, for a bracketed IPv6 literal,
// after the ']'. The header value already ends at its first blank or control byte.
std::string HostWithoutPort(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  return host.substr(0, host.find(':'));
}

std::string HostHeader(const char* request) {
  char host[kHttpShortHeaderSize] = "";
  GetHostHeader(request, host);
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

// Step 2: plain requests redirected to the SSL port. True when answered.
bool RedirectToSsl(const WebConnection& connection, UrlSubmission& submission, std::string_view uri,
                   bool sslRedirect) {
  if (connection.tls != nullptr) return false;
  if (!g_Gateway.sslAvailable.load() && !g_Gateway.serverCertificate.load()) return false;
  const unsigned sslPort = g_Gateway.webSSL.port.load();
  if (sslPort == 0) return false;
  const std::string host = HostWithoutPort(HostHeader(submission.request));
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

// Step 13: the send-message interface runs for these parameters, even when empty.
bool IsSendMessageRequest(UrlSubmission& submission) {
  static const char* const kNames[] = {"Phone", "PhoneNumber", "ReceiptMessageId"};
  const bool multipart = IsMultipartFormRequest(submission.request);
  for (const char* name : kNames) {
    char value[2];
    if (GetRequestParameter(submission.request, name, value, sizeof(value))) return true;
    if (multipart && MultipartHasField(submission.request, name)) return true;
  }
  return false;
}

void Send413(int socket, void* tls) {
  // The request was never read whole, so its version is unknown.
  static const char kAnswer[] =
      "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}

std::string PeerAddressText(int socket) {
  sockaddr_storage peer{};
  socklen_t length = sizeof(peer);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return "";
  if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return "";
  char text[INET6_ADDRSTRLEN + 1] = "";
  IPV6inet_ntoa(&peer, text);
  return text;
}

}  // namespace

void ProcessWebRequest(const WebConnection& connection, UrlSubmission& submission) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (submission.peerAddress.empty()) submission.peerAddress = connection.peerAddress;
  submission.isSsl = connection.tls != nullptr;
  if (submission.headerLength == 0) submission.headerLength = GetHeaderBlockLength(submission.request);

  // 1. Keep-alive.
  const std::string_view uri = ApplyKeepAliveRule(submission, options->enableKeepAlive);

  // 2. SSL redirect.
  if (RedirectToSsl(connection, submission, uri, options->sslRedirect)) return;

  // 3. Browser.
  char agent[kHttpShortHeaderSize] = "";
  GetUserAgentHeader(submission.request, agent);
  submission.isBrowser = FindNoCase(agent, "mozilla") != nullptr;

  // 4. Client address.
  if (!IsClientIPAllowed(submission.peerAddress)) {
    WriteDebugLogF(kTag, "Connection not allowed from %s...", submission.peerAddress.c_str());
    SendForbidden(connection, submission, "ERROR:  Connection not allowed from " + submission.peerAddress + ".\r\n");
    return;
  }

  // 5. Fixed handlers with their own rules.
  if (PathStarts(uri, "/ADMIN")) {
    submission.keepAlive = false;
    ProcessAdminRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                        submission.requestLength);
    submission.handled = true;
    return;
  }
  if (PathStarts(uri, "/PROVISION")) {
    submission.keepAlive = false;
    ProcessProvisionRequest(connection.socket, connection.tls, submission.request, submission.headerLength);
    submission.handled = true;
    return;
  }
  if (PathStarts(uri, "/INBOUNDSMS/")) {
    ProcessInboundRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                          submission.requestLength, submission.http11, submission.keepAlive);
    submission.handled = true;
    return;
  }

  // 6. PHP pages.
  if (PathStarts(uri, "/PHP/") && TollanYesNo("PHPEnable", "No")) {
    ProcessPHPRequest(connection.socket, connection.tls, submission.request, submission.headerLength,
                      submission.requestLength, submission.http11, submission.keepAlive, nullptr, nullptr, nullptr,
                      nullptr);
    submission.handled = true;
    return;
  }

  // 7. Archive files, no login.
  if (PathStarts(uri, kAttachFilePrefix)) {
    ProcessAttachFileRequest(connection, submission, uri.data() + strlen(kAttachFilePrefix));
    return;
  }

  // 8. Login.
  if (!AuthenticateWebRequest(connection, submission)) return;

  // 9. Account pages.
  struct AccountPage {
    const char* prefix;
    const char* adminPath;
  };
  static const AccountPage kAccountPages[] = {
      {"/INBOX", "/ADMIN/INBOX"}, {"/USERACTIVITY", "/ADMIN/ACTIVITY"}, {"/LOGFILE", "/ADMIN/LOGFILES"}};
  for (size_t page = 0; page < sizeof(kAccountPages) / sizeof(kAccountPages[0]); ++page) {
    if (!PathStarts(uri, kAccountPages[page].prefix)) continue;
    if (submission.submitUser.empty()) {
      SendRedirect(connection, submission, "http://" + HostHeader(submission.request) + kAccountPages[page].adminPath);
      return;
    }
    submission.keepAlive = false;
    const char* account = submission.submitUser.c_str();
    if (page == 0) {
      ProcessInboxRequest(connection.socket, connection.tls, account, submission.request, submission.headerLength,
                          submission.requestLength);
    } else if (page == 1) {
      ProcessUserActivityRequest(connection.socket, connection.tls, account, submission.request,
                                 submission.headerLength);
    } else {
      ProcessUserLogFilesRequest(connection.socket, connection.tls, account, submission.request,
                                 submission.headerLength);
    }
    submission.handled = true;
    return;
  }

  // 10. The account's shared state (the records live as long as the program).
  if (!submission.submitUser.empty() || options->separateUserQueues) {
    const char* name = submission.submitUser.empty() ? kSystemUserState : submission.submitUser.c_str();
    submission.userState = AcquireUserState(name);
    ReleaseUserState(submission.userState);
  }

  // 11. The request reaches the URL interface.
  submission.isPost = strncmp(submission.request, "POST ", 5) == 0;
  g_FailedLoginCount.store(0);
  WriteDebugLogF(kTag, "Processing request %s", MaskSecrets(uri.substr(0, kLoggedUriLength)).c_str());

  // 12. Push access, distribution lists and address books.
  if (PathStarts(uri, "/PAP") || PathStarts(uri, "/PPG")) {
    ParsePushRequest(connection, submission);
    submission.handled = true;
    return;
  }
  if (PathStarts(uri, "/DLists")) {
    ProcessDistributionListRequest(connection, submission);
    submission.handled = true;
    return;
  }
  if (PathStarts(uri, "/AddrBook")) {
    ProcessAddressBookRequest(connection, submission);
    submission.handled = true;
    return;
  }

  // 13. The send-message interface.
  if (IsSendMessageRequest(submission)) {
    ProcessSendMessageRequest(connection, submission);
    submission.handled = true;
    return;
  }

  // 14. The web menu, or the fall-back page.
  if (TollanYesNo("WebMenu", "Yes")) {
    ProcessWebMenuRequest(connection, submission);
  } else {
    SendUnknownRequestPage(connection, submission);
  }
  submission.handled = true;
}

std::string_view ApplyKeepAliveRule(UrlSubmission& submission, bool keepAliveEnabled) {
  const RequestLine line = ParseRequestLine(submission.request);
  submission.keepAlive = keepAliveEnabled;
  submission.http11 = line.http11;
  if (!line.http11) submission.keepAlive = false;
  char connectionValue[100] = "";
  GetHttpHeaderValue(submission.request, "Connection:", connectionValue, sizeof(connectionValue));
  TrimTrailingSpace(connectionValue);
  if (EqualsNoCase(connectionValue, "close")) submission.keepAlive = false;
  return line.uri;
}

void ServeWebConnection(int socket, void* tls, const char* tag, WebRequestHandler serve) {
  WebConnection connection;
  connection.socket = socket;
  connection.tls = tls;
  connection.peerAddress = PeerAddressText(socket);
  WriteDebugLogF(tag, "Processing connection from %s...", connection.peerAddress.c_str());

  char* carry = nullptr;
  unsigned carryLength = 0;
  bool keepAlive = true;
  while (keepAlive) {
    char* buffer = nullptr;
    unsigned length = 0;
    bool tooLarge = false;
    if (!ProcessRead(socket, tls, &buffer, &length, &carry, &carryLength, &tooLarge)) {
      if (tooLarge) Send413(socket, tls);
      break;
    }
    UrlSubmission submission;
    submission.request = buffer;
    submission.requestLength = length;
    submission.headerLength = GetHeaderBlockLength(buffer);
    submission.peerAddress = connection.peerAddress;
    serve(connection, submission);
    keepAlive = submission.keepAlive;
  }

  if (tls != nullptr) TlsFreeSession(tls);
  CloseSocketGracefully(socket);
  if (carry != nullptr) GWfree(carry);
  WriteDebugLog(tag, "Request processing complete");
}

void ThreadProcessConnection(int socket, void* tls) {
  ServeWebConnection(socket, tls, kTag, ProcessWebRequest);
}
