// Encodings of outgoing bodies and header texts: the transfer-encoding choice, the wrapped
// quoted-printable writers, line breaks after tags, WSP header texts from RFC 2047 words, and
// the XML token replacement of templates.
#include "foundation/mime/transfer_encoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/mime/wsp_writers.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/templates.h"
#include "tests/support/test_support.h"

namespace {

TEST(QuotedPrintable, TransferEncodingChoice) {
  const std::string accented5 = "caf\xE9 \xE9\xE9\xE9\xE9";
  const std::string accented20(20, '\xE9');
  const struct {
    std::string text;
    bool preferEightBit;
    TransferEncoding expected;
  } cases[] = {
      {"plain text\r\nshort lines\r\n", false, TransferEncoding::kNone},
      {std::string(81, 'a'), false, TransferEncoding::kQuotedPrintable},
      {std::string(80, 'a'), false, TransferEncoding::kNone},
      {"line\r\n.dot", false, TransferEncoding::kBase64},
      {".dot first", false, TransferEncoding::kBase64},
      {std::string("nul\0x", 5), false, TransferEncoding::kBase64},
      {accented5, false, TransferEncoding::kQuotedPrintable},
      {accented5, true, TransferEncoding::kNone},
      {accented20, false, TransferEncoding::kBase64},
      {"a\tb", false, TransferEncoding::kQuotedPrintable},
      {"lone\nLF", false, TransferEncoding::kQuotedPrintable},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(ChooseTransferEncoding(test.text, test.preferEightBit, false), test.expected) << test.text;
  }
  EXPECT_EQ(ChooseTransferEncoding(accented5, true, true), TransferEncoding::kQuotedPrintable);
}

TEST(QuotedPrintable, WrappedWritersAndTagBreaks) {
  EXPECT_EQ(QuotedPrintableEncodeWrapped("a=b"), "a=3Db");
  EXPECT_EQ(QuotedPrintableEncodeWrapped("x\ny\rz"), "x\r\ny\r\nz");
  EXPECT_EQ(QuotedPrintableEncodeWrapped("\x1B\x01\xFF"), "\x1B=01=FF");
  const std::string line(85, 'a');
  EXPECT_EQ(QuotedPrintableEncodeWrapped(line), std::string(79, 'a') + "=\r\n" + std::string(6, 'a'));
  EXPECT_EQ(QuotedPrintableEncodeWrapped(std::string(79, 'a') + "\r\n"), std::string(79, 'a') + "\r\n");
  EXPECT_EQ(QuotedPrintableEncodeWrapped("...x"), "...x");

  TempDir dir;
  const int file = open(dir.File("qp").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(file, 0);
  EXPECT_TRUE(WriteQuotedPrintableToFile("...x\r\n.y", file));
  close(file);
  EXPECT_EQ(ReadTextFile(dir.File("qp")), "=2E..x\r\n=2Ey");

  EXPECT_EQ(InsertLineBreaksAfterTags("<a><b>"), "<a>\r\n<b>\r\n");
  EXPECT_EQ(InsertLineBreaksAfterTags("<a>\r\n<b>\nx"), "<a>\r\n<b>\r\nx");
}

TEST(QuotedPrintable, WSPHeaderTextsFromEncodedWords) {
  using Octets = std::vector<unsigned char>;
  EXPECT_EQ(WSPEncodeHeaderText("=?iso-8859-1?Q?Caf=E9?="), (Octets{0x06, 0x84, 'C', 'a', 'f', 0xE9, 0}));
  EXPECT_EQ(WSPEncodeHeaderText("=?ISO-8859-1?B?Q2Fm6Q==?="), (Octets{0x06, 0x84, 'C', 'a', 'f', 0xE9, 0}));
  EXPECT_EQ(WSPEncodeHeaderText("Hi"), (Octets{'H', 'i', 0}));
  EXPECT_EQ(WSPEncodeHeaderText("h\xC3\xA9"), (Octets{0x05, 0xEA, 'h', 0xC3, 0xA9, 0}));
  EXPECT_EQ(WSPEncodeHeaderText("=?x-unknown?q?a_b?= c"), (Octets{0x07, 0xEA, 'a', ' ', 'b', ' ', 'c', 0}));
  const Octets longText = WSPEncodeHeaderText("=?utf-8?Q?" + std::string(40, 'x') + "?=");
  EXPECT_EQ(longText[0], 0x1F);
  EXPECT_EQ(longText[1], 42);  // 40 octets, the charset and the zero
  EXPECT_EQ(longText.size(), 2u + 42u);
  EXPECT_EQ(WSPEncodeHeaderText("=?broken"), (Octets{'=', '?', 'b', 'r', 'o', 'k', 'e', 'n', 0}));
}

TEST(QuotedPrintable, TokensReplacedXMLEscapedWithWidths) {
  const struct {
    const char* text;
    const char* value;
    XmlMarkup markup;
    const char* expected;
  } cases[] = {
      {"[@@V@@:5]", "ab", XmlMarkup::kEscapeAll, "[ab   ]"},
      {"[@@V@@:-5]", "ab", XmlMarkup::kEscapeAll, "[   ab]"},
      {"[@@v@@:2]", "abcdef", XmlMarkup::kEscapeAll, "[ab]"},
      {"@@V@@", "\xC3\xA9<", XmlMarkup::kEscapeAll, "&#233;&lt;"},
      {"@@V@@", "[[[b]]]", XmlMarkup::kOperatorTemplate, "<b>"},
      {"@@V@@", "[[[b]]]", XmlMarkup::kEscapeAll, "[[[b]]]"},
      {"@@V@@ and @@V@@", "@@V@@", XmlMarkup::kEscapeAll, "@@V@@ and @@V@@"},
  };
  for (const auto& test : cases) {
    std::string text = test.text;
    ReplaceTokenXMLEscaped(text, "@@V@@", test.value, test.markup);
    EXPECT_EQ(text, test.expected) << test.text;
  }
}

TEST(QuotedPrintable, PhoneNumberAddresses) {
  EXPECT_TRUE(IsPhoneNumberAddress("+4912345/TYPE=PLMN"));
  EXPECT_TRUE(IsPhoneNumberAddress("12345"));
  EXPECT_TRUE(IsPhoneNumberAddress("+/type=plmn"));
  EXPECT_FALSE(IsPhoneNumberAddress("+"));
  EXPECT_FALSE(IsPhoneNumberAddress("123-45"));
  EXPECT_TRUE(IsFormattedPhoneNumberAddress("+1(555)12.3-4"));
  EXPECT_TRUE(IsFormattedPhoneNumberAddress("(555)12.3-4"));
  EXPECT_FALSE(IsFormattedPhoneNumberAddress("555 1234"));
}

}  // namespace
