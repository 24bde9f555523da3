// The XML and JSON scanners of xml_json_readers.h: positions into a string_view, every step
// checked against its size.
//
// Subtle: this file stands alone on the standard library (its own hex digits and UTF-8
// encoder), because the fuzz tree compiles it without the rest of the foundation; and a
// quoted JSON string or an XML comment or CDATA section is always stepped over whole, so a
// brace, a quote or a "</" inside one never ends the value around it.
#include "foundation/text/xml_json_readers.h"
#include "foundation/text/text_helpers.h"

#include <cstdint>

namespace {

constexpr size_t kMaxPathLength = 1023;
constexpr size_t kMaxTagName = 100;
constexpr size_t kMaxAttributeText = 8192;
constexpr std::string_view kCdataStart = "![CDATA[";
constexpr std::string_view kCdataEnd = "]]>";
constexpr std::string_view kCommentStart = "!--";
constexpr std::string_view kCommentEnd = "-->";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }
bool IsBlankOrControl(char c) { return IsBlank(c) || IsControl(c); }
bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// The text at position begins with word (case ignored when asked); never reads past the end.
bool HasAt(std::string_view text, size_t position, std::string_view word, bool ignoreCase = false) {
  if (position > text.size() || text.size() - position < word.size()) return false;
  const std::string_view here = text.substr(position, word.size());
  return ignoreCase ? EqualNoCase(here, word) : here == word;
}

// A character as UTF-8; code point 0 gives nothing, one that no character has gives "-".
void AppendUTF8(uint32_t codePoint, std::string* out) {
  if (codePoint == 0) return;
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
    out->push_back('-');
  } else if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// At most size - 1 bytes, cut before a character that would be split.
void LimitCopy(std::string* text, size_t size) {
  const size_t limit = size == 0 ? 0 : size - 1;
  if (text->size() <= limit) return;
  size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80; ++back) {
    --cut;
  }
  if ((static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) cut = limit;  // not UTF-8 anyway
  text->resize(cut);
}

std::string_view TrimTrailing(std::string_view span) {
  while (!span.empty() && IsBlankOrControl(span.back())) span.remove_suffix(1);
  return span;
}

// Splits off the first "/"-separated component.
std::string_view NextComponent(std::string_view* path) {
  const size_t slash = path->find('/');
  const std::string_view component = path->substr(0, slash);
  *path = slash == std::string_view::npos ? std::string_view() : path->substr(slash + 1);
  return component;
}

// ---- XML ----------------------------------------------------------------------------------

