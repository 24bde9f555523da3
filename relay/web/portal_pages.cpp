// Pages, static files and form helpers of the relay's user pages (see portal_pages.h).
#include "relay/web/portal_pages.h"

#include <strings.h>

#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/generated_mail.h"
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
          // The mail domain of the relay's accounts: DomainName, else the host name ("user@"
          // with nothing after it is no address).
          {"@@MMSDomain@@", RelayMailDomain()},
          {"@@MMSHostName@@", GetMMSHostName()},
          {"@@MMSWAPGatewayIP@@", GetWAPGatewayIP()}};
}

namespace {

// The value of a token name (without its "@@" marks) and whether it is URL-encoded.
bool FindPageToken(const UserPage& page, const PageTokens& system, std::string_view name, std::string* value,
                   bool* urlEncoded) {
  const auto matches = [name](const std::string& token) {
    return token.size() == name.size() + 4 && EqualsNoCase(std::string_view(token).substr(2, name.size()), name);
  };
  if (EqualsNoCase(name, "PostURL") || EqualsNoCase(name, "QuitURL")) {
    *value = page.postUrl;
    *urlEncoded = false;
    return true;
  }
  for (const PageTokens* list : {&page.urlTokens, &page.tokens, &system}) {
    for (const auto& [token, text] : *list) {
      if (!matches(token)) continue;
      *value = text;
      *urlEncoded = list == &page.urlTokens;
      return true;
    }
  }
  return false;
}

}  // namespace

void ReplacePageTokens(std::string& line, const UserPage& page) {
  if (line.find("@@") == std::string::npos) return;
  const PageTokens system = page.systemTokens.empty() ? SystemPageTokens() : page.systemTokens;
  // One pass from left to right: a value is inserted once and never searched again, so a
  // visitor's text holding a token ("@@SystemTitle@@" as a name) stays as typed.
  std::string out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t open = line.find("@@", at);
    if (open == std::string::npos) break;
    const size_t close = line.find("@@", open + 2);
    if (close == std::string::npos) break;
    std::string value;
    bool urlEncoded = false;
    if (!FindPageToken(page, system, std::string_view(line).substr(open + 2, close - open - 2), &value, &urlEncoded)) {
      // Not a token here; the second '@' may begin one ("@@@Name@@").
      out.append(line, at, open + 1 - at);
      at = open + 1;
      continue;
    }
    out.append(line, at, open - at);
    out += urlEncoded ? URLEncodeValue(value) : HTMLEscapeValue(value);
    at = close + 2;
  }
  out.append(line, at, std::string::npos);
  line = std::move(out);
  if (line.size() > page.lineLimit) line.resize(page.lineLimit);
}

std::string RenderUserPage(const UserPage& given) {
  UserPage page = given;
  page.systemTokens = SystemPageTokens();
  PageTemplate lines;
  if (!LoadRelayTemplate(RelayProgramFolder(page.folder), page.file, &lines)) return page.missing;
  PageWriter out;
  out.text = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  TemplateRules rules;
  rules.conditions = page.conditions;
  // The walk puts a mark for the error text, and the text goes in after the tokens, so an
  // error that quotes a visitor's value is never searched for tokens either.
  static constexpr char kErrorMark[] = "\x01\x02";
  rules.errorMessage = page.error.empty() ? "" : kErrorMark;
  WalkTemplate(lines, 0, lines.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& writer) {
    if (page.hook) {
      const size_t next = page.hook(lines, index, writer);
      if (next != 0) return next;
    }
    ReplacePageTokens(line, page);
    for (size_t mark = line.find(kErrorMark); mark != std::string::npos; mark = line.find(kErrorMark, mark)) {
      const std::string text = HTMLEscapeValue(page.error);
      line.replace(mark, sizeof(kErrorMark) - 1, text);
      mark += text.size();
    }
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

void ServePageFolderFile(RelayRequest& request, ProgramFiles folder, const char* tag) {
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
