// The OMA client provisioning compiler: header, code pages shared by tags and attributes,
// the attribute and value tokens, the string-table pre-pass and the settings read per call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/charset/charset_names.h"
#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/queue_tree.h"
#include "tests/support/wbxml_bytes.h"

namespace {

class OmaProv : public QueueTreeTest {};

std::string Doc(const std::string& body) { return "<wap-provisioningdoc>" + body + "</wap-provisioningdoc>"; }

TEST_F(OmaProv, TokensAndCodePages) {
  struct Case {
    const char* name;
    std::string xml;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"version 1.0", "<?xml version=\"1.0\"?><wap-provisioningdoc version=\"1.0\"></wap-provisioningdoc>",
       "03 0B 6A 00 C5 46 01 01"},
      {"other version as text", "<wap-provisioningdoc version=\"1.1\"/>", "03 0B 6A 00 85 45 03 '1.1' 00 01"},
      {"page-1 type, then NAME on page 1 and a text value back on page 0",
       Doc("<characteristic type=\"APPLICATION\"><parm name=\"NAME\" value=\"x\"/></characteristic>"),
       "03 0B 6A 00 45 C6 00 01 55 01 87 07 00 00 06 03 'x' 00 01 01 01"},
      {"known names and values", Doc("<characteristic type=\"NAPDEF\"><parm name=\"BEARER\" value=\"GSM-GPRS\"/>"
                                     "<parm name=\"NAP-ADDRTYPE\" value=\"IPV4\"/></characteristic>"),
       "03 0B 6A 00 45 C6 55 01 87 10 06 AB 01 87 09 06 85 01 01 01"},
      {"unknown type, name and value", Doc("<characteristic type=\"xy\"><parm name=\"ab\" value=\"cd\"/></characteristic>"),
       "03 0B 6A 00 45 C6 50 03 'xy' 00 01 87 05 03 'ab' 00 06 03 'cd' 00 01 01 01"},
      {"1.2 names need the 1.2 rows", Doc("<parm name=\"DIRECTION\"/>"),
       "03 0B 6A 00 45 87 05 03 'DIRECTION' 00 01 01"},
      {"version 1.2 turns the 1.2 rows on",
       "<wap-provisioningdoc version=\"1.2\"><parm name=\"DIRECTION\" value=\"UPLINK\"/></wap-provisioningdoc>",
       "03 0B 6A 00 C5 45 03 '1.2' 00 01 87 60 06 E9 01 01"},
      {"WLAN type with 1.2", "<wap-provisioningdoc version=\"1.3\"><characteristic type=\"wlan\"/></wap-provisioningdoc>",
       "03 0B 6A 00 C5 45 03 '1.3' 00 01 86 50 BC 01 01"},
      {"datatype on page C8", Doc("<parm name=\"x\" datatype=\"integer\"/><parm name=\"y\" datatype=\"Integer\"/>"),
       "03 0B 6A 00 45 87 05 03 'x' 00 00 C8 68 01 00 00 87 05 03 'y' 00 00 C8 60 03 'Integer' 00 01 01"},
      {"plain attributes on page C8", Doc("<parm name=\"x\" maxlength=\"5\" code/>"),
       "03 0B 6A 00 45 87 05 03 'x' 00 00 C8 6B 03 '5' 00 01 01"},
      {"literal element and attribute", Doc("<foo bar=\"1\">t</foo>"),
       "03 0B 6A 08 'foo' 00 'bar' 00 45 C4 00 04 04 03 '1' 00 01 03 't' 00 01 01"},
      {"repeated value enters the string table",
       Doc("<parm value=\"operator-apn\"/><parm value=\"operator-apn\"/><parm value=\"once-only\"/>"
           "<parm value=\"a&amp;b\"/><parm value=\"a&amp;b\"/><parm value=\"ab\"/><parm value=\"ab\"/>"),
       "03 0B 6A 0D 'operator-apn' 00 45 87 06 83 00 01 87 06 83 00 01 87 06 03 'once-only' 00 01 "
       "87 06 03 'a&b' 00 01 87 06 03 'a&b' 00 01 87 06 03 'ab' 00 01 87 06 03 'ab' 00 01 01"},
      {"older root", "<wap-provisioning><parm name=\"PORTNBR\" value=\"9201\"/></wap-provisioning>",
       "03 0B 6A 00 45 87 23 06 03 '9201' 00 01 01"},
      {"nothing to find", "<provisioning/>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileToHex(OTAOMACompile, c.xml), ExpectedWbxml(c.expected)) << c.name;
}

TEST_F(OmaProv, SettingsApplyToTheNextCall) {
  const std::string app = Doc("<characteristic type=\"APPLICATION\"/>");
  WriteTollan("[TOLLAN]\r\nDisableOMACodePageSwitch=Yes\r\n");
  EXPECT_EQ(CompileToHex(OTAOMACompile, app), ExpectedWbxml("03 0B 6A 00 45 86 50 03 'APPLICATION' 00 01 01"));
  WriteTollan("[TOLLAN]\r\nUseOMAProvCont12=Yes\r\n");
  EXPECT_EQ(CompileToHex(OTAOMACompile, Doc("<parm name=\"DIRECTION\"/>")), ExpectedWbxml("03 0B 6A 00 45 87 60 01 01"));
  WriteTollan("[TOLLAN]\r\nOTAUseWBXMLStringTable=No\r\n");
  EXPECT_EQ(CompileToHex(OTAOMACompile, Doc("<parm value=\"abc\"/><parm value=\"abc\"/>")),
            ExpectedWbxml("03 0B 6A 00 45 87 06 03 'abc' 00 01 87 06 03 'abc' 00 01 01"));
  SetOptions([](GatewayOptions& options) { options.omaProvisioningContentDisableLiterals = true; });
  EXPECT_EQ(CompileToHex(OTAOMACompile, Doc("<foo bar=\"1\"><parm name=\"NAME\"/></foo>")),
            ExpectedWbxml("03 0B 6A 00 45 87 07 01 01"));
}

TEST_F(OmaProv, LiteralNamesGrowTheStringTablePastThePrePassLimit) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "<element-" + std::to_string(10000 + i) + "/>";
  const std::string wbxml = CompileWbxml(OTAOMACompile, Doc(body));
  // 2,000 names of 13 characters and their zeros: 28,000 octets, uintvar 81 DA 60.
  ASSERT_GT(wbxml.size(), 28000u);
  EXPECT_EQ(WbxmlHex(wbxml.substr(0, 6)), ExpectedWbxml("03 0B 6A 81 DA 60"));
  const std::string tail = wbxml.substr(wbxml.size() - 5);
  EXPECT_EQ(WbxmlHex(tail), ExpectedWbxml("04 81 DA 52 01"));  // the last literal, then the root's END
}

TEST_F(OmaProv, CodePageResult) {
  std::vector<unsigned char> out(4096);
  uint32_t length = 0;
  int codePage = 7;
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Doc("");
  EXPECT_GT(OTAOMACompile(xml.c_str(), out.data(), 4096, length, false, true, &codePage), 0u);
  EXPECT_EQ(codePage, -1);
  xml = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + Doc("");
  EXPECT_GT(OTAOMACompile(xml.c_str(), out.data(), 4096, length, false, true, &codePage), 0u);
  EXPECT_EQ(codePage, static_cast<int>(GetCodePageForCharset("ISO-8859-1")));
  EXPECT_NE(codePage, 0);
}

}  // namespace
