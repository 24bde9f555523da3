// UTF-8 to UTF-16 code units and back, hex-written UCS-2, the hex pair reader and the
// Greek capital translation.
//
// Subtle: decoding is lenient on purpose. A byte below 0xC0 stands for the code point of its
// value, so a Latin-1 text that arrives where UTF-8 was promised keeps its letters, and
// continuation bytes are never checked. What cannot become a sound unit (a form cut by the
// end of the text, a five- or six-byte form above 0x10FFFF, a value of 0) becomes "-".
#include <cstring>

#include "foundation/base/settings_record.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr uint16_t kDash = '-';
constexpr uint32_t kLastCodePoint = 0x10FFFF;
constexpr unsigned kHexUCS2Limit = 8000;

bool CharsetUnicodeIsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Shortest UTF-8 form of a code point up to 0x10FFFF; returns its length (1 to 4).
unsigned EncodeUTF8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

// Asked for every text sent: kept per settings load.
struct GreekSettings {
  bool translate = true;
};

void LoadGreekSettings(GreekSettings* settings) {
  settings->translate = ReadGatewaySetting(kTranslateGreekCharactersSetting).Yes();
}

}  // namespace

unsigned UTF8ToUCS2(const char* text, uint16_t* units, unsigned maxUnits) {
  if (units == nullptr || maxUnits == 0) return 0;
  unsigned written = 0;
  const auto* position = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
  while (*position != 0 && written + 1 < maxUnits) {
    const unsigned lead = *position++;
    uint32_t value;
    unsigned continuations;
    if (lead < 0xC0) {
      value = lead;
      continuations = 0;
    } else if (lead < 0xE0) {
      value = lead & 0x1F;
      continuations = 1;
    } else if (lead < 0xF0) {
      value = lead & 0x0F;
      continuations = 2;
    } else if (lead < 0xF8) {
      value = lead & 0x07;
      continuations = 3;
    } else if (lead < 0xFC) {
      value = lead & 0x03;
      continuations = 4;
    } else {
      value = lead & 0x01;
      continuations = 5;
    }
    for (unsigned i = 0; i < continuations; ++i) {
      if (*position == 0) {  // the text ends inside the form
        value = 0;
        break;
      }
      value = (value << 6) | (*position++ & 0x3F);
    }

    if (value > kLastCodePoint) value = kDash;  // no surrogate pair can carry it
    if (value >= 0x10000) {
      if (written + 2 >= maxUnits) break;  // never half a pair
      units[written++] = static_cast<uint16_t>(0xD7C0 + (value >> 10));
      units[written++] = static_cast<uint16_t>(0xDC00 + (value & 0x3FF));
    } else {
      units[written++] = value == 0 ? kDash : static_cast<uint16_t>(value);
    }
  }
  units[written] = 0;
  return written;
}

unsigned UCS2ToUTF8(const uint16_t* units, char* text, unsigned size) {
  if (text == nullptr || size == 0) return 0;
  unsigned written = 0;
  if (units != nullptr) {
    for (unsigned i = 0; units[i] != 0 && size - written >= 8; ++i) {
      uint32_t codePoint = units[i];
      if (CharsetUnicodeIsHighSurrogate(codePoint) && IsLowSurrogate(units[i + 1])) {
        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      } else if (CharsetUnicodeIsHighSurrogate(codePoint) || IsLowSurrogate(codePoint)) {
        codePoint = kDash;
      }
      written += EncodeUTF8(codePoint, text + written);
    }
  }
  text[written] = 0;
  return written;
}

unsigned HexUCS2ToUTF8(const char* hex, char* text, unsigned size) {
  uint16_t units[kHexUCS2Limit + 1];
  unsigned count = 0;
  const char* position = hex != nullptr ? hex : "";
  while (count < kHexUCS2Limit && IsHexDigit(*position)) {
    unsigned value = 0;
    for (unsigned digit = 0; digit < 4 && IsHexDigit(*position); ++digit) {
      value = value * 16 + HexDigitValue(*position++);
    }
    units[count++] = static_cast<uint16_t>(value);
  }
  units[count] = 0;
  return UCS2ToUTF8(units, text, size < kHexUCS2Limit ? size : kHexUCS2Limit);
}

unsigned char HexPairToByte(const char** position) {
  unsigned value = 0;
  for (int digit = 0; digit < 2; ++digit) {
    const char c = **position;
    value = value * 16 + HexDigitValue(c);
    if (c != 0) ++*position;
  }
  return static_cast<unsigned char>(value);
}

unsigned char HexPairToByte(char** position) {
  const char* reading = *position;
  const unsigned char value = HexPairToByte(&reading);
  *position += reading - *position;
  return value;
}

bool HasNonASCII(const char* text) {
  if (text == nullptr) return false;
  for (const char* p = text; *p != 0; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  }
  return false;
}

bool TranslateGreekCharacters(char* text, unsigned size) {
  if (text == nullptr || size == 0) return false;
  if (!LoadedSettingsRecord<GreekSettings, LoadGreekSettings>().translate) return false;

  // Greek capitals that look exactly like Latin ones, and the no-break space.
  static constexpr struct {
    uint16_t greek;
    char latin;
  } kLookAlikes[] = {
      {0x0391, 'A'}, {0x0392, 'B'}, {0x0395, 'E'}, {0x0396, 'Z'}, {0x0397, 'H'},
      {0x0399, 'I'}, {0x039A, 'K'}, {0x039C, 'M'}, {0x039D, 'N'}, {0x039F, 'O'},
      {0x03A1, 'P'}, {0x03A4, 'T'}, {0x03A5, 'Y'}, {0x03A7, 'X'}, {0x00A0, ' '},
  };
  uint16_t units[kCharsetWorkUnits];
  UTF8ToUCS2(text, units, kCharsetWorkUnits);
  bool replaced = false;
  for (uint16_t* unit = units; *unit != 0; ++unit) {
    for (const auto& pair : kLookAlikes) {
      if (*unit == pair.greek) {
        *unit = static_cast<uint16_t>(pair.latin);
        replaced = true;
        break;
      }
    }
  }
  if (replaced) UCS2ToUTF8(units, text, size);
  return replaced;
}
