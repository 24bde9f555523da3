// RetrieveURL: the gateway's one HTTP client. It fetches or posts a URL over a plain or TLS
// connection, directly or through a proxy, follows redirects, reuses a caller's kept
// connection and short-cuts the gateway's own PHP pages into the web server without a
// socket.
//
// Subtle: the caller's keep-alive socket is taken over at the start (the caller's copy is
// set to -1) and only handed back after an answer worth keeping, so on every other path the
// caller is left holding -1, never a descriptor that this call has closed.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/http/socket/bind_address.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/base/memory.h"
#include "foundation/mime/mime.h"
#include "foundation/base/secret_mask.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/text/text_helpers.h"
#include "foundation/http/tls/tls_session.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "RetrieveURL";
constexpr size_t kProxyTextLimit = 57;
constexpr unsigned kConnectAnswerSeconds = 30;
constexpr int kRedirectLimit = 10;
constexpr size_t kLocationSize = 8192;
// Answers are logged up to this many bytes (an answer may be as large as HttpMaxBodySize).
constexpr size_t kLoggedAnswerLimit = 65536;

std::atomic<LocalPhpHandler> g_localPhpHandler{nullptr};

bool Stopping() { return GetShutdownFlag() != 0; }

void SetErrorText(HttpClientResult* result, const std::string& text) {
  result->errorText = text.substr(0, kRetrieveURLErrorTextSize - 1);
}

void LogAnswer(const char* answer, unsigned length) {
  if (answer == nullptr) return;
  const size_t shown = length < kLoggedAnswerLimit ? length : kLoggedAnswerLimit;
  WriteDebugLog(kTag, MaskSecrets(std::string_view(answer, strnlen(answer, shown))).c_str());
}

// The end of the host part of a URL's rest (after "://"): the first "/", else the first "\".
size_t HostPartEnd(std::string_view rest) {
  size_t end = rest.find('/');
  if (end == std::string_view::npos) end = rest.find('\\');
  return end;
}

// The URL without "user:password@" (for logs and relative redirects).
std::string WithoutUserInfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::string_view rest = url.substr(scheme + 3);
  const std::string_view hostPart = rest.substr(0, HostPartEnd(rest));
  const size_t at = hostPart.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, scheme + 3)) + std::string(rest.substr(at + 1));
}

struct ParsedUrl {
  bool post = false;
  bool tls = false;  // TLS selected and usable
  bool hasCredentials = false;
  std::string user;
  std::string password;
  std::string hostText;  // the host as written (before the local keyword is resolved)
  std::string host;      // the host connected to
  uint16_t port = 80;
  std::string path;      // after the first separator, query included
};

// Scheme, credentials, host, port and path. False for an unknown scheme or an empty host.
bool ParseUrl(std::string_view url, ParsedUrl* parsed) {
  bool tlsScheme = false;
  size_t schemeLength = 0;
  if (StartsWithNoCase(url, "https://")) {
    tlsScheme = true;
    schemeLength = 8;
  } else if (StartsWithNoCase(url, "http://")) {
    schemeLength = 7;
  } else if (StartsWithNoCase(url, "httppost://")) {
    parsed->post = true;
    schemeLength = 11;
  } else if (StartsWithNoCase(url, "httpspost://")) {
    // Posted over TLS, as the name says: a plain post would send the form in clear.
    parsed->post = true;
    tlsScheme = true;
    schemeLength = 12;
  } else {
    return false;
  }
  parsed->tls = tlsScheme && TlsUsable();

  const std::string_view rest = url.substr(schemeLength);
  const size_t separator = HostPartEnd(rest);
  std::string_view hostPart = rest.substr(0, separator);
  if (separator != std::string_view::npos) parsed->path = std::string(rest.substr(separator + 1));
  const size_t at = hostPart.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = hostPart.substr(0, at);
    const size_t colon = userInfo.find(':');
    parsed->user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parsed->password = std::string(userInfo.substr(colon + 1));
    parsed->hasCredentials = true;
    hostPart = hostPart.substr(at + 1);
  }
  parsed->port = parsed->tls ? 443 : 80;
  ParseHostAndPort(hostPart, &parsed->host, &parsed->port, parsed->tls);
  parsed->hostText = parsed->host;
  if (EqualsNoCase(parsed->host, kLocalWebServerKeyword)) {
    ParseHostAndPort(parsed->host, &parsed->host, &parsed->port, parsed->tls);
  }
  return !parsed->host.empty();
}

