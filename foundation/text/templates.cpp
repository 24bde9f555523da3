// Token replacement in page and URL templates, and the value encoders it inserts with.
//
// Subtle: each replacement rebuilds the whole text and the search resumes right after the
// inserted value (never at the start), so an inserted value is never searched again; the
// HTML replacer looks for its three spellings together for the same reason, so a value
// holding the lower-case token is not expanded by a later pass.
#include "foundation/text/templates.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/text/text_helpers.h"

namespace {

constexpr size_t kNotFound = std::string_view::npos;
// Widths above this are taken as this: a template cannot ask for megabytes of blanks.
constexpr size_t kMaxFieldWidth = 65535;
constexpr size_t kUnlimited = static_cast<size_t>(-1);

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

bool TemplatesIsDigit(char c) { return c >= '0' && c <= '9'; }

// One occurrence: where it starts, how many template characters it replaces (a width
// suffix included) and the text that goes in its place.
struct Replacement {
  size_t at = kNotFound;
  size_t length = 0;
  std::string value;
};

bool StartsWithExact(std::string_view text, size_t at, std::string_view token) {
  return text.size() - at >= token.size() && text.compare(at, token.size(), token) == 0;
}

// The token rule with an exact comparison: a token beginning with "@@" is compared only
// where "@@" stands, at the last two "@" of a run.
size_t FindTokenExact(std::string_view text, size_t from, std::string_view token) {
  if (token.size() < 2 || token[0] != '@' || token[1] != '@') return text.find(token, from);
  size_t at = text.find("@@", from);
  while (at != kNotFound) {
    while (at + 2 < text.size() && text[at + 2] == '@') ++at;
    if (StartsWithExact(text, at, token)) return at;
    at = text.find("@@", at + 2);
  }
  return kNotFound;
}

// Rebuilds the text once per occurrence that `next` reports, resuming after each inserted
// value; every intermediate text is cut to limit characters. Out of memory ends the loop
// with the text as it stood after the last whole replacement.
template <typename NextReplacement>
void ReplaceEvery(std::string& text, size_t limit, NextReplacement next) {
  try {
    if (text.size() > limit) text.resize(limit);
    size_t from = 0;
    for (;;) {
      Replacement found = next(std::string_view(text), from);
      if (found.at == kNotFound) return;
      std::string rebuilt;
      const size_t restAt = std::min(found.at + found.length, text.size());
      rebuilt.reserve(std::min(limit, found.at + found.value.size() + (text.size() - restAt)));
      rebuilt.append(text, 0, found.at);
      rebuilt.append(found.value);
      rebuilt.append(text, restAt, kNotFound);
      if (rebuilt.size() > limit) rebuilt.resize(limit);
      from = std::min(found.at + found.value.size(), rebuilt.size());
      text = std::move(rebuilt);
      if (from >= text.size()) return;
    }
  } catch (const std::bad_alloc&) {
    // The occurrences not yet replaced stay as they are.
  }
}

// Runs the replacement on a caller's zero-terminated buffer of size bytes.
template <typename NextReplacement>
void ReplaceInBuffer(char* text, size_t size, NextReplacement next) {
  if (text == nullptr || size == 0) return;
  const size_t length = strnlen(text, size);
  if (length == size) text[size - 1] = '\0';
  try {
    std::string work(text, std::min(length, size - 1));
    ReplaceEvery(work, size - 1, next);
    std::memcpy(text, work.data(), work.size());
    text[work.size()] = '\0';
  } catch (const std::bad_alloc&) {
    // No working copy: the text stays unchanged.
  }
}

// Finder for the three replacers that match the token ignoring case (FindNoCase's token
// rule) and insert one converted value everywhere.
struct CaseFreeToken {
  std::string token;
  std::string converted;

