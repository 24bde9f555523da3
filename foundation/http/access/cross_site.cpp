// The cross-site check of the administration and user pages (see cross_site.h).
#include "foundation/http/access/cross_site.h"

#include <cctype>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"

namespace {

// Scheme, host and port of a URL, lower case, the port the scheme's default when it names
// none; an empty host when the URL cannot be read as one of http or https.
struct Site {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  // Compares exactly; letter case does not matter because UrlSite lowers scheme and host first.
  bool operator==(const Site&) const = default;
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

Site UrlSite(std::string_view url) {
  Site site;
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return site;
  site.scheme = Lower(url.substr(0, schemeEnd));
  const unsigned defaultPort = site.scheme == "https" ? 443 : site.scheme == "http" ? 80 : 0;
  std::string_view rest = url.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  size_t hostEnd = rest.find(':');
  // An IPv6 host has colons of its own, so the port is sought after the bracket: in "[::1]:8080"
  // hostEnd moves from 1 to 5. The brackets stay part of the host.
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return site;
    hostEnd = close + 1 < rest.size() ? close + 1 : std::string_view::npos;
    if (hostEnd != std::string_view::npos && rest[hostEnd] != ':') return site;
  }
  const std::string_view portText = hostEnd == std::string_view::npos ? "" : rest.substr(hostEnd + 1);
  unsigned port = defaultPort;
  if (hostEnd != std::string_view::npos) {
    // Five digits at most keep the sum below within 99999; the range is checked afterwards. A
    // colon without a port makes the URL unreadable.
    if (portText.empty() || portText.size() > 5) return site;
    port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return site;
      port = port * 10 + static_cast<unsigned>(c - '0');
    }
  }
  if (defaultPort == 0 || port == 0 || port > 65535) return site;
  site.host = Lower(rest.substr(0, hostEnd));
  site.port = port;
  return site;
}

std::string HeaderValue(const char* request, const char* name) {
  char value[1024] = "";
  if (!GetHttpHeaderValue(request, name, value, sizeof(value))) return "";
  return value;
}

}  // namespace

bool IsCrossSiteRequest(const char* request, bool tls) {
  // "same-site" is another origin of the same registrable domain: another port of this host
  // (the relay beside the gateway) or another name under the operator's domain.
  const std::string fetchSite = HeaderValue(request, "Sec-Fetch-Site:");
  if (EqualsNoCase(fetchSite, "cross-site") || EqualsNoCase(fetchSite, "same-site")) return true;
  char hostHeader[kHttpShortHeaderSize] = "";
  GetHostHeader(request, hostHeader);
  const Site own = UrlSite(std::string(tls ? "https://" : "http://") + hostHeader);
  if (EqualsNoCase(HeaderValue(request, "Origin:"), "null")) return true;
  for (const char* name : {"Origin:", "Referer:"}) {
    const std::string value = HeaderValue(request, name);
    if (value.empty()) continue;
    const Site named = UrlSite(value);
    // A header that is present but unreadable counts as another site. The empty host is tested by
    // itself because two unreadable sites could compare equal.
    if (named.host.empty() || !(named == own)) return true;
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
  // An unknown or empty method counts as a change.
  if (!reading) return !EqualsNoCase(verb, "OPTIONS");
  while (*c == ' ' || *c == '\t') ++c;
  // Stops at the blank before the HTTP version, so only the target is searched: "GET /a?b=1
  // HTTP/1.0" is a change, "GET /a HTTP/1.0" is not.
  for (; static_cast<unsigned char>(*c) > ' '; ++c) {
    if (*c == '?') return true;
  }
  return false;
}

bool IsCrossSiteChange(const char* request, bool tls) {
  // A plain GET without a query passes here even from another site; pages that must refuse it call
  // IsCrossSiteRequest directly.
  return IsStateChangingRequest(request) && IsCrossSiteRequest(request, tls);
}

void SendCrossSiteRefusal(int socket, void* tls, std::string_view peer, const char* tag) {
  WriteDebugLogF(tag, "Cross-site request refused from %.*s", static_cast<int>(peer.size()), peer.data());
  static const char kAnswer[] =
      "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\nRequest not allowed\r\n"
      "</TITLE></HEAD><BODY>\r\nERROR:  Requests from another site are not allowed.\r\n</BODY></HTML>\r\n";
  // The size leaves out the literal's terminating zero. The socket stays open here; closing it,
  // which marks the end of the page, is left to the caller.
  SendData(socket, tls, kAnswer, static_cast<unsigned>(sizeof(kAnswer) - 1));
}
