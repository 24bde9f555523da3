// XML/WML escaping and HTML-to-text reduction.
#include "foundation/text/markup_text.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/files/file_helpers.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool RunOf(const std::vector<uint16_t>& units, size_t at, uint16_t unit) {
  return at + 2 < units.size() && units[at] == unit && units[at + 1] == unit && units[at + 2] == unit;
}

// Position of `pattern` (case ignored) at or after `from`, npos when absent.
size_t FindFrom(const std::string& text, size_t from, const char* pattern) {
  if (from > text.size()) return std::string::npos;
  const char* found = FindNoCase(text.c_str() + from, pattern);
  return found == nullptr ? std::string::npos : static_cast<size_t>(found - text.c_str());
}

size_t SkipSpaces(const std::string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// Removes every section from `open` to `close` with the blanks after it; an unterminated one
// cuts the text.
void RemoveSections(std::string* text, const char* open, const char* close) {
  size_t at;
  while ((at = text->find(open)) != std::string::npos) {
    const size_t end = text->find(close, at + std::strlen(open));
    if (end == std::string::npos) {
      text->resize(at);
      return;
    }
    text->erase(at, SkipSpaces(*text, end + std::strlen(close)) - at);
  }
}

}  // namespace

std::string XMLEscapedText(std::string_view text, XmlMarkup markup) {
  const std::string input(text);
  std::vector<uint16_t> units(input.size() * 2 + 8);
  const unsigned count = UTF8ToUCS2(input.c_str(), units.data(), static_cast<unsigned>(units.size()));
  units.resize(count);
  std::string out;
  out.reserve(input.size() + 16);
  int raw = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint16_t unit = units[i];
    if (markup == XmlMarkup::kOperatorTemplate) {
      if (RunOf(units, i, '[')) {
        out += '<';
        ++raw;
        i += 2;
        continue;
      }
      if (RunOf(units, i, ']')) {
        out += '>';
        if (raw > 0) --raw;
        i += 2;
        continue;
      }
      if (raw > 0) {
        out += static_cast<char>(unit & 0xFF);
        continue;
      }
    }
    switch (unit) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '$': out += "$$"; break;
      case '\t': out += ' '; break;
      default:
        if (unit < 0x80) {
          out += static_cast<char>(unit);
        } else {
          // A surrogate pair is one character: one reference to its code point.
          uint32_t code = unit;
          if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
              units[i + 1] < 0xE000) {
            code = 0x10000 + ((unit - 0xD800u) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
          }
          out += "&#" + std::to_string(code) + ";";
        }
    }
  }
  return out;
}

size_t WriteXMLEscapedToFile(int file, std::string_view text, XmlMarkup markup) {
  const std::string out = XMLEscapedText(text, markup);
  if (out.empty()) return 0;
  return WriteFully(file, out.data(), out.size()) ? out.size() : 0;
}

void EncodeXMLEntities(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  size_t length = std::strlen(text);
  for (size_t i = 0; i < length; ++i) {
    const char* entity = text[i] == '&' ? "&amp;" : text[i] == '<' ? "&lt;" : text[i] == '>' ? "&gt;" : nullptr;
    if (entity == nullptr) continue;
    const size_t grow = std::strlen(entity) - 1;
    if (length + grow + 1 > size) {
      text[i] = '-';
      continue;
    }
    std::memmove(text + i + 1 + grow, text + i + 1, length - i);  // the terminator moves too
    std::memcpy(text + i, entity, grow + 1);
    length += grow;
    i += grow;
  }
}

void RemoveHTMLElement(std::string* text, std::string_view name) {
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name);
  size_t at;
  while ((at = FindFrom(*text, 0, open.c_str())) != std::string::npos) {
    const size_t tagEnd = text->find('>', at);
    if (tagEnd == std::string::npos) {
      text->resize(at);
      return;
    }
    size_t before = tagEnd;
    while (before > at && (*text)[before - 1] == ' ') --before;
    if (before > at && (*text)[before - 1] == '/') {
      text->erase(at, SkipSpaces(*text, tagEnd + 1) - at);
      continue;
    }
    const size_t closing = FindFrom(*text, tagEnd + 1, close.c_str());
    const size_t closingEnd = closing == std::string::npos ? std::string::npos : text->find('>', closing);
    if (closingEnd == std::string::npos) {
      text->resize(at);
      return;
    }
    size_t after = closingEnd + 1;
    while (after < text->size() && ((*text)[after] == ' ' || (*text)[after] == '\t')) ++after;
    text->erase(at, after - at);
  }
}

void ConvertHTMLToText(std::string* text) {
  const size_t body = FindFrom(*text, 0, "<body");
  if (body != std::string::npos) {
    const size_t end = text->find('>', body);
    text->erase(0, end == std::string::npos ? text->size() : SkipSpaces(*text, end + 1));
  }
  const size_t bodyEnd = FindFrom(*text, 0, "</body");
  if (bodyEnd != std::string::npos) {
    text->resize(bodyEnd);
    while (!text->empty() && IsSpace(text->back())) text->pop_back();
  }
  RemoveSections(text, "<![CDATA[", "]]>");
  RemoveSections(text, "<!--", "-->");
  for (const char* element : {"style", "script", "object", "noscript"}) RemoveHTMLElement(text, element);

  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size();) {
    if ((*text)[i] != '<') {
      out += (*text)[i++];
      continue;
    }
    const size_t end = text->find('>', i);
    if (end == std::string::npos) break;
    const std::string_view tag(text->data() + i, end - i + 1);
    if (StartsWithNoCase(tag, "<p>") || StartsWithNoCase(tag, "</p>") || StartsWithNoCase(tag, "<br")) {
      while (!out.empty() && IsSpace(out.back())) out.pop_back();
      out += "\r\n";
    }
    i = end + 1;
  }
  DecodeXMLEntities(&out);
  *text = std::move(out);
}
