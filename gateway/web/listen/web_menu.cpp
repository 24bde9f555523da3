// The web menu's pages.
//
// Subtle: the path is cleaned of "../" the way the menu always did (so "/../x" is served as
// "/x"), and then still opened component by component inside the html folder without
// following links (OpenArchiveFile): the cleaning decides which page, the opener alone keeps
// the file inside the folder. Binary pages (images) pass unchanged, because blocks are only
// looked for before the first zero octet.
#include "gateway/web/listen/web_menu.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "foundation/accounting/quotas.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/web/page_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr size_t kMenuPathLength = 1023;
constexpr size_t kMaxFileNameLength = 259;
constexpr char kDefaultPage[] = "default.htm";

struct Block {
  const char* start;
  const char* end;
};

bool Shown(std::string_view name, const MenuAccount& account) {
  const unsigned options = account.webOptions;
  if (name == "MMS") {
    return (options == 0 || options == 176 || options == 178 || options == 180) &&
           !ReadGatewaySetting(kWebDisableMmsSetting).Yes();
  }
  if (name == "WAPMM") {
    return (options == 0 || options == 176 || options == 179 || options == 180) &&
           !ReadGatewaySetting(kWebDisableMmWapSetting).Yes();
  }
  if (name == "AdvOption") return (options == 0 || options == 176) && !ReadGatewaySetting(kWebDisableAdvOptionSetting).Yes();
  if (name == "Advanced") return options == 0 || options == 176;
  if (name == "Admin") return account.administrator;
  if (name == "EnableInbox") return account.receives;
  if (name == "UserLoggedIn") return !account.user.empty();
  if (name == "IniWebDisplaySender") return ReadGatewaySetting(kWebDisplaySenderSetting).Yes();
  if (name == "IniWebDisplayRoute") return ReadGatewaySetting(kWebDisplayRouteSetting).Yes();
  if (name == "AvailableCredits") return !account.user.empty() && UserHasCreditAccount(account.user);
  return true;  // TextSMS, Heavy
}

constexpr const char* kBlockNames[] = {"TextSMS",     "MMS",          "WAPMM",       "AdvOption",
                                       "Advanced",    "Heavy",        "Admin",       "EnableInbox",
                                       "UserLoggedIn", "IniWebDisplaySender", "IniWebDisplayRoute",
                                       "AvailableCredits"};

// Position of pattern (ASCII case ignored) at or after from, before limit; npos when none.
size_t FindFrom(const std::string& text, std::string_view pattern, size_t from, size_t limit) {
  if (pattern.empty() || limit < pattern.size()) return std::string::npos;
  for (size_t at = from; at + pattern.size() <= limit; ++at) {
    if (EqualsNoCase(std::string_view(text).substr(at, pattern.size()), pattern)) return at;
  }
  return std::string::npos;
}

size_t TextLimit(const std::string& page) {
  const size_t zero = page.find('\0');
  return zero == std::string::npos ? page.size() : zero;
}

void ApplyBlock(std::string* page, std::string_view name, bool shown, const MenuAccount& account) {
  const std::string start = "<!@@StartBlock" + std::string(name) + "@@>";
  const std::string end = "<!@@EndBlock" + std::string(name) + "@@>";
  const bool credits = name == "AvailableCredits";
  size_t at = 0;
  for (;;) {
    const size_t found = FindFrom(*page, start, at, TextLimit(*page));
    if (found == std::string::npos) return;
    const size_t endAt = FindFrom(*page, end, found + start.size(), TextLimit(*page));
    if (shown) {
      if (endAt != std::string::npos) {
        page->erase(endAt, end.size());
        if (credits) {
          const size_t token = FindFrom(*page, "@@AvailableCredits@@", found + start.size(), endAt);
          if (token != std::string::npos) {
            const std::string balance = FormatCreditAmount(DebitUserCredit(account.user, nullptr, 0, kCreditCheck));
            page->replace(token, 20, balance);
          }
        }
      }
      page->erase(found, start.size());
    } else if (endAt != std::string::npos) {
      page->erase(found, endAt + end.size() - found);
    } else {
      page->erase(found, start.size());
    }
    at = found;
  }
}

std::string SelectList(const char* name, const std::vector<std::string>& values) {
  std::string list = std::string("<select name=\"") + name + "\">\r\n<option value=\"\">(default)</option>\r\n";
  for (const std::string& value : values) {
    std::string option = "<option value=\"@@ROUTELISTVALUE@@\">@@ROUTELISTNAME@@</option>";
    ReplaceTokenHTMLEscaped(option, "@@ROUTELISTVALUE@@", value);
    ReplaceTokenHTMLEscaped(option, "@@ROUTELISTNAME@@", value);
    list += option + "\r\n";
  }
  return list + "</select>\r\n";
}

void AddOnce(std::vector<std::string>* values, std::string value) {
  if (std::find(values->begin(), values->end(), value) == values->end()) values->push_back(std::move(value));
}

std::vector<std::string> SmscRoutes() {
  std::vector<std::string> routes;
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) break;
    AddOnce(&routes, GetRouteName(connection.c_str()));
  }
  return routes;
}

std::vector<std::string> VaspRoutes() {
  std::vector<std::string> routes;
  const std::string folder = GetVASPConfigDirectory() + "VASPOUT/";
  std::vector<FolderEntry> entries;
  FindFiles(folder + "*", &entries, false, FolderDetail::kNamesAndTypes);
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory || entry.name.empty() || entry.name[0] == '.') continue;
    if (ResolveNameInFolder(folder + entry.name + "/", "VASP.INI").empty()) continue;
    AddOnce(&routes, entry.name);
  }
  std::sort(routes.begin(), routes.end());
  return routes;
}

