// The national language tables of the GSM 7-bit alphabet as data: the default alphabet and
// its extension (from platform/gsm7), then the locking and single shift tables of the
// thirteen languages.
//
// Subtle: the nine Indic locking tables share one layout (the consonants and signs of each
// script's Unicode block in the same order, with the positions a script lacks reserved),
// and so do the Indic and Urdu single shift tables; they are built from that layout at
// compile time, so a script differs from the others only in what its lines below say.
#include <array>
#include <cstddef>

#include "platform/gsm7/alphabet.h"
#include "platform/quillon/shift_tables.h"

namespace {

using Table = std::array<char16_t, 128>;
// Builds tables of 128 UTF-16 units at compile time, indexed by the 7-bit code, and hands out
// pointers to them by language number. Latin and Urdu locking tables are written out as literals,
// the other locking tables come from a shared layout plus a few facts about each script, and the
// single shift tables are the default extension with characters added. kLanguages joins the two
// kinds for the lookups at the end. Zero marks a position without a character in all of them. As
// constants, the tables need no start-up order and no lock, and the pointers stay valid for the
// whole run.
constexpr char16_t kReserved = 0;

// A literal of exactly 128 characters; U+FFFF marks the escape and reserved positions.
constexpr Table FromLiteral(const char16_t (&text)[129]) {
  // The parameter type counts the closing zero, so a literal that is one character short or long
  // does not compile.
  Table table{};
  for (unsigned i = 0; i < 128; ++i) table[i] = text[i] == 0xFFFF ? kReserved : text[i];
  return table;
}

// The default alphabet (platform/gsm7), its escape position reserved.
constexpr Table BuildDefaultAlphabet() {
  Table table{};
  for (unsigned i = 0; i < 128; ++i) {
    // gsm7::kEscape is a code in the alphabet; the kEscape further down is a mark in the Indic
    // layout and not a code.
    table[i] = i == gsm7::kEscape ? kReserved : static_cast<char16_t>(gsm7::kDefaultAlphabet[i]);
  }
  return table;
}
constexpr Table kDefaultAlphabet = BuildDefaultAlphabet();

// code is the index into the table. As the tables are built at compile time, a code above 127
// stops the build.
struct Entry {
  unsigned char code;
  char16_t character;
};

// The default extension (platform/gsm7), present in every single shift table too.
constexpr void AddDefaultExtension(Table& table) {
  // Writes over whatever the table holds at these codes, so the order against other writes decides
  // which character stays.
  for (const gsm7::ExtensionEntry& entry : gsm7::kExtension) {
    table[entry.septet] = static_cast<char16_t>(entry.character);
  }
}

constexpr Table ExtensionWith() {
  Table table{};
  AddDefaultExtension(table);
  return table;
}

template <std::size_t N>
constexpr Table ExtensionWith(const Entry (&extra)[N]) {
  // The language's own characters go in after the extension and win where both name a code. Codes
  // named by neither stay 0.
  Table table = ExtensionWith();
  for (const Entry& entry : extra) table[entry.code] = entry.character;
  return table;
}

constexpr Table kDefaultExtension = ExtensionWith();

// ---- Latin languages ----------------------------------------------------------------------
constexpr Table kTurkishLocking = FromLiteral(
    u"@\u00A3$\u00A5\u20AC\u00E9\u00F9\u0131\u00F2\u00C7\n\u011E\u011F\r\u00C5\u00E5"
    u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\uFFFF\u015E\u015F\u00DF\u00C9"
    u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?"
    u"\u0130ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00D1\u00DC\u00A7"
    u"\u00E7abcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1\u00FC\u00E0");
// Each character sits at the code of the plain letter it resembles: 0x47, the code of G, gives
// U+011E, and 0x69, the code of i, gives the dotless U+0131.
constexpr Entry kTurkishSingleEntries[] = {
    {0x47, 0x011E}, {0x49, 0x0130}, {0x53, 0x015E}, {0x63, 0x00E7},
    {0x67, 0x011F}, {0x69, 0x0131}, {0x73, 0x015F},
};
constexpr Table kTurkishSingle = ExtensionWith(kTurkishSingleEntries);

// The accented vowels sit at the codes of their plain vowels, such as U+00C1 at 0x41. The c with
// cedilla at 0x09 is the exception.
constexpr Entry kSpanishSingleEntries[] = {
    {0x09, 0x00E7}, {0x41, 0x00C1}, {0x49, 0x00CD}, {0x4F, 0x00D3}, {0x55, 0x00DA},
    {0x61, 0x00E1}, {0x69, 0x00ED}, {0x6F, 0x00F3}, {0x75, 0x00FA},
};
constexpr Table kSpanishSingle = ExtensionWith(kSpanishSingleEntries);

// The literal's lines begin at codes 0x00, 0x10, 0x20, 0x40 and 0x60, so U+FFFF, twelfth on the
// second line, falls on 0x1B, the escape position.
constexpr Table kPortugueseLocking = FromLiteral(
    u"@\u00A3$\u00A5\u00EA\u00E9\u00FA\u00ED\u00F3\u00E7\n\u00D4\u00F4\r\u00C1\u00E1"
    u"\u0394_\u00AA\u00C7\u00C0\u221E^\\\u20AC\u00D3|\uFFFF\u00C2\u00E2\u00CA\u00C9"
    u" !\"#\u00BA%&'()*+,-./0123456789:;<=>?"
    u"\u00CDABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C3\u00D5\u00DA\u00DC\u00A7"
    u"~abcdefghijklmnopqrstuvwxyz\u00E3\u00F5`\u00FC\u00E0");
// Codes 0x12 to 0x19 bring back the Greek capitals that the Portuguese locking table lacks; 0x14
// is left out because the default extension has its circumflex there.
constexpr Entry kPortugueseSingleEntries[] = {
    {0x05, 0x00EA}, {0x09, 0x00E7}, {0x0B, 0x00D4}, {0x0C, 0x00F4}, {0x0E, 0x00C1},
    {0x0F, 0x00E1}, {0x12, 0x03A6}, {0x13, 0x0393}, {0x15, 0x03A9}, {0x16, 0x03A0},
    {0x17, 0x03A8}, {0x18, 0x03A3}, {0x19, 0x0398}, {0x1F, 0x00CA}, {0x41, 0x00C0},
    {0x49, 0x00CD}, {0x4F, 0x00D3}, {0x55, 0x00DA}, {0x5B, 0x00C3}, {0x5C, 0x00D5},
    {0x61, 0x00C2}, {0x69, 0x00ED}, {0x6F, 0x00F3}, {0x75, 0x00FA}, {0x7B, 0x00E3},
    {0x7C, 0x00F5}, {0x7F, 0x00E2},
};
constexpr Table kPortugueseSingle = ExtensionWith(kPortugueseSingleEntries);

// ---- Indic locking tables -----------------------------------------------------------------
// Layout entries: below 0x80 a character as it stands; kBlock + n the script's block base
// plus n; kOwn + k the script's own character k; kEscape the escape position.
constexpr unsigned kBlock = 0x1000;
// The marks lie far enough apart that mark plus offset never reaches the next one: the largest
// sums are 0x104D and 0x2005.
constexpr unsigned kOwn = 0x2000;
constexpr unsigned kEscape = 0x3000;

constexpr std::array<unsigned, 128> IndicLockingLayout() {
  // Filled strictly from code 0 upward, so adding or dropping one entry shifts everything after
  // it.
  std::array<unsigned, 128> layout{};
  unsigned at = 0;
  auto block = [&](unsigned first, unsigned last) {
    // Both ends count: block(0x01, 0x03) fills three positions.
    for (unsigned n = first; n <= last; ++n) layout[at++] = kBlock + n;
  };
  auto plain = [&](const char* characters) {
    for (const char* c = characters; *c != 0; ++c) layout[at++] = static_cast<unsigned>(*c);
  };
  block(0x01, 0x03);  // candrabindu, anusvara, visarga
  block(0x05, 0x0B);  // independent vowels A .. vocalic R
  plain("\n");
  block(0x0C, 0x0D);
  plain("\r");
  block(0x0E, 0x1A);  // vowels E .. AU, consonants KA .. CA
  // The calls above fill 3 + 7 + 1 + 2 + 1 + 13 = 27 positions, which puts the escape at 0x1B.
  layout[at++] = kEscape;
  block(0x1B, 0x1E);  // CHA .. NYA
  plain(" !");
  block(0x1F, 0x24);  // TTA .. TA
  // The closing bracket comes first, at 0x28, and the opening one at 0x29, as in the Urdu table.
  plain(")(");
  block(0x25, 0x26);
  plain(",");
  block(0x27, 0x27);
  plain(".");
  block(0x28, 0x28);
  plain("0123456789:;");
  block(0x29, 0x2B);
  plain("?");
  block(0x2C, 0x39);  // BA .. HA
  // Starts at 0x3C, as 0x3A and 0x3B have no place in the layout. From here to code 0x5F a code is
  // its block offset plus 0x12: code 0x4E holds offset 0x3C.
  block(0x3C, 0x4D);  // nukta, avagraha, vowel signs, virama
  layout[at++] = kOwn + 0;
  plain("abcdefghijklmnopqrstuvwxyz");
  // Fills 0x7B to 0x7F and completes the 128. One entry more would not compile, but one fewer
  // would pass and leave a 0 at the end.
  for (unsigned k = 1; k <= 5; ++k) layout[at++] = kOwn + k;
  return layout;
}

constexpr std::array<unsigned, 128> kIndicLockingLayout = IndicLockingLayout();

// base: the script's Unicode block; reserved: positions the script leaves empty (ended by
// 0xFF); own: the characters at 0x60 and 0x7B to 0x7F (0 = reserved).
struct IndicLocking {
  // Added to the offsets of the layout: with 0x0900, offset 0x15 becomes U+0915.
  char16_t base;
  // Holds codes of the table, not offsets in the block. The end mark is 0xFF because 0x00 is a
  // code that some scripts reserve, and it must fit within the 32 entries.
  unsigned char reserved[32];
  // The first goes to 0x60, the other five to 0x7B through 0x7F.
  char16_t own[6];
};

constexpr Table BuildIndicLocking(const IndicLocking& script) {
  Table table{};
  for (unsigned code = 0; code < 128; ++code) {
    const unsigned entry = kIndicLockingLayout[code];
    // The marks are tested from the highest down: kEscape is also above kOwn and would otherwise
    // be used as an index far outside own.
    if (entry == kEscape) {
      table[code] = kReserved;
    } else if (entry >= kOwn) {
      table[code] = script.own[entry - kOwn];
    } else if (entry >= kBlock) {
      // For Hindi, code 0x1C has the entry 0x101B, which gives 0x0900 + 0x1B = U+091B.
      table[code] = static_cast<char16_t>(script.base + (entry - kBlock));
    } else {
      table[code] = static_cast<char16_t>(entry);
    }
  }
  // Runs last, because the layout has put a character at these codes too. Bengali code 0x3C first
  // gets U+09A9, which Unicode does not assign, and is cleared here.
  for (const unsigned char* r = script.reserved; *r != 0xFF; ++r) table[*r] = kReserved;
  return table;
}

constexpr Table kBengaliLocking = BuildIndicLocking(
    {0x0980,
     {0x0C, 0x0E, 0x11, 0x12, 0x3C, 0x45, 0x47, 0x48, 0x49, 0x57, 0x58, 0x5B, 0x5C, 0xFF},
     {0x09CE, 0x09D7, 0x09DC, 0x09DD, 0x09F0, 0x09F1}});
constexpr Table kGujaratiLocking = BuildIndicLocking(
    {0x0A80,
     {0x0E, 0x12, 0x3C, 0x45, 0x48, 0x58, 0x5C, 0xFF},
     {0x0AD0, 0x0AE0, 0x0AE1, 0x0AE2, 0x0AE3, 0x0AF1}});
// The list ends at once, so Hindi uses every position of the layout but the escape.
constexpr Table kHindiLocking = BuildIndicLocking(
    {0x0900, {0xFF}, {0x0950, 0x0972, 0x097B, 0x097C, 0x097E, 0x097F}});
// Code 0x57 stands for block offset 0x45, so reserving it drops U+0CC5.
constexpr Table kKannadaLocking = BuildIndicLocking(
    {0x0C80,
     {0x00, 0x0C, 0x11, 0x3C, 0x48, 0x57, 0x5B, 0xFF},
     {0x0CD5, 0x0CD6, 0x0CE0, 0x0CE1, 0x0CE2, 0x0CE3}});
constexpr Table kMalayalamLocking = BuildIndicLocking(
    {0x0D00,
     {0x00, 0x0C, 0x11, 0x3C, 0x4E, 0x57, 0x5B, 0xFF},
     {0x0D57, 0x0D60, 0x0D61, 0x0D62, 0x0D63, 0x0D79}});
constexpr Table kOriyaLocking = BuildIndicLocking(
    {0x0B00,
     {0x0C, 0x0E, 0x11, 0x12, 0x3C, 0x45, 0x48, 0x57, 0x58, 0x5B, 0x5C, 0xFF},
     {0x0B56, 0x0B57, 0x0B60, 0x0B61, 0x0B62, 0x0B63}});
// The last own character is 0, which leaves 0x7F reserved without an entry in the list.
constexpr Table kPunjabiLocking = BuildIndicLocking(
    {0x0A00,
     {0x09, 0x0B, 0x0C, 0x0E, 0x11, 0x12, 0x3C, 0x45, 0x48, 0x4B, 0x4F, 0x55, 0x56, 0x57,
      0x58, 0x5B, 0x5C, 0xFF},
     {0x0A70, 0x0A71, 0x0A72, 0x0A73, 0x0A74, 0}});
// The longest list of the nine: 25 codes and the end mark, within the 32 places.
constexpr Table kTamilLocking = BuildIndicLocking(
    {0x0B80,
     {0x00, 0x09, 0x0B, 0x0C, 0x11, 0x16, 0x17, 0x18, 0x1C, 0x1E, 0x23, 0x24, 0x25,
      0x2A, 0x2B, 0x2D, 0x3E, 0x40, 0x41, 0x4E, 0x4F, 0x55, 0x56, 0x57, 0x5B, 0xFF},
     {0x0BD0, 0x0BD7, 0x0BF0, 0x0BF1, 0x0BF2, 0x0BF9}});
constexpr Table kTeluguLocking = BuildIndicLocking(
    {0x0C00,
     {0x0C, 0x11, 0x3C, 0x48, 0x4E, 0x57, 0x5B, 0xFF},
     {0x0C55, 0x0C56, 0x0C60, 0x0C61, 0x0C62, 0x0C63}});

// Written out in full because its letters do not follow the order of a Unicode block. Line feed,
// carriage return, punctuation, digits and small letters still have the same codes as in the Indic
// layout.
constexpr Table kUrduLocking = FromLiteral(
    u"\u0627\u0622\u0628\u067B\u0680\u067E\u06A6\u062A\u06C2\u067F\n\u0679\u067D\r\u067A\u067C"
    u"\u062B\u062C\u0681\u0684\u0683\u0685\u0686\u0687\u062D\u062E\u062F\uFFFF\u068C\u0688\u0689\u068A"
    u" !\u068F\u068D\u0630\u0631\u0691\u0693)(\u0699\u0632,\u0696.\u0698"
    u"0123456789:;\u069A\u0633\u0634?"
    u"\u0635\u0636\u0637\u0638\u0639\u0641\u0642\u06A9\u06AA\u06AB\u06AF\u06B3\u06B1\u0644\u0645\u0646"
    u"\u06BA\u06BB\u06BC\u0648\u06C4\u06D5\u06C1\u06BE\u0621\u06CC\u06D0\u06D2\u064D\u0650\u064F\u0657"
    u"\u0654abcdefghijklmnopqrstuvwxyz\u0655\u0651\u0653\u0656\u0670");

// ---- Indic and Urdu single shift tables ---------------------------------------------------
// One layout: fixed punctuation, the default extension, A-Z, and 32 free positions that each
// script fills in order with its own characters (0 = reserved).
constexpr unsigned char kSingleShiftFreePositions[32] = {
    0x19, 0x1A, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24,
    0x25, 0x26, 0x27, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x30, 0x31, 0x32,
    0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3F,
};

constexpr Table BuildSingleShift(const char16_t (&own)[32]) {
  Table table{};
  // Covers codes 0x00 to 0x18. The reserved position at 0x0D is written as U+FFFF, since a zero
  // there would end the loop below early.
  const char16_t* fixed = u"@\u00A3$\u00A5\u00BF\"\u00A4%&'\u000C*+\uFFFF-/<=>\u00A1^\u00A1_#*";
  for (unsigned code = 0; fixed[code] != 0; ++code) {
    table[code] = fixed[code] == 0xFFFF ? kReserved : fixed[code];
  }
  AddDefaultExtension(table);
  // The capitals keep their ASCII codes, 0x41 to 0x5A.
  for (unsigned i = 0; i < 26; ++i) table[0x41 + i] = static_cast<char16_t>(u'A' + i);
  // own goes by rank, not by code: own[2] lands on 0x1C, because the free positions skip the
  // escape at 0x1B. Unused ranks must be given as 0 and stay reserved.
  for (unsigned i = 0; i < 32; ++i) table[kSingleShiftFreePositions[i]] = own[i];
  return table;
}

// Begins with the digits, so Bengali zero is at 0x19 and nine at 0x23; the tables that begin with
// two other entries have zero at 0x1C.
constexpr Table kBengaliSingle = BuildSingleShift(
    {0x09E6, 0x09E7, 0x09E8, 0x09E9, 0x09EA, 0x09EB, 0x09EC, 0x09ED, 0x09EE, 0x09EF, 0x09DF,
     0x09E0, 0x09E1, 0x09E2, 0x09E3, 0x09F2, 0x09F3, 0x09F4, 0x09F5, 0x09F6, 0x09F7, 0x09F8,
     0x09F9, 0x09FA, 0, 0, 0, 0, 0, 0, 0, 0});
// U+0964 and U+0965 belong to the Devanagari block; Unicode shares these two signs among the Indic
// scripts.
constexpr Table kGujaratiSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0AE6, 0x0AE7, 0x0AE8, 0x0AE9, 0x0AEA, 0x0AEB, 0x0AEC, 0x0AED, 0x0AEE,
     0x0AEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// Thirty characters, so the last two free positions, 0x3B and 0x3F, stay reserved.
constexpr Table kHindiSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0966, 0x0967, 0x0968, 0x0969, 0x096A, 0x096B, 0x096C, 0x096D, 0x096E,
     0x096F, 0x0951, 0x0952, 0x0953, 0x0954, 0x0958, 0x0959, 0x095A, 0x095B, 0x095C, 0x095D,
     0x095E, 0x095F, 0x0960, 0x0961, 0x0962, 0x0963, 0x0970, 0x0971, 0, 0});
