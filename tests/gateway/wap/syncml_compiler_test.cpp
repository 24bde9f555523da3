// The SyncML compiler: the textual public identifier, the code page switches and content as
// opaque bytes exactly as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/wbxml_bytes.h"

namespace {

const std::string kHeader = "02 00 00 6A 1E '-//SYNCML//DTD SyncML 1.1//EN' 00 ";

TEST(SyncMLCompile, Messages) {
  struct Case {
    const char* name;
    std::string xml;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"MetInf inside Meta switches and switches back",
       "<SyncML><SyncHdr><VerDTD>1.1</VerDTD></SyncHdr>\n<SyncBody><Alert><Meta>"
       "<Type xmlns=\"syncml:metinf\">application/vnd.syncml-devinf+wbxml</Type></Meta>"
       "<Data>a &amp; b</Data></Alert><Final/></SyncBody></SyncML>",
       kHeader + "6D 6C 71 C3 03 '1.1' 01 01 6B 46 5A 00 01 53 C3 23 'application/vnd.syncml-devinf+wbxml' "
                 "01 00 00 01 4F C3 09 'a &amp; b' 01 01 12 01 01"},
      {"a run of 200 bytes", "<SyncML><Data>" + std::string(200, 'd') + "</Data></SyncML>",
       kHeader + "6D 4F C3 81 48 '" + std::string(200, 'd') + "' 01 01"},
      {"empty CDATA", "<SyncML><Data><![CDATA[]]></Data></SyncML>", kHeader + "6D 4F C3 00 01 01"},
      {"another encoding is copied byte for byte",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><SyncML><Data>caf\xE9 $(x) &#36;</Data></SyncML>",
       kHeader + "6D 4F C3 0F 'caf' E9 ' $(x) &#36;' 01 01"},
      {"elements of later versions are dropped, their text kept",
       "<SyncML><Filter><Field>f</Field></Filter><Anchor><Last>1</Last><Next>2</Next></Anchor></SyncML>",
       kHeader + "6D C3 01 'f' 00 01 45 4A C3 01 '1' 01 00 00 00 01 4F C3 01 '2' 01 00 00 01 01"},
      {"root in lower case is not found", "<syncml><SyncHdr/></syncml>", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.expected.empty() ? "" : ExpectedWbxml(c.expected);
    EXPECT_EQ(CompileToHex(SyncMLCompile, c.xml), expected) << c.name;
    // The two UTF-8 flags change nothing.
    EXPECT_EQ(CompileToHex(SyncMLCompile, c.xml, true, false), expected) << c.name;
  }
}

}  // namespace
