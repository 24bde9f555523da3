// UTF-8 to counted GSM 7-bit strings and back, and the GSM length of a text.
//
// Subtle: the limit of UTF8ToGSM7 is checked before each character, so an escape pair (the
// euro sign, "[", "~" ...) started one below the limit ends one above it. Every caller's
// output holds the limit plus one character for that reason.
#include "foundation/charset.h"

namespace {

constexpr unsigned char kGsmEscape = 0x1B;
constexpr unsigned char kGsmQuestionMark = 0x3F;
constexpr unsigned char kLatin1Euro = 0x80;  // the Windows-1252 byte our tables use for it

struct GreekCapital {
  uint16_t unit;
  unsigned char gsm;
  const char* utf8;
};

constexpr GreekCapital kGreekCapitals[] = {
    {0x0394, 0x10, "\xCE\x94"},  // Delta
    {0x03A6, 0x12, "\xCE\xA6"},  // Phi
    {0x0393, 0x13, "\xCE\x93"},  // Gamma
    {0x039B, 0x14, "\xCE\x9B"},  // Lambda
    {0x03A9, 0x15, "\xCE\xA9"},  // Omega
    {0x03A0, 0x16, "\xCE\xA0"},  // Pi
    {0x03A8, 0x17, "\xCE\xA8"},  // Psi
    {0x03A3, 0x18, "\xCE\xA3"},  // Sigma
    {0x0398, 0x19, "\xCE\x98"},  // Theta
    {0x039E, 0x1A, "\xCE\x9E"},  // Xi
};

const GreekCapital* GreekByUnit(uint16_t unit) {
  for (const auto& greek : kGreekCapitals) {
    if (greek.unit == unit) return &greek;
  }
  return nullptr;
}

const GreekCapital* GreekByCode(unsigned char code) {
  for (const auto& greek : kGreekCapitals) {
    if (greek.gsm == code) return &greek;
  }
  return nullptr;
}

// Walks the GSM characters of a text. Emit(code) is called for each; returns the count.
template <typename Emit>
unsigned ForEachGSM7Character(const char* text, unsigned maximum, Emit emit) {
  uint16_t units[kCharsetWorkUnits];
  UTF8ToUCS2(text, units, kCharsetWorkUnits);
  unsigned count = 0;
  for (const uint16_t* unit = units; *unit != 0 && (maximum == 0 || count < maximum); ++unit) {
    const uint16_t u = *unit;
    if (u <= 0xFF) {
      const unsigned char code = Latin1ToGsmTable[u];
      emit(count++, code);
      if (code == kGsmEscape) emit(count++, Latin1ToGsmEscapeTable[u]);
    } else if (const GreekCapital* greek = GreekByUnit(u)) {
      emit(count++, greek->gsm);
    } else if (u == 0x20AC) {
      emit(count++, kGsmEscape);
      emit(count++, Latin1ToGsmEscapeTable[kLatin1Euro]);
    } else {
      emit(count++, kGsmQuestionMark);
    }
  }
  return count;
}

// Appends bytes when they fit with the terminator; false when they do not.
bool Append(char* text, unsigned size, unsigned& written, const char* bytes, unsigned length) {
  if (written + length + 1 > size) return false;
  for (unsigned i = 0; i < length; ++i) text[written++] = bytes[i];
  return true;
}

unsigned Latin1ByteToUTF8(unsigned char byte, char* out) {
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = static_cast<char>(0xC0 | (byte >> 6));
  out[1] = static_cast<char>(0x80 | (byte & 0x3F));
  return 2;
}

}  // namespace

unsigned UTF8ToGSM7(const char* text, unsigned char* gsm, unsigned* count) {
  const unsigned maximum = count != nullptr ? *count : 0;
  const unsigned written = ForEachGSM7Character(
      text, maximum, [gsm](unsigned at, unsigned char code) { gsm[at] = code; });
  if (count != nullptr) *count = written;
  return written;
}

unsigned GetGSM7Length(const char* text) {
  const unsigned length =
      ForEachGSM7Character(text, kMaxGSM7Length, [](unsigned, unsigned char) {});
  return length < kMaxGSM7Length ? length : kMaxGSM7Length;
}

unsigned GSM7ToUTF8(const unsigned char* gsm, unsigned count, char* text, unsigned size) {
  if (text == nullptr || size == 0) return 0;
  unsigned written = 0;
  for (unsigned i = 0; gsm != nullptr && i < count; ++i) {
    const unsigned char code = gsm[i];
    char bytes[4];
    const char* out = bytes;
    unsigned length;
    if (code >= 0x80) continue;
    if (const GreekCapital* greek = GreekByCode(code)) {
      out = greek->utf8;
      length = 2;
    } else if (code == kGsmEscape) {
      const unsigned char next = i + 1 < count ? gsm[++i] : 0xFF;
      const unsigned char latin = next < 0x80 ? GsmEscapeTable[next] : '-';
      if (latin == kLatin1Euro) {
        out = "\xE2\x82\xAC";
        length = 3;
      } else {
        bytes[0] = static_cast<char>(latin);  // "-" for an unknown or missing second byte
        length = 1;
      }
    } else {
      length = Latin1ByteToUTF8(GsmToLatin1Table[code], bytes);
    }
    if (!Append(text, size, written, out, length)) break;
  }
  text[written] = 0;
  return written;
}

unsigned GSM7ToLatin1(const unsigned char* gsm, unsigned count, char* text, unsigned size) {
  if (text == nullptr || size == 0) return 0;
  unsigned written = 0;
  for (unsigned i = 0; gsm != nullptr && i < count && written + 1 < size; ++i) {
    const unsigned char code = gsm[i];
    if (code >= 0x80) continue;
    unsigned char latin;
    if (code == kGsmEscape) {
      const unsigned char next = i + 1 < count ? gsm[++i] : 0xFF;
      latin = next < 0x80 ? GsmEscapeTable[next] : '-';
    } else {
      latin = GsmToLatin1Table[code];  // the Greek codes read "-"
    }
    text[written++] = static_cast<char>(latin);
  }
  text[written] = 0;
  return written;
}
