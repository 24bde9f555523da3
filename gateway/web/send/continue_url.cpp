// The answer page's link from "ContinueURL": http, https and relative links pass, any other
// scheme and anything naming "javascript:" gives the built-in back link.
//
// Subtle: the tests run on the value after control characters are dropped and leading
// blanks skipped, exactly the form a browser would act on, so tabs or a leading blank
// cannot hide a scheme.
#include "gateway/web/send/continue_url.h"

#include "foundation/base/debug_log.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/url_submission.h"

namespace {

bool IsRelativeLink(std::string_view link) {
  return link.starts_with('/') || link.starts_with("./") || link.starts_with("../") ||
         link.starts_with('?') || link.starts_with('#');
}

}  // namespace

std::string ContinueUrlForPage(std::string_view given) {
  std::string link;
  link.reserve(given.size());
  for (const char c : given) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (link.empty() && c == ' ') continue;
    link += c;
  }
  if (link.empty()) return kDefaultContinueUrl;

  if (!StartsWithNoCase(link, "http://") && !StartsWithNoCase(link, "https://") &&
      !IsRelativeLink(link)) {
    if (link.find("://") != std::string::npos || FindNoCase(link.c_str(), "javascript:") != nullptr) {
      WriteDebugLogF("ContinueURL", "ContinueURL refused: %s", link.c_str());
      return kDefaultContinueUrl;
    }
    link.insert(0, "http://");
  }
  if (link.size() > kContinueUrlLength) link.resize(kContinueUrlLength);
  return link;
}
