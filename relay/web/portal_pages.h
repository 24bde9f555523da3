// What the relay's pages for its users (sign-up, user portal, password recovery) share: the
// page built from an operator's template in a folder of the program folder, the system
// tokens, static files from the same folder, redirects, Basic credentials and the check that
// a form was posted from one of the relay's own pages.
//
// Subtle: every value put into a page is HTML-escaped (or URL-encoded for the tokens whose
// names end in "URL"), and a redirect target from a form is refused when it holds a control
// byte, so no visitor's text can add a header or markup of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/files/page_template.h"

struct RelayRequest;

// Template folders of the program folder.
inline constexpr char kSignupFolder[] = "ORLIXSIGNUP";
inline constexpr char kUserFolder[] = "ORLIXUSER";

// The answers of a missing template.
inline constexpr char kPageFileNotFound[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
inline constexpr char kPageNotFound[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";

using PageTokens = std::vector<std::pair<std::string, std::string>>;

// A template line a page handles itself (an operator block): returns the index of the next
// line to walk, or 0 to let the line through as an ordinary one.
using PageLineHook = std::function<size_t(const PageTemplate& page, size_t index, PageWriter& out)>;

struct UserPage {
  const char* folder = kSignupFolder;
  const char* file = "";          // "INDEX.HTM"; looked up without regard to case
  std::string postUrl;            // "@@PostURL@@" and "@@QuitURL@@"
  PageTokens tokens;              // replaced HTML-escaped ("@@PhoneNumber@@", value)
  PageTokens urlTokens;           // replaced URL-encoded
  std::string error;              // "@@ErrorMessage@@" and the Error block
  size_t lineLimit = 1024;        // longest line after replacement
  const char* missing = kPageFileNotFound;
  PageLineHook hook;
};

// <program folder>/<folder>/.
std::string PageFolderPath(const char* folder);

// The system tokens of every page ("@@SystemTitle@@", "@@CancelRedirectURL@@",
// "@@MMSDomain@@", "@@MMSHostName@@", "@@MMSWAPGatewayIP@@") from the cached getters.
PageTokens SystemPageTokens();

// Replaces the page's URLs, system tokens and tokens in one line and cuts it to the limit.
void ReplacePageTokens(std::string& line, const UserPage& page);

// The whole answer: "HTTP/1.0 200 OK", text/html and the page, or the page's missing answer.
std::string RenderUserPage(const UserPage& page);
void SendUserPage(RelayRequest& request, const UserPage& page);

// "HTTP/1.0 302 Redirect\r\nLocation: %s\r\n\r\n". False (nothing sent) when the location
// is empty or holds a control byte.
bool SendPageRedirect(RelayRequest& request, std::string_view location);

// A file of the folder named by the path after its first segment (up to a blank; query
// texts are part of the name; "..", absolute and control-byte names refused): 200 with the
// type of its extension and its length, else "Not found:  %s" in the debug log and 404.
void ServePageFolderFile(RelayRequest& request, const char* folder, const char* tag);

// The Basic user name and password of the request, each cut to 250 characters.
void PageCredentials(const RelayRequest& request, std::string* user, std::string* password);

// True when a browser sent the request from a page of another site: an Origin or Referer
// naming another host than the request's Host, or "Sec-Fetch-Site: cross-site". Machine
// clients send none of these and pass.
bool IsCrossSitePageRequest(const RelayRequest& request);
// The answer to such a request: 403 with a short page.
void SendCrossSiteRefusal(RelayRequest& request);

// True when the method is POST.
bool IsPostRequest(const RelayRequest& request);
// True when the request's path is exactly path, letter case aside ("/SIGNUP" matches the
// request "POST /signup HTTP/1.0", not "/SIGNUP?x" nor "/SIGNUP/").
bool PagePathIs(const RelayRequest& request, std::string_view path);
// A form field (ParsePostValue rules) of the body; "" when absent or empty.
std::string PageField(const RelayRequest& request, std::string_view name, size_t maxChars = 250);
// True when the field or its image-button form ("name.x") was posted.
bool PageButton(const RelayRequest& request, std::string_view name);

// A phone number in international form: '+', a first digit that is not 0, digits only.
bool IsInternationalNumber(std::string_view number);
