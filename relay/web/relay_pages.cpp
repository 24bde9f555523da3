// The shared parts of the relay's web pages (see relay_pages.h).
#include "relay/web/relay_pages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/log/event_log.h"
#include "foundation/mime/content_types.h"
#include "foundation/settings/relay/relay_admin_settings.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/password_scrambler.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_http_helpers.h"

namespace {

// The kind of encoding is chosen by the token's name alone, without regard to case. For the
// shortest hit, "@@URL@@" with 7 characters, substr(2, 3) gives "URL"; the size test also keeps
// size() - 5 from wrapping on a short token.
bool EndsWithUrlToken(std::string_view token) {
  // "@@...URL@@"
  return token.size() >= 7 && EqualsNoCase(token.substr(token.size() - 5, 3), "URL");
}

// An unset password setting arrives here as an empty expected text. Without the first test a login
// typed with no password would be compared with it and could match.
bool MatchesPassword(std::string_view typed, const std::string& expected) {
  return !expected.empty() && PasswordsMatch(typed, expected);
}

}  // namespace

// ---- Templates -------------------------------------------------------------------------------

std::string RelayProgramFolder(ProgramFiles kind) { return ProgramFilesFolder(kind); }

// The name is checked as a single component before it is looked up, so one that leads out of the
// folder never reaches ResolveNameInFolder. Neither refusal touches page.
bool LoadRelayTemplate(const std::string& folder, std::string_view name, PageTemplate* page) {
  if (!IsSafeNameComponent(name)) return false;
  const std::string path = ResolveNameInFolder(folder, name);
  return !path.empty() && LoadPageTemplate(path, page);
}

RelayRepeatedLine RepeatLinePerValue(std::string token, std::vector<std::string> values, size_t selected,
                                     std::string selectFrom, std::string selectTo) {
  // The writer takes over its own copies of the texts, because it is stored in
  // RelayPageValues::repeated and runs later, when the caller's strings may be gone.
  return [token = std::move(token), values = std::move(values), selected, selectFrom = std::move(selectFrom),
          selectTo = std::move(selectTo)](const std::string& line, PageWriter& out) {
    for (size_t i = 0; i < values.size(); ++i) {
      // Each value starts from the untouched line; replacing the token in place would leave
      // nothing to fill for the second value. An empty list writes nothing, so the template's line
      // vanishes from the page.
      std::string copy = line;
      ReplaceTokenHTMLEscaped(copy, token, values[i]);
      // The default selected is npos, which no index reaches, so no copy is marked then.
      if (i == selected && !selectFrom.empty()) ReplaceAllNoCase(copy, selectFrom, selectTo);
      out.EmitLine(copy);
    }
  };
}

void ReplaceRelayPageTokens(std::string& line, const RelayPageValues& values) {
  // Most of the cost lies in searching once per token, so a line without any marker leaves here.
  if (line.find("@@") == std::string::npos) return;
  for (const auto& [token, value] : values.tokens) {
    if (EndsWithUrlToken(token)) {
      ReplaceTokenURLEncoded(line, token, value);
    } else {
      ReplaceTokenHTMLEscaped(line, token, value);
    }
  }
}

std::string RenderRelayTemplate(const PageTemplate& page, const RelayPageValues& values) {
  TemplateRules rules;
  rules.conditions = values.conditions;
  rules.errorMessage = values.errorMessage;
  PageWriter out;
  // The walker hands over the lines that the conditions keep. The callback writes the line itself
  // and returns the index to go on with, here the next one in both branches.
  WalkTemplate(page, 0, page.lines.size(), rules, out, [&](size_t index, std::string& line, PageWriter& w) {
    for (const auto& [token, write] : values.repeated) {
      // The first entry of repeated whose token stands in the line takes the whole line; later
      // entries are not tried for it.
      if (FindNoCase(line.c_str(), token.c_str()) == nullptr) continue;
      std::string copy = line;
      // Page tokens go in before the writer makes its copies, so they are replaced once and each
      // copy carries them. The writer's own token has to survive this step, or it would have
      // nothing left to fill.
      ReplaceRelayPageTokens(copy, values);
      write(copy, w);
      // Leaving here keeps the template's own line, with its unfilled token, out of the page.
      return index + 1;
    }
    ReplaceRelayPageTokens(line, values);
    w.EmitLine(line);
    return index + 1;
  });
  return out.text;
}