// Host part of an "http://" URL before any ":" (brackets of an IPv6 literal kept).
std::string RedirectHost(std::string_view url, bool* hasUserInfo) {
  const std::string_view rest = url.substr(7);
  const std::string_view hostPart = rest.substr(0, HostPartEnd(rest));
  *hasUserInfo = hostPart.find('@') != std::string_view::npos;
  std::string host;
  uint16_t ignored = 0;
  ParseHostAndPort(hostPart, &host, &ignored, false);
  return host;
}

uint16_t LocalWebPort(bool tls) {
  std::string host;
  uint16_t port = 0;
  ParseHostAndPort(kLocalWebServerKeyword, &host, &port, tls);
  return port;
}

bool IsLocalPhpRequest(const ParsedUrl& parsed) {
  if (g_localPhpHandler.load() == nullptr) return false;
  if (!StartsWithNoCase(parsed.host, "127.0.0.") && !EqualsNoCase(parsed.host, "localhost")) {
    return false;
  }
  if (parsed.port != LocalWebPort(false) && parsed.port != LocalWebPort(true)) return false;
  if (!StartsWithNoCase(parsed.path, "PHP/") && !StartsWithNoCase(parsed.path, "PHP\\")) return false;
  return ReadGatewaySetting(kPhpEnableSetting).Yes();
}

// Path and query of a POST: the form body is the query.
void SplitQuery(const std::string& path, std::string* withoutQuery, std::string* query) {
  const size_t mark = path.find('?');
  *withoutQuery = path.substr(0, mark);
  *query = mark == std::string::npos ? "" : path.substr(mark + 1);
}

// Asks the web server's PHP handler for the page; true with its answer in *answer.
bool AskLocalPhp(const ParsedUrl& parsed, char** answer, unsigned* total) {
  std::string request;
  if (parsed.post) {
    std::string path;
    std::string body;
    SplitQuery(parsed.path, &path, &body);
    request = "POST /" + path + " HTTP/1.1\r\nHost: " + parsed.host +
              "\r\nAccept: */*\r\nUser-Agent: SarvoSMS\r\nConnection: Close\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n";
    const unsigned headerLength = static_cast<unsigned>(request.size());
    request += body;
    char contentType[kRetrieveURLContentTypeSize] = "";
    unsigned answerHeader = 0;
    unsigned answerBody = 0;
    const bool ok = g_localPhpHandler.load()(-1, nullptr, request.c_str(), headerLength,
                                             static_cast<unsigned>(request.size()), true, false,
                                             answer, contentType, &answerHeader, &answerBody);
    *total = answerHeader + answerBody;
    return ok && *answer != nullptr;
  }
  request = "GET /" + parsed.path + " HTTP/1.1\r\nHost: " + parsed.host +
            "\r\nAccept: */*\r\nUser-Agent: SarvoSMS\r\nConnection: Close\r\n\r\n";
  char contentType[kRetrieveURLContentTypeSize] = "";
  unsigned answerHeader = 0;
  unsigned answerBody = 0;
  const bool ok = g_localPhpHandler.load()(-1, nullptr, request.c_str(),
                                           static_cast<unsigned>(request.size()),
                                           static_cast<unsigned>(request.size()), true, false,
                                           answer, contentType, &answerHeader, &answerBody);
  *total = answerHeader + answerBody;
  return ok && *answer != nullptr;
}

struct Connection {
  int socket = -1;
  void* tls = nullptr;
  bool reused = false;  // the caller's kept connection
  std::string target;   // the peer a kept connection was opened to

