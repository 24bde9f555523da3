// What the relay's web pages share (administration, provisioning, sign-up, user portal,
// password recovery): page templates of a program folder rendered by the shared rules, the
// operator's Basic login, the refusal of cross-site requests, and static files served from
// a program folder.
//
// Template rules: lines of up to 1000 characters; "@@BeginNoCrlf@@"/"@@EndNoCrlf@@" lines
// turn the line ends off and on; "@@BeginIf<Name>@@" to "@@EndIf<Name>@@" keep or drop the
// lines between them ("Error" holds when there is an error text); tokens are replaced
// HTML-escaped, those whose name ends in "URL" URL-encoded; a line holding a repeated token
// is written once per item. Marker lines are never written.
//
// Subtle: a template, a static file and a folder name all come from a request or a hand-made
// folder, so every name is looked up component by component inside its folder (exactly, then
// ignoring case) and a name with "..", an absolute name or a control byte is never opened.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files/page_template.h"
#include "foundation/http/access/cross_site.h"          // IsCrossSiteRequest
#include "foundation/http/access/failed_login_delay.h"  // LoginAttempt
#include "platform/quillon/program_files.h"
#include "relay/web/relay_connection.h"

// Answers of a template page that is missing (INDEX.HTM of the administration: the second).
inline constexpr char kRelayTemplateMissing[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr char kRelayIndexMissing[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
// The head of a rendered page (HTTP/1.0, no length: the connection closes after it).
inline constexpr char kRelayPageHead[] = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

// ---- Templates -------------------------------------------------------------------------------

// A folder of the program folder (ORLIXADMIN, ORLIXUSER, ...), ending with "/".
std::string RelayProgramFolder(ProgramFiles kind);
// Loads folder/name (name looked up exactly, then ignoring case). False when missing.
bool LoadRelayTemplate(const std::string& folder, std::string_view name, PageTemplate* page);

// Writes the copies of one repeated line (the line as the template holds it, the error text
// already replaced) into the page.
using RelayRepeatedLine = std::function<void(const std::string& line, PageWriter& out)>;

// What a page puts into its template.
struct RelayPageValues {
  // Token ("@@Name@@") and value; a name ending in "URL" is URL-encoded, any other
  // HTML-escaped.
  std::vector<std::pair<std::string, std::string>> tokens;
  // "@@BeginIf<name>@@" blocks and whether their lines stay ("Error" follows errorMessage
  // unless named here).
  std::vector<std::pair<std::string, bool>> conditions;
  // The text of "@@ErrorMessage@@".
  std::string errorMessage;
  // A line holding the token is handed to the writer instead of being written, with the
  // page's tokens already replaced (so a token the writer fills per item is no page token).
  std::vector<std::pair<std::string, RelayRepeatedLine>> repeated;
};

// A repeated line written once per value, token replaced HTML-escaped; the copy of the value
// at index selected (if any) gets selectFrom replaced by selectTo ("<OPTION>" and
// "<OPTION SELECTED>").
RelayRepeatedLine RepeatLinePerValue(std::string token, std::vector<std::string> values,
                                     size_t selected = std::string::npos, std::string selectFrom = "",
                                     std::string selectTo = "");

// Replaces the page's tokens in one line.
void ReplaceRelayPageTokens(std::string& line, const RelayPageValues& values);
// The page text (lines with CR LF while line ends are on).
std::string RenderRelayTemplate(const PageTemplate& page, const RelayPageValues& values);
// Loads folder/name and sends kRelayPageHead and the rendered page in one piece; a missing
// template is answered with missingAnswer. False when the template was missing.
bool SendRelayTemplatePage(RelayRequest& request, const std::string& folder, std::string_view name,
                           const RelayPageValues& values, const char* missingAnswer = kRelayTemplateMissing);

// ---- Answers ---------------------------------------------------------------------------------

// Sends the text whole.
void SendRelayText(RelayRequest& request, std::string_view text);
// "HTTP/1.0 401 Auth Required", the Basic realm, an empty line.
void SendRelayAuthRequired(RelayRequest& request, std::string_view realm);
// The 403 page of a refused address ("Connection not allowed from %s...\n" logged under tag).
void SendRelayAddressRefused(RelayRequest& request, const char* tag);
// The 403 page of a cross-site request (logged under tag).
void SendRelayCrossSiteRefused(RelayRequest& request, const char* tag);

// ---- Operator login --------------------------------------------------------------------------

// Longest user name and password taken from a Basic header.
inline constexpr size_t kRelayCredentialLength = 250;
// The realm of the operator login, and its suffixes for deleting and changing users.
inline constexpr char kRelayAdminRealm[] = "ORLIX Administration";
inline constexpr char kRelayDeleteRealm[] = "ORLIX Administration Delete User";
inline constexpr char kRelayModifyRealm[] = "ORLIX Administration Modify User";

struct RelayCredentials {
  std::string user;
  std::string password;
};
// The "Authorization: Basic" user name and password, each cut to kRelayCredentialLength.
RelayCredentials GetRelayBasicCredentials(const RelayRequest& request);

// The operator login of [ORLIX]: AdminUser set and equal to the user name, and the password
// equal to the unscrambled AdminPassword, AdminPasswordDelete or AdminPasswordModify (an
// empty setting never matches; the name compared without regard to case, the password by
// PasswordsMatch).
bool IsRelayAdministratorLogin(const RelayCredentials& credentials);

// The gate of "/ADMIN" and "/PROVISION?": the address list (403), a cross-site request (403),
// the operator login (401, realm kRelayAdminRealm). True when the request may go on; else
// the refusal has been sent. A refused name waits the peer's failed-login delay and writes an
// event-log line (at most one a minute per peer, with the count of those held back; the name
// tried, never the password); a login that passes forgets the peer's failures at its name.
bool CheckRelayAdminAccess(RelayRequest& request, const char* tag);

// The extra passwords of deleting and changing users: true when the setting is empty or the
// request's Basic password equals it; else sends the 401 with its realm and returns false.
enum class RelayExtraPassword { kDelete, kModify };
bool PassesRelayExtraPassword(RelayRequest& request, RelayExtraPassword which);

// ---- Static files ----------------------------------------------------------------------------

// The name a static request asks for: the request target behind its first segment (the
// leading "/", everything up to the next "/", and that "/" skipped); "" when there is none.
std::string StaticNameAfterFirstSegment(std::string_view path);

// Serves folder/name: a name holding ".." (or otherwise unsafe) or a file that cannot be
// opened is answered "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n" and a CR LF, with
// "Not found:  %s" logged under tag; else "HTTP/1.0 200 OK", the type of the name's last
// extension (defaultType without one), Content-Length, and the file.
void ServeRelayStaticFile(RelayRequest& request, const std::string& folder, std::string_view name, const char* tag,
                          const char* defaultType = "application/octet-stream");
