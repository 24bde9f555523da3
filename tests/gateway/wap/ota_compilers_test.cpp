// The older OTA settings compilers: browser and connection settings with their TYPE, NAME
// and VALUE rules, SyncML and Wireless Village settings (content only) and PoC settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/wbxml_bytes.h"

namespace {

std::string List(const std::string& body) { return "<CHARACTERISTIC-LIST>" + body + "</CHARACTERISTIC-LIST>"; }

TEST(OtaCompile, TokensByTheTables) {
  struct Case {
    const char* name;
    WbxmlCompiler compiler;
    std::string xml;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"bearer GPRS", OTACompile,
       List("<CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/></CHARACTERISTIC>"),
       "01 01 6A 00 45 C6 06 01 87 12 49 01 01 01"},
      {"value after a name written as text", OTACompile, List("<PARM NAME=\"FOO\" VALUE=\"GPRS\"/>"),
       "01 01 6A 00 45 87 10 03 'FOO' 00 11 03 'GPRS' 00 01 01"},
      {"CSD names share the PPP tokens, lookup after them", OTACompile,
       List("<PARM NAME=\"CSD_AUTHNAME\" VALUE=\"x\"/><PARM NAME=\"csd_authtype\" VALUE=\"pap\"/>"),
       "01 01 6A 00 45 87 23 11 03 'x' 00 01 87 22 70 01 01"},
      {"type values and a type without value", OTACompile,
       List("<CHARACTERISTIC TYPE=\"BOOKMARKS\"/><CHARACTERISTIC TYPE=\"url\"/><CHARACTERISTIC TYPE/>"
            "<CHARACTERISTIC TYPE=\"MMSURL\"/>"),
       "01 01 6A 00 45 86 06 01 86 07 01 86 06 01 86 7C 01 01"},
      {"value without a preceding name", OTACompile, List("<PARM VALUE=\"GPRS\"/>"),
       "01 01 6A 00 45 87 11 03 'GPRS' 00 01 01"},
      {"port and speed values", OTACompile,
       List("<PARM NAME=\"PORT\" VALUE=\"9201\"/><PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/>"),
       "01 01 6A 00 45 87 14 61 01 87 29 6B 01 01"},
      {"lower-case root is not found", OTACompile, "<characteristic-list></characteristic-list>", ""},
      {"SyncML settings ignore attributes", OTASyncMLCompile,
       "<SyncSettings a=\"1\"><Version>1.0</Version><Name x='y'>n</Name></SyncSettings><Name>z</Name>",
       "01 01 6A 00 55 58 03 '1.0' 00 01 51 03 'n' 00 01 01"},
      {"Wireless Village settings", OTAWVCompile,
       "<WVSettings><WVUserID id=\"q\">u</WVUserID><WVSMS/></WVSettings>",
       "01 01 6A 00 53 58 03 'u' 00 01 15 01"},
      {"PoC continues after the outermost characteristic", NokiaPoCCompile,
       "<characteristic type=\"x\"><parm name=\"a\" value=\"b\"/><parm name/></characteristic>"
       "<characteristic type=\"y\"/>",
       "01 01 6A 00 CF 10 03 'x' 00 01 8E 0F 03 'a' 00 11 03 'b' 00 01 0E 01 8F 10 03 'y' 00 01"},
      {"PoC stops at a stray end tag", NokiaPoCCompile, "<characteristic/></parm><characteristic/>",
       "01 01 6A 00 0F 01"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompileToHex(c.compiler, c.xml), ExpectedWbxml(c.expected)) << c.name;
}

}  // namespace
