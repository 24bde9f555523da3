// WBXML text encoding and the start-tag readers: see wbxml_text.h.
#include "gateway/wap/wbxml_text.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "foundation/charset/charset.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned WbxmlTextHexValue(char c) {
  if (IsDigit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}
bool IsAsciiAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
  return text.size() - at >= prefix.size() &&
         strncasecmp(text.data() + at, prefix.data(), prefix.size()) == 0;
}

struct EntityName {
  const char* reference;
  unsigned char character;
};
constexpr EntityName kEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'},
                                    {"&gt;", '>'},  {"&apos;", '\''}, {"&nbsp;", 0xA0}};

// A numeric reference at `at` ("&#" digits or "&#x" hex digits): true with its value and
// length (the ";" after it included). Without digits it is no reference here.
bool ReadNumericReference(std::string_view text, size_t at, uint32_t* value, size_t* length) {
  if (!StartsWithNoCase(text, at, "&#")) return false;
  size_t i = at + 2;
  uint32_t result = 0;
  if (i < text.size() && (text[i] == 'x' || text[i] == 'X') && i + 1 < text.size() && IsHexDigit(text[i + 1])) {
    for (++i; i < text.size() && IsHexDigit(text[i]); ++i) result = result * 16 + WbxmlTextHexValue(text[i]);
  } else if (i < text.size() && IsDigit(text[i])) {
    for (; i < text.size() && IsDigit(text[i]); ++i) result = result * 10 + static_cast<uint32_t>(text[i] - '0');
  } else {
    return false;
  }
  if (i < text.size() && text[i] == ';') ++i;
  *value = result;
  *length = i - at;
  return true;
}

// The bytes a UTF-8 lead byte announces, in the lenient classes of the old encoders.
size_t UTF8SequenceLength(unsigned char lead) {
  if (lead >= 0xFC) return 6;
  if (lead >= 0xF8) return 5;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

void PutUnitAsUTF8(WbxmlSink& out, uint16_t unit) {
  if (unit < 0x80) {
    out.Put(static_cast<unsigned char>(unit));
  } else if (unit < 0x800) {
    out.Put(static_cast<unsigned char>(0xC0 | (unit >> 6)));
    out.Put(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
  } else {
    out.Put(static_cast<unsigned char>(0xE0 | (unit >> 12)));
    out.Put(static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F)));
    out.Put(static_cast<unsigned char>(0x80 | (unit & 0x3F)));
  }
}

void PutUnitInCodePage(WbxmlSink& out, unsigned codePage, uint16_t unit) {
  unsigned char bytes[4];
  const unsigned count = UnitToCodePageChar(codePage, unit, bytes);
  if (count == 0) {
    out.Put(static_cast<unsigned char>(unit & 0xFF));
  } else {
    out.Append(bytes, count);
  }
}

void PutUnit(WbxmlSink& out, const WbxmlTextOptions& options, uint16_t unit) {
  if (options.outputUTF8) {
    PutUnitAsUTF8(out, unit);
  } else {
    PutUnitInCodePage(out, options.codePage, unit);
  }
}

