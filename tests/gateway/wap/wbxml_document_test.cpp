// The shared compile loop: header and string table, the XML reader's rules (declaration,
// root, unknown elements, white space, CDATA, comments), closing of badly nested and
// unclosed documents with their debug lines, and the output size check.
#include "gateway/wap/wbxml_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/state/gateway_state.h"
#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr const char* kSIHeader = "02 05 6A 00 ";

size_t CountLines(const std::string& log, const std::string& text) {
  size_t count = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

TEST(WbxmlDocument, ReaderRules) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"root in capitals is not found", "<SI><indication>x</indication></SI>", ""},
      {"no root at all", "<?xml version=\"1.0\"?><sl/>", ""},
      {"inner names ignore case", "<si><INDICATION>x</Indication></si>", "45 46 03 'x' 00 01 01"},
      {"unknown element gives its text to the parent", "<si><indication><b>bold</b> text</indication></si>",
       "45 46 03 'bold' 00 03 ' text' 00 01 01"},
      {"empty element with a slash", "<si><indication href='x'/></si>", "45 86 0B 03 'x' 00 01 01"},
      {"comments and declarations skipped",
       "<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" \"si.dtd\"><si><!-- a <b> c -->"
       "<indication>x</indication></si>",
       "45 46 03 'x' 00 01 01"},
      {"line breaks after tags go, blanks between words stay",
       "<si>\r\n  <indication>\r\n  Hello\r\n  world  </indication>\r\n</si>",
       "45 46 03 'Hello world  ' 00 01 01"},
      {"empty CDATA writes nothing", "<si><indication><![CDATA[]]></indication></si>", "45 46 01 01"},
      {"CDATA counts brackets", "<si><indication><![CDATA[a[b]c]]></indication></si>",
       "45 46 03 'a[b]c' 00 01 01"},
      {"text after the root end is not read", "<si></si>trailing<indication/>", "45 01"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected.empty() ? "" : ExpectedWbxml(kSIHeader + c.expected);
    EXPECT_EQ(CompileToHex(PushSICompile, c.xml), expected) << c.name;
  }
}

TEST(WbxmlDocument, DeclarationSetsEncodingAndIsLeftIntact) {
  std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><si><indication>caf\xE9</indication></si>";
  const std::string before = latin;
  EXPECT_EQ(CompileToHex(PushSICompile, latin), ExpectedWbxml("02 05 6A 00 45 46 03 'caf' C3 A9 00 01 01"));
  EXPECT_EQ(latin, before);
  // "UTF-8" in the declaration overrides a caller who said otherwise: no double encoding.
  const std::string utf8 = "<?xml version='1.0' encoding=utf-8 ?><si><indication>caf\xC3\xA9</indication></si>";
  EXPECT_EQ(CompileToHex(PushSICompile, utf8, false, true),
            ExpectedWbxml("02 05 6A 00 45 46 03 'caf' C3 A9 00 01 01"));
}

TEST(WbxmlDocument, LongTextRunsSplit) {
  const std::string xml = "<si><indication>" + std::string(10000, 'a') + "</indication></si>";
  const std::string expected = "02 05 6A 00 45 46 03 '" + std::string(8191, 'a') + "' 00 03 '" +
                               std::string(1809, 'a') + "' 00 01 01";
  EXPECT_EQ(CompileToHex(PushSICompile, xml), ExpectedWbxml(expected));
}

// A vocabulary with literals: provisioning's tags, every other name as a LITERAL.
bool AnyLiteral(const char*) { return true; }
uint32_t CompileWithLiterals(const char* xml, unsigned char* output, uint32_t outputSize, uint32_t& outputLength,
                             bool inputIsUTF8, bool outputUTF8) {
  WbxmlVocabulary vocabulary;
  vocabulary.compilerName = "LiteralTest";
  vocabulary.rootStart = "<wap-provisioningdoc";
  vocabulary.rootName = "wap-provisioningdoc";
  vocabulary.version = 0x03;
  vocabulary.publicId = 0x0B;
  vocabulary.tagToken = GetOTAOMATagToken;
  vocabulary.literalAllowed = AnyLiteral;
  return CompileWbxmlDocument(vocabulary, xml, output, outputSize, outputLength, inputIsUTF8, outputUTF8);
}

