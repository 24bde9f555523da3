// test-labels: peers
// The pushes of the URL interface and push access read by independent tools: tshark decodes
// every PDU (a long one put back together from its queued segments) from one capture,
// wbxml2xml decodes the SI, SL and bookmark bodies, and xmllint checks the PAP answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/mms/push_routes.h"
#include "gateway/web/push/pap_push.h"
#include "gateway/web/url_submission.h"
#include "gateway/web/push/wap_push_request.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {


// Turns a hex PDU into raw octets for the external tools. The string is built from a range and not
// from a C string, so zero octets inside the PDU are kept.
std::string OctetsOf(const std::string& hex) {
  const std::vector<unsigned char> octets = PushHexToOctets(hex, hex.size());
  return std::string(octets.begin(), octets.end());
}

class WapPushPeers : public ::testing::Test {
 protected:
  // The order matters: both INI files have to exist before LoadGatewaySettings reads the settings,
  // and the string map is ended before it is started so that nothing from an earlier test in this
  // process remains.
  void SetUp() override {
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\nWebAuth=No\r\n"));
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
    LoadGatewaySettings();
    InitStatistics();
    StringMapTerm();
    StringMapInit();
  }
  // Undoes the process-wide state that SetUp installed. The clock has to be taken out here,
  // because it points at clock_, which is destroyed with the fixture right after.
  void TearDown() override {
    CloseStatCounters();
    StringMapTerm();
    InstallClock(nullptr);
    ResetDataDirectoriesForTest();
    PublishGatewayOptions(nullptr);
  }

  // The whole PDU of the one recipient's queued segments, in segment order.
  std::string QueuedPdu() {
    // Directory iteration has no defined order, so the map does the sorting. The headers of one
    // message differ just in the segment number, which has a fixed width in hex, so text order is
    // segment order: a header ending in 01 comes before one ending in 02.
    std::map<std::string, std::string> byUdh;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.File("Q"))) {
      if (!entry.is_regular_file()) continue;
      std::string udh;
      std::string data;
      for (const MessageFileLine& line : SplitMessageFileLines(ReadTextFile(entry.path().string()))) {
        if (line.key == "UDH") udh = line.value;
        if (line.key == "Data") data = line.value;
      }
      byUdh[udh] = data;
    }
    std::string pdu;
    for (const auto& [udh, data] : byUdh) pdu += data;
    return pdu;
  }

  ManualClock clock_;
  TempDir dir_;
  // Declared before tools_, which is built from it: members are initialised in the order of
  // declaration and destroyed in reverse.
  TempDir toolDir_;
  ToolRuns tools_{toolDir_};
};