  void Close() {
    if (tls != nullptr) TlsFreeSession(tls);
    if (socket >= 0) close(socket);
    socket = -1;
    tls = nullptr;
    reused = false;
    target.clear();
  }
};

struct ProxyTarget {
  std::string text;  // as given, cut to its first 57 characters
  std::string host;
  uint16_t port = 80;
};

// Opens, connects and (with TLS) starts the session; false with the reason logged and, for
// a failed connect, proxy or TLS start, in the error text.
bool OpenConnection(const ParsedUrl& parsed, const ProxyTarget* proxy, bool verify,
                    HttpClientResult* result, Connection* connection) {
  const bool loopback = StartsWithNoCase(parsed.host, "127.0.0.");
  const int socket = IPV6OpenSocket(loopback ? 0 : GetBindIPAddress(), 0);
  if (socket < 0) {
    WriteDebugLog(kTag, "Unable to open socket");
    return false;
  }
  connection->socket = socket;
  const std::string& target = proxy != nullptr ? proxy->host : parsed.host;
  const uint16_t port = proxy != nullptr ? proxy->port : parsed.port;
  if (IPV6ConnectToINetServer(socket, target.c_str(), port) != 0) {
    const std::string text = "HTTP Connection failed for " + (proxy != nullptr ? proxy->text : parsed.host);
    WriteDebugLog(kTag, text.c_str());
    SetErrorText(result, text);
    connection->Close();
    return false;
  }
  SetTCPNoDelay(socket);
  if (!parsed.tls) return true;

  if (proxy != nullptr) {
    const std::string connect = "CONNECT " + parsed.host + ":" + std::to_string(parsed.port) +
                                " HTTP/1.1\r\n\r\n";
    WriteDebugLog(kTag, connect.c_str());
    char* answer = nullptr;
    unsigned status = 0;
    if (SendData(socket, nullptr, connect.data(), static_cast<unsigned>(connect.size()))) {
      const unsigned got = HttpResponseWait(socket, nullptr, &answer, true, kConnectAnswerSeconds);
      if (got > 0) {
        status = GetHttpStatusCode(answer, answer + got);
        if (status < 200 || status >= 300) LogAnswer(answer, got);
      }
      GWfree(answer);
    }
    if (status < 200 || status >= 300) {
      const char* text = "Proxy Server rejected SSL/TLS connection attempt";
      WriteDebugLog(kTag, text);
      SetErrorText(result, text);
      connection->Close();
      return false;
    }
  }

  // The certificate names the host without the brackets of an IPv6 literal.
  std::string_view name = parsed.host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  std::string message;
  connection->tls = TlsInitSession(socket, name, verify, &message);
  if (connection->tls == nullptr) {
    WriteDebugLog(kTag, message.c_str());
    SetErrorText(result, "SSL/TLS Error - " + message);
    connection->Close();
    return false;
  }
  WriteDebugLog(kTag, "Using SSL");
  if (!message.empty()) WriteDebugLog(kTag, message.c_str());
  return true;
}