// One ordinary character at `at`, converted to the output form. Returns the bytes used.
size_t PutCharacter(const WbxmlTextOptions& options, std::string_view text, size_t at, WbxmlSink& out) {
  const unsigned char byte = static_cast<unsigned char>(text[at]);
  if (options.inputIsUTF8 && byte >= 0x80) {
    size_t length = UTF8SequenceLength(byte);
    if (length > text.size() - at) length = text.size() - at;
    if (options.outputUTF8) {
      out.Append(text.data() + at, length);
      return length;
    }
    uint32_t value = 0;
    if (byte >= 0xC0) {
      value = byte & (0x7F >> length);
      for (size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    uint16_t unit = static_cast<uint16_t>(value);
    if (unit == 0) unit = '-';
    // UTF-8 input written in a code page goes through the system code page, as it always has.
    PutUnitInCodePage(out, 0, unit);
    return length;
  }
  const bool lead = IsDBCSLeadByte(options.codePage, byte);
  if (lead || byte >= 0x80 || (byte == '&' && at + 1 < text.size() && text[at + 1] == '#')) {
    size_t used = 1;
    uint16_t unit = 0;
    if (byte == '&') {
      uint32_t value = 0;
      if (ReadNumericReference(text, at, &value, &used)) {
        unit = static_cast<uint16_t>(value);
      } else {
        // "&#" (or "&#x") without digits: a reference to nothing.
        used = 2;
        if (at + 2 < text.size() && (text[at + 2] == 'x' || text[at + 2] == 'X')) ++used;
        if (at + used < text.size() && text[at + used] == ';') ++used;
      }
      if (unit == 0) unit = '-';
    } else {
      if (lead && at + 1 < text.size()) used = 2;
      if (!CodePageCharToUnit(options.codePage, reinterpret_cast<const unsigned char*>(text.data() + at),
                              static_cast<unsigned>(used), &unit)) {
        unit = byte;
      }
    }
    PutUnit(out, options, unit);
    return used;
  }
  out.Put(byte);
  return 1;
}

// Reads a variable reference after its "$" (at `at`). Returns the position after it.
size_t ReadVariable(std::string_view text, size_t at, std::string* name, unsigned* kind) {
  size_t i = at;
  const bool bracketed = i < text.size() && text[i] == '(';
  if (bracketed) ++i;
  while (i < text.size()) {
    uint32_t value = 0;
    size_t length = 0;
    unsigned char byte = 0;
    if (IsAsciiAlnum(text[i]) || text[i] == '_') {
      byte = static_cast<unsigned char>(text[i]);
      length = 1;
    } else if (ReadNumericReference(text, i, &value, &length)) {
      byte = static_cast<unsigned char>(value & 0xFF);
    } else {
      break;
    }
    if (byte != 0 && name->size() < kWbxmlMaxVariableName) name->push_back(static_cast<char>(byte));
    i += length;
  }
  *kind = 2;
  if (i < text.size() && text[i] == ':') {
    ++i;
    struct Suffix {
      const char* word;
      unsigned kind;
    };
    // Longest first, so "escape" is not read as "e" with "scape" left over.
    constexpr Suffix kSuffixes[] = {{"escape", 0}, {"noesc", 2}, {"unesc", 1}, {"esc", 0},
                                    {"n", 2},      {"e", 0},     {"u", 1}};
    for (const Suffix& suffix : kSuffixes) {
      if (StartsWithNoCase(text, i, suffix.word)) {
        i += strlen(suffix.word);
        *kind = suffix.kind;
        break;
      }
    }
  }
  if (bracketed && i < text.size() && text[i] == ')') ++i;
  return i;
}

}  // namespace

long FindStringTableEntry(std::string_view table, std::string_view text, bool ignoreCase) {
  size_t offset = 0;
  while (offset < table.size()) {
    size_t end = table.find('\0', offset);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view entry = table.substr(offset, end - offset);
    if (entry.size() == text.size() &&
        (ignoreCase ? strncasecmp(entry.data(), text.data(), text.size()) == 0 : entry == text)) {
      return static_cast<long>(offset);
    }
    offset = end + 1;
  }
  return -1;
}

void WBXMLEncodeText(const WbxmlTextOptions& options, std::string_view input, WbxmlSink& out,
                     WbxmlTextMode mode) {
  std::string text(input);  // references are decoded in place
  bool inlineOpen = false;
  auto closeInline = [&] {
    if (inlineOpen) out.Put(0x00);
    inlineOpen = false;
  };
  size_t i = 0;
  while (i < text.size() && !out.full()) {
    if (StartsWithNoCase(text, i, "&#36;") || StartsWithNoCase(text, i, "&#x24;")) {
      text.replace(i, text[i + 2] == '3' ? 5 : 6, "$");
    }
    bool fromNbsp = false;
    bool entityWritten = false;
    if (text[i] == '&') {
      for (const EntityName& entity : kEntities) {
        if (!StartsWithNoCase(text, i, entity.reference)) continue;
        text.replace(i, strlen(entity.reference), 1, static_cast<char>(entity.character));
        fromNbsp = entity.character == 0xA0;
        if (mode == WbxmlTextMode::kContent) {
          closeInline();
          out.Put(kWbxmlEntity);
          out.PutMultiByte(entity.character);
          ++i;
          entityWritten = true;
        }
        break;
      }
    }
    if (entityWritten) continue;
    if (i >= text.size()) break;
    if (text[i] == '$' && !fromNbsp) {
      if (i + 1 < text.size() && text[i + 1] == '$') {
        text.erase(i + 1, 1);
      } else {
        std::string name;
        unsigned kind = 2;
        const size_t next = ReadVariable(text, i + 1, &name, &kind);
        if (!name.empty()) {
          closeInline();
          const long offset = FindStringTableEntry(options.stringTable, name, true);
          if (offset >= 0) {
            out.Put(static_cast<unsigned char>(kWbxmlExtT0 + kind));
            out.PutMultiByte(static_cast<uint32_t>(offset));
          } else {
            out.Put(static_cast<unsigned char>(kWbxmlExtI0 + kind));
            out.Append(name);
            out.Put(0x00);
          }
        }
        i = next;
        continue;
      }
    }
    const std::string_view rest = std::string_view(text).substr(i);
    if (!options.stringTable.empty() &&
        !(mode == WbxmlTextMode::kAttribute && rest.size() == 8 && strncasecmp(rest.data(), "MAXPTIME", 8) == 0)) {
      const long offset = FindStringTableEntry(options.stringTable, rest, false);
      if (offset >= 0) {
        closeInline();
        out.Put(kWbxmlStrT);
        out.PutMultiByte(static_cast<uint32_t>(offset));
        return;
      }
    }
    if (!inlineOpen) {
      out.Put(kWbxmlStrI);
      inlineOpen = true;
    }
    if (fromNbsp) {
      // The no-break space of "&nbsp;" is a character, not a byte of the document's encoding.
      PutUnit(out, options, 0xA0);
      ++i;
    } else {
      i += PutCharacter(options, text, i, out);
    }
  }
  closeInline();
}

void WBXMLEncodeContentText(const WbxmlTextOptions& options, std::string_view text, WbxmlSink& out) {
  WBXMLEncodeText(options, text, out, WbxmlTextMode::kContent);
}

void WBXMLEncodeAttributeText(const WbxmlTextOptions& options, std::string_view text, WbxmlSink& out) {
  WBXMLEncodeText(options, text, out, WbxmlTextMode::kAttribute);
}

const char* GetQuotedAttributeValue(const char* position, char* out, size_t capacity) {
  const char* p = position;
  if (*p == '=') ++p;
  while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
  size_t kept = 0;
  auto keep = [&](char c) {
    if (kept + 1 < capacity) out[kept++] = c;
  };
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (*p != 0 && *p != quote) keep(*p++);
    if (*p == quote) ++p;
  } else {
    while (*p != 0 && *p != '"' && *p != '\'' && *p != '>' && *p != '/') keep(*p++);
  }
  if (capacity > 0) out[kept] = 0;
  return p;
}