// The position after the ">" of the markup that starts at "<" + 1 (position), quoted values
// stepped over whole; npos when the text ends first. selfClosing tells whether "/" came
// right before that ">".
size_t EndOfTag(std::string_view text, size_t position, bool* selfClosing) {
  char previous = 0;
  while (position < text.size()) {
    const char c = text[position];
    if (c == '"' || c == '\'') {
      const size_t close = text.find(c, position + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      position = close + 1;
      previous = c;
      continue;
    }
    if (c == '>') {
      if (selfClosing != nullptr) *selfClosing = previous == '/';
      return position + 1;
    }
    previous = c;
    ++position;
  }
  return std::string_view::npos;
}

// After "<" at position: the element name is component, with or without a namespace prefix
// of letters and digits; *after is the position just past the name.
bool ElementNameMatches(std::string_view text, size_t position, std::string_view component, size_t* after,
                        XmlNameRule rule = XmlNameRule::kBareOrPrefixed) {
  auto matchesAt = [&](size_t at) {
    if (!HasAt(text, at, component, true)) return false;
    const size_t end = at + component.size();
    if (end < text.size() && IsLetterOrDigit(text[end])) return false;
    *after = end;
    return true;
  };
  if (matchesAt(position)) return true;
  if (rule == XmlNameRule::kBareNameDecides && HasAt(text, position, component, true)) return false;
  size_t prefixEnd = position;
  while (prefixEnd < text.size() && IsLetterOrDigit(text[prefixEnd])) ++prefixEnd;
  return prefixEnd > position && prefixEnd < text.size() && text[prefixEnd] == ':' && matchesAt(prefixEnd + 1);
}

// The content of an element whose start tag continues at position (just past its name).
bool ElementContent(std::string_view text, size_t position, std::string_view* span) {
  // The start tag's attributes, to its "/" or ">".
  while (position < text.size() && text[position] != '/' && text[position] != '>') {
    const char c = text[position];
    if (c == '"' || c == '\'') {
      const size_t close = text.find(c, position + 1);
      if (close == std::string_view::npos) return false;
      position = close;
    }
    ++position;
  }
  if (position >= text.size()) return false;
  if (text[position] == '/') {
    const size_t close = text.find('>', position);
    if (close == std::string_view::npos) return false;
    *span = text.substr(close, 0);
    return true;
  }
  size_t start = position + 1;
  while (start < text.size() && IsBlankOrControl(text[start])) ++start;

  // A document cut short ends the content at the end of the text.
  size_t end = text.size();
  int depth = 0;
  size_t scan = start;
  while (scan < text.size()) {
    const size_t open = text.find('<', scan);
    if (open == std::string_view::npos) break;
    size_t next = open + 1;
    while (next < text.size() && IsBlank(text[next])) ++next;
    if (HasAt(text, next, kCdataStart) || HasAt(text, next, kCommentStart)) {
      const bool cdata = HasAt(text, next, kCdataStart);
      const std::string_view closing = cdata ? kCdataEnd : kCommentEnd;
      const size_t close = text.find(closing, next + (cdata ? kCdataStart.size() : kCommentStart.size()));
      if (close == std::string_view::npos) break;
      scan = close + closing.size();
      continue;
    }
    if (next < text.size() && text[next] == '/') {
      if (depth == 0) {
        end = open;
        break;
      }
      --depth;
      scan = next + 1;
      continue;
    }
    bool selfClosing = false;
    const size_t after = EndOfTag(text, next, &selfClosing);
    if (after == std::string_view::npos) break;
    const bool declaration = next < text.size() && (text[next] == '!' || text[next] == '?');
    if (!selfClosing && !declaration) ++depth;
    scan = after;
  }
  *span = TrimTrailing(text.substr(start, end - start));
  return true;
}

// The index-th element named component in text (index counts down over earlier matches).
bool FindElementIn(std::string_view component, unsigned index, std::string_view text, std::string_view* span,
                   XmlNameRule rule = XmlNameRule::kBareOrPrefixed) {
  if (component.empty()) return false;
  size_t scan = 0;
  while (scan < text.size()) {
    const size_t open = text.find('<', scan);
    if (open == std::string_view::npos) return false;
    size_t name = open + 1;
    while (name < text.size() && IsBlank(text[name])) ++name;
    size_t after = 0;
    if (ElementNameMatches(text, name, component, &after, rule)) {
      if (index == 0) return ElementContent(text, after, span);
      --index;
    }
    scan = open + 1;
  }
  return false;
}

// The position after the name of the tag whose name starts at tagPosition; npos for a CDATA
// section, which has no attributes.
size_t AttributesStart(std::string_view text, size_t tagPosition) {
  if (tagPosition >= text.size() || HasAt(text, tagPosition, kCdataStart)) return std::string_view::npos;
  size_t at = tagPosition;
  if (text[at] == '/') ++at;
  while (at < text.size() && !IsBlankOrControl(text[at]) && text[at] != '>' && text[at] != '/' && text[at] != '<') {
    ++at;
  }
  return at;
}

void CopyAttributeText(std::string_view part, std::string* out) {
  out->assign(TrimTrailing(part.substr(0, kMaxAttributeText)));
}

// The attribute at *at (its name may be empty, its value is empty without "="), *at moved
// past it; false at the tag's ">" or "/", or the end of the text.
bool NextAttribute(std::string_view text, size_t* at, std::string* name, std::string* value) {
  name->clear();
  value->clear();
  if (*at == std::string_view::npos) return false;
  size_t p = *at;
  while (p < text.size() && IsBlankOrControl(text[p])) ++p;
  // A "<" is the next tag: a tag left open never takes its followers' attributes.
  if (p >= text.size() || text[p] == '>' || text[p] == '/' || text[p] == '<') {
    *at = std::string_view::npos;
    return false;
  }
  // A name ends at a blank too, so a bare attribute ("checked") does not swallow the next.
  const size_t nameStart = p;
  while (p < text.size() && text[p] != '=' && text[p] != '>' && text[p] != '/' && text[p] != '<' &&
         !IsBlankOrControl(text[p])) {
    ++p;
  }
  CopyAttributeText(text.substr(nameStart, p - nameStart), name);
  size_t afterName = p;
  while (afterName < text.size() && IsBlankOrControl(text[afterName])) ++afterName;
  if (afterName >= text.size() || text[afterName] != '=') {
    *at = p;
    return true;
  }
  p = afterName + 1;
  while (p < text.size() && IsBlankOrControl(text[p])) ++p;
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
    const size_t close = text.find(text[p], p + 1);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    CopyAttributeText(text.substr(p + 1, end - p - 1), value);
    p = close == std::string_view::npos ? text.size() : close + 1;
  } else {
    const size_t valueStart = p;
    while (p < text.size() && !IsBlankOrControl(text[p]) && text[p] != '>' && text[p] != '/') ++p;
    CopyAttributeText(text.substr(valueStart, p - valueStart), value);
  }
  *at = p;
  return true;
}

