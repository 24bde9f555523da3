// The cross-site check of the administration and user pages (see cross_site.h).
#include "foundation/http/access/cross_site.h"

#include <cctype>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"

namespace {

// The host part of a URL ("https://host:port/path" → "host"), lower case, without port.
std::string UrlHost(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  std::string host(rest);
  if (!host.empty() && host[0] == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char& c : host) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return host;
}

std::string HeaderValue(const char* request, const char* name) {
  char value[1024] = "";
  if (!GetHttpHeaderValue(request, name, value, sizeof(value))) return "";
  return value;
}

}  // namespace

bool IsCrossSiteRequest(const char* request) {
  if (EqualsNoCase(HeaderValue(request, "Sec-Fetch-Site:"), "cross-site")) return true;
  char hostHeader[kHttpShortHeaderSize] = "";
  GetHostHeader(request, hostHeader);
  const std::string host = UrlHost(std::string("http://") + hostHeader);
  if (EqualsNoCase(HeaderValue(request, "Origin:"), "null")) return true;
  for (const char* name : {"Origin:", "Referer:"}) {
    const std::string value = HeaderValue(request, name);
    if (value.empty()) continue;
    const std::string named = UrlHost(value);
    if (named.empty() || named != host) return true;
  }
  return false;
}

bool IsStateChangingRequest(const char* request) {
  const char* c = request;
  while (*c == ' ' || *c == '\t') ++c;
  const char* method = c;
  while (static_cast<unsigned char>(*c) > ' ') ++c;
  const std::string_view verb(method, static_cast<size_t>(c - method));
  const bool reading = EqualsNoCase(verb, "GET") || EqualsNoCase(verb, "HEAD");
  if (!reading) return !EqualsNoCase(verb, "OPTIONS");
  while (*c == ' ' || *c == '\t') ++c;
  for (; static_cast<unsigned char>(*c) > ' '; ++c) {
    if (*c == '?') return true;
  }
  return false;
}

bool IsCrossSiteChange(const char* request) { return IsStateChangingRequest(request) && IsCrossSiteRequest(request); }

void SendCrossSiteRefusal(int socket, void* tls, std::string_view peer, const char* tag) {
  WriteDebugLogF(tag, "Cross-site request refused from %.*s", static_cast<int>(peer.size()), peer.data());
  static const char kAnswer[] =
      "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nRequest not allowed\r\n"
      "</TITLE></HEAD><BODY>\r\nERROR:  Requests from another site are not allowed.\r\n</BODY></HTML>\r\n";
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}
