// "/ADMIN": the address allow-list, the cross-site check, the login, and the dispatch to the
// pages, the administrator's programs and the static files of the WEBADMIN folder.
//
// Subtle: the login runs before every page, every program and every static file; the
// request line is logged without its query, which may carry a password.
#include <strings.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/server/request_params.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_entry.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/admin_settings.h"

namespace {

constexpr char kTag[] = "ProcessAdminRequest";
constexpr char kProvisionTag[] = "ProcessProvisionRequest";
constexpr size_t kNameLength = 1023;

// Where the start page's "Quit" leads: a page outside every login. The administrator is not
// an account of the web port, whose "/" would ask a login the administrator does not have.
constexpr std::string_view kQuitPath = "/ADMIN/QUIT";
constexpr char kQuitPage[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\n\r\n"
    "<HTML><HEAD><TITLE>SarvoSMS Administration</TITLE></HEAD><BODY>\r\n"
    "<P>You have left the administration. Close the browser to make it forget your login.</P>\r\n"
    "<P><A HREF=\"/ADMIN\">Administration</A></P>\r\n</BODY></HTML>\r\n";

// The path after the method token and its blanks, up to the next blank or line end.
std::string_view RequestPath(const char* request) {
  const char* c = request;
  while (*c != '\0' && *c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') ++c;
  while (*c == ' ' || *c == '\t') ++c;
  const char* start = c;
  while (*c != '\0' && *c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') ++c;
  return std::string_view(start, static_cast<size_t>(c - start));
}

// The request line up to its query (or its end).
std::string RequestLineWithoutQuery(const char* request) {
  const char* end = strpbrk(request, "\r\n");
  std::string line(request, end != nullptr ? static_cast<size_t>(end - request) : strlen(request));
  const size_t query = line.find('?');
  if (query != std::string::npos) {
    const size_t blank = line.find(' ', query);
    line.erase(query, blank == std::string::npos ? std::string::npos : blank - query);
  }
  return line;
}

using PageFunction = void (*)(const AdminRequest& request);

struct AdminRoute {
  std::string_view path;
  bool slashEnds;  // "/" ends the path too
  PageFunction get;
  PageFunction post;
};

void SmsUsersList(const AdminRequest& request) { ProcessAdminRequestSMSUsers(request, 0, "", ""); }
void UsersList(const AdminRequest& request) { ProcessAdminRequestUsers(request, 0, "", ""); }
void Inbox(const AdminRequest& request) {
  ProcessInboxRequest(request.socket, request.tls, nullptr, request.request, request.headerLength,
                      request.requestLength);
}

constexpr AdminRoute kRoutes[] = {
    {"/ADMIN/USERS", false, UsersList, ProcessAdminRequestPostUsers},
    {"/ADMIN/SMSUSERS", false, SmsUsersList, ProcessAdminRequestPostSMSUsers},
    {"/ADMIN/LOGFILES", false, ProcessAdminRequestLogFiles, ProcessAdminRequestLogFiles},
    {"/ADMIN/EVENTLOG", false, ProcessAdminRequestEventLog, ProcessAdminRequestEventLog},
    {"/ADMIN/ACTIVITY", false, ProcessAdminRequestActivity, ProcessAdminRequestActivity},
    {"/ADMIN/STATUS", false, ProcessAdminRequestStatus, ProcessAdminRequestStatus},
    {"/ADMIN/INBOX", true, Inbox, Inbox},
    {"/ADMIN/Q", true, ProcessMessageQueueRequest, ProcessMessageQueueRequest},
    {"/ADMIN/XMLSTATUS", false, ProcessAdminRequestXMLStatus, ProcessAdminRequestXMLStatus},
    {"/ADMIN", false, ProcessAdminRequestIndex, ProcessAdminRequestPostIndex},
};

bool RouteMatches(const AdminRoute& route, std::string_view path) {
  if (path.size() < route.path.size() || strncasecmp(path.data(), route.path.data(), route.path.size()) != 0) {
    return false;
  }
  if (path.size() == route.path.size()) return true;  // ended by the blank
  const char next = path[route.path.size()];
  return next == '?' || (route.slashEnds && next == '/');
}

// "/ADMIN/report?x=1" → "report": the text after the first segment and its "/", cut at "?".
std::string OtherPathName(std::string_view path) {
  const size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos) return "";
  std::string_view name = path.substr(slash + 1);
  name = name.substr(0, name.find('?'));
  return std::string(name.substr(0, kNameLength));
}

void ServeOtherPath(const AdminRequest& request, std::string_view path) {
  const std::string name = OtherPathName(path);
  if (!name.empty()) {
    const std::string program = ReadSectionKey(kAdminCommandsSection, GatewaySettingsSource(), name, 500);
    if (!program.empty()) {
      ProcessAdminCommand(request, name, program);
      return;
    }
  }
  const size_t slash = path.find('/', 1);
  const std::string afterSegment(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
  ProcessAdminStaticFile(request, afterSegment.c_str());
}

}  // namespace

void ProcessAdminRequest(int socket, void* tls, char* request, unsigned headerLength, unsigned requestLength,
                         const std::string& peerAddress) {
  const AdminRequest admin{socket, tls, request, headerLength, requestLength, peerAddress};
  if (!AdmitAdminPeer(admin, kTag)) return;
  const std::string_view path = RequestPath(request);
  if (EqualsNoCase(path.substr(0, path.find('?')), kQuitPath)) {
    SendText(admin, kQuitPage);
    return;
  }
  if (!CheckAdministratorLogin(admin)) return;
  WriteDebugLog(kTag, RequestLineWithoutQuery(request).c_str());

  const bool post = strncasecmp(request, "POST ", 5) == 0;
  for (const AdminRoute& route : kRoutes) {
    if (RouteMatches(route, path)) {
      (post ? route.post : route.get)(admin);
      return;
    }
  }
  ServeOtherPath(admin, path);
}

void ProcessAdminRequestIndex(const AdminRequest& request) {
  PageTemplate page;
  if (!LoadAdminTemplate("INDEX.HTM", &page)) {
    SendText(request, kPageMissing);
    return;
  }
  PageWriter out;
  WalkTemplate(page, 0, page.lines.size(), TemplateRules{}, out, [](size_t index, std::string& line, PageWriter& w) {
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", "/ADMIN");
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", kQuitPath);
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kPageHead, out);
}

void ProcessAdminRequestPostIndex(const AdminRequest& request) {
  constexpr char tag[] = "ProcessAdminRequestPostIndex";
  WriteDebugLog(tag, "Debug");
  std::string select = BodyValue(request.request, "AdminSelectOption");
  if (select.empty()) select = BodyValue(request.request, "AdminSelectOption.x");
  if (select.empty()) {
    ProcessAdminRequestIndex(request);
    return;
  }
  WriteDebugLogF(tag, "AdminSelectOption=%s", select.c_str());
  const std::string option = BodyValue(request.request, "AdminOption");
  if (!option.empty()) WriteDebugLogF(tag, "AdminOption=%s", option.c_str());
  struct Choice {
    const char* option;
    PageFunction page;
  };
  static constexpr Choice kChoices[] = {
      {"Users", UsersList},                        {"SMSUsers", SmsUsersList},
      {"Status", ProcessAdminRequestStatus},       {"XMLStatus", ProcessAdminRequestXMLStatus},
      {"LogFiles", ProcessAdminRequestLogFiles},   {"EventLog", ProcessAdminRequestEventLog},
      {"Activity", ProcessAdminRequestActivity},
  };
  for (const Choice& choice : kChoices) {
    if (EqualsNoCase(option, choice.option)) {
      choice.page(request);
      return;
    }
  }
  if (EqualsNoCase(option, "ChgPass")) return;  // recognised, answered with nothing
  ProcessAdminRequestIndex(request);
}

AdminHead AdmitAdminRequestHead(int socket, void* tls, char* head, const std::string& peerAddress, AdminEntry entry) {
  const unsigned length = static_cast<unsigned>(strlen(head));
  const AdminRequest admin{socket, tls, head, length, length, peerAddress};
  const char* tag = entry == AdminEntry::kAdministration ? kTag : kProvisionTag;
  if (!AdmitAdminPeer(admin, tag)) return AdminHead::kRefused;
  // Provisioning's login depends on its "Type", which a form body may carry.
  if (entry == AdminEntry::kProvisioning || LoginMayNeedBody(head)) return AdminHead::kLoginInBody;
  return CheckAdministratorLogin(admin) ? AdminHead::kAdmitted : AdminHead::kRefused;
}