// ---- JSON ---------------------------------------------------------------------------------

// The position of the closing double quote of the string whose opening quote is at
// position; npos when the text ends first.
size_t EndOfJSONString(std::string_view text, size_t position) {
  for (size_t at = position + 1; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at;
    }
  }
  return std::string_view::npos;
}

// The position of the value of the first key named component (a quoted name followed by
// ":"), or npos.
size_t FindJSONKey(std::string_view component, std::string_view text) {
  size_t scan = 0;
  while (scan < text.size()) {
    const size_t open = text.find('"', scan);
    if (open == std::string_view::npos) return std::string_view::npos;
    const size_t close = EndOfJSONString(text, open);
    if (close == std::string_view::npos) return std::string_view::npos;
    std::string_view key = text.substr(open + 1, close - open - 1);
    while (!key.empty() && IsBlank(key.front())) key.remove_prefix(1);
    size_t value = close + 1;
    while (value < text.size() && IsBlankOrControl(text[value])) ++value;
    // A string value that happens to equal the key is no key: a key has its ":".
    if (value < text.size() && text[value] == ':' && EqualNoCase(key, component)) {
      ++value;
      while (value < text.size() && IsBlankOrControl(text[value])) ++value;
      return value;
    }
    scan = close + 1;
  }
  return std::string_view::npos;
}

// The scalar starting at position: a string's characters inside its quotes, or an unquoted
// word up to ",", "}", "]", a blank or a control character.
std::string_view ScalarAt(std::string_view text, size_t position) {
  if (text[position] == '"') {
    const size_t close = EndOfJSONString(text, position);
    const size_t end = close == std::string_view::npos ? text.size() : close;
    return text.substr(position + 1, end - position - 1);
  }
  size_t end = position;
  while (end < text.size()) {
    const char c = text[end];
    if (c == ',' || c == '}' || c == ']' || IsBlankOrControl(c)) break;
    ++end;
  }
  return text.substr(position, end - position);
}

size_t SkipJSONSpace(std::string_view text, size_t position) {
  while (position < text.size() && IsBlankOrControl(text[position])) ++position;
  return position;
}

// The index-th object of the object or array of objects at position: the members between
// its braces.
bool ObjectAt(std::string_view text, size_t position, unsigned index, std::string_view* span) {
  if (text[position] == '[') position = SkipJSONSpace(text, position + 1);
  unsigned number = 0;
  while (position < text.size() && text[position] == '{') {
    const size_t start = SkipJSONSpace(text, position + 1);
    int depth = 1;
    size_t at = start;
    while (at < text.size() && depth > 0) {
      const char c = text[at];
      if (c == '"') {
        const size_t close = EndOfJSONString(text, at);
        if (close == std::string_view::npos) return false;
        at = close;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
        if (depth == 0) break;
      }
      ++at;
    }
    if (depth != 0) return false;
    if (number == index) {
      *span = text.substr(start, at - start);
      return true;
    }
    ++number;
    position = SkipJSONSpace(text, at + 1);
    if (position < text.size() && text[position] == ',') position = SkipJSONSpace(text, position + 1);
  }
  return false;
}

bool FindJSONValueIn(std::string_view component, unsigned index, std::string_view text, std::string_view* span) {
  if (component.empty()) return false;
  const size_t value = FindJSONKey(component, text);
  if (value == std::string_view::npos || value >= text.size()) return false;
  if (text[value] == '[' || text[value] == '{') return ObjectAt(text, value, index, span);
  if (index != 0) return false;
  *span = ScalarAt(text, value);
  return true;
}

}  // namespace

bool FindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* span) {
  return FindXMLElement(path, index, text, span, XmlNameRule::kBareOrPrefixed);
}

bool FindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* span,
                    XmlNameRule rule) {
  path = path.substr(0, kMaxPathLength);
  std::string_view scope = text;
  while (true) {
    const std::string_view component = NextComponent(&path);
    const bool last = path.empty();
    std::string_view found;
    // Only the last component counts matches; the ones before take their first match.
    if (!FindElementIn(component, last ? index : 0, scope, &found, rule)) return false;
    if (last) {
      *span = found;
      return true;
    }
    scope = found;
  }
}

bool FindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                        std::string_view* span) {
  return FindNextXMLElement(path, text, previous, span, XmlNameRule::kBareOrPrefixed);
}

