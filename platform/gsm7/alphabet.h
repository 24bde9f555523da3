// The GSM 7-bit default alphabet and its extension table (3GPP TS 23.038), declared once for
// every user: the gateway's character sets, the SMPP engine and the national shift tables.
// Constant data and constexpr look-ups, so the users can build their own views of it (the
// gateway's Latin-1 tables, the shift tables) at compile time.
//
// Subtle: the escape 0x1B has no character of its own. Alone it reads as a blank (what the
// standard asks of a receiver that does not know the extension), and no character ever
// codes to it as a main-table septet, although the blank shows in its place.
#pragma once

#include <array>
#include <cstdint>

namespace gsm7 {

// The septet before an extension character.
inline constexpr uint8_t kEscape = 0x1B;

// The character of each septet of the main table.
inline constexpr char32_t kDefaultAlphabet[128] = {
    U'@',      U'\u00A3', U'$',      U'\u00A5', U'\u00E8', U'\u00E9', U'\u00F9', U'\u00EC',
    U'\u00F2', U'\u00C7', U'\n',     U'\u00D8', U'\u00F8', U'\r',     U'\u00C5', U'\u00E5',
    U'\u0394', U'_',      U'\u03A6', U'\u0393', U'\u039B', U'\u03A9', U'\u03A0', U'\u03A8',
    U'\u03A3', U'\u0398', U'\u039E', U' ',      U'\u00C6', U'\u00E6', U'\u00DF', U'\u00C9',
    U' ',      U'!',      U'"',      U'#',      U'\u00A4', U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'\u00A1', U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'\u00C4', U'\u00D6', U'\u00D1', U'\u00DC', U'\u00A7',
    U'\u00BF', U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'\u00E4', U'\u00F6', U'\u00F1', U'\u00FC', U'\u00E0',
};

// The extension table: the septet after kEscape and its character.
struct ExtensionEntry {
  uint8_t septet;
  char32_t character;
};
inline constexpr ExtensionEntry kExtension[] = {
    {0x0A, U'\f'}, {0x14, U'^'}, {0x28, U'{'}, {0x29, U'}'}, {0x2F, U'\\'},
    {0x3C, U'['},  {0x3D, U'~'}, {0x3E, U']'}, {0x40, U'|'}, {0x65, U'\u20AC'},
};

namespace internal {
// Main-table septet of each code point below 0x100, -1 where there is none.
constexpr std::array<int8_t, 256> BuildLatinSeptets() {
  std::array<int8_t, 256> septets{};
  for (int8_t& septet : septets) septet = -1;
  for (int septet = 127; septet >= 0; --septet) {
    const char32_t character = kDefaultAlphabet[septet];
    if (septet != kEscape && character < 0x100) septets[character] = static_cast<int8_t>(septet);
  }
  return septets;
}
inline constexpr std::array<int8_t, 256> kLatinSeptets = BuildLatinSeptets();
}  // namespace internal

// The main-table septet of a character, or -1 (never kEscape).
constexpr int DefaultSeptet(char32_t character) {
  if (character < 0x100) return internal::kLatinSeptets[character];
  for (int septet = 0; septet < 128; ++septet) {
    if (kDefaultAlphabet[septet] == character) return septet;
  }
  return -1;
}

// The extension septet (the one after kEscape) of a character, or -1.
constexpr int ExtensionSeptet(char32_t character) {
  for (const ExtensionEntry& entry : kExtension) {
    if (entry.character == character) return entry.septet;
  }
  return -1;
}

// The extension's character for the septet after an escape (high bit ignored), or 0 when
// the extension has none there.
constexpr char32_t ExtensionCharacter(uint8_t septet) {
  for (const ExtensionEntry& entry : kExtension) {
    if (entry.septet == (septet & 0x7F)) return entry.character;
  }
  return 0;
}

}  // namespace gsm7
