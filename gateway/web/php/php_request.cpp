// One PHP page request: the access and path checks, the script's environment, the run
// (pooled FastCGI interpreter, else CGI) and the answer.
//
// Subtle: the script path is cut at its last "../" first and then opened component by
// component inside the PHP folder without following links, so neither dots nor a link can
// reach a file outside it. The interpreter gets the gateway's whole environment after the
// request's own variables.
#include "gateway/web/php/php_request.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/base/secret_mask.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/page_settings.h"
#include "gateway/web/php/php_cgi.h"
#include "gateway/web/php/php_workers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

extern char** environ;

namespace {

constexpr const char* kTag = "ProcessPHPRequest";
constexpr size_t kMethodLength = 49;
constexpr size_t kStatusLength = 250;
constexpr size_t kContentTypeLength = 100;

// The request's own variables; the gateway's environment follows without these names.
constexpr const char* kRequestVariables[] = {
    "GATEWAY_INTERFACE", "REDIRECT_STATUS", "REQUEST_METHOD",    "SERVER_PROTOCOL", "SERVER_SOFTWARE",
    "REMOTE_ADDR",       "SCRIPT_FILENAME", "SCRIPT_NAME",       "PATH_TRANSLATED", "REQUEST_FILENAME",
    "QUERY_STRING",      "CONTENT_TYPE",    "CONTENT_LENGTH",    "HTTP_ACCEPT",     "HTTP_ACCEPT_CHARSET",
    "HTTP_ACCEPT_LANGUAGE", "HTTP_COOKIE",  "HTTP_USER_AGENT",   "DOCUMENT_ROOT"};

struct PhpAnswer {
  std::string header;
  std::string body;
  std::string contentType;
};

std::string Header(const char* request, const char* name, unsigned size) {
  std::vector<char> value(size + 1, '\0');
  if (!GetHttpHeaderValue(request, name, value.data(), size + 1)) return "";
  return value.data();
}

bool HasHeader(const char* request, const char* name) {
  char value[2];
  return GetHttpHeaderValue(request, name, value, sizeof value);
}

const char* VersionOf(bool http11) { return http11 ? "HTTP/1.1" : "HTTP/1.0"; }
const char* ConnectionOf(bool keepAlive) { return keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n"; }

PhpAnswer ErrorAnswer(bool http11, bool keepAlive, const char* status, const std::string& title,
                      const std::string& message) {
  PhpAnswer answer;
  answer.body = "<HTML><HEAD><TITLE>\r\n" + title + "</TITLE></HEAD><BODY>\r\n" + message + "</BODY></HTML>\r\n";
  answer.header = std::string(VersionOf(http11)) + " " + status + "\r\n" + ConnectionOf(keepAlive) +
                  "Content-Type: text/html\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
  answer.contentType = "text/html";
  return answer;
}

// The script's header lines without a "Content-Length:" of its own: the answer states the
// length of the body it carries, and a second, differing length would leave the client
// unable to tell where the answer ends.
std::string WithoutContentLength(const std::string& headers) {
  std::string kept;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    end = end == std::string::npos ? headers.size() : end + 1;
    const std::string_view line = std::string_view(headers).substr(at, end - at);
    if (!StartsWithNoCase(line, "Content-Length:")) kept += line;
    at = end;
  }
  return kept;
}

PhpAnswer ScriptAnswer(bool http11, bool keepAlive, std::string_view output) {
  PhpScriptOutput parts = SplitPhpOutput(output);
  parts.headers = WithoutContentLength(parts.headers);
  PhpAnswer answer;
  answer.header = std::string(VersionOf(http11)) + " " + parts.status + "\r\n" + ConnectionOf(keepAlive) +
                  "Content-Length: " + std::to_string(parts.body.size()) + "\r\n" +
                  (parts.headers.empty() ? std::string("\r\n") : parts.headers);
  answer.body = std::move(parts.body);
  char type[kContentTypeLength + 1] = "";
  if (!parts.headers.empty()) GetHttpHeaderValue(parts.headers.c_str(), "Content-Type:", type, sizeof type);
  answer.contentType = type;
  return answer;
}

// The request's environment in its fixed order, then the gateway's own.
std::vector<std::string> BuildEnvironment(const char* request, unsigned headerLength, unsigned totalLength,
                                          const PhpRequestLine& line, const std::string& peer,
                                          const std::string& scriptPath, const std::string& phpFolder) {
  const std::string host = Header(request, "Host:", 500);
  const size_t colon = host.find(':');
  const std::string serverName = host.substr(0, colon);
  const std::string serverPort = colon == std::string::npos ? "80" : host.substr(colon + 1);
  std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1", "REDIRECT_STATUS=200",
                                          "REQUEST_METHOD=" + line.method};
  if (line.method == "POST") {
    environment.push_back("CONTENT_TYPE=" + Header(request, "Content-Type:", 250));
    environment.push_back("CONTENT_LENGTH=" + std::to_string(totalLength - headerLength));
  }
  environment.push_back("SERVER_PROTOCOL=HTTP/1.1");
  environment.push_back(std::string("SERVER_SOFTWARE=") + kGatewayBanner);
  environment.push_back("REMOTE_ADDR=" + peer);
  environment.push_back("SCRIPT_FILENAME=" + scriptPath);
  environment.push_back("SCRIPT_NAME=" + line.path);
  environment.push_back("PATH_TRANSLATED=" + scriptPath);
  environment.push_back("REQUEST_FILENAME=" + scriptPath);
  if (line.hasQuery) environment.push_back("QUERY_STRING=" + line.query);
  environment.push_back("SERVER_NAME=" + serverName);
  environment.push_back("SERVER_PORT=" + serverPort);
  const struct {
    const char* header;
    const char* variable;
    unsigned size;
  } optional[] = {{"Accept:", "HTTP_ACCEPT", 250},
                  {"Accept-Charset:", "HTTP_ACCEPT_CHARSET", 250},
                  {"Accept-Language:", "HTTP_ACCEPT_LANGUAGE", 250},
                  {"Cookie:", "HTTP_COOKIE", 1024},
                  {"User-Agent:", "HTTP_USER_AGENT", 250}};
  for (const auto& entry : optional) {
    if (HasHeader(request, entry.header)) {
      environment.push_back(std::string(entry.variable) + "=" + Header(request, entry.header, entry.size));
    }
  }
  std::string root = phpFolder;
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  environment.push_back("DOCUMENT_ROOT=" + root);
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    const std::string_view name = text.substr(0, text.find('='));
    bool own = false;
    for (const char* reserved : kRequestVariables) own = own || name == reserved;
    if (!own) environment.emplace_back(text);
  }
  return environment;
}