TEST(WbxmlDocument, LiteralsGoIntoTheStringTableOnce) {
  EXPECT_EQ(CompileToHex(CompileWithLiterals,
                         "<wap-provisioningdoc><foo>x</foo><bar/><foo/><parm/></wap-provisioningdoc>"),
            ExpectedWbxml("03 0B 6A 08 'foo' 00 'bar' 00 45 44 00 03 'x' 00 01 04 04 04 00 07 01"));
}

TEST(WbxmlDocument, ProvisioningVocabulary) {
  unsigned page = 7;
  EXPECT_EQ(GetOTAOMATagToken("WAP-ProvisioningDoc", 1, &page), 0x05u);
  EXPECT_EQ(page, 0u);
  EXPECT_EQ(GetOTAOMATagToken("characteristic", 1, &page), 0x06u);
  EXPECT_EQ(page, 1u);
  EXPECT_EQ(GetOTAOMATagToken("parm", 3, &page), 0x07u);
  EXPECT_EQ(page, 0u);
  page = 5;
  EXPECT_EQ(GetOTAOMATagToken("other", 1, &page), 0u);
  EXPECT_EQ(page, 5u);
  EXPECT_TRUE(IsOMAProvLiteralAllowed("other"));
  EXPECT_FALSE(IsOMAProvLiteralAllowed("parm"));
  auto options = std::make_shared<GatewayOptions>();
  options->omaProvisioningContentDisableLiterals = true;
  PublishGatewayOptions(options);
  EXPECT_FALSE(IsOMAProvLiteralAllowed("other"));
  PublishGatewayOptions(nullptr);
}

class WbxmlDocumentLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolderWithDebugLog(dir_)); }
  void TearDown() override { StopDebugLogForTest(); }
  TempDir dir_;
};

TEST_F(WbxmlDocumentLog, UnclosedElementsAreClosedWithDebugLines) {
  EXPECT_EQ(CompileToHex(PushSICompile, "<si><indication href=\"http://a\">Hel"),
            ExpectedWbxml("02 05 6A 00 45 C6 0C 03 'a' 00 01 03 'Hel' 00 01 01"));
  const std::string log = ReadDebugLog(dir_);
  EXPECT_EQ(CountLines(log, "PushSICompile:"), 2u) << log;
  EXPECT_NE(log.find("Closing incomplete tag -- indication"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing incomplete tag -- si"), std::string::npos) << log;
}

TEST_F(WbxmlDocumentLog, StrayEndTagClosesEverythingAndStops) {
  EXPECT_EQ(CompileToHex(PushSICompile, "<si><indication>x</info>more</si>"),
            ExpectedWbxml("02 05 6A 00 45 46 03 'x' 00 01 01 01"));
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("Closing incomplete tag -- indication (did not expect info)"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing incomplete tag -- si (did not expect info)"), std::string::npos) << log;
}

TEST_F(WbxmlDocumentLog, MalformedDocumentsNeverCrash) {
  std::string nested = "<si>";
  for (int i = 0; i < 5000; ++i) nested += "<item>";
  const std::string nestedHex = CompileToHex(PushSICompile, nested);
  EXPECT_EQ(nestedHex.size(), (4 + 1 + 5000 + 5001) * 3 - 1);
  for (const char* xml : {"<si", "<si><", "<si></", "<si><indication href=\"", "<si><![CDATA[abc",
                          "<si><!-- never ends", "<si><indication action=", "<si>&", "<si>$(", "<si>&#x",
                          "<si><indication created=\"\" si-expires='x'>", "<si></>< >< / ></si>"}) {
    CompileWbxml(PushSICompile, xml);
  }
}

TEST_F(WbxmlDocumentLog, TooSmallOutputIsRefusedWithoutOverrun) {
  const std::string xml = "<si><indication>" + std::string(100, 'x') + "</indication></si>";
  std::vector<unsigned char> output(200, 0xEE);
  uint32_t length = 99;
  EXPECT_EQ(PushSICompile(xml.c_str(), output.data(), 50, length, false, true), 0u);
  EXPECT_EQ(length, 0u);
  for (size_t i = 50; i < output.size(); ++i) ASSERT_EQ(output[i], 0xEE) << i;
  EXPECT_NE(ReadDebugLog(dir_).find("PushSICompile:  Output of 50 bytes is too small"), std::string::npos)
      << ReadDebugLog(dir_);
}

}  // namespace
