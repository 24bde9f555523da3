// The WBXML text encoder (entities, variables, string-table references, character sets)
// and the start-tag readers, octet for octet.
#include "gateway/wap/wbxml_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/wbxml_bytes.h"

namespace {

struct TextCase {
  const char* name;
  std::string text;
  WbxmlTextMode mode;
  std::string table;  // entries with their zero bytes
  unsigned codePage;
  bool inputIsUTF8;
  bool outputUTF8;
  const char* expected;
};

std::string Encode(const TextCase& c) {
  std::vector<unsigned char> buffer(4 * c.text.size() + 64);
  WbxmlSink sink(buffer.data(), static_cast<uint32_t>(buffer.size()));
  WbxmlTextOptions options;
  options.stringTable = c.table;
  options.codePage = c.codePage;
  options.inputIsUTF8 = c.inputIsUTF8;
  options.outputUTF8 = c.outputUTF8;
  WBXMLEncodeText(options, c.text, sink, c.mode);
  EXPECT_FALSE(sink.full());
  return WbxmlHex(std::string_view(reinterpret_cast<const char*>(sink.data()), sink.size()));
}

constexpr WbxmlTextMode kContent = WbxmlTextMode::kContent;
constexpr WbxmlTextMode kAttribute = WbxmlTextMode::kAttribute;
const std::string kNoTable;
const std::string kUserTable("user\0MAXPTIME\0", 14);

TEST(WbxmlText, EncodesTextByTheTable) {
  const std::vector<TextCase> cases = {
      {"entity in content", "a &amp; b", kContent, kNoTable, 0, false, true, "03 'a ' 00 02 26 03 ' b' 00"},
      {"entity in attribute", "a &amp; b", kAttribute, kNoTable, 0, false, true, "03 'a & b' 00"},
      {"all entities", "&quot;&lt;&gt;&apos;&NBSP;", kContent, kNoTable, 0, false, true,
       "02 22 02 3C 02 3E 02 27 02 81 20"},
      {"nbsp in a UTF-8 attribute is a character", "&nbsp;", kAttribute, kNoTable, 0, true, true, "03 C2 A0 00"},
      {"unescaped variable", "$(user:u)", kContent, kNoTable, 0, false, true, "41 'user' 00"},
      {"plain variable", "$user", kContent, kNoTable, 0, false, true, "42 'user' 00"},
      {"escape suffixes, longest first", "$(a:escape)$(b:esc)$(c:e)$(d:noesc)$(e:n)$(f:UNESC)", kContent,
       kNoTable, 0, false, true, "40 'a' 00 40 'b' 00 40 'c' 00 42 'd' 00 42 'e' 00 41 'f' 00"},
      {"doubled dollar", "a$$b", kContent, kNoTable, 0, false, true, "03 'a$b' 00"},
      {"dollar by reference", "&#36;(x)", kContent, kNoTable, 0, false, true, "42 'x' 00"},
      {"dollar by hex reference", "&#X24;(x) y", kContent, kNoTable, 0, false, true, "42 'x' 00 03 ' y' 00"},
      {"dollar without a name", "$ x", kContent, kNoTable, 0, false, true, "03 ' x' 00"},
      {"reference inside a name", "$a&#98;c", kContent, kNoTable, 0, false, true, "42 'abc' 00"},
      {"variable from the table, any case", "$(USER)", kContent, kUserTable, 0, false, true, "82 00"},
      {"string-table match needs exact case", "USER", kContent, kUserTable, 0, false, true, "03 'USER' 00"},
      {"string-table match of the rest", "xuser", kContent, kUserTable, 0, false, true, "03 'x' 00 83 00"},
      {"MAXPTIME stays text in an attribute", "MAXPTIME", kAttribute, kUserTable, 0, false, true,
       "03 'MAXPTIME' 00"},
      {"MAXPTIME from the table in content", "MAXPTIME", kContent, kUserTable, 0, false, true, "83 05"},
      {"reference to zero", "&#0;", kContent, kNoTable, 0, false, true, "03 '-' 00"},
      {"hex reference without semicolon", "&#x41z", kContent, kNoTable, 0, false, true, "03 'Az' 00"},
      {"reference to the euro sign in UTF-8", "&#8364;", kContent, kNoTable, 1252, false, true, "03 E2 82 AC 00"},
      {"reference to the euro sign in 1252", "&#8364;", kContent, kNoTable, 1252, false, false, "03 80 00"},
      {"UTF-8 copied unchanged", "caf\xC3\xA9 \xE2\x82\xAC", kContent, kNoTable, 0, true, true,
       "03 'caf' C3 A9 20 E2 82 AC 00"},
      {"UTF-8 into the system code page", "caf\xC3\xA9 \xE2\x82\xAC", kContent, kNoTable, 1251, true, false,
       "03 'caf' E9 20 80 00"},
      {"UTF-8 the system code page lacks", "\xE4\xB8\x80\x80", kContent, kNoTable, 0, true, false,
       "03 '?-' 00"},
      {"1252 euro into UTF-8", "\x80", kContent, kNoTable, 1252, false, true, "03 E2 82 AC 00"},
      {"code page 0 is 1252", "\xE9", kContent, kNoTable, 0, false, true, "03 C3 A9 00"},
      {"Shift-JIS lead byte keeps its trail byte", "\x95\x5C\x82\xA0", kContent, kNoTable, 932, false, true,
       "03 E8 A1 A8 E3 81 82 00"},
      {"empty text", "", kContent, kNoTable, 0, false, true, ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Encode(c), ExpectedWbxml(c.expected)) << c.name;
}

TEST(WbxmlText, LongVariableNameIsCutAndConsumed) {
  TextCase c{"long name", "$" + std::string(1100, 'v') + " x", kContent, kNoTable, 0, false, true, ""};
  std::string expected = "42 '" + std::string(kWbxmlMaxVariableName, 'v') + "' 00 03 ' x' 00";
  EXPECT_EQ(Encode(c), ExpectedWbxml(expected));
}

TEST(WbxmlText, FullSinkStopsWithoutOverrun) {
  unsigned char buffer[8];
  memset(buffer, 0xEE, sizeof(buffer));
  WbxmlSink sink(buffer, 5);
  WBXMLEncodeContentText(WbxmlTextOptions{}, "abcdefgh", sink);
  EXPECT_TRUE(sink.full());
  EXPECT_EQ(sink.size(), 5u);
  EXPECT_EQ(buffer[5], 0xEE);
}

TEST(WbxmlText, QuotedAttributeValues) {
  struct Case {
    const char* input;
    size_t capacity;
    const char* value;
    const char* rest;
  };
  const Case cases[] = {
      {"=\"abc\" x", 100, "abc", " x"},
      {"= 'a\"b'>", 100, "a\"b", ">"},
      {"=http://x/y>", 100, "http:", "//x/y>"},
      {"=\"abcdef\" z", 4, "abc", " z"},
      {"=abcdef/", 4, "abc", "/"},
      {"=\"open", 100, "open", ""},
  };
  for (const Case& c : cases) {
    char value[128];
    const char* rest = GetQuotedAttributeValue(c.input, value, c.capacity);
    EXPECT_STREQ(value, c.value) << c.input;
    EXPECT_STREQ(rest, c.rest) << c.input;
  }
}

TEST(WbxmlText, AttributeNames) {
  struct Case {
    const char* input;
    const char* name;
    const char* rest;
  };
  const Case cases[] = {
      {"  name = \"v\"", "name", "= \"v\""},
      {"=\"v\" next", "", " next"},
      {"'quoted name'  x", "quoted name", "x"},
      {"type/>", "type", "/>"},
  };
  for (const Case& c : cases) {
    char name[32];
    const char* rest = GetAttributeName(c.input, name, sizeof(name));
    EXPECT_STREQ(name, c.name) << c.input;
    EXPECT_STREQ(rest, c.rest) << c.input;
  }
}

TEST(WbxmlText, PacksDatesAsBCD) {
  struct Case {
    const char* date;
    const char* expected;
  };
  const Case cases[] = {
      {"2002-04-16T00:00:00Z", "20 02 04 16"},
      {"2004-01-01T12:00:00Z", "20 04 01 01 12"},
      {"00", "00"},
      {"123", "12 30"},
      {"no digits", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.date;
    const unsigned count = PackBCDDateTime(text.data());
    EXPECT_EQ(WbxmlHex(std::string_view(text.data(), count)), ExpectedWbxml(c.expected)) << c.date;
  }
}

TEST(WbxmlText, SwitchesCodePagesAndFindsParmAttributes) {
  unsigned char buffer[8];
  WbxmlSink sink(buffer, sizeof(buffer));
  unsigned page = 0;
  WBXMLSwitchCodePage(page, sink, 1);
  WBXMLSwitchCodePage(page, sink, 1);
  WBXMLSwitchCodePage(page, sink, 0);
  EXPECT_EQ(WbxmlHex(std::string_view(reinterpret_cast<char*>(buffer), sink.size())), "00 01 00 00");
  EXPECT_EQ(page, 0u);

  const char* parm = "<parm value=\"1\" name=\"x\"/>";
  EXPECT_EQ(FindFirstParmAttribute(parm), parm + 6);
  EXPECT_EQ(FindFirstParmAttribute("<parm Name=\"x\" VALUE=\"y\"/>"), nullptr);
}

}  // namespace
