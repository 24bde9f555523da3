// Named charsets to UTF-8: the table's names, what is left alone, and ISO-2022-JP folded
// into Shift-JIS first.
#include <gtest/gtest.h>

#include <string>

#include "foundation/charset/charset_to_utf8.h"

namespace {

TEST(CharsetToUtf8, NamedCharsetsConvert) {
  const struct {
    const char* charset;
    std::string in;
    std::string out;
  } cases[] = {
      {"iso-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"US-ASCII", "plain", "plain"},
      {"iso-8859-5", "\xCF", "\xD0\x9F"},            // read as code page 1251: capital Pe
      {"iso-8859-7", "\xE1", "\xCE\xB1"},            // Greek small alpha
      {"shift_jis", "\x88\x9F", "\xE4\xBA\x9C"},     // U+4E9C
      {"windows-1252", "\x80", "\xE2\x82\xAC"},      // by the code page lookup: the euro sign
  };
  for (const auto& c : cases) {
    std::string charset = c.charset;
    std::string text = c.in;
    EXPECT_TRUE(ConvertCharsetToUTF8(&charset, &text)) << c.charset;
    EXPECT_EQ(text, c.out) << c.charset;
  }
}

TEST(CharsetToUtf8, LeftAloneWhenNothingToDo) {
  for (const char* name : {"utf-8", "UTF-8", "", "x-unknown-charset"}) {
    std::string charset = name;
    std::string text = "caf\xE9";
    EXPECT_FALSE(ConvertCharsetToUTF8(&charset, &text)) << name;
    EXPECT_EQ(text, "caf\xE9") << name;
  }
  std::string charset = "iso-8859-1";
  std::string empty;
  EXPECT_FALSE(ConvertCharsetToUTF8(&charset, &empty));
  std::string tooLong(5000, 'a');
  EXPECT_FALSE(ConvertCharsetToUTF8(&charset, &tooLong));
}

TEST(CharsetToUtf8, Iso2022JpGoesThroughShiftJis) {
  unsigned char s1 = 0;
  unsigned char s2 = 0;
  JISToShiftJIS(0x30, 0x21, &s1, &s2);
  EXPECT_EQ(s1, 0x88);
  EXPECT_EQ(s2, 0x9F);
  JISToShiftJIS(0x21, 0x60, &s1, &s2);  // odd first byte, second at least 96
  EXPECT_EQ(s1, 0x81);
  EXPECT_EQ(s2, 0x80);

  std::string charset = "ISO-2022-JP";
  std::string text = "A\x1B$B\x30\x21\x1B(BZ";
  EXPECT_TRUE(ConvertCharsetToUTF8(&charset, &text));
  EXPECT_EQ(charset, "shift-jis");
  EXPECT_EQ(text, "A\xE4\xBA\x9CZ");

  std::string plain = "no escapes";
  EXPECT_FALSE(ConvertISO2022JPToShiftJIS(&plain));
  EXPECT_EQ(plain, "no escapes");
}

}  // namespace
