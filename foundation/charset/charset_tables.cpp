// The four constant tables between the GSM 7-bit alphabet and Latin-1, built at compile time
// from the one alphabet (platform/gsm7) and this gateway's look-alikes for the Latin-1 and
// Windows-1252 bytes the alphabet lacks.
//
// Subtle: the ten Greek capitals and the escape code 0x1B read back as "-" on purpose (a
// Latin-1 reader has no Greek), and the form feed, though it is in the escape extension,
// neither codes to an escape pair nor reads back from one: it is "-" both ways, as every
// unknown escape reads. The euro is the Windows-1252 byte 0x80 on the Latin-1 side.
#include "foundation/charset/charset.h"

#include "platform/gsm7/alphabet.h"

namespace {

constexpr unsigned char kUnknown = '-';
constexpr unsigned char kCharsetTablesLatin1Euro = 0x80;

struct LookAlike {
  unsigned char latin;
  char32_t standIn;  // a character of the alphabet or its extension
};

// Bytes without a GSM form that still come out as something close; every other byte the
// alphabet lacks becomes "-". 0x80 to 0x9F are read as Windows-1252.
constexpr LookAlike kLookAlikes[] = {
    {0x60, U'\''}, {0x80, U'\u20AC'}, {0x82, U'\''}, {0x83, U'f'}, {0x84, U'"'}, {0x85, U'.'},
    {0x86, U't'},  {0x8A, U'S'},      {0x8B, U'\''}, {0x8C, U'O'}, {0x8E, U'Z'}, {0x91, U'\''},
    {0x92, U'\''}, {0x93, U'"'},      {0x94, U'"'},  {0x95, U'.'}, {0x98, U'~'}, {0x9A, U's'},
    {0x9B, U'\''}, {0x9C, U'o'},      {0x9E, U'z'},  {0x9F, U'Y'}, {0xA0, U' '}, {0xA2, U'c'},
    {0xA6, U'|'},  {0xA9, U'c'},      {0xAA, U'a'},  {0xAB, U'"'}, {0xAE, U'R'}, {0xB0, U'o'},
    {0xB2, U'2'},  {0xB3, U'3'},      {0xB4, U'\''}, {0xB5, U'u'}, {0xB7, U'.'}, {0xB9, U'1'},
    {0xBA, U'0'},  {0xBB, U'"'},      {0xC0, U'A'},  {0xC1, U'A'}, {0xC2, U'A'}, {0xC3, U'A'},
    {0xC8, U'E'},  {0xCA, U'E'},      {0xCB, U'E'},  {0xCC, U'I'}, {0xCD, U'I'}, {0xCE, U'I'},
    {0xCF, U'I'},  {0xD0, U'D'},      {0xD2, U'O'},  {0xD3, U'O'}, {0xD4, U'O'}, {0xD5, U'O'},
    {0xD7, U'x'},  {0xD9, U'U'},      {0xDA, U'U'},  {0xDB, U'U'}, {0xDD, U'Y'}, {0xE1, U'a'},
    {0xE2, U'a'},  {0xE3, U'a'},      {0xE7, U'\u00C7'}, {0xEA, U'e'}, {0xEB, U'e'},
    {0xED, U'i'},  {0xEE, U'i'},      {0xEF, U'i'},  {0xF0, U'd'}, {0xF3, U'o'}, {0xF4, U'o'},
    {0xF5, U'o'},  {0xFA, U'u'},      {0xFB, U'u'},  {0xFD, U'y'}, {0xFF, U'y'},
};

// An extension character the gateway codes as an escape pair (all but the form feed).
constexpr int EscapedSeptet(char32_t character) {
  return character == U'\f' ? -1 : gsm7::ExtensionSeptet(character);
}

constexpr std::array<unsigned char, 128> BuildGsmToLatin1() {
  std::array<unsigned char, 128> table{};
  for (unsigned septet = 0; septet < 128; ++septet) {
    const char32_t character = gsm7::kDefaultAlphabet[septet];
    const bool readable = septet != gsm7::kEscape && character < 0x100;
    table[septet] = readable ? static_cast<unsigned char>(character) : kUnknown;
  }
  return table;
}

constexpr std::array<unsigned char, 128> BuildGsmEscape() {
  std::array<unsigned char, 128> table{};
  for (unsigned septet = 0; septet < 128; ++septet) {
    const char32_t character = gsm7::ExtensionCharacter(static_cast<uint8_t>(septet));
    if (character == U'\u20AC') {
      table[septet] = kCharsetTablesLatin1Euro;
    } else if (character != 0 && EscapedSeptet(character) >= 0 && character < 0x100) {
      table[septet] = static_cast<unsigned char>(character);
    } else {
      table[septet] = kUnknown;
    }
  }
  return table;
}

// The character a Latin-1 byte is coded as: itself when the alphabet or its extension has
// it, else its look-alike, else "-".
constexpr char32_t CodedCharacter(unsigned latin) {
  if (gsm7::DefaultSeptet(latin) >= 0 || EscapedSeptet(latin) >= 0) return latin;
  for (const LookAlike& lookAlike : kLookAlikes) {
    if (lookAlike.latin == latin) return lookAlike.standIn;
  }
  return kUnknown;
}

// The first byte of the coded form of each Latin-1 byte (kEscape for a pair) or, with
// secondByte, the second byte of a pair (0 for a single byte).
constexpr std::array<unsigned char, 256> BuildLatin1ToGsm(bool secondByte) {
  std::array<unsigned char, 256> table{};
  for (unsigned latin = 0; latin < 256; ++latin) {
    const char32_t character = CodedCharacter(latin);
    const int septet = gsm7::DefaultSeptet(character);
    if (septet >= 0) {
      table[latin] = secondByte ? 0 : static_cast<unsigned char>(septet);
    } else {
      table[latin] = secondByte ? static_cast<unsigned char>(EscapedSeptet(character)) : gsm7::kEscape;
    }
  }
  return table;
}

}  // namespace

constinit const std::array<unsigned char, 128> GsmToLatin1Table = BuildGsmToLatin1();
constinit const std::array<unsigned char, 128> GsmEscapeTable = BuildGsmEscape();
constinit const std::array<unsigned char, 256> Latin1ToGsmTable = BuildLatin1ToGsm(false);
constinit const std::array<unsigned char, 256> Latin1ToGsmEscapeTable = BuildLatin1ToGsm(true);
