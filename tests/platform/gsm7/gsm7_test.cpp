// The one GSM 7-bit alphabet and septet packing: the tables agree both ways, the characters
// at their edges, fill bits behind headers, the standard's packing example in both bit
// orders, unpacking that keeps every septet for the caller's own padding rule, and segment
// ends that no reader's padding rule can misread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gsm7/alphabet.h"
#include "platform/gsm7/packing.h"
#include "platform/gsm7/segments.h"

namespace {

std::string Hex(const std::string& octets) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (char c : octets) {
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 0x0F];
  }
  return hex;
}

// ---- Alphabet -------------------------------------------------------------------------------

TEST(Gsm7Alphabet, TablesAgreeBothWays) {
  for (int septet = 0; septet < 128; ++septet) {
    SCOPED_TRACE(septet);
    if (septet == gsm7::kEscape) continue;
    EXPECT_EQ(gsm7::DefaultSeptet(gsm7::kDefaultAlphabet[septet]), septet);
  }
  // The escape's place shows a blank, but the blank codes to its own septet.
  EXPECT_EQ(gsm7::kDefaultAlphabet[gsm7::kEscape], U' ');
  EXPECT_EQ(gsm7::DefaultSeptet(U' '), 0x20);

  for (const gsm7::ExtensionEntry& entry : gsm7::kExtension) {
    SCOPED_TRACE(entry.septet);
    EXPECT_EQ(gsm7::ExtensionSeptet(entry.character), entry.septet);
    EXPECT_EQ(gsm7::ExtensionCharacter(entry.septet), entry.character);
    EXPECT_EQ(gsm7::ExtensionCharacter(entry.septet | 0x80), entry.character);
    EXPECT_EQ(gsm7::DefaultSeptet(entry.character), -1);  // never in both tables
  }
  int extensionSeptets = 0;
  for (int septet = 0; septet < 128; ++septet) {
    if (gsm7::ExtensionCharacter(static_cast<uint8_t>(septet)) != 0) ++extensionSeptets;
  }
  EXPECT_EQ(extensionSeptets, 10);
}

TEST(Gsm7Alphabet, CharactersAtTheEdges) {
  struct Case {
    const char* name;
    char32_t character;
    int defaultSeptet;
    int extensionSeptet;
  };
  const Case cases[] = {
      {"at sign is zero", U'@', 0x00, -1},
      {"dollar", U'$', 0x02, -1},
      {"line feed and carriage return", U'\n', 0x0A, -1},
      {"carriage return", U'\r', 0x0D, -1},
      {"Greek capital Delta", U'\u0394', 0x10, -1},
      {"Greek capital Xi", U'\u039E', 0x1A, -1},
      {"inverted question mark", U'\u00BF', 0x60, -1},
      {"a grave ends the table", U'\u00E0', 0x7F, -1},
      {"euro sign", U'\u20AC', -1, 0x65},
      {"form feed", U'\f', -1, 0x0A},
      {"backslash", U'\\', -1, 0x2F},
      {"c cedilla: only the capital exists", U'\u00E7', -1, -1},
      {"Greek capital Alpha looks Latin, has no code", U'\u0391', -1, -1},
      {"grave accent", U'`', -1, -1},
      {"emoji", U'\U0001F600', -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gsm7::DefaultSeptet(c.character), c.defaultSeptet);
    EXPECT_EQ(gsm7::ExtensionSeptet(c.character), c.extensionSeptet);
  }
}

// ---- Packing --------------------------------------------------------------------------------

TEST(Gsm7Packing, FillBitsAndOctetCounts) {
  struct FillCase {
    size_t headerOctets;
    unsigned fillBits;
  };
  for (const FillCase& c : {FillCase{0, 0}, FillCase{1, 6}, FillCase{5, 2}, FillCase{6, 1},
                            FillCase{7, 0}, FillCase{13, 1}}) {
    EXPECT_EQ(gsm7::FillBits(c.headerOctets), c.fillBits) << c.headerOctets;
  }
  EXPECT_EQ(gsm7::PackedOctets(0, 3), 0u);
  EXPECT_EQ(gsm7::PackedOctets(1, 6), 2u);
  EXPECT_EQ(gsm7::PackedOctets(8, 0), 7u);
  EXPECT_EQ(gsm7::PackedOctets(160, 0), 140u);
  EXPECT_EQ(gsm7::PackedOctets(153, 1), 134u);  // a concatenated segment behind 6 octets
}

