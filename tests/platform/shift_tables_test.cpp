// National language shift tables: every character of every table goes out and comes back,
// known positions of the published tables, the choice between the table pairs, and refusals
// (unknown language, characters beyond the tables, malformed UTF-8, too little room).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/quillon/shift_tables.h"

namespace {

using Septets = std::vector<unsigned char>;

std::string UTF8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

struct Encoded {
  int flags = 0;
  Septets septets;
};

Encoded Encode(int language, const std::string& text, unsigned room = 8191) {
  Encoded result;
  result.septets.assign(room + 1, 0xEE);
  unsigned count = room;
  result.flags = UTF8ToShiftTableString(language, text.c_str(), result.septets.data(), &count);
  result.septets.resize(count);
  return result;
}

std::string Decode(int language, const Encoded& encoded) {
  std::vector<char> text(4 * encoded.septets.size() + 1);
  ShiftTableStringToUTF8((encoded.flags & kShiftTableLockingUsed) ? language : 0,
                         (encoded.flags & kShiftTableSingleUsed) ? language : 0,
                         encoded.septets.data(), static_cast<unsigned>(encoded.septets.size()),
                         text.data(), static_cast<unsigned>(text.size()));
  return text.data();
}

// Every distinct character of a table, as UTF-8.
std::vector<std::string> Characters(const char16_t* table) {
  std::vector<std::string> characters;
  std::set<char16_t> seen;
  for (unsigned code = 0; table != nullptr && code < 128; ++code) {
    if (table[code] == 0 || !seen.insert(table[code]).second) continue;
    characters.push_back(UTF8(table[code]));
  }
  return characters;
}

TEST(ShiftTables, EveryCharacterOfEveryTableRoundTrips) {
  for (int language = kFirstNationalLanguage; language <= static_cast<int>(kLastNationalLanguage);
       ++language) {
    SCOPED_TRACE("language " + std::to_string(language));
    std::string all;
    for (const char16_t* table :
         {NationalLockingShiftTable(language), NationalSingleShiftTable(language)}) {
      for (const std::string& character : Characters(table)) {
        SCOPED_TRACE(character);
        const Encoded one = Encode(language, character);
        ASSERT_NE(one.flags, 0);
        EXPECT_EQ(Decode(language, one), character);
        all += character;
      }
    }
    // All of them in one text: the pair of both national tables expresses everything.
    const Encoded whole = Encode(language, all);
    ASSERT_NE(whole.flags, 0);
    EXPECT_EQ(Decode(language, whole), all);
  }
}

TEST(ShiftTables, PublishedPositions) {
  struct Case {
    int language;
    bool locking;
    unsigned code;
    char16_t character;
  };
  const Case cases[] = {
      {0, true, 0x00, u'@'},     {0, true, 0x10, 0x0394},   {0, false, 0x65, 0x20AC},
      {1, true, 0x07, 0x0131},   {1, true, 0x0B, 0x011E},   {1, true, 0x40, 0x0130},
      {1, true, 0x60, 0x00E7},   {1, false, 0x53, 0x015E},  {1, false, 0x65, 0x20AC},
      {2, false, 0x09, 0x00E7},  {2, false, 0x41, 0x00C1},  {2, false, 0x75, 0x00FA},
      {3, true, 0x15, 0x221E},   {3, true, 0x24, 0x00BA},   {3, true, 0x7D, u'`'},
      {3, false, 0x14, u'^'},    {3, false, 0x5B, 0x00C3},  {3, false, 0x7F, 0x00E2},
      {4, true, 0x15, 0x0995},   {4, true, 0x60, 0x09CE},   {4, false, 0x19, 0x09E6},
      {5, true, 0x15, 0x0A95},   {5, true, 0x7F, 0x0AF1},   {5, false, 0x1C, 0x0AE6},
      {6, true, 0x00, 0x0901},   {6, true, 0x15, 0x0915},   {6, true, 0x60, 0x0950},
      {6, true, 0x5F, 0x094D},   {6, false, 0x19, 0x0964},  {6, false, 0x26, 0x0951},
      {7, true, 0x15, 0x0C95},   {7, true, 0x60, 0x0CD5},   {7, false, 0x1C, 0x0CE6},
      {8, true, 0x15, 0x0D15},   {8, true, 0x7F, 0x0D79},   {8, false, 0x26, 0x0D70},
      {9, true, 0x15, 0x0B15},   {9, true, 0x60, 0x0B56},   {9, false, 0x1C, 0x0B66},
      {10, true, 0x15, 0x0A15},  {10, true, 0x60, 0x0A70},  {10, false, 0x1C, 0x0A66},
      {11, true, 0x15, 0x0B95},  {11, true, 0x7F, 0x0BF9},  {11, false, 0x1C, 0x0BE6},
      {12, true, 0x15, 0x0C15},  {12, true, 0x60, 0x0C55},  {12, false, 0x1C, 0x0C66},
      {13, true, 0x00, 0x0627},  {13, true, 0x02, 0x0628},  {13, true, 0x7F, 0x0670},
      {13, false, 0x19, 0x0600}, {13, false, 0x1C, 0x06F0}, {13, false, 0x3F, 0x06D4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "language " << c.language << " code " << c.code);
    const char16_t* table =
        c.locking ? NationalLockingShiftTable(c.language) : NationalSingleShiftTable(c.language);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(static_cast<unsigned>(table[c.code]), static_cast<unsigned>(c.character));
  }
  // Positions every table leaves to the protocol, and a language without a locking table.
  for (unsigned language = 0; language <= kLastNationalLanguage; ++language) {
    if (const char16_t* locking = NationalLockingShiftTable(language)) {
      EXPECT_EQ(locking[0x0A], u'\n');
      EXPECT_EQ(locking[0x0D], u'\r');
      EXPECT_EQ(locking[0x1B], 0);
    }
    const char16_t* single = NationalSingleShiftTable(language);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single[0x1B], 0);
    EXPECT_EQ(single[0x0A], 0x000C);
    EXPECT_EQ(single[0x65], 0x20AC);
  }
  EXPECT_EQ(NationalLockingShiftTable(2), nullptr);
  EXPECT_EQ(NationalLockingShiftTable(14), nullptr);
  EXPECT_EQ(NationalSingleShiftTable(14), nullptr);
}