constexpr Table kKannadaSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0CE6, 0x0CE7, 0x0CE8, 0x0CE9, 0x0CEA, 0x0CEB, 0x0CEC, 0x0CED, 0x0CEE,
     0x0CEF, 0x0CDE, 0x0CF1, 0x0CF2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
constexpr Table kMalayalamSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0D66, 0x0D67, 0x0D68, 0x0D69, 0x0D6A, 0x0D6B, 0x0D6C, 0x0D6D, 0x0D6E,
     0x0D6F, 0x0D70, 0x0D71, 0x0D72, 0x0D73, 0x0D74, 0x0D75, 0x0D7A, 0x0D7B, 0x0D7C, 0x0D7D,
     0x0D7E, 0x0D7F, 0, 0, 0, 0, 0, 0, 0, 0});
constexpr Table kOriyaSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0B66, 0x0B67, 0x0B68, 0x0B69, 0x0B6A, 0x0B6B, 0x0B6C, 0x0B6D, 0x0B6E,
     0x0B6F, 0x0B5C, 0x0B5D, 0x0B5F, 0x0B70, 0x0B71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0});
constexpr Table kPunjabiSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0A66, 0x0A67, 0x0A68, 0x0A69, 0x0A6A, 0x0A6B, 0x0A6C, 0x0A6D, 0x0A6E,
     0x0A6F, 0x0A59, 0x0A5A, 0x0A5B, 0x0A5C, 0x0A5E, 0x0A75, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0});
