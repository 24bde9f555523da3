// Named charsets to UTF-8 through their Windows code pages.
#include "foundation/charset/charset_to_utf8.h"

#include <vector>

#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/text/text_helpers.h"

namespace {

// In bytes, checked after ISO-2022-JP folding, so removed escape sequences do not count.
constexpr size_t kMaxUnits = 4095;

struct CharsetCodePage {
  const char* name;
  unsigned codePage;
};

// Searched by whole name before GetCodePageForCharset, whose fixed table also matches name tails.
// ISO-8859-1 reads as Windows-1252, so byte 0x80 gives the euro sign.
constexpr CharsetCodePage kCodePages[] = {
    {"us-ascii", 1252},   {"iso-8859-1", 1252}, {"iso-8859-2", 1250}, {"iso-8859-4", 1257},
    {"iso-8859-5", 1251}, {"iso-8859-6", 1256}, {"iso-8859-7", 1253}, {"iso-8859-8", 1255},
    {"iso-8859-9", 1254}, {"big5", 950},        {"big-5", 950},       {"gbk", 936},
    {"gb2312", 936},      {"gb2312-80", 936},   {"shift-jis", 932},   {"shift_jis", 932},
};

unsigned CodePageOf(const std::string& charset) {
  for (const CharsetCodePage& entry : kCodePages) {
    if (EqualsNoCase(charset, entry.name)) return entry.codePage;
  }
  return GetCodePageForCharset(charset.c_str());
}

}  // namespace

// Two JIS rows share one Shift-JIS lead byte: odd j1 takes the lower trail range, even j1 the
// upper. Lead bytes jump from 0x9F to 0xE0 after j1 94, and trail 0x7F is skipped. For example,
// 0x24 0x22 gives 0x82 0xA0.
void JISToShiftJIS(unsigned char j1, unsigned char j2, unsigned char* s1, unsigned char* s2) {
  *s1 = static_cast<unsigned char>(((j1 + 1) >> 1) + (j1 <= 94 ? 112 : 176));
  if (j1 % 2 == 0) {
    *s2 = static_cast<unsigned char>(j2 + 126);
  } else {
    *s2 = static_cast<unsigned char>(j2 >= 96 ? j2 + 32 : j2 + 31);
  }
}

bool ConvertISO2022JPToShiftJIS(std::string* text) {
  std::string out;
  out.reserve(text->size());
  bool twoByte = false;
  bool found = false;
  const std::string& in = *text;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == 0x1B && i + 2 < in.size()) {
      const char a = in[i + 1];
      const char b = static_cast<char>(in[i + 2] & ~0x20);  // letters in either case
      if (a == '(' && (b == 'B' || b == 'J')) {
        twoByte = false;
        found = true;
        i += 3;
        continue;
      }
      // '@' is compared unmasked because clearing bit 0x20 would also turn a backquote into '@'.
      if (a == '$' && (in[i + 2] == '@' || b == 'B')) {
        twoByte = true;
        found = true;
        i += 3;
        continue;
      }
    }
    // A lone last byte in two-byte mode has no partner and is copied as it is.
    if (twoByte && i + 1 < in.size()) {
      unsigned char s1 = 0;
      unsigned char s2 = 0;
      JISToShiftJIS(static_cast<unsigned char>(in[i]), static_cast<unsigned char>(in[i + 1]), &s1, &s2);
      out += static_cast<char>(s1);
      out += static_cast<char>(s2);
      i += 2;
      continue;
    }
    out += in[i++];
  }
  *text = std::move(out);
  return found;
}

bool ConvertCharsetToUTF8(std::string* charset, std::string* text) {
  if (text->empty() || charset->empty() || EqualsNoCase(*charset, "utf-8")) return false;
  // Folding works on a copy, so a failure below leaves the caller's text as it was.
  std::string work = *text;
  if (EqualsNoCase(*charset, "iso-2022-jp") && ConvertISO2022JPToShiftJIS(&work)) *charset = "shift-jis";
  const unsigned codePage = CodePageOf(*charset);
  if (codePage == 0 || work.size() > kMaxUnits) return false;
  // The conversion runs in place, so the buffer has room for three UTF-8 bytes per input byte.
  std::vector<char> buffer(work.size() * 3 + 16, '\0');
  std::copy(work.begin(), work.end(), buffer.begin());
  if (!CodePageToUTF8(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) return false;
  *text = buffer.data();
  return true;
}

std::string UTF16BytesToUTF8(std::string_view bytes, bool littleEndian) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
      littleEndian = true;
      bytes.remove_prefix(2);
    } else if (b0 == 0xFE && b1 == 0xFF) {
      littleEndian = false;
      bytes.remove_prefix(2);
    }
  }
  std::vector<uint16_t> units;
  units.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<uint16_t>(littleEndian ? (b << 8) | a : (a << 8) | b));
  }
  // UCS2ToUTF8 stops at a zero unit and looks one unit ahead after a high surrogate, so it needs
  // this terminator.
  units.push_back(0);
  // UCS2ToUTF8 stops when fewer than 8 bytes remain; a unit takes at most three, so this size
  // never cuts the text.
  std::string out(units.size() * 4 + 8, '\0');
  out.resize(UCS2ToUTF8(units.data(), out.data(), static_cast<unsigned>(out.size())));
  return out;
}