TEST(ShiftTables, ChoosesTheTablePairWithFewestSeptets) {
  struct Case {
    const char* name;
    int language;
    std::string text;
    int flags;
    Septets septets;
  };
  const Case cases[] = {
      // A Turkish letter of the locking table takes one septet, not an escape pair.
      {"Turkish locking", 1, "\xC4\x9F", kShiftTableLockingUsed, {0x0C}},
      // Spanish has only a single shift table.
      {"Spanish single", 2, "\xC3\xA1", kShiftTableSingleUsed, {0x1B, 0x61}},
      // The Portuguese single table has ê too, but the locking one costs less.
      {"Portuguese locking", 3, "\xC3\xAA", kShiftTableLockingUsed, {0x04}},
      // Devanagari needs the Hindi locking table and "O" is only in its single table.
      {"Hindi both", 6, "\xE0\xA4\x95O", kShiftTableLockingUsed | kShiftTableSingleUsed,
       {0x15, 0x1B, 0x4F}},
      // The default extension stays usable beside a national locking table.
      {"Turkish locking with euro", 1, "\xC4\x9F[", kShiftTableLockingUsed, {0x0C, 0x1B, 0x3C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded encoded = Encode(c.language, c.text);
    EXPECT_EQ(encoded.flags, c.flags);
    EXPECT_EQ(encoded.septets, c.septets);
    EXPECT_EQ(Decode(c.language, encoded), c.text);
  }
}

TEST(ShiftTables, RefusesWhatTheTablesCannotCarry) {
  struct Case {
    const char* name;
    int language;
    std::string text;
    unsigned room;
  };
  const Case cases[] = {
      {"language 0", 0, "a", 10},
      {"language 14", 14, "a", 10},
      {"negative language", -1, "a", 10},
      {"Turkish letter with Spanish", 2, "\xC4\x9F", 10},
      {"Cyrillic", 1, "\xD0\x96", 10},
      {"emoji", 6, "\xF0\x9F\x98\x80", 10},
      {"cut UTF-8", 1, "\xC4", 10},
      {"overlong UTF-8", 1, "\xC0\xAF", 10},
      {"encoded surrogate", 1, "\xED\xA0\x80", 10},
      {"no room for the escape pair", 2, "ab\xC3\xA1", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded encoded = Encode(c.language, c.text, c.room);
    EXPECT_EQ(encoded.flags, 0);
    EXPECT_TRUE(encoded.septets.empty());
  }
  unsigned count = 5;
  EXPECT_EQ(UTF8ToShiftTableString(1, nullptr, nullptr, &count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(UTF8ToShiftTableString(1, "a", nullptr, nullptr), 0);
}

TEST(ShiftTables, DecodingOddInput) {
  struct Case {
    const char* name;
    int locking;
    int single;
    Septets septets;
    std::string text;
    unsigned size;
  };
  const Case cases[] = {
      {"reserved position reads as blank", 7, 7, {0x15, 0x00}, "\xE0\xB2\x95 ", 64},
      {"escaped code the single table lacks", 1, 1, {0x1B, 0x41}, "A", 64},
      {"escape at the end", 0, 0, {0x41, 0x1B}, "A", 64},
      {"Spanish locking is the default", 2, 2, {0x00, 0x1B, 0x41}, "@\xC3\x81", 64},
      {"unknown language reads as default", 99, 99, {0x04}, "\xC3\xA8", 64},
      {"character that does not fit ends the text", 6, 0, {0x61, 0x15}, "a", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> text(c.size, 'X');
    const unsigned written =
        ShiftTableStringToUTF8(c.locking, c.single, c.septets.data(),
                               static_cast<unsigned>(c.septets.size()), text.data(), c.size);
    EXPECT_EQ(std::string(text.data()), c.text);
    EXPECT_EQ(written, c.text.size());
  }
}

}  // namespace
