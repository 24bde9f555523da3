// Named parameters of a request line or a form body.
#include "relay/web/relay_query.h"

#include <strings.h>

#include "foundation/text/text_helpers.h"

namespace {

// Just after the header block (LF LF or LF CR LF); the whole text when there is none.
size_t BodyStart(std::string_view request) {
  // In "a\r\n\r\nb" the LF at 2 is followed by CR and LF, so the body starts at 5. The CR before
  // the first LF is not needed.
  for (size_t i = 0; i + 1 < request.size(); ++i) {
    if (request[i] != '\n') continue;
    if (request[i + 1] == '\n') return i + 2;
    if (request[i + 1] == '\r' && i + 2 < request.size() && request[i + 2] == '\n') return i + 3;
  }
  return request.size();
}

bool MatchesAt(std::string_view text, size_t at, std::string_view name) {
  // The extra 1 is the place of '='. It keeps both the comparison and the last index inside the
  // view, which need not end with a zero.
  if (at + name.size() + 1 > text.size()) return false;
  if (strncasecmp(text.data() + at, name.data(), name.size()) != 0) return false;
  return text[at + name.size()] == '=';
}

// Offset of the value behind the first counted "name=" in text, or npos.
size_t FindPattern(std::string_view text, std::string_view name, bool lineRules) {
  for (size_t at = 0; at + name.size() < text.size(); ++at) {
    if (lineRules && at > 0) {
      const char before = text[at - 1];
      if (before != '/' && before != '\\' && before != '?' && before != '&') continue;
    }
    if (MatchesAt(text, at, name)) return at + name.size() + 1;
  }
  return std::string_view::npos;
}

void CopyValue(std::string_view text, size_t at, bool lineRules, size_t capacity, std::string& value) {
  while (at < text.size() && value.size() < capacity) {
    const char c = text[at];
    if (c == '?' || c == '&' || (lineRules && c == ' ')) break;
    // A broken escape such as "%4" at the end or "%zz" is kept as typed. A decoded byte skips the
    // tests above and below: "%26" gives '&' without ending the value, and "%2B" stays '+' in the
    // request line too.
    if (c == '%' && at + 2 < text.size() && HexDigitOrNone(text[at + 1]) >= 0 &&
        HexDigitOrNone(text[at + 2]) >= 0) {
      value += static_cast<char>(HexDigitOrNone(text[at + 1]) * 16 + HexDigitOrNone(text[at + 2]));
      at += 3;
      continue;
    }
    value += (lineRules && c == '+') ? ' ' : c;
    ++at;
  }
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 32) value.pop_back();
}

}  // namespace

bool ParseQueryValue(std::string_view request, std::string_view name, std::string& value, size_t capacity) {
  value.clear();
  if (name.empty()) return false;
  if (capacity > kQueryValueMax) capacity = kQueryValueMax;
  size_t lineEnd = 0;
  while (lineEnd < request.size() && static_cast<unsigned char>(request[lineEnd]) >= 32) ++lineEnd;
  const std::string_view line = request.substr(0, lineEnd);
  size_t at = FindPattern(line, name, true);
  if (at != std::string_view::npos) {
    CopyValue(line, at, true, capacity, value);
    // A name found in the request line settles the search even when its value is empty, so "?To="
    // hides a "To=" in the body.
    return true;
  }
  // Without a blank line BodyStart returns the size, the body is empty and nothing is found in it.
  const std::string_view body = request.substr(BodyStart(request));
  at = FindPattern(body, name, false);
  if (at == std::string_view::npos) return false;
  CopyValue(body, at, false, capacity, value);
  return true;
}
