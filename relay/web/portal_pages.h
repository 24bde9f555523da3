// What the relay's pages for its users (sign-up, user portal, password recovery) share on top
// of relay_pages.h: the page built from an operator's template with the system tokens, the
// operator block hook and a line limit; redirects; form fields and buttons; the number rule.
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
#include "platform/quillon/program_files.h"
#include "relay/web/relay_pages.h"  // the answers of a missing template

struct RelayRequest;

// Template folders of the program folder.
inline constexpr ProgramFiles kSignupFolder = ProgramFiles::kSignUpPages;
inline constexpr ProgramFiles kUserFolder = ProgramFiles::kUserPages;

using PageTokens = std::vector<std::pair<std::string, std::string>>;

// A template line a page handles itself (an operator block): returns the index of the next
// line to walk, or 0 to let the line through as an ordinary one.
using PageLineHook = std::function<size_t(const PageTemplate& page, size_t index, PageWriter& out)>;

struct UserPage {
  ProgramFiles folder = kSignupFolder;
  const char* file = "";          // "INDEX.HTM"; looked up without regard to case
  std::string postUrl;            // "@@PostURL@@" and "@@QuitURL@@"
  PageTokens tokens;              // replaced HTML-escaped ("@@PhoneNumber@@", value)
  PageTokens urlTokens;           // replaced URL-encoded
  std::string error;              // "@@ErrorMessage@@" and the Error block
  std::vector<std::pair<std::string, bool>> conditions;  // "@@BeginIf<name>@@" blocks kept or not
  size_t lineLimit = 1024;        // longest line after replacement
  const char* missing = kRelayIndexMissing;  // "404 File Not Found"
  PageLineHook hook;
  PageTokens systemTokens;        // filled while the page renders (empty: read when needed)
};

// The system tokens of every page ("@@SystemTitle@@", "@@CancelRedirectURL@@",
// "@@MMSDomain@@", "@@MMSHostName@@", "@@MMSWAPGatewayIP@@") from the cached getters.
PageTokens SystemPageTokens();

// Replaces the page's URLs, system tokens and tokens in one line, in one pass (tokens found
// without regard to case; a value is never searched for tokens), and cuts it to the limit.
void ReplacePageTokens(std::string& line, const UserPage& page);

// The whole answer: "HTTP/1.0 200 OK", text/html and the page, or the page's missing answer.
std::string RenderUserPage(const UserPage& page);
void SendUserPage(RelayRequest& request, const UserPage& page);

// "HTTP/1.0 302 Redirect\r\nLocation: %s\r\n\r\n". False (nothing sent) when the location
// is empty or holds a control byte.
bool SendPageRedirect(RelayRequest& request, std::string_view location);

// A file of the folder named by the path after its first segment (relay_pages.h rules).
void ServePageFolderFile(RelayRequest& request, ProgramFiles folder, const char* tag);

// True when the method is POST.
bool IsPostRequest(const RelayRequest& request);
// True when the request's path is exactly path, letter case aside ("/SIGNUP" matches the
// request "POST /signup HTTP/1.0", not "/SIGNUP?x" nor "/SIGNUP/").
bool PagePathIs(const RelayRequest& request, std::string_view path);
// A form field (ParsePostValue rules) of the body; "" when absent or empty.
std::string PageField(const RelayRequest& request, std::string_view name, size_t maxChars = 250);
// True when the field or its image-button form ("name.x") was posted.
bool PageButton(const RelayRequest& request, std::string_view name);

// A phone number in international form that fits an account record: '+', a first digit
// that is not 0, digits only, at most 50 characters.
bool IsInternationalNumber(std::string_view number);
// An alias fits an account record (at most 50 characters) and is usable as the name of a
// mail address: no blank, control byte or '@'.
bool IsUsableAlias(std::string_view alias);
// Longest password an account record keeps, and the texts of the two account checks that
// keep a record from being cut.
inline constexpr size_t kAccountPasswordMax = 50;
inline constexpr char kPasswordTooLong[] = "Password is too long (at most 50 characters)";
inline constexpr char kUnusableAlias[] =
    "MMS E-Mail Account name must be at most 50 characters without blanks or '@'";
// Text for an account record with every control byte turned into a blank.
std::string PlainAccountText(std::string_view text);