// The PHP folder with "/" at its end, or "".
std::string PhpFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetPHPDirectory(folder)) return "";
  std::string text = folder;
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

// The script's answer, or the error page.
PhpAnswer Serve(const char* request, unsigned headerLength, unsigned totalLength, bool http11, bool keepAlive,
                const std::string& peer) {
  if (!IsLocalHostAddress(peer) && !ReadGatewaySetting(kPhpAllowRemoteSetting).Yes()) {
    return ErrorAnswer(http11, keepAlive, "403 Forbidden", "Connection not allowed\r\n",
                       "ERROR:  PHP not enabled for remote requests\r\n");
  }
  const PhpRequestLine line = ParsePhpRequestLine(std::string_view(request, headerLength));
  const std::string folder = PhpFolder();
  std::string relative = line.path;
  for (char& c : relative) {
    if (c == '\\') c = '/';
  }
  const std::string scriptPath = folder + relative;
  const int script = folder.empty() ? -1 : OpenArchiveFile(folder, relative, nullptr);
  if (script < 0) {
    return ErrorAnswer(http11, keepAlive, "404 Not Found", "File Not Found\r\n",
                       "ERROR:  File not found\r\n" + scriptPath + "\r\n");
  }
  close(script);
  if (!InitPHP()) {
    return ErrorAnswer(http11, keepAlive, "404 Not Found", "PHP Not Found\r\n",
                       "ERROR:  php-cgi could not be located in PATH.  Please install PHP with generic CGI "
                       "support.\r\n");
  }
  const std::vector<std::string> environment =
      BuildEnvironment(request, headerLength, totalLength, line, peer, scriptPath, folder);
  const std::string_view body =
      line.method == "POST" ? std::string_view(request + headerLength, totalLength - headerLength) : std::string_view();

  std::string output;
  const FastCgiOutcome fastCgi = RunFastCgiRequest(environment, body, &output);
  if (fastCgi == FastCgiOutcome::kServed) return ScriptAnswer(http11, keepAlive, output);
  if (fastCgi == FastCgiOutcome::kFailed) {
    return ErrorAnswer(http11, keepAlive, "500 Internal Error", "Internal Error\r\n",
                       "ERROR:  PHP FastCGI request failed\r\n");
  }
  PhpCgiRun run;
  run.interpreter = PhpInterpreterPath();
  run.environment = environment;
  run.folder = folder;
  run.body = body;
  if (RunPhpCgi(run, kPhpCgiWaitMs, &output) == PhpCgiOutcome::kFailed) {
    return ErrorAnswer(http11, keepAlive, "500 Internal Error", "Internal Error\r\n", "ERROR spawning PHP process\r\n");
  }
  return ScriptAnswer(http11, keepAlive, output);
}

}  // namespace