// The request header (and the body of a POST), in the fixed order of its lines.
void BuildRequest(const ParsedUrl& parsed, bool viaProxy, std::string_view extraHeaders,
                  bool keepAliveWanted, std::string* header, std::string* body) {
  std::string path = parsed.path;
  if (parsed.post) SplitQuery(parsed.path, &path, body);
  const uint16_t defaultPort = parsed.tls ? 443 : 80;
  std::string& text = *header;
  text = parsed.post ? "POST " : "GET ";
  if (viaProxy && !parsed.tls) {
    text += "http://" + parsed.host;
    if (parsed.port != defaultPort) text += ":" + std::to_string(parsed.port);
  }
  text += "/" + path + " HTTP/1.1\r\n";
  text += extraHeaders;
  if (FindNoCase(text.c_str(), "User-Agent:") == nullptr) {
    text += std::string("User-Agent: ") + kHttpClientUserAgent + "\r\n";
  }
  if (FindNoCase(text.c_str(), "Accept:") == nullptr) text += "Accept: */*\r\n";
  if (!keepAliveWanted) text += "Connection: close\r\n";
  if (!parsed.user.empty() || !parsed.password.empty()) {
    text += "Authorization: Basic " + Base64EncodeString(parsed.user + ":" + parsed.password) + "\r\n";
  }
  text += "Host: " + parsed.host;
  if (parsed.port != defaultPort) text += ":" + std::to_string(parsed.port);
  text += "\r\n";
  if (parsed.post) {
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  text += "\r\n";
}

enum class Verdict { kSuccess, kRedirect, kFailure };

// Judges the status line of a whole answer; fills the result on success and the location
// of a redirect.
Verdict JudgeAnswer(const char* answer, unsigned total, bool acceptAnyStatus, std::string* location,
                    HttpClientResult* result) {
  const char* lineEnd = answer + strcspn(answer, "\r\n");
  const char* blank = static_cast<const char*>(std::memchr(answer, ' ', lineEnd - answer));
  char decider = '\0';
  if (blank != nullptr) {
    const char* first = blank;
    while (first < lineEnd && (*first == ' ' || *first == '\t')) ++first;
    if (first < lineEnd) decider = *first;
  }
  auto fill = [&] {
    const unsigned header = GetHttpHeaderLength(answer);
    result->headerLength = header;
    result->bodyLength = total > header ? total - header : 0;
    char type[kRetrieveURLContentTypeSize] = "";
    GetHttpHeaderValue(answer, "Content-Type:", type, sizeof(type));
    result->contentType = type;
    WriteDebugLogF(kTag, "Content-Type: %s", type);
  };
  if (decider == '2') {
    WriteDebugLog(kTag, "got success response");
    fill();
    return Verdict::kSuccess;
  }
  if (decider == '3') {
    std::string value(kLocationSize, '\0');
    GetHttpHeaderValue(answer, "Location:", value.data(), kLocationSize);
    value.resize(std::strlen(value.c_str()));
    size_t end = 0;
    while (end < value.size() && static_cast<unsigned char>(value[end]) > ' ') ++end;
    value.resize(end);
    if (!value.empty()) {
      WriteDebugLog(kTag, "got redirection response");
      LogAnswer(answer, total);
      *location = value;
      return Verdict::kRedirect;
    }
  }
  if (decider >= '0' && decider <= '9' && acceptAnyStatus) {
    WriteDebugLog(kTag, "got http error response");
    fill();
    return Verdict::kSuccess;
  }
  const unsigned status = GetHttpStatusCode(answer, answer + total);
  const std::string text = status != 0 ? "HTTP Response Error Code " + std::to_string(status)
                                       : std::string("HTTP Response Error Code unknown");
  WriteDebugLog(kTag, text.c_str());
  LogAnswer(answer, total);
  SetErrorText(result, text);
  return Verdict::kFailure;
}

// True when a kept connection has the shape this request needs (TLS or not) and was opened
// to the same peer: a connection to a server the settings no longer name must not carry it.
bool KeptConnectionFits(const Connection& kept, bool tls, const std::string& target) {
  return (kept.tls != nullptr) == tls && kept.target == target;
}

// The caller's kept connection becomes this call's; the caller is left holding none.
Connection TakeKeptConnection(KeptHttpConnection* kept) {
  Connection connection;
  if (kept == nullptr) return connection;
  if (kept->socket != -1) {
    connection.socket = kept->socket;
    connection.tls = kept->tls;
    connection.target = kept->target;
    connection.reused = true;
  }
  *kept = KeptHttpConnection();
  return connection;
}

// The proxy as given, cut to its first 57 characters; no host when none is to be used.
ProxyTarget ParseProxy(std::string_view proxy) {
  ProxyTarget target;
  if (proxy.empty()) return target;
  target.text = std::string(proxy.substr(0, kProxyTextLimit));
  ParseHostAndPort(target.text, &target.host, &target.port, false);
  return target;
}

// The URL with "http://" in front when it names no scheme, trailing blanks removed.
std::string NormalizedUrl(std::string_view url) {
  std::string text(url);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  return text;
}

// A control character would end the request line and start a header of its own.
bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < ' ') return true;
  }
  return false;
}

