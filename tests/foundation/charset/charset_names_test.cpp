// Charset names to code pages: the fixed table searched as text, the database with its
// alias chains and their limit, and names whose code page really converts their bytes.
#include "foundation/charset/charset_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/charset/charset.h"

namespace {

TEST(CharsetNames, FixedTableThenDatabase) {
  struct Case {
    const char* name;
    unsigned codePage;
  } cases[] = {
      {"iso-8859-1", 1252},
      {"ISO-8859-1", 1252},  // case ignored
      {"Shift_JIS", 932},
      {"shift-jis", 932},
      {"big-5", 950},
      {"GB2312-80", 936},
      {"iso-8859-9", 1254},
      // The table is searched as text: the tail of a listed name finds it.
      {"ascii", 1252},
      {"8859-5", 28595},  // its own code page: Windows-1251 puts the letters elsewhere
      {"-80", 936},
      {"", 1252},  // "=" first found in the first entry
      // Not in the table: the database.
      {"utf-8", 65001},
      {"UTF-8", 65001},
      {"latin1", 1252},
      {"iso_8859-1", 1252},
      {"windows-1251", 1251},
      {"cp1250", 1250},
      {"koi8-r", 20866},
      {"ISO-8859-15", 28605},
      {"utf-16", 1200},
      {"ks_c_5601-1987", 949},
      {"cyrillic", 28595},  // an alias of a fixed-table name gives the table's answer
      // Unknown.
      {"x-no-such-charset", 0},
      {"utf", 0},                // the database matches whole names only
      {"iso-8859-1=1252", 0},    // "=" is not part of any name in the table
      {"latin1 ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetCodePageForCharset(c.name), c.codePage) << '"' << c.name << '"';
  }
  EXPECT_EQ(GetCodePageForCharset(nullptr), 0u);
}

TEST(CharsetNames, LongNamesAreUnknown) {
  // No listed name is that long; the point is that the lookup reads them safely.
  for (size_t length : {kMaxCharsetNameLength, kMaxCharsetNameLength + 1, size_t{100000}}) {
    const std::string name = std::string(length - 5, 'x') + "ascii";
    EXPECT_EQ(GetCodePageForCharset(name.c_str()), 0u) << length;
  }
}

// A chain of n aliases: a0 -> a1 -> ... -> an, where an holds code page 777.
std::vector<CharsetDatabaseEntry> AliasChain(unsigned aliases, std::vector<std::string>* names) {
  names->clear();
  for (unsigned i = 0; i <= aliases; ++i) names->push_back("a" + std::to_string(i));
  std::vector<CharsetDatabaseEntry> database;
  for (unsigned i = 0; i < aliases; ++i) {
    database.push_back({(*names)[i].c_str(), (*names)[i + 1].c_str(), 0});
  }
  database.push_back({(*names)[aliases].c_str(), nullptr, 777});
  return database;
}

TEST(CharsetNames, AliasChainsStopAfterTen) {
  std::vector<std::string> names;
  for (unsigned aliases : {0u, 1u, kMaxCharsetAliases}) {
    const auto database = AliasChain(aliases, &names);
    EXPECT_EQ(LookUpCharsetDatabase(database, "A0"), 777u) << aliases;
  }
  const auto tooLong = AliasChain(kMaxCharsetAliases + 1, &names);
  EXPECT_EQ(LookUpCharsetDatabase(tooLong, "a0"), 0u);
  EXPECT_EQ(LookUpCharsetDatabase(tooLong, "a1"), 777u);

  const CharsetDatabaseEntry broken[] = {
      {"loop-a", "loop-b", 0},  {"loop-b", "loop-a", 0},  // a cycle ends at the limit
      {"dangling", "nowhere", 0},                         // alias to a missing entry
      {"empty", nullptr, 0},                              // neither alias nor code page
  };
  for (const char* name : {"loop-a", "dangling", "empty", "nowhere"}) {
    EXPECT_EQ(LookUpCharsetDatabase(broken, name), 0u) << name;
  }
}

TEST(CharsetNames, BuiltInDatabaseIsWhole) {
  // Every entry leads to a code page; a typing slip in an alias would silently give 0.
  for (const CharsetDatabaseEntry& entry : BuiltInCharsetDatabase()) {
    EXPECT_NE(LookUpCharsetDatabase(BuiltInCharsetDatabase(), entry.name), 0u) << entry.name;
  }
}

TEST(CharsetNames, CodePagesConvertTheirCharsets) {
  // Bytes in the named charset and the UTF-8 text they stand for: the code page found must
  // convert them, or text arriving with that charset is garbled.
  struct Case {
    const char* charset;
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {"latin1", "caf\xE9", "caf\xC3\xA9"},
      {"windows-1251", "\xCF\xF0\xE8", "\xD0\x9F\xD1\x80\xD0\xB8"},         // При
      {"koi8-r", "\xF0\xD2\xC9", "\xD0\x9F\xD1\x80\xD0\xB8"},               // При
      {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},                              // euro sign
      {"iso-8859-7", "\xE1\xE2", "\xCE\xB1\xCE\xB2"},                       // αβ
      {"Shift_JIS", "\x82\xA0", "\xE3\x81\x82"},                            // あ
  };
  for (const Case& c : cases) {
    const unsigned codePage = GetCodePageForCharset(c.charset);
    ASSERT_NE(codePage, 0u) << c.charset;
    char text[64];
    snprintf(text, sizeof(text), "%s", c.bytes);
    ASSERT_TRUE(CodePageToUTF8(text, sizeof(text), codePage)) << c.charset;
    EXPECT_STREQ(text, c.utf8) << c.charset;
  }
}

}  // namespace
