// The web menu: requests nothing else answered (and that send no message) are served from
// the account's html folder, else the program's, shaped per account by conditional blocks
// and filled with the account's credit and the route lists.
#pragma once

#include <string>
#include <string_view>

#include "gateway/web/url_submission.h"

// Answers the request with a menu page, or the empty 404 when no page can be read. Sets handled.
void ProcessWebMenuRequest(const WebConnection& connection, UrlSubmission& submission);

// The page's path from the request line: the second word (at most 1,023 characters) cut at
// "?", "%XX" decoded, then every "../" and "..\" removed until none is left.
std::string DecodeMenuPath(std::string_view request);

// What decides the page's blocks.
struct MenuAccount {
  std::string user;  // empty without a login
  unsigned webOptions = 0;
  bool administrator = false;
  bool receives = false;
};
// Shows or removes the conditional blocks of page in their fixed order and fills the credit
// of shown AvailableCredits blocks. Text after a zero octet is left as it is.
void ApplyMenuBlocks(std::string* page, const MenuAccount& account);
