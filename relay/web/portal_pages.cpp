// Pages, static files and form helpers of the relay's user pages (see portal_pages.h).
#include "relay/web/portal_pages.h"

#include <strings.h>

#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_pages.h"

namespace {

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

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
  if (!LoadRelayTemplate(RelayProgramFolder(page.folder), page.file, &lines)) return page.missing;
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

void SendUserPage(RelayRequest& request, const UserPage& page) { SendRelayText(request, RenderUserPage(page)); }

bool SendPageRedirect(RelayRequest& request, std::string_view location) {
  if (location.empty() || HasControlByte(location)) return false;
  SendRelayText(request, "HTTP/1.0 302 Redirect\r\nLocation: " + std::string(location) + "\r\n\r\n");
  return true;
}

void ServePageFolderFile(RelayRequest& request, const char* folder, const char* tag) {
  ServeRelayStaticFile(request, RelayProgramFolder(folder), StaticNameAfterFirstSegment(request.path), tag);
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
  if (number.size() < 2 || number.size() > 50 || number[0] != '+' || number[1] == '0') return false;
  for (char c : number.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsUsableAlias(std::string_view alias) {
  if (alias.empty() || alias.size() > 50) return false;
  for (char c : alias) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '@') return false;
  }
  return true;
}

std::string PlainAccountText(std::string_view text) {
  std::string plain(text);
  for (char& c : plain) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return plain;
}