bool SendRelayTemplatePage(RelayRequest& request, const std::string& folder, std::string_view name,
                           const RelayPageValues& values, const char* missingAnswer) {
  PageTemplate page;
  if (!LoadRelayTemplate(folder, name, &page)) {
    // missingAnswer is a complete HTTP answer with its own status line, so it goes out without
    // kRelayPageHead. The result tells a missing template from a sent page; it says nothing about
    // whether the sending worked.
    SendRelayText(request, missingAnswer);
    return false;
  }
  SendRelayText(request, std::string(kRelayPageHead) + RenderRelayTemplate(page, values));
  return true;
}

// ---- Answers ---------------------------------------------------------------------------------

void SendRelayText(RelayRequest& request, std::string_view text) {
  if (!text.empty()) SendData(request.socket, request.tls, text.data(), static_cast<unsigned>(text.size()));
}

void SendRelayAuthRequired(RelayRequest& request, std::string_view realm) {
  SendRelayText(request, "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"" + std::string(realm) +
                             "\"\r\n\r\n");
}

void SendRelayAddressRefused(RelayRequest& request, const char* tag) {
  WriteDebugLogF(tag, "Connection not allowed from %s...\n", request.peer.c_str());
  SendRelayText(request, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>\r\n"
                         "Connection not allowed\r\n</TITLE></HEAD><BODY>\r\nERROR:  Connection not allowed from " +
                             request.peer + ".\r\n</BODY></HTML>\r\n");
}

void SendRelayCrossSiteRefused(RelayRequest& request, const char* tag) {
  SendCrossSiteRefusal(request.socket, request.tls, request.peer, tag);
}

// ---- Operator login --------------------------------------------------------------------------

RelayCredentials GetRelayBasicCredentials(const RelayRequest& request) {
  RelayCredentials credentials;
  // GetBasicAuthCredentials takes a C string, and the view returned by Headers() is not known to
  // end with a zero, so the headers are copied first.
  const std::string headers(request.Headers());
  GetBasicAuthCredentials(headers.c_str(), &credentials.user, &credentials.password);
  if (credentials.user.size() > kRelayCredentialLength) credentials.user.resize(kRelayCredentialLength);
  if (credentials.password.size() > kRelayCredentialLength) credentials.password.resize(kRelayCredentialLength);
  return credentials;
}

bool IsRelayAdministratorLogin(const RelayCredentials& credentials) {
  const std::string adminUser = ReadGatewaySetting(kRelayAdminUserSetting).text;
  // With AdminUser unset nobody is the administrator, whatever password comes with the request.
  if (adminUser.empty() || !EqualsNoCase(adminUser, credentials.user)) return false;
  const std::string stored = ReadGatewaySetting(kRelayAdminPasswordSetting).text;
  // AdminPassword is unscrambled before the comparison, while the delete and modify passwords are
  // compared as stored. Accepting all three here lets an operator who answers the login box of
  // PassesRelayExtraPassword with one of those two still pass CheckRelayAdminAccess on the
  // repeated request.
  return MatchesPassword(credentials.password, UnscramblePassword(PasswordScrambleKey(), stored)) ||
         MatchesPassword(credentials.password, ReadGatewaySetting(kRelayAdminPasswordDeleteSetting).text) ||
         MatchesPassword(credentials.password, ReadGatewaySetting(kRelayAdminPasswordModifySetting).text);
}

