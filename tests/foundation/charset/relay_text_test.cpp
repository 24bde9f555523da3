// The relay's text helpers: UTF-16 decoding, GSM both ways with septet packing, the UCS-2
// decision, XML/WML escaping and HTML reduced to text.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/charset/charset.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/markup_text.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint16_t> Units(const char* text, unsigned max) {
  std::vector<uint16_t> units(max + 2, 0xFFFF);
  const unsigned count = DecodeUTF8ToUnicode(text, units.data(), max);
  EXPECT_EQ(units[count], 0) << "not terminated";
  units.resize(count);
  return units;
}

TEST(RelayText, DecodesUTF8IntoUnitsWithinTheMaximum) {
  EXPECT_EQ(Units("\xC0\x80", 10), (std::vector<uint16_t>{'-'}));
  EXPECT_EQ(Units("\xF0\x9F\x98\x80", 10), (std::vector<uint16_t>{0xD83D, 0xDE00}));
  EXPECT_EQ(Units("\xE2\x82", 10), (std::vector<uint16_t>{'-'}));  // cut form
  EXPECT_EQ(Units("abc", 2), (std::vector<uint16_t>{'a', 'b'}));
  // The pair that completes the last character may pass the maximum by one.
  EXPECT_EQ(Units("a\xF0\x9F\x98\x80x", 2), (std::vector<uint16_t>{'a', 0xD83D, 0xDE00}));
}

TEST(RelayText, GSMBothWaysWithEscapesAndGreekCapitals) {
  unsigned char gsm[16];
  unsigned count = 0;
  ConvertUTF8ToGSM("a{b", gsm, &count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(std::vector<unsigned char>(gsm, gsm + 4), (std::vector<unsigned char>{0x61, 0x1B, 0x28, 0x62}));
  EXPECT_EQ(ConvertGSMToUTF8(gsm, count), "a{b");

  count = 0;
  ConvertUTF8ToGSM("\xCE\x93\xC3\xA7", gsm, &count);  // Greek capital gamma, c cedilla
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(gsm[0], 0x13);
  EXPECT_EQ(gsm[1], 0x09);  // reduced to the capital
  const unsigned char escapeAtEnd[] = {0x41, 0x1B};
  EXPECT_EQ(ConvertGSMToUTF8(escapeAtEnd, 2), "A-");

  EXPECT_FALSE(RelayUTF8StringRequiresUnicodeEncoding("Hello {world} \xCE\x93 \xE2\x82\xAC"));
  EXPECT_TRUE(RelayUTF8StringRequiresUnicodeEncoding("\xC4\x89"));  // c circumflex
  EXPECT_TRUE(RelayUTF8StringRequiresUnicodeEncoding("\xC3\xA7"));  // c cedilla comes back as C cedilla
}

TEST(RelayText, PacksSeptetsByStartPhase) {
  const unsigned char septets[] = {'A', 'B', 'C', 'D', 'E', 'F', 'G'};
  std::string hex;
  PackGSMSeptetsHex(septets, 7, &hex, 0);
  EXPECT_EQ(hex.size(), 14u);
  EXPECT_EQ(hex.substr(0, 4), "41E1");
  PackGSMSeptetsHex(septets, 7, &hex, 6);
  EXPECT_EQ(hex.size(), 14u);
  EXPECT_EQ(hex.substr(0, 2), "82");  // one fill bit in the lowest bit, then 'A'
  PackGSMSeptetsHex(septets, 7, &hex, 7);
  EXPECT_EQ(hex.substr(0, 4), "41E1");  // 7 is phase 0
}

TEST(RelayText, EscapesXMLAndKeepsRawMarkupToOperatorTemplates) {
  const struct {
    const char* text;
    XmlMarkup markup;
    const char* escaped;
  } cases[] = {
      {"a&b \"c\" <d> 'e' $f\tg", XmlMarkup::kEscapeAll, "a&amp;b &quot;c&quot; &lt;d&gt; &apos;e&apos; $$f g"},
      {"caf\xC3\xA9", XmlMarkup::kEscapeAll, "caf&#233;"},
      {"\xF0\x9F\x98\x80", XmlMarkup::kEscapeAll, "&#128512;"},
      {"x[[[b]]]y[[[/b]]]", XmlMarkup::kOperatorTemplate, "x<b>y</b>"},
      {"x[[[b]]]y", XmlMarkup::kEscapeAll, "x[[[b]]]y"},
      {"]]]<", XmlMarkup::kOperatorTemplate, ">&lt;"},
  };
  for (const auto& test : cases) EXPECT_EQ(XMLEscapedText(test.text, test.markup), test.escaped) << test.text;

  TempDir dir;
  const int file = open(dir.File("out.wml").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  EXPECT_EQ(WriteXMLEscapedToFile(file, "a&b", XmlMarkup::kEscapeAll), 7u);
  close(file);
  EXPECT_EQ(ReadTextFile(dir.File("out.wml")), "a&amp;b");

  char room[16] = "a<b&c";
  EncodeXMLEntities(room, sizeof room);
  EXPECT_STREQ(room, "a&lt;b&amp;c");
  char tight[10] = "a<b&c";
  EncodeXMLEntities(tight, sizeof tight);
  EXPECT_STREQ(tight, "a&lt;b-c");
}

TEST(RelayText, HTMLBecomesText) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<html><head><title>t</title></head><body bgcolor=x>\r\n Hello<br/>World<script>x()</script></body></html>",
       "Hello\r\nWorld"},
      {"<p>one</p>  <p>two &amp; three</p>", "\r\none\r\ntwo & three\r\n"},
      {"a<!-- note -->b<![CDATA[x]]>c<style>p{}</style>d<object/>  e", "abcde"},
      {"a<b>bold</b> <i", "abold "},
      {"keep<script>never closed", "keep"},
  };
  for (const auto& test : cases) {
    std::string text = test.html;
    ConvertHTMLToText(&text);
    EXPECT_EQ(text, test.text) << test.html;
  }
}

