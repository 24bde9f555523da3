// test-labels: peers
// Our compiled WBXML read back by an independent decoder (wbxml2xml of libwbxml2-utils), and
// our SI and SL compared with those of a second encoder (Kannel's test_si and test_sl).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/child_process.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/test_support.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr const char* kTestSI = "/usr/lib/kannel/test/test_si";
constexpr const char* kTestSL = "/usr/lib/kannel/test/test_sl";
constexpr int kToolWaitMs = 60000;

class WbxmlPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(kWbxml2XmlTool, X_OK), 0) << kWbxml2XmlTool << " is missing: run scripts/setup (package libwbxml2-utils)";
  }

  // Runs a tool to its end; its standard output and error in the returned text.
  std::string Run(const std::string& program, const std::vector<std::string>& arguments, int* status) {
    const std::string log = dir_.File("tool-" + std::to_string(++runs_) + ".log");
    ChildProcess child;
    EXPECT_TRUE(child.Start(program, arguments, {}, log)) << program;
    EXPECT_TRUE(child.Wait(kToolWaitMs, status)) << program << " did not end";
    return ReadTextFile(log);
  }

  // The WBXML decoded by wbxml2xml in its compact form, from the first "<" of the root on
  // (the declaration and DOCTYPE it adds are not ours to compare).
  std::string Decode(const std::string& wbxml, const std::string& root) {
    const std::string in = dir_.File("doc-" + std::to_string(++runs_) + ".wbxml");
    const std::string out = in + ".xml";
    EXPECT_TRUE(WriteTextFile(in, wbxml));
    int status = -1;
    const std::string log = Run(kWbxml2XmlTool, {"-m", "0", "-o", out, in}, &status);
    EXPECT_EQ(status, 0) << log;
    const std::string xml = ReadTextFile(out);
    const size_t at = xml.find("<" + root);
    EXPECT_NE(at, std::string::npos) << xml << log;
    return at == std::string::npos ? xml : xml.substr(at);
  }

  // The binary that test_si or test_sl wrote with -f: its dump after "content being\n",
  // with every byte it did not print as itself written as \xHH.
  static std::string KannelBinary(const std::string& dump) {
    const std::string marker = "content being\\x0a";
    const size_t at = dump.find(marker);
    if (at == std::string::npos) return "";
    std::string bytes;
    for (size_t i = at + marker.size(); i < dump.size(); ++i) {
      if (dump[i] == '\\' && i + 3 < dump.size() && dump[i + 1] == 'x') {
        bytes.push_back(static_cast<char>(std::stoi(dump.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        bytes.push_back(dump[i]);
      }
    }
    return bytes;
  }

  TempDir dir_;
  int runs_ = 0;
};

TEST_F(WbxmlPeers, DecoderReadsBackWhatWeCompile) {
  struct Case {
    const char* name;
    WbxmlCompiler compiler;
    std::string source;
    std::string root;
    std::string decoded;  // empty: the source from its root on
  };
  const std::string si =
      "<si><indication href=\"http://www.xyz.com/email/123/abc.wml\" created=\"1999-06-25T15:23:15Z\" "
      "si-expires=\"1999-06-30T00:00:00Z\" si-id=\"m1\" action=\"signal-high\">You have 4 new emails &amp; more"
      "</indication><info><item class=\"c\">v</item></info></si>";
  const std::vector<Case> cases = {
      {"SI", PushSICompile, "<?xml version=\"1.0\"?>" + si, "si", si},
      {"SL", PushSLCompile, "<sl href=\"https://www.example.org/app.wml\" action=\"execute-low\"/>", "sl", ""},
      {"CO", PushCOCompile,
       "<co><invalidate-object uri=\"http://www.a.com/x\"/><invalidate-service uri=\"https://b.org/\"/></co>", "co",
       ""},
      {"EMN", OMAEMNCompile,
       "<emn mailbox=\"mailat:user@example.com\" timestamp=\"2004-01-01T12:00:00Z\"/>", "emn", ""},
      {"DRM rights", OMADRMCompile,
       "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\" xmlns:o-dd=\"http://odrl.net/1.1/ODRL-DD\" "
       "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#/\"><o-ex:context><o-dd:version>1.0</o-dd:version>"
       "</o-ex:context><o-ex:agreement><o-ex:asset><o-ex:context><o-dd:uid>cid:x@y</o-dd:uid></o-ex:context>"
       "</o-ex:asset><o-ex:permission><o-dd:play><o-ex:constraint><o-dd:count>3</o-dd:count></o-ex:constraint>"
       "</o-dd:play></o-ex:permission></o-ex:agreement></o-ex:rights>",
       "o-ex:rights", ""},
      {"SyncML", SyncMLCompile,
       "<SyncML xmlns=\"SYNCML:SYNCML1.1\"><SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>1</SessionID>"
       "<MsgID>1</MsgID><Target><LocURI>IMEI:1</LocURI></Target><Source><LocURI>http://s/</LocURI></Source>"
       "</SyncHdr><SyncBody><Alert><CmdID>1</CmdID><Data>200</Data><Item><Target><LocURI>contacts</LocURI></Target>"
       "<Meta><Anchor xmlns=\"syncml:metinf\"><Last>1</Last><Next>2</Next></Anchor>"
       "<MaxObjSize xmlns=\"syncml:metinf\">4000</MaxObjSize></Meta></Item></Alert>"
       "<Final/></SyncBody></SyncML>",
       "SyncML", ""},
  };
  // SyncML writes no attributes; the decoder adds the namespaces of the two code pages,
  // which the source therefore carries too.
  for (const Case& c : cases) {
    const std::string wbxml = CompileWbxml(c.compiler, c.source);
    ASSERT_FALSE(wbxml.empty()) << c.name;
    const std::string expected = c.decoded.empty() ? c.source.substr(c.source.find("<" + c.root)) : c.decoded;
    EXPECT_EQ(Decode(wbxml, c.root), expected) << c.name << ": " << WbxmlHex(wbxml);
  }
}

TEST_F(WbxmlPeers, KannelEncodersAgreeOnSIAndSL) {
  ASSERT_EQ(access(kTestSI, X_OK), 0) << kTestSI << " is missing: run scripts/setup (package kannel-extras)";
  ASSERT_EQ(access(kTestSL, X_OK), 0) << kTestSL << " is missing: run scripts/setup (package kannel-extras)";
  struct Case {
    const char* name;
    const char* tool;
    WbxmlCompiler compiler;
    std::string source;
    std::string root;
  };
  const std::vector<Case> cases = {
      {"SI", kTestSI, PushSICompile,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
       "\"http://www.wapforum.org/DTD/si.dtd\">\n<si><indication href=\"http://www.xyz.com/email/123/abc.wml\" "
       "created=\"1999-06-25T15:23:15Z\" si-expires=\"1999-06-30T00:00:00Z\" si-id=\"x1\" action=\"delete\">"
       "You have 4 new emails</indication></si>\n",
       "si"},
      {"SL", kTestSL, PushSLCompile,
       "<?xml version=\"1.0\"?>\n<!DOCTYPE sl PUBLIC \"-//WAPFORUM//DTD SL 1.0//EN\" "
       "\"http://www.wapforum.org/DTD/sl.dtd\">\n<sl href=\"https://www.example.org/app.wml\" action=\"cache\"/>\n",
       "sl"},
  };
  for (const Case& c : cases) {
    const std::string source = dir_.File(std::string(c.name) + ".xml");
    const std::string dump = dir_.File(std::string(c.name) + ".dump");
    ASSERT_TRUE(WriteTextFile(source, c.source));
    int status = -1;
    const std::string log = Run(c.tool, {"-f", dump, source}, &status);
    const std::string theirs = KannelBinary(ReadTextFile(dump));
    ASSERT_FALSE(theirs.empty()) << c.name << ": " << log;
    const std::string ours = CompileWbxml(c.compiler, c.source);
    EXPECT_EQ(Decode(ours, c.root), Decode(theirs, c.root)) << c.name;
  }
}

}  // namespace