// A GWmalloc answer block freed on every path.
struct AnswerBlock {
  char* block = nullptr;
  ~AnswerBlock() { GWfree(block); }
};

// Sends the request over the caller's kept connection or a new one (through the proxy, with
// TLS) and reads the whole answer; a kept connection that fails costs one retry on a new
// one. Afterwards the connection goes back to the caller when the answer lets it stay open,
// else it is closed. False with the reason in the result.
bool ExchangeOverSocket(const HttpClientRequest& request, const ParsedUrl& parsed,
                        const ProxyTarget& proxy, Connection& connection, AnswerBlock* answer,
                        unsigned* total, HttpClientResult* result) {
  // No proxy for this machine's own addresses.
  const bool useProxy = !proxy.host.empty() && !StartsWithNoCase(parsed.host, "127.0.0.");
  const bool verifyServer = request.verify == TlsVerifyChoice::kDefault
                                ? TlsVerifyServerDefault()
                                : request.verify == TlsVerifyChoice::kVerify;
  std::string header;
  std::string body;
  BuildRequest(parsed, useProxy, request.extraHeaders, request.keepAlive != nullptr, &header, &body);

  const std::string target = KeptConnectionTarget(
      {.host = parsed.host,
       .port = parsed.port,
       .tls = parsed.tls,
       .verified = verifyServer,
       .via = useProxy ? std::string_view(proxy.text) : std::string_view(),
       .account = {}});
  if (connection.reused) {
    if (!KeptConnectionFits(connection, parsed.tls, target)) {
      connection.Close();
      WriteDebugLog(kTag, "Keep-alive socket is for another server, opening new connection");
    } else if (IsSocketConnected(connection.socket)) {
      WriteDebugLog(kTag, "Using keep-alive socket");
    } else {
      connection.Close();
      WriteDebugLog(kTag, "Keep-alive socket failed, opening new connection");
    }
  }
  for (;;) {
    if (connection.socket < 0 &&
        !OpenConnection(parsed, useProxy ? &proxy : nullptr, verifyServer, result, &connection)) {
      return false;
    }
    WriteDebugLog(kTag, MaskSecrets(header).c_str());
    const std::string whole = header + body;
    bool tooLarge = false;
    *total = 0;
    if (SendData(connection.socket, connection.tls, whole.data(), static_cast<unsigned>(whole.size()))) {
      *total = HttpResponseWait(connection.socket, connection.tls, &answer->block, false,
                                request.timeoutSeconds, &tooLarge);
    }
    if (*total > 0) break;
    const bool wasReused = connection.reused;
    connection.Close();
    if (wasReused && !tooLarge && !Stopping()) {
      WriteDebugLog(kTag, "Keep-alive failed, opening new connection");
      continue;
    }
    const char* text = tooLarge ? "HTTP response exceeds HttpMaxBodySize"
                                : "HTTP timeout error or invalid server response";
    WriteDebugLog(kTag, text);
    SetErrorText(result, text);
    return false;
  }

  LogAnswer(answer->block, *total);
  char connectionValue[64] = "";
  GetHttpHeaderValue(answer->block, "Connection:", connectionValue, sizeof(connectionValue));
  if (request.keepAlive != nullptr && std::strncmp(answer->block, "HTTP/1.1", 8) == 0 &&
      !StartsWithNoCase(connectionValue, "close")) {
    WriteDebugLog(kTag, "Saving keep-alive socket");
    request.keepAlive->socket = connection.socket;
    request.keepAlive->tls = connection.tls;
    request.keepAlive->target = target;
    connection.socket = -1;
    connection.tls = nullptr;
  }
  // Anything not handed back is closed, before a redirect is followed.
  connection.Close();
  return true;
}