  Replacement operator()(std::string_view text, size_t from) const {
    Replacement found;
    // ReplaceEvery hands over a view of a whole std::string, which is zero-terminated.
    const char* hit = from <= text.size() ? FindNoCase(text.data() + from, token.c_str()) : nullptr;
    if (hit != nullptr) {
      found.at = static_cast<size_t>(hit - text.data());
      found.length = token.size();
      found.value = converted;
    }
    return found;
  }
};

// Number of bytes of the character at i: a whole valid UTF-8 sequence counts as one
// character, any other byte alone.
size_t CharacterLength(std::string_view text, size_t i) {
  const unsigned char lead = Byte(text[i]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (length == 1 || i + length > text.size()) return 1;
  for (size_t k = 1; k < length; ++k) {
    if ((Byte(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

void AppendHTMLEscapedChar(std::string& out, char c) {
  switch (c) {
    case '"': out += "&quot;"; break;
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    case '\'': out += "&#39;"; break;
    default: out += c; break;
  }
}

// The HTML-escaped value within a width (0 = none): at most width characters, the rest
// blanks, on the right or (leftPad) on the left.
std::string HTMLEscapedWithinWidth(std::string_view value, size_t width, bool leftPad) {
  if (width == 0) return HTMLEscapeValue(value);
  std::string escaped;
  size_t characters = 0;
  size_t i = 0;
  while (i < value.size() && characters < width) {
    const size_t length = CharacterLength(value, i);
    if (length == 1) AppendHTMLEscapedChar(escaped, value[i]);
    else escaped.append(value, i, length);
    i += length;
    ++characters;
  }
  const std::string blanks(width - characters, ' ');
  return leftPad ? blanks + escaped : escaped + blanks;
}

struct HTMLToken {
  std::string spellings[3];  // as given, lower case, upper case
  std::string_view value;
  size_t limit = kUnlimited;

  Replacement operator()(std::string_view text, size_t from) const {
    Replacement found;
    if (spellings[0].empty()) return found;
    for (const std::string& spelling : spellings) {
      const size_t at = FindTokenExact(text, from, spelling);
      if (at < found.at) found.at = at;
    }
    if (found.at == kNotFound) return found;

    // Optional width ":n" or ":-n" after the token; ":" and "-" go even without digits.
    size_t end = found.at + spellings[0].size();
    size_t width = 0;
    bool leftPad = false;
    if (end < text.size() && text[end] == ':') {
      ++end;
      if (end < text.size() && text[end] == '-') {
        leftPad = true;
        ++end;
      }
      while (end < text.size() && TemplatesIsDigit(text[end])) {
        width = std::min(width * 10 + static_cast<size_t>(text[end] - '0'), kMaxFieldWidth);
        ++end;
      }
    }
    // Nothing beyond the limit survives the cut, so no wider field is ever needed.
    width = std::min(width, limit);
    found.length = end - found.at;
    found.value = HTMLEscapedWithinWidth(value, width, leftPad);
    return found;
  }
};

HTMLToken MakeHTMLToken(std::string_view token, std::string_view value, size_t limit) {
  HTMLToken finder;
  finder.spellings[0] = std::string(token);
  finder.spellings[1] = finder.spellings[0];
  finder.spellings[2] = finder.spellings[0];
  for (char& c : finder.spellings[1]) c = CharToLower(c);
  for (char& c : finder.spellings[2]) c = CharToUpper(c);
  finder.value = value;
  finder.limit = limit;
  return finder;
}

template <typename Convert>
void ReplaceCaseFreeInBuffer(char* text, std::string_view token, std::string_view value,
                             size_t size, Convert convert) {
  if (token.empty()) return;
  try {
    ReplaceInBuffer(text, size, CaseFreeToken{std::string(token), convert(value)});
  } catch (const std::bad_alloc&) {
    // No memory for the converted value: nothing replaced.
  }
}

template <typename Convert>
void ReplaceCaseFreeInString(std::string& text, std::string_view token, std::string_view value,
                             Convert convert) {
  if (token.empty()) return;
  try {
    ReplaceEvery(text, kUnlimited, CaseFreeToken{std::string(token), convert(value)});
  } catch (const std::bad_alloc&) {
  }
}

std::string AsIs(std::string_view value) { return std::string(value); }

bool StaysInURL(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '$': case '\'': case '(': case ')': case '-': case '.': case '/': case '=': case '@':
    case '[': case ']': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
    case 0x7F:
      return true;
    default:
      return false;
  }
}

}  // namespace

void AppendURLEncoded(std::string& out, std::string_view value) {
  for (char c : value) {
    const unsigned char byte = Byte(c);
    if (StaysInURL(byte)) {
      out += c;
    } else {
      out += '%';
      out += HexDigitChar(byte >> 4);
      out += HexDigitChar(byte & 0x0F);
    }
  }
}

std::string URLEncodeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  AppendURLEncoded(out, value);
  return out;
}

std::string JSONEscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += (Byte(c) >= 0x01 && Byte(c) < 0x20) ? ' ' : c; break;
    }
  }
  return out;
}

std::string HTMLEscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) AppendHTMLEscapedChar(out, c);
  return out;
}