TEST(RelayText, HeaderWordsBecomeUTF8) {
  const struct {
    const char* header;
    const char* text;
  } cases[] = {
      {"=?iso-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
      {"=?ISO-8859-1?B?Y2Fm6SBhdSBsYWl0?=", "caf\xC3\xA9 au lait"},
      {"Re: =?utf-8?q?a?= =?utf-8?Q?b?= end", "Re: a b end"},
      {"=?utf-8?B?YWJj?= and =?utf-8?B?YW?=", "abc and YW"},
      {"=?x-unknown?Q?=41=FF?=", "A\xFF"},
      {"no words =? here", "no words =? here"},
      {"=?broken", "=?broken"},
      {"\x1B$B0!\x1B(B", "\xE4\xBA\x9C"},
  };
  for (const auto& test : cases) {
    std::string text = test.header;
    DecodeMIMEHeaderWords(&text);
    EXPECT_EQ(text, test.text) << test.header;
  }
}

// The Q word text the programs write: one word to every reader (no blank, no control byte, no
// "?" or "_" of its own), read back whole by the relay's header reader.
TEST(RelayText, QWordTextIsOneWordAndReadsBack) {
  const struct {
    const char* text;
    const char* word;
  } cases[] = {
      {"Caf\xC3\xA9 \xC3\xA0 la carte", "Caf=C3=A9_=C3=A0_la_carte"},
      {"a=b?c_d", "a=3Db=3Fc=5Fd"},
      {"line\r\nBcc: x\t\x7F", "line=0D=0ABcc:_x=09=7F"},
      {"", ""},
  };
  for (const auto& test : cases) {
    const std::string word = EncodedWordQText(test.text);
    EXPECT_EQ(word, test.word) << test.text;
    std::string read = "=?utf-8?Q?" + word + "?=";
    DecodeMIMEHeaderWords(&read);
    if (*test.text != '\0') EXPECT_EQ(read, test.text) << test.text;
  }
}

}  // namespace