// The order matters: the address and the cross-site test come before the LoginAttempt exists, so a
// request refused by either is never counted as a failed login of its peer.
bool CheckRelayAdminAccess(RelayRequest& request, const char* tag) {
  if (!IsAdminIPAllowed(request.peer)) {
    SendRelayAddressRefused(request, tag);
    return false;
  }
  const std::string headers(request.Headers());
  if (IsCrossSiteRequest(headers.c_str(), request.tls != nullptr)) {
    SendRelayCrossSiteRefused(request, tag);
    return false;
  }
  const RelayCredentials credentials = GetRelayBasicCredentials(request);
  LoginAttempt attempt(request.peer, request.socket);
  // The result of Passed is handed on as it is. When it is false the caller stops although the
  // password was right, and no 401 is sent.
  if (IsRelayAdministratorLogin(credentials)) return attempt.Passed(credentials.user);  // false: shut unanswered
  // A request without a name is a browser asking for the login box, not a guess.
  if (!credentials.user.empty()) {
    unsigned heldBack = 0;
    // This limit covers the event-log line alone. The lines it holds back are counted in heldBack
    // and mentioned in the next one that is written.
    if (MayReportFailedLogin(request.peer, &heldBack)) {
      // The user name is text chosen by the client, so it goes through EscapeLineValue before it
      // becomes part of a log line.
      const std::string text = "Administrator login refused from " + EscapeLineValue(request.peer) + " (user " +
                               EscapeLineValue(credentials.user) + ")" + HeldBackNote(heldBack);
      ReportEventFrom(kRelayBanner, kEventWarning, text.c_str());
    }
    // The failure is recorded even when its log line was held back, and before the 401 goes out,
    // so the delay comes ahead of the answer.
    attempt.Failed(credentials.user);
  }
  SendRelayAuthRequired(request, kRelayAdminRealm);
  return false;
}

bool PassesRelayExtraPassword(RelayRequest& request, RelayExtraPassword which) {
  const bool deleting = which == RelayExtraPassword::kDelete;
  const std::string expected =
      ReadGatewaySetting(deleting ? kRelayAdminPasswordDeleteSetting : kRelayAdminPasswordModifySetting).text;
  // The extra password is read from the same Basic header as the operator login. An operator
  // logged in with AdminPassword therefore gets a 401 here when the setting holds another
  // password; its separate realm makes the browser ask again, and the new header then has to pass
  // both gates.
  if (expected.empty() || PasswordsMatch(GetRelayBasicCredentials(request).password, expected)) return true;
  SendRelayAuthRequired(request, deleting ? kRelayDeleteRealm : kRelayModifyRealm);
  return false;
}

// ---- Static files ----------------------------------------------------------------------------

std::string StaticNameAfterFirstSegment(std::string_view path) {
  // "/ADMIN/IMG/LOGO.GIF" becomes "ADMIN/IMG/LOGO.GIF" and then "IMG/LOGO.GIF"; "/ADMIN" has no
  // second slash and gives "".
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return "";
  return std::string(path.substr(slash + 1));
}

void ServeRelayStaticFile(RelayRequest& request, const std::string& folder, std::string_view name, const char* tag,
                          const char* defaultType) {
  // This joined path is for the debug log; the file is opened from folder and name separately.
  const std::string path = folder + std::string(name);
  // OpenArchiveFile refuses "..", absolute names and control bytes; the explicit test keeps
  // the rule visible for names it would otherwise read in another way.
  const UniqueFd file(name.find("..") == std::string_view::npos ? OpenArchiveFile(folder, name, nullptr) : -1);
  struct stat status {};
  // The size comes from the open descriptor, not from the path, so Content-Length belongs to the
  // file that is sent even if its name is given to another file meanwhile.
  if (!file.Valid() || fstat(file.Get(), &status) != 0) {
    WriteDebugLogF(tag, "Not found:  %s", path.c_str());
    SendRelayText(request, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  const size_t slash = name.find_last_of("/\\");
  // The last component is cut out before the dot is searched, so a dot in a folder name is no
  // extension: "V1.2/README" gives "README" and defaultType, while "IMG/A.B.GIF" gives ".GIF".
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  const std::string type = dot == std::string_view::npos ? defaultType : ContentTypeFromExtension(last.substr(dot));
  char header[512];
  snprintf(header, sizeof(header), "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %u\r\n\r\n",
           type.c_str(), static_cast<unsigned>(status.st_size));
  WriteDebugLog(tag, header);
  SendAFileWithReadRetry(request.socket, request.tls, file.Get(), header);
}