TEST(Gsm7Packing, PackingTable) {
  struct Case {
    const char* name;
    std::string septets;
    unsigned fillBits;
    std::string hex;
    std::string msbFirstHex;
    bool addsBlank;
  };
  const Case cases[] = {
      {"the standard's example", "hellohello", 0, "E8329BFD4697D9EC37",
       "D19766CDFA32ECD9BC", false},
      {"one fill bit behind 6 header octets", "hello", 1, "D06536FB0D", "68CBB366F0", false},
      {"seven characters padded with a blank", "abcdefg", 0, "61F1985C369F41",
       "C38B1E4CB9B3A0", true},
      {"eight characters fill seven octets", "abcdefgh", 0, "61F1985C369FD1",
       "C38B1E4CB9B3E8", false},
      {"msb first", "hello", 0, "E8329BFD06", "D19766CDE0", false},
      {"high bits do not count", "\xE8\x65llo", 0, "E8329BFD06", "D19766CDE0", false},
      {"empty", "", 5, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string packed = gsm7::Pack(c.septets, c.fillBits);
    EXPECT_EQ(Hex(packed), c.hex);
    EXPECT_EQ(Hex(gsm7::PackMsbFirst(c.septets, c.fillBits)), c.msbFirstHex);
    EXPECT_EQ(packed.size(), gsm7::PackedOctets(c.septets.size(), c.fillBits));
    EXPECT_EQ(gsm7::PackingAddsBlank(c.septets.size(), c.fillBits), c.addsBlank);
  }
}

// The unpacker keeps what the spare bits read as; dropping it is the caller's rule.
TEST(Gsm7Packing, UnpackKeepsEverySeptetUpToTheMaximum) {
  const std::string padded = gsm7::Pack("abcdefg", 0);
  ASSERT_EQ(padded.size(), 7u);
  EXPECT_TRUE(gsm7::LastSeptetMayBePadding(0, padded.size()));
  EXPECT_EQ(gsm7::Unpack(padded, 0), "abcdefg ");
  EXPECT_EQ(gsm7::Unpack(padded, 0, 4), "abcd");
  EXPECT_EQ(gsm7::Unpack(gsm7::Pack("hello", 1), 1), "hello");
  EXPECT_FALSE(gsm7::LastSeptetMayBePadding(6, 5));
  EXPECT_TRUE(gsm7::LastSeptetMayBePadding(6, 8));
  EXPECT_EQ(gsm7::Unpack("", 3), "");
  EXPECT_EQ(gsm7::Unpack(std::string(1, '\xFF'), 6), "");  // two bits are no septet
}

// Every length around the seven-octet boundaries, behind every header size: unpacking gives
// the septets back, plus the padding blank exactly where the packer added one.
TEST(Gsm7Packing, PackThenUnpackIsTheIdentity) {
  const std::string text = "The quick brown fox jumps over the lazy dog 0123456789";
  for (size_t header = 0; header <= 14; ++header) {
    const unsigned fill = gsm7::FillBits(header);
    for (size_t length = 1; length <= 24; ++length) {
      const std::string septets = text.substr(0, length);
      SCOPED_TRACE("header " + std::to_string(header) + " text \"" + septets + "\"");
      const std::string packed = gsm7::Pack(septets, fill);
      const bool blank = gsm7::PackingAddsBlank(length, fill);
      EXPECT_EQ(gsm7::Unpack(packed, fill), blank ? septets + " " : septets);
      // A padding blank only ever sits on a seven-octet boundary (where a real last
      // character can sit too).
      if (blank) {
        EXPECT_TRUE(gsm7::LastSeptetMayBePadding(header, packed.size()));
      }
    }
  }
}

// ---- Segments -------------------------------------------------------------------------------

// Behind a 6-octet header 9 septets fill 8 octets exactly, on a seven-octet boundary, and 8
// leave seven spare bits; without a header 8 septets fill 7 octets and 7 leave seven spare
// bits. A link unpacking such a slice drops a last blank or CR (an "@" without a header) as
// the packer's filler, and may read the filler of seven spare bits as a blank.
TEST(Gsm7Segments, SlicesNeverEndWhereALinkCannotTellTheLastBlankFromFiller) {
  const auto letters = [](unsigned count, const std::string& tail) {
    return std::string(count, 'a') + tail;
  };
  const struct {
    const char* name;
    std::string septets;
    gsm7::SegmentLayout layout;
    std::vector<unsigned> ends;
  } cases[] = {
      {"a letter on the boundary stays", letters(8, {'b', 'c'}), {9, 6, 6}, {9, 10}},
      {"a blank on the boundary moves on", letters(8, {' ', 'c'}), {9, 6, 6}, {7, 10}},
      {"a carriage return on the boundary moves on", letters(8, {'\r', 'c'}), {9, 6, 6}, {7, 10}},
      {"an @ on the boundary stays behind a header", letters(8, {0x00, 'c'}), {9, 6, 6}, {9, 10}},
      {"an @ on the boundary moves on without one", letters(7, {0x00, 'c'}), {8, 0, 0}, {6, 9}},
      {"seven spare bits: one septet less", letters(8, {'b', 'c'}), {8, 6, 6}, {7, 10}},
      {"the text's end stays where it is", letters(8, {' '}), {9, 6, 6}, {9}},
      {"an escape pair before the blank moves on too", letters(6, {0x1B, 0x3C, ' ', 'c'}),
       {9, 6, 6}, {6, 10}},
      {"the first segment behind its own header",
       letters(8, {' ', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', ' ', 'k', 'l'}), {9, 7, 6},
       {9, 16, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gsm7::SliceSeptets(c.septets, c.layout), c.ends);
  }
}


}  // namespace