bool FindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                        std::string_view* span, XmlNameRule rule) {
  if (previous.data() < text.data() || previous.data() > text.data() + text.size()) return false;
  path = path.substr(0, kMaxPathLength);
  std::string_view scope = text;
  while (true) {
    const std::string_view component = NextComponent(&path);
    std::string_view found;
    if (path.empty()) {
      // The next start tag of the last component lies after the previous one's content start.
      if (previous.data() < scope.data() || previous.data() > scope.data() + scope.size()) return false;
      const size_t from = static_cast<size_t>(previous.data() - scope.data());
      if (!FindElementIn(component, 0, scope.substr(from), &found, rule)) return false;
      *span = found;
      return true;
    }
    if (!FindElementIn(component, 0, scope, &found, rule)) return false;
    scope = found;
  }
}

bool GetXMLElementText(std::string_view path, bool stripMarkup, std::string_view text, std::string* out,
                       size_t size) {
  out->clear();
  std::string_view content;
  if (!FindXMLElement(path, 0, text, &content)) return false;
  if (!stripMarkup) {
    out->assign(content);
  } else {
    size_t at = 0;
    while (at < content.size()) {
      const size_t open = content.find('<', at);
      if (open == std::string_view::npos) {
        out->append(content.substr(at));
        break;
      }
      out->append(content.substr(at, open - at));
      const size_t close = content.find('>', open);
      if (close == std::string_view::npos) break;
      at = close + 1;
      while (at < content.size() && IsBlankOrControl(content[at])) ++at;
    }
  }
  LimitCopy(out, size);
  return true;
}

bool FindJSONValue(std::string_view path, unsigned index, std::string_view text, std::string_view* span) {
  path = path.substr(0, kMaxPathLength);
  std::string_view scope = text;
  while (true) {
    const std::string_view component = NextComponent(&path);
    std::string_view found;
    if (!FindJSONValueIn(component, index, scope, &found)) return false;
    if (path.empty()) {
      *span = found;
      return true;
    }
    scope = found;
  }
}

bool FindNextJSONValue(std::string_view path, unsigned index, std::string_view text, std::string_view previous,
                       std::string_view* span) {
  path = path.substr(0, kMaxPathLength);
  if (path.find('/') != std::string_view::npos) return FindJSONValue(path, index, text, span);
  // The previous object's span ends at its closing brace; the next object, if any, follows.
  const char* end = previous.data() + previous.size();
  if (previous.data() < text.data() || end >= text.data() + text.size() || *end != '}') return false;
  size_t position = SkipJSONSpace(text, static_cast<size_t>(end - text.data()) + 1);
  if (position < text.size() && text[position] == ',') position = SkipJSONSpace(text, position + 1);
  if (position >= text.size() || text[position] != '{') return false;
  return ObjectAt(text, position, 0, span);
}

bool GetJSONString(std::string_view path, std::string_view text, std::string* out, size_t size) {
  out->clear();
  std::string_view value;
  if (!FindJSONValue(path, 0, text, &value)) return false;
  if (EqualNoCase(value, "null")) return false;
  out->assign(value);
  JSONUnescape(out);
  LimitCopy(out, size);
  return true;
}

void JSONUnescape(std::string* text) {
  const std::string_view in = *text;
  std::string out;
  out.reserve(in.size());
  // Four hex digits of a "\u" escape starting at position, or -1.
  auto unitAt = [&](size_t position) -> long {
    if (position + 6 > in.size() || in[position] != '\\' || Lower(in[position + 1]) != 'u') return -1;
    long unit = 0;
    for (size_t i = position + 2; i < position + 6; ++i) {
      const int digit = HexDigitOrNone(in[i]);
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  size_t at = 0;
  while (at < in.size()) {
    if (in[at] != '\\' || at + 1 >= in.size()) {
      out.push_back(in[at++]);
      continue;
    }
    const long unit = unitAt(at);
    if (unit >= 0) {
      at += 6;
      uint32_t codePoint = static_cast<uint32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = unitAt(at);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          codePoint = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
          at += 6;
        }
      }
      AppendUTF8(codePoint, &out);
      continue;
    }
    const char escaped = in[at + 1];
    at += 2;
    switch (escaped) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: out.push_back(escaped); break;
    }
  }
  *text = std::move(out);
}