void FillRouteLists(std::string* page) {
  const size_t limit = TextLimit(*page);
  if (FindFrom(*page, "@@SMSCROUTELIST@@", 0, limit) != std::string::npos) {
    ReplaceToken(*page, "@@SMSCROUTELIST@@", SelectList("SMSCRoute", SmscRoutes()));
  }
  if (FindFrom(*page, "@@ORLIXROUTELIST@@", 0, TextLimit(*page)) != std::string::npos) {
    ReplaceToken(*page, "@@ORLIXROUTELIST@@", SelectList("ORLIXRoute", VaspRoutes()));
  }
}

// Opens name inside an html folder (nothing when the full name would be too long).
int OpenMenuFile(const std::string& html, const std::string& name, std::string* path) {
  if (name.empty() || html.size() + name.size() > kMaxFileNameLength) return -1;
  const int fd = OpenArchiveFile(html, name, nullptr);
  if (fd >= 0) *path = html + name;
  return fd;
}

std::string UserFolder(const std::string& user) {
  if (user.empty()) return "";
  char folder[kQuillonPathSize] = "";
  if (!GetUsersDirectory(folder, user.c_str())) return "";
  std::string text = folder;
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

// The page's file: the account's, the program's, then default.htm of either; -1 when none.
int OpenMenuPage(const std::string& user, const std::string& menuPath, std::string* path) {
  std::string name = menuPath;
  while (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.erase(0, 1);
  const std::string userFolder = user.empty() ? "" : UserFolder(user);
  const std::string userHtml = userFolder.empty() ? "" : userFolder + "html/";
  const std::string programFolder = ProgramFilesFolder(ProgramFiles::kMenuPages);
  int fd = userHtml.empty() ? -1 : OpenMenuFile(userHtml, name, path);
  if (fd < 0) fd = OpenMenuFile(programFolder, name, path);
  if (fd < 0 && !userHtml.empty()) fd = OpenMenuFile(userHtml, kDefaultPage, path);
  if (fd < 0) fd = OpenMenuFile(programFolder, kDefaultPage, path);
  return fd;
}

const char* ContentTypeOf(const std::string& path) {
  if (FindNoCase(path.c_str(), ".gif") != nullptr) return "image/gif";
  if (FindNoCase(path.c_str(), ".jpg") != nullptr) return "image/jpeg";
  // The pages' style sheet: a browser ignores one that comes as text/html.
  if (FindNoCase(path.c_str(), ".css") != nullptr) return "text/css";
  return "text/html";
}

void SendMenuNotFound(const WebConnection& connection, UrlSubmission& submission) {
  char header[200];
  const int length = snprintf(header, sizeof(header), "%s 404 Not Found\r\n%sContent-Length: 0\r\n\r\n",
                              ResponseProtocol(submission), ConnectionLine(submission));
  SendData(connection.socket, connection.tls, header, static_cast<unsigned>(length));
}

}  // namespace

std::string DecodeMenuPath(std::string_view request) {
  size_t at = request.find(' ');
  std::string_view word = at == std::string_view::npos ? "" : request.substr(at + 1);
  while (!word.empty() && word.front() == ' ') word.remove_prefix(1);
  size_t end = 0;
  while (end < word.size() && static_cast<unsigned char>(word[end]) > 0x20) ++end;
  word = word.substr(0, std::min(end, kMenuPathLength));
  word = word.substr(0, word.find('?'));

  std::string path;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '%' && i + 2 < word.size() && isxdigit(static_cast<unsigned char>(word[i + 1])) &&
        isxdigit(static_cast<unsigned char>(word[i + 2]))) {
      path += static_cast<char>(HexDigitValue(word[i + 1]) * 16 + HexDigitValue(word[i + 2]));
      i += 2;
    } else {
      path += word[i];
    }
  }
  for (;;) {
    size_t dots = path.find("../");
    if (dots == std::string::npos) dots = path.find("..\\");
    if (dots == std::string::npos) break;
    path.erase(dots, 3);
  }
  return path;
}

void ApplyMenuBlocks(std::string* page, const MenuAccount& account) {
  for (const char* name : kBlockNames) ApplyBlock(page, name, Shown(name, account), account);
}

void ProcessWebMenuRequest(const WebConnection& connection, UrlSubmission& submission) {
  submission.handled = true;
  const std::string menuPath = DecodeMenuPath(submission.request);
  std::string path;
  const int fd = OpenMenuPage(submission.submitUser, menuPath, &path);
  std::string page;
  const bool read = fd >= 0 && ReadWholeFileContents(fd, &page);
  if (fd >= 0) close(fd);
  if (!read) {
    SendMenuNotFound(connection, submission);
    return;
  }
  MenuAccount account;
  account.user = submission.submitUser;
  account.webOptions = submission.accountWebOptions;
  account.administrator = submission.accountAdminEnabled != 0;
  account.receives = submission.accountReceiveEnabled != 0;
  ApplyMenuBlocks(&page, account);
  FillRouteLists(&page);

  char header[300];
  const int length = snprintf(header, sizeof(header), "%s 200 OK\r\n%sContent-Type: %s\r\nContent-Length: %u\r\n\r\n",
                              ResponseProtocol(submission), ConnectionLine(submission), ContentTypeOf(path),
                              static_cast<unsigned>(page.size()));
  SendDataWithHeader(connection.socket, connection.tls, header, static_cast<unsigned>(length), page.data(),
                     static_cast<unsigned>(page.size()));
}