void ReplaceToken(char* text, std::string_view token, std::string_view value, size_t size) {
  ReplaceCaseFreeInBuffer(text, token, value, size, AsIs);
}

void ReplaceTokenURLEncoded(char* text, std::string_view token, std::string_view value,
                            size_t size) {
  ReplaceCaseFreeInBuffer(text, token, value, size, URLEncodeValue);
}

void ReplaceTokenJSONEscaped(char* text, std::string_view token, std::string_view value,
                             size_t size) {
  ReplaceCaseFreeInBuffer(text, token, value, size, JSONEscapeValue);
}

void ReplaceTokenHTMLEscaped(char* text, std::string_view token, std::string_view value,
                             size_t size) {
  if (token.empty() || size == 0) return;
  try {
    ReplaceInBuffer(text, size, MakeHTMLToken(token, value, size - 1));
  } catch (const std::bad_alloc&) {
  }
}

void ReplaceToken(std::string& text, std::string_view token, std::string_view value) {
  ReplaceCaseFreeInString(text, token, value, AsIs);
}

void ReplaceTokenURLEncoded(std::string& text, std::string_view token, std::string_view value) {
  ReplaceCaseFreeInString(text, token, value, URLEncodeValue);
}

void ReplaceTokenJSONEscaped(std::string& text, std::string_view token, std::string_view value) {
  ReplaceCaseFreeInString(text, token, value, JSONEscapeValue);
}

void ReplaceTokenHTMLEscaped(std::string& text, std::string_view token, std::string_view value) {
  if (token.empty()) return;
  try {
    ReplaceEvery(text, kUnlimited, MakeHTMLToken(token, value, kUnlimited));
  } catch (const std::bad_alloc&) {
  }
}

void ReplaceAllNoCase(std::string& text, std::string_view pattern, std::string_view replacement,
                      size_t limit) {
  if (pattern.empty()) return;
  std::string lower(pattern);
  std::string upper(pattern);
  for (char& c : lower) c = CharToLower(c);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t from = 0;
  while (from <= text.size()) {
    size_t at = text.find(pattern, from);
    if (at == std::string::npos) at = text.find(lower, from);
    if (at == std::string::npos) at = text.find(upper, from);
    if (at == std::string::npos) return;
    text.replace(at, pattern.size(), replacement);
    from = at + replacement.size();
    if (text.size() > limit) text.resize(limit);
  }
}

void ReplaceAllNoCase(char* text, std::string_view pattern, std::string_view replacement,
                      size_t size) {
  if (text == nullptr || size == 0) return;
  std::string work(text);
  ReplaceAllNoCase(work, pattern, replacement, size - 1);
  std::memcpy(text, work.c_str(), work.size() + 1);
}