PhpRequestLine ParsePhpRequestLine(std::string_view request) {
  PhpRequestLine line;
  size_t at = 0;
  while (at < request.size() && static_cast<unsigned char>(request[at]) > 0x20 && at < kMethodLength) ++at;
  const std::string_view method = request.substr(0, at);
  line.method = EqualsNoCase(method, "POST") ? "POST" : EqualsNoCase(method, "HEAD") ? "HEAD" : "GET";
  while (at < request.size() && static_cast<unsigned char>(request[at]) > 0x20) ++at;
  while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
  std::string_view path = request.substr(at);
  if (StartsWithNoCase(path, "/PHP/")) path.remove_prefix(5);
  size_t end = 0;
  while (end < path.size() && static_cast<unsigned char>(path[end]) > 0x20) ++end;
  path = path.substr(0, end);
  const size_t question = path.find('?');
  if (question != std::string_view::npos) {
    line.hasQuery = true;
    line.query = std::string(path.substr(question + 1));
    path = path.substr(0, question);
  }
  size_t cut = std::string_view::npos;
  for (size_t i = 0; i + 2 < path.size(); ++i) {
    if (path[i] == '.' && path[i + 1] == '.' && (path[i + 2] == '/' || path[i + 2] == '\\')) cut = i + 3;
  }
  if (cut != std::string_view::npos) path.remove_prefix(cut);
  line.path = std::string(path);
  return line;
}

PhpScriptOutput SplitPhpOutput(std::string_view output) {
  PhpScriptOutput parts;
  parts.status = "200 OK";
  if (output.size() >= 7 && EqualsNoCase(output.substr(0, 7), "Status:")) {
    size_t at = 7;
    while (at < output.size() && (output[at] == ' ' || output[at] == '\t')) ++at;
    size_t end = at;
    while (end < output.size() && output[end] != '\r' && output[end] != '\n') ++end;
    parts.status = std::string(output.substr(at, std::min(end - at, kStatusLength)));
    if (end < output.size() && output[end] == '\r') ++end;
    if (end < output.size() && output[end] == '\n') ++end;
    output.remove_prefix(end);
  }
  size_t name = 0;
  while (name < output.size() && (isalnum(static_cast<unsigned char>(output[name])) || output[name] == '-' ||
                                  output[name] == '_')) {
    ++name;
  }
  if (name > 0 && name < output.size() && output[name] == ':') {
    std::string text(output);
    const unsigned length = std::min<unsigned>(GetHeaderBlockLength(text.data()), static_cast<unsigned>(output.size()));
    parts.headers = std::string(output.substr(0, length));
    output.remove_prefix(length);
  }
  parts.body = std::string(output);
  return parts;
}

namespace {

bool AnswerPhpRequest(const std::string& peer, int socket, void* tlsSession, const char* request,
                      unsigned headerLength, unsigned totalLength, bool http11, bool keepAlive, char** response,
                      char* contentType, unsigned* responseHeaderLength, unsigned* responseBodyLength) {
  if (headerLength > totalLength) headerLength = totalLength;
  WriteDebugLogF(kTag, "PHP request from %s: %s", peer.c_str(),
                 MaskSecrets(std::string_view(request, headerLength)).c_str());
  const PhpAnswer answer = Serve(request, headerLength, totalLength, http11, keepAlive, peer);
  WriteDebugLogF(kTag, "PHP answer (%zu octets of body): %s", answer.body.size(), answer.header.c_str());

  if (contentType != nullptr) {
    const size_t length = std::min(answer.contentType.size(), kContentTypeLength);
    answer.contentType.copy(contentType, length);
    contentType[length] = '\0';
  }
  if (responseHeaderLength != nullptr) *responseHeaderLength = static_cast<unsigned>(answer.header.size());
  if (responseBodyLength != nullptr) *responseBodyLength = static_cast<unsigned>(answer.body.size());
  if (response != nullptr) {
    const size_t total = answer.header.size() + answer.body.size();
    *response = static_cast<char*>(GWmalloc(total + 1));
    if (*response == nullptr) return false;
    std::memcpy(*response, answer.header.data(), answer.header.size());
    std::memcpy(*response + answer.header.size(), answer.body.data(), answer.body.size());
    (*response)[total] = '\0';
    return true;
  }
  if (socket < 0) return false;
  return SendDataWithHeader(socket, tlsSession, answer.header.data(), static_cast<unsigned>(answer.header.size()),
                            answer.body.data(), static_cast<unsigned>(answer.body.size()));
}

}  // namespace

bool ProcessPHPRequest(int socket, void* tlsSession, const char* request, unsigned headerLength,
                       unsigned totalLength, bool http11, bool keepAlive, char** response,
                       char* contentType, unsigned* responseHeaderLength,
                       unsigned* responseBodyLength) {
  const std::string peer = socket < 0 ? "127.0.0.1" : PeerAddressText(socket);
  return AnswerPhpRequest(peer, socket, tlsSession, request, headerLength, totalLength, http11, keepAlive, response,
                          contentType, responseHeaderLength, responseBodyLength);
}

bool ProcessPHPRequestFrom(const std::string& peerAddress, int socket, void* tlsSession, const char* request,
                           unsigned headerLength, unsigned totalLength, bool http11, bool keepAlive) {
  return AnswerPhpRequest(peerAddress, socket, tlsSession, request, headerLength, totalLength, http11, keepAlive,
                          nullptr, nullptr, nullptr, nullptr);
}