// The next URL of a redirect: a relative location on the same server, and the credentials
// of the first URL carried to the same host (never from TLS to plain HTTP).
std::string RedirectTarget(std::string location, const std::string& urlText, const ParsedUrl& parsed,
                           bool viaPhp) {
  if (location.front() == '/') location = GetURLServerPart(WithoutUserInfo(urlText)) + location;
  if (!parsed.hasCredentials || viaPhp || !StartsWithNoCase(location, "http://")) return location;
  bool hasUserInfo = false;
  const std::string newHost = RedirectHost(location, &hasUserInfo);
  if (!hasUserInfo && EqualsNoCase(newHost, parsed.hostText)) {
    if (parsed.tls) {
      WriteDebugLog(kTag, "Not re-using Authorization header on redirect from SSL/TLS to plain HTTP");
    } else {
      location.insert(7, parsed.user + ":" + parsed.password + "@");
      WriteDebugLog(kTag, "Re-using Authorization header on redirect request");
    }
  } else if (!hasUserInfo) {
    WriteDebugLog("Old Host", parsed.hostText.c_str());
    WriteDebugLog("New Host", newHost.c_str());
  }
  return location;
}

// One fetch and the redirects after it; redirectDepth counts the ones already followed.
bool Retrieve(const HttpClientRequest& request, int redirectDepth, HttpClientResult* result) {
  // The caller's kept connection is ours from here on; handed back only when worth keeping.
  Connection connection = TakeKeptConnection(request.keepAlive);
  const ProxyTarget proxy = ParseProxy(request.proxy);
  const std::string urlText = NormalizedUrl(request.url);
  WriteDebugLogF(kTag, "Retrieving %s", MaskSecrets(WithoutUserInfo(urlText)).c_str());

  ParsedUrl parsed;
  if (!ParseUrl(urlText, &parsed)) {
    WriteDebugLog(kTag, "Unsupported or incomplete URL");
    connection.Close();
    return false;
  }
  if (HoldsControlCharacter(urlText)) {
    WriteDebugLog(kTag, "Control character in URL");
    connection.Close();
    return false;
  }

  AnswerBlock answer;
  unsigned total = 0;
  const bool viaPhp = IsLocalPhpRequest(parsed);
  if (viaPhp) {
    // The gateway's own PHP pages, answered without a socket.
    connection.Close();
    if (!AskLocalPhp(parsed, &answer.block, &total)) {
      const char* text = "HTTP timeout error or invalid server response";
      WriteDebugLog(kTag, text);
      SetErrorText(result, text);
      return false;
    }
  } else if (!ExchangeOverSocket(request, parsed, proxy, connection, &answer, &total, result)) {
    return false;
  }
  result->answer.assign(answer.block, total);

  std::string location;
  const Verdict verdict = JudgeAnswer(answer.block, total, request.acceptAnyStatus, &location, result);
  if (verdict == Verdict::kSuccess) return true;
  if (verdict == Verdict::kFailure) return false;

  const std::string next = RedirectTarget(location, urlText, parsed, viaPhp);
  if (redirectDepth + 1 >= kRedirectLimit) {
    const unsigned status = GetHttpStatusCode(answer.block, answer.block + total);
    WriteDebugLogF(kTag, "Redirect not followed after %d redirects", redirectDepth);
    SetErrorText(result, "HTTP Response Error Code " + std::to_string(status));
    return false;
  }
  HttpClientRequest followed = request;
  followed.url = next;
  followed.keepAlive = nullptr;
  // Not held through the rest of the chain.
  GWfree(answer.block);
  answer.block = nullptr;
  *result = HttpClientResult();
  return Retrieve(followed, redirectDepth + 1, result);
}

}  // namespace

void SetLocalPhpHandler(LocalPhpHandler handler) { g_localPhpHandler = handler; }

bool RetrieveURL(const HttpClientRequest& request, HttpClientResult* result) {
  HttpClientResult unused;
  HttpClientResult& out = result != nullptr ? *result : unused;
  out = HttpClientResult();
  out.ok = Retrieve(request, 0, &out);
  return out.ok;
}