constexpr Table kTamilSingle = BuildSingleShift(
    {0x0964, 0x0965, 0x0BE6, 0x0BE7, 0x0BE8, 0x0BE9, 0x0BEA, 0x0BEB, 0x0BEC, 0x0BED, 0x0BEE,
     0x0BEF, 0x0BF3, 0x0BF4, 0x0BF5, 0x0BF6, 0x0BF7, 0x0BF8, 0x0BFA, 0, 0, 0, 0, 0, 0, 0, 0,
     0, 0, 0, 0, 0});
// The two leading zeros keep 0x19 and 0x1A reserved, so the digits begin at 0x1C; without them
// every character would move down two places.
constexpr Table kTeluguSingle = BuildSingleShift(
    {0, 0, 0x0C66, 0x0C67, 0x0C68, 0x0C69, 0x0C6A, 0x0C6B, 0x0C6C, 0x0C6D, 0x0C6E,
     0x0C6F, 0x0C58, 0x0C59, 0x0C78, 0x0C79, 0x0C7A, 0x0C7B, 0x0C7C, 0x0C7D, 0x0C7E, 0x0C7F,
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
// Fills all 32 free positions, so nothing here is reserved apart from what the shared layout
// leaves empty.
constexpr Table kUrduSingle = BuildSingleShift(
    {0x0600, 0x0601, 0x06F0, 0x06F1, 0x06F2, 0x06F3, 0x06F4, 0x06F5, 0x06F6, 0x06F7, 0x06F8,
     0x06F9, 0x060C, 0x060D, 0x060E, 0x060F, 0x0610, 0x0611, 0x0612, 0x0613, 0x0614, 0x061B,
     0x061F, 0x0640, 0x0652, 0x0658, 0x066B, 0x066C, 0x0672, 0x0673, 0x06CD, 0x06D4});

struct Language {
  const Table* locking;  // null: the language has no locking table
  // Must be set in every row: unlike locking, it is used without a test for null.
  const Table* single;
};

// The row number is the language number, so rows must keep their order, and kLastNationalLanguage
// must match the last row: a row left unfilled would have a null single table.
constexpr Language kLanguages[kLastNationalLanguage + 1] = {
    {&kDefaultAlphabet, &kDefaultExtension},   // 0: the default alphabet
    {&kTurkishLocking, &kTurkishSingle},       // 1
    {nullptr, &kSpanishSingle},                // 2
    {&kPortugueseLocking, &kPortugueseSingle}, // 3
    {&kBengaliLocking, &kBengaliSingle},       // 4
    {&kGujaratiLocking, &kGujaratiSingle},     // 5
    {&kHindiLocking, &kHindiSingle},           // 6
    {&kKannadaLocking, &kKannadaSingle},       // 7
    {&kMalayalamLocking, &kMalayalamSingle},   // 8
    {&kOriyaLocking, &kOriyaSingle},           // 9
    {&kPunjabiLocking, &kPunjabiSingle},       // 10
    {&kTamilLocking, &kTamilSingle},           // 11
    {&kTeluguLocking, &kTeluguSingle},         // 12
    {&kUrduLocking, &kUrduSingle},             // 13
};

}  // namespace

const char16_t* NationalLockingShiftTable(unsigned language) {
  // The range is tested before the row is read. Null also comes back for language 2, Spanish,
  // which has a single shift table only.
  if (language > kLastNationalLanguage || kLanguages[language].locking == nullptr) return nullptr;
  // Points to 128 units, not to a string: a zero inside is a reserved position, not the end.
  return kLanguages[language].locking->data();
}

const char16_t* NationalSingleShiftTable(unsigned language) {
  if (language > kLastNationalLanguage) return nullptr;
  // Language 0 and each known language have a table here, so null means an unknown number.
  return kLanguages[language].single->data();
}
