// UTF-8 to counted GSM 7-bit strings and back, and the GSM length of a text.
//
// Subtle: the limit of UTF8ToGSM7 is checked before each character, so an escape pair (the
// euro sign, "[", "~" ...) started one below the limit ends one above it. Every caller's
// output holds the limit plus one character for that reason.
#include "foundation/charset/charset.h"

#include "platform/gsm7/alphabet.h"

namespace {

constexpr unsigned char kGsmQuestionMark = 0x3F;
constexpr unsigned char kLatin1Euro = 0x80;  // the Windows-1252 byte our tables use for it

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
      if (code == gsm7::kEscape) emit(count++, Latin1ToGsmEscapeTable[u]);
    } else if (const int septet = gsm7::DefaultSeptet(u); septet >= 0) {
      emit(count++, static_cast<unsigned char>(septet));  // a Greek capital
    } else if (const int extension = gsm7::ExtensionSeptet(u); extension >= 0) {
      emit(count++, gsm7::kEscape);  // the euro sign
      emit(count++, static_cast<unsigned char>(extension));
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

// A character of the basic plane (all the alphabet holds) as UTF-8; the bytes written.
unsigned CharacterToUTF8(char32_t character, char* out) {
  if (character < 0x80) {
    out[0] = static_cast<char>(character);
    return 1;
  }
  if (character < 0x800) {
    out[0] = static_cast<char>(0xC0 | (character >> 6));
    out[1] = static_cast<char>(0x80 | (character & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | ((character >> 12) & 0x0F));
  out[1] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (character & 0x3F));
  return 3;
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
    unsigned length;
    if (code >= 0x80) continue;
    if (code == gsm7::kEscape) {
      const unsigned char next = i + 1 < count ? gsm[++i] : 0xFF;
      const unsigned char latin = next < 0x80 ? GsmEscapeTable[next] : '-';
      // "-" for an unknown or missing second byte.
      length = CharacterToUTF8(latin == kLatin1Euro ? U'\u20AC' : char32_t{latin}, bytes);
    } else if (gsm7::kDefaultAlphabet[code] > 0xFF) {
      length = CharacterToUTF8(gsm7::kDefaultAlphabet[code], bytes);  // a Greek capital
    } else {
      length = CharacterToUTF8(GsmToLatin1Table[code], bytes);
    }
    if (!Append(text, size, written, bytes, length)) break;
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
    if (code == gsm7::kEscape) {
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