TEST_F(WapPushPeers, TsharkDecodesEveryPushPduOfOneCapture) {
  RequireTool(kText2PcapTool, "tshark");
  RequireTool(kTsharkTool, "tshark");
  // The position in this list ties a PDU to its line of tshark output below, so a new PDU goes at
  // the end or the indices have to move. The transaction ids 0x11 to 0x14 differ to make a mix-up
  // visible.
  std::vector<std::string> pdus;
  ServicePushValues si;
  si.url = "http://www.example.com/news";
  si.text = "caf\xC3\xA9";
  si.initiatorUri = "http://pi.example";
  pdus.push_back(BuildSIPushPdu(0x11, si));
  ServicePushValues sl;
  sl.url = "https://x.example/";
  sl.action = "cache";
  pdus.push_back(BuildSLPushPdu(0x12, sl));
  pdus.push_back(BuildBookmarkPdu(0x13, "Example", "http://example.com/"));
  PapPushRequest pap;
  // The body is given as textual SL, yet the fourth line of output is expected to name
  // application/vnd.wap.slc, so this also covers the conversion to the binary form.
  pap.contentType = "text/vnd.wap.sl";
  pap.charset = "utf-8";
  pap.applicationId = NormalisePushApplicationId("x-wap-application:wml.ua");
  const std::string slXml = "<sl href=\"http://a.example/\"/>";
  pap.body = slXml;
  std::string error;
  pdus.push_back(BuildPapPushPdu(pap, 0x14, &error));
  // A long advanced push, queued as segments and put back together.
  const std::string request =
      "GET /?PhoneNumber=7001&WAPPUSHADV_CONTENT_TYPE=application/x-test&WAPPUSHADV_CONTENT_ENCODING=hex"
      "&WAPPUSHADV_CONTENT=" + std::string(800, 'C') + " HTTP/1.1\r\nHost: gw\r\n\r\n";
  DriveSendMessageText(request);
  pdus.push_back(QueuedPdu());
  // The content alone makes up 800 digits, and the push headers add more. A lost segment would
  // leave the joined PDU short and be noticed here, before tshark runs.
  ASSERT_GT(pdus.back().size(), 800u);

  std::vector<std::string> captured;
  for (const std::string& hex : pdus) captured.push_back(OctetsOf(hex));
  std::string log;
  const std::vector<std::string> lines = tools_.TsharkPushFields(
      captured, {"wsp.TID", "wsp.header.content_type", "wsp.header.x_wap_application_id", "_ws.expert"}, &log);
  ASSERT_EQ(lines.size(), pdus.size()) << log;
  // rfind with position 0 can match only at the start, which makes it a test for a prefix. The
  // fields come in the order requested, separated by "|".
  EXPECT_EQ(lines[0].rfind("0x11|application/vnd.wap.sic|", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("0x12|application/vnd.wap.slc|", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2].rfind("0x13|application/x-wap-prov.browser-bookmarks|", 0), 0u) << lines[2];
  EXPECT_EQ(lines[3].rfind("0x14|application/vnd.wap.slc|", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("x-wap-application:wml.ua"), std::string::npos) << lines[3];
  // The gateway chose the transaction id of the queued push, so this line is searched from the
  // content type on instead of being compared from its start.
  EXPECT_NE(lines[4].find("|application/x-test|"), std::string::npos) << lines[4];
  // The last requested field, _ws.expert, carries tshark's own remarks, among them its report of a
  // malformed packet.
  for (const std::string& line : lines) EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
}

TEST_F(WapPushPeers, Wbxml2xmlDecodesTheBodies) {
  RequireTool(kWbxml2XmlTool, "libwbxml2-utils");
  ServicePushValues si;
  si.url = "http://www.example.com/news";
  si.siId = "n1";
  si.action = "signal-high";
  si.expires = "2030-07-01T00:00:00Z";
  si.text = "You have mail";
  // The decoder reads a bare WBXML document, so PushPduBodyHex has to cut off the push header
  // first.
  const std::string siXml = tools_.DecodeWbxml(OctetsOf(PushPduBodyHex(BuildSIPushPdu(0x01, si))), {});
  EXPECT_NE(siXml.find("href=\"http://www.example.com/news\""), std::string::npos) << siXml;
  EXPECT_NE(siXml.find("si-id=\"n1\""), std::string::npos) << siXml;
  EXPECT_NE(siXml.find("action=\"signal-high\""), std::string::npos) << siXml;
  EXPECT_NE(siXml.find("si-expires=\"2030-07-01T00:00:00Z\""), std::string::npos) << siXml;
  EXPECT_NE(siXml.find(">You have mail</indication>"), std::string::npos) << siXml;

  ServicePushValues sl;
  sl.url = "https://www.x.example/a";
  sl.action = "execute-low";
  const std::string slXml = tools_.DecodeWbxml(OctetsOf(PushPduBodyHex(BuildSLPushPdu(0x01, sl))), {});
  // The element is left open in the expected text, so the check does not depend on how the tool
  // closes it.
  EXPECT_NE(slXml.find("<sl href=\"https://www.x.example/a\" action=\"execute-low\""), std::string::npos) << slXml;

  // The language is named to the tool for this document, whereas the SI and the SL are decoded
  // without the option.
  const std::string bookmark =
      tools_.DecodeWbxml(OctetsOf(PushPduBodyHex(BuildBookmarkPdu(0x01, "Example", "http://example.com/"))), {"-l", "OTA"});
  EXPECT_NE(bookmark.find("<CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"Example\"/>"
                          "<PARM NAME=\"URL\" VALUE=\"http://example.com/\"/></CHARACTERISTIC>"),
            std::string::npos)
      << bookmark;
}

TEST_F(WapPushPeers, XmllintAcceptsEveryPapAnswer) {
  RequireTool(kXmllintTool, "libxml2-utils");
  // Builds a full POST around one push id and one content part. The id is pasted into the
  // attribute unchanged, so callers pass it already escaped for XML, and the content has to bring
  // its own part headers and blank line.
  const auto submission = [](const std::string& pushId, const std::string& content) {
    const std::string multipart =
        "--b\r\nContent-Type: application/xml\r\n\r\n<pap><push-message push-id=\"" + pushId +
        "\"><address address-value=\"WAPPUSH=8001/TYPE=PLMN@ppg\"/></push-message></pap>\r\n--b\r\n" + content +
        "\r\n--b--\r\n";
    return "POST /PAP HTTP/1.1\r\nHost: gw\r\nContent-Type: multipart/related; boundary=b\r\nContent-Length: " +
           std::to_string(multipart.size()) + "\r\n\r\n" + multipart;
  };
  // The first id holds an ampersand, a less-than sign, a double quote and an apostrophe,
  // characters that would break an answer repeating them unescaped. The others cover an empty id,
  // empty content and a request that is no submission.
  const std::string requests[] = {
      submission("a&amp;b&lt;c&quot;d'e", "Content-Type: text/plain\r\n\r\nhello"),
      submission("", "Content-Type: text/plain\r\n\r\nhello"),
      submission("x", "Content-Type: text/plain\r\n\r\n"),
      "GET /PAP HTTP/1.1\r\nHost: gw\r\n\r\n",
  };
  int n = 0;
  for (const std::string& request : requests) {
    const std::string answer = DriveWebRequest(request);
    const size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << answer;
    const std::string file = toolDir_.File("answer-" + std::to_string(++n) + ".xml");
    // The 4 skips the blank line, CR LF twice, that ends the HTTP headers. xmllint must see the
    // XML alone.
    ASSERT_TRUE(WriteTextFile(file, answer.substr(body + 4)));
    int status = -1;
    // With --noout the log holds just the complaints, and --nonet keeps the tool from fetching a
    // DTD over the network. No validation is requested, so status 0 means well-formed.
    const std::string log = tools_.Run(kXmllintTool, {"--noout", "--nonet", file}, &status);
    EXPECT_EQ(status, 0) << answer << log;
  }
}

}  // namespace
