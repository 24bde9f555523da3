// Pages, static files and form helpers of the relay's user pages (see portal_pages.h).
#include "relay/web/portal_pages.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/http_wire.h"
#include "foundation/mime/content_types.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/web/msisdn_header.h"
#include "relay/web/relay_connection.h"

namespace {

constexpr size_t kCredentialLength = 250;

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void SendText(RelayRequest& request, std::string_view text) {
  SendData(request.socket, request.tls, text.data(), static_cast<unsigned>(text.size()));
}

// The host of an Origin or Referer value ("scheme://host[:port]/..."), lower case, port kept.
std::string HostOfUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  const size_t end = rest.find_first_of("/?#");
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return host;
}

// The path of the request as far as its first blank or control byte.
std::string_view PathWord(const RelayRequest& request) {
  std::string_view path = request.path;
  size_t end = 0;
  while (end < path.size() && static_cast<unsigned char>(path[end]) > 0x20) ++end;
  return path.substr(0, end);
}

}  // namespace

std::string PageFolderPath(const char* folder) {
  char program[kQuillonPathSize] = "";
  GetRealProgramDirectory(program);
  std::string path = program;
  if (!path.empty() && path.back() != '/') path += '/';
  // The folder itself may be spelt in any case on disk.
  const std::string found = ResolveNameInFolder(path, folder);
  return (found.empty() ? path + folder : found) + "/";
}

PageTokens SystemPageTokens() {
  return {{"@@SystemTitle@@", GetSystemTitle()},
          {"@@CancelRedirectURL@@", GetCancelRedirectURL()},
          {"@@MMSDomain@@", GetDomainName()},
          {"@@MMSHostName@@", GetMMSHostName()},
          {"@@MMSWAPGatewayIP@@", GetWAPGatewayIP()}};
}

void ReplacePageTokens(std::string& line, const UserPage& page) {
  if (line.find("@@") == std::string::npos) return;
  ReplaceTokenHTMLEscaped(line, "@@PostURL@@", page.postUrl);
  ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", page.postUrl);
  for (const auto& [token, value] : page.urlTokens) ReplaceTokenURLEncoded(line, token, value);
  for (const auto& [token, value] : page.tokens) ReplaceTokenHTMLEscaped(line, token, value);
  for (const auto& [token, value] : SystemPageTokens()) ReplaceTokenHTMLEscaped(line, token, value);
  if (line.size() > page.lineLimit) line.resize(page.lineLimit);
}

std::string RenderUserPage(const UserPage& page) {
  PageTemplate lines;
  const std::string path = ResolveNameInFolder(PageFolderPath(page.folder), page.file);
  if (path.empty() || !LoadPageTemplate(path, &lines)) return page.missing;
  PageWriter out;
  out.text = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  TemplateRules rules;
  rules.errorMessage = page.error;
  WalkTemplate(lines, 0, lines.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& writer) {
    if (page.hook) {
      const size_t next = page.hook(lines, index, writer);
      if (next != 0) return next;
    }
    ReplacePageTokens(line, page);
    writer.EmitLine(line);
    return index + 1;
  });
  return out.text;
}

void SendUserPage(RelayRequest& request, const UserPage& page) { SendText(request, RenderUserPage(page)); }

bool SendPageRedirect(RelayRequest& request, std::string_view location) {
  if (location.empty() || HasControlByte(location)) return false;
  SendText(request, "HTTP/1.0 302 Redirect\r\nLocation: " + std::string(location) + "\r\n\r\n");
  return true;
}

void ServePageFolderFile(RelayRequest& request, const char* folder, const char* tag) {
  std::string_view path = PathWord(request);
  // The first segment ("/SIGNUP/") is skipped whatever it says.
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  if (path.size() > 261) path = path.substr(0, 261);
  const std::string folderPath = PageFolderPath(folder);
  std::string found;
  const int file = path.empty() ? -1 : OpenArchiveFile(folderPath, path, &found);
  if (file < 0) {
    WriteDebugLogF(tag, "Not found:  %s", EscapeLineValue(folderPath + std::string(path)).c_str());
    SendText(request, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  struct stat info {};
  fstat(file, &info);
  const size_t dot = found.rfind('.');
  const std::string type =
      dot == std::string::npos ? "application/octet-stream" : ContentTypeFromExtension(found.substr(dot));
  char header[512];
  snprintf(header, sizeof(header), "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n",
           type.c_str(), static_cast<unsigned>(info.st_size));
  WriteDebugLogF(tag, "%s", EscapeLineValue(header).c_str());
  SendAFileWithReadRetry(request.socket, request.tls, file, header);
  close(file);
}

void PageCredentials(const RelayRequest& request, std::string* user, std::string* password) {
  const std::string headers(request.Headers());
  GetBasicAuthCredentials(headers.c_str(), user, password);
  if (user->size() > kCredentialLength) user->resize(kCredentialLength);
  if (password->size() > kCredentialLength) password->resize(kCredentialLength);
}

bool IsCrossSitePageRequest(const RelayRequest& request) {
  const std::string_view headers = request.Headers();
  if (StartsWithNoCase(GetHeaderValueEx(headers, "Sec-Fetch-Site:"), "cross-site")) return true;
  std::string host = RelayGetHostHeader(headers);
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"Origin:", "Referer:"}) {
    const std::string value = GetHeaderValueEx(headers, name);
    if (value.empty() || EqualsNoCase(value, "null")) continue;
    if (HostOfUrl(value) != host) return true;
  }
  return false;
}

void SendCrossSiteRefusal(RelayRequest& request) {
  WriteDebugLogF("ProcessUserRequest", "Cross-site request from %s refused", request.peer.c_str());
  SendText(request,
           "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nForbidden\r\n"
           "</TITLE></HEAD><BODY>\r\nERROR:  Request from another site refused.\r\n</BODY></HTML>\r\n");
}

bool IsPostRequest(const RelayRequest& request) { return strncasecmp(request.request, "POST ", 5) == 0; }

bool PagePathIs(const RelayRequest& request, std::string_view path) { return EqualsNoCase(request.path, path); }

std::string PageField(const RelayRequest& request, std::string_view name, size_t maxChars) {
  std::string value;
  ParsePostValue(std::string_view(request.request, request.length), name, &value, maxChars);
  return value;
}

bool PageButton(const RelayRequest& request, std::string_view name) {
  std::string value;
  const std::string_view text(request.request, request.length);
  return ParsePostValue(text, name, &value, 10) || ParsePostValue(text, std::string(name) + ".x", &value, 10);
}

bool IsInternationalNumber(std::string_view number) {
  if (number.size() < 2 || number[0] != '+' || number[1] == '0') return false;
  for (char c : number.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