const char* GetAttributeName(const char* position, char* out, size_t capacity) {
  const char* p = position;
  while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
  if (*p == '=') {
    char ignored[2];
    if (capacity > 0) out[0] = 0;
    return GetQuotedAttributeValue(p, ignored, sizeof(ignored));
  }
  size_t kept = 0;
  auto keep = [&](char c) {
    if (kept + 1 < capacity) out[kept++] = c;
  };
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (*p != 0 && *p != quote) keep(*p++);
    if (*p == quote) ++p;
  } else {
    while (*p != 0 && static_cast<unsigned char>(*p) > ' ' && *p != '=' && *p != '>' && *p != '/' &&
           *p != '"' && *p != '\'') {
      keep(*p++);
    }
  }
  if (capacity > 0) out[kept] = 0;
  while (*p != 0 && static_cast<unsigned char>(*p) <= ' ') ++p;
  return p;
}

unsigned PackBCDDateTime(char* text) {
  size_t digits = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    if (IsDigit(text[i])) text[digits++] = text[i];
  }
  unsigned count = 0;
  for (size_t i = 0; i < digits; i += 2) {
    const unsigned high = static_cast<unsigned>(text[i] - '0');
    const unsigned low = i + 1 < digits ? static_cast<unsigned>(text[i + 1] - '0') : 0;
    text[count++] = static_cast<char>((high << 4) | low);
  }
  while (count > 1 && text[count - 1] == 0) --count;
  return count;
}

void WBXMLSwitchCodePage(unsigned& currentPage, WbxmlSink& out, unsigned page) {
  if (page == currentPage) return;
  out.Put(kWbxmlSwitchPage);
  out.Put(static_cast<unsigned char>(page));
  currentPage = page;
}

const char* FindFirstParmAttribute(const char* text) {
  const char* first = nullptr;
  for (const char* word : {"type=", "name=", "value="}) {
    const char* found = strstr(text, word);
    if (found != nullptr && (first == nullptr || found < first)) first = found;
  }
  return first;
}