size_t NextXMLTag(std::string_view text, size_t from, std::string* name) {
  name->clear();
  if (from > text.size()) return std::string_view::npos;
  size_t scan = from;
  if (HasAt(text, scan, kCdataStart)) {
    const size_t close = text.find(kCdataEnd, scan + kCdataStart.size());
    if (close == std::string_view::npos) return std::string_view::npos;
    scan = close + kCdataEnd.size();
  }
  while (scan < text.size()) {
    const size_t open = text.find('<', scan);
    if (open == std::string_view::npos) return std::string_view::npos;
    size_t at = open + 1;
    while (at < text.size() && IsBlankOrControl(text[at])) ++at;
    if (at >= text.size()) return std::string_view::npos;
    if (HasAt(text, at, kCdataStart)) {
      name->assign(kCdataStart);
      return at;
    }
    if (HasAt(text, at, kCommentStart)) {
      const size_t close = text.find(kCommentEnd, at + kCommentStart.size());
      if (close == std::string_view::npos) return std::string_view::npos;
      scan = close + kCommentEnd.size();
      continue;
    }
    if (text[at] == '!') {
      // A declaration, with its own bracketed "<...>" parts counted.
      int depth = 0;
      ++at;
      while (at < text.size()) {
        if (text[at] == '<') {
          ++depth;
        } else if (text[at] == '>') {
          if (depth == 0) break;
          --depth;
        }
        ++at;
      }
      scan = at + 1;
      continue;
    }
    if (text[at] == '>') {
      scan = at + 1;
      continue;
    }
    size_t end = at;
    while (end < text.size()) {
      const char c = text[end];
      // A "<" ends it too: no name holds one, and a run of unclosed tags stays one pass.
      if (c == '>' || c == '<' || IsBlankOrControl(c) || (c == '/' && end != at)) break;
      ++end;
    }
    name->assign(text.substr(at, end - at < kMaxTagName ? end - at : kMaxTagName));
    return at;
  }
  return std::string_view::npos;
}

bool GetXMLAttributeN(std::string_view text, size_t tagPosition, unsigned n, std::string* name, std::string* value) {
  name->clear();
  value->clear();
  if (n == 0) return false;
  size_t at = AttributesStart(text, tagPosition);
  for (unsigned number = 1; number <= n; ++number) {
    if (!NextAttribute(text, &at, name, value)) return false;
  }
  return !name->empty();
}

bool GetXMLAttribute(std::string_view text, std::string_view tagName, std::string_view attributeName,
                     std::string* value) {
  value->clear();
  std::string name;
  std::string attribute;
  std::string attributeValue;
  for (size_t position = NextXMLTag(text, 0, &name); position != std::string_view::npos;
       position = NextXMLTag(text, position, &name)) {
    if (!EqualNoCase(name, tagName)) continue;
    size_t at = AttributesStart(text, position);
    while (NextAttribute(text, &at, &attribute, &attributeValue)) {
      if (!attribute.empty() && EqualNoCase(attribute, attributeName)) {
        *value = attributeValue;
        DecodeXMLEntities(value);
        return true;
      }
    }
  }
  return false;
}

void DecodeXMLEntities(std::string* text) {
  static constexpr struct {
    std::string_view name;
    uint32_t codePoint;
  } kNamed[] = {{"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'},
                {"gt", '>'},   {"nbsp", 0xA0}, {"shy", 0xAD}};
  const std::string_view in = *text;
  std::string out;
  out.reserve(in.size());
  size_t at = 0;
  while (at < in.size()) {
    if (in[at] != '&') {
      out.push_back(in[at++]);
      continue;
    }
    size_t end = std::string_view::npos;
    uint32_t codePoint = 0;
    if (HasAt(in, at + 1, "#")) {
      const bool hex = HasAt(in, at + 2, "x");
      size_t digit = at + (hex ? 3 : 2);
      const size_t first = digit;
      bool tooLarge = false;
      while (digit < in.size()) {
        const int value = hex ? HexDigitOrNone(in[digit]) : (in[digit] >= '0' && in[digit] <= '9' ? in[digit] - '0' : -1);
        if (value < 0) break;
        codePoint = codePoint * (hex ? 16 : 10) + static_cast<uint32_t>(value);
        if (codePoint > 0x10FFFF) {
          tooLarge = true;
          codePoint = 0x110000;  // stays above every character however many digits follow
        }
        ++digit;
      }
      if (digit > first && HasAt(in, digit, ";")) {
        end = digit + 1;
        if (tooLarge) codePoint = 0x110000;
      }
    } else {
      for (const auto& entity : kNamed) {
        if (HasAt(in, at + 1, entity.name, true) && HasAt(in, at + 1 + entity.name.size(), ";")) {
          codePoint = entity.codePoint;
          end = at + 2 + entity.name.size();
          break;
        }
      }
    }
    if (end == std::string_view::npos) {
      out.push_back(in[at++]);
      continue;
    }
    AppendUTF8(codePoint, &out);
    at = end;
  }
  *text = std::move(out);
}
