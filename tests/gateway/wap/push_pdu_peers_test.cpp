// test-labels: peers
// Push PDUs and provisioning documents read by independent tools: wbxml2xml decodes our
// provisioning and OTA WBXML, tshark decodes the WSP push PDUs of one capture, and
// `openssl mac` computes the provisioning MACs we put in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/child_process.h"
#include "tests/support/push_capture_tools.h"
#include "tests/support/test_support.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kTestOta = "/usr/lib/kannel/test/test_ota";

class PushPduPeers : public ::testing::Test {
 protected:
  TempDir dir_;
  ToolRuns tools_{dir_};
};

TEST_F(PushPduPeers, DecoderReadsBackProvisioningAndOtaDocuments) {
  RequireTool(kWbxml2XmlTool, "libwbxml2-utils");
  const std::string prov =
      "<wap-provisioningdoc version=\"1.1\"><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" "
      "value=\"operator-apn\"/></characteristic><characteristic type=\"NAPDEF\"><parm name=\"NAPID\" "
      "value=\"operator-apn\"/><parm name=\"BEARER\" value=\"GSM-GPRS\"/><parm name=\"NAP-ADDRESS\" "
      "value=\"internet.example\"/><parm name=\"NAP-ADDRTYPE\" value=\"APN\"/></characteristic>"
      "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w2\"/><parm name=\"TO-NAPID\" "
      "value=\"operator-apn\"/><parm name=\"ADDR\" value=\"http://mms.example/\"/></characteristic>"
      "</wap-provisioningdoc>";
  EXPECT_EQ(tools_.DecodeWbxml(CompileWbxml(OTAOMACompile, prov), {}, "wap-provisioningdoc"), prov);

  const std::string ota =
      "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
      "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/><PARM NAME=\"PORT\" VALUE=\"9201\"/></CHARACTERISTIC>"
      "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://wap.example/\"/>"
      "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Example\"/></CHARACTERISTIC>"
      "</CHARACTERISTIC-LIST>";
  EXPECT_EQ(tools_.DecodeWbxml(CompileWbxml(OTACompile, ota), {"-l", "OTA"}, "CHARACTERISTIC-LIST"), ota);
}

TEST_F(PushPduPeers, KannelEncoderAgreesOnCharacteristicLists) {
  RequireTool(kWbxml2XmlTool, "libwbxml2-utils");
  RequireTool(kTestOta, "kannel-extras");
  const std::string ota =
      "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
      "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/><PARM NAME=\"PORT\" VALUE=\"9201\"/>"
      "<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"PAP\"/><PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/></CHARACTERISTIC>"
      "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://wap.example/\"/>"
      "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Example\"/></CHARACTERISTIC>"
      "</CHARACTERISTIC-LIST>\n";
  const std::string source = dir_.File("ota.xml");
  const std::string binary = dir_.File("ota-kannel.bin");
  ASSERT_TRUE(WriteTextFile(source, ota));
  int status = -1;
  const std::string log = tools_.Run(kTestOta, {"-f", binary, source}, &status);
  ASSERT_EQ(status, 0) << log;
  const std::string theirs = ReadTextFile(binary);
  ASSERT_FALSE(theirs.empty()) << log;
  const std::string ours = CompileWbxml(OTACompile, ota);
  EXPECT_EQ(tools_.DecodeWbxml(ours, {"-l", "OTA"}, "CHARACTERISTIC-LIST"), tools_.DecodeWbxml(theirs, {"-l", "OTA"}, "CHARACTERISTIC-LIST"))
      << "ours " << WbxmlHex(ours) << "\ntheirs " << WbxmlHex(theirs);
}

// A body of a PDU as it would be MACed, and openssl's HMAC of it under the key.
TEST_F(PushPduPeers, OpensslAgreesOnTheProvisioningMacs) {
  RequireTool(kOpenssl, "openssl");
  const std::string doc = "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\"><parm name=\"NAME\" value=\"x\"/>"
                          "</characteristic></wap-provisioningdoc>";
  const std::string body = CompileWbxml(OTAOMACompile, doc);
  const std::string bodyFile = dir_.File("body.wbxml");
  ASSERT_TRUE(WriteTextFile(bodyFile, body));
  struct Case {
    const char* material;
    const char* method;
    const char* keyHex;
  };
  const std::vector<Case> cases = {
      {"1234", "USERPIN", "31323334"},
      {"001010123456789", "NETWPIN", "0910101032547698"},
      {"00101012345678", "NETWPIN", "01101010325476F8"},
      {"001010123456789:1234", "USERNETWPIN", "091010103254769831323334"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> pdu;
    std::string error;
    uint32_t length = 0;
    ASSERT_EQ(CreateWAPPushBinary("text/vnd.wap.connectivity-xml", doc.c_str(), kPushContentXml, "", "", c.material,
                                  c.method, error, pdu, length),
              1)
        << error;
    // TID 06 uintvar(47) 1F 2D B6 91 sec 92, then the MAC text.
    ASSERT_GT(pdu.size(), 10u + 40);
    const std::string mac(pdu.begin() + 9, pdu.begin() + 49);
    int status = -1;
    const std::string out = tools_.Run(kOpenssl, {"mac", "-digest", "SHA1", "-macopt", std::string("hexkey:") + c.keyHex,
                                           "-in", bodyFile, "HMAC"},
                                &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(mac), std::string::npos) << c.method << " " << c.material << ": ours " << mac << ", openssl "
                                                << out;
  }
}

TEST_F(PushPduPeers, TsharkDecodesOurPdus) {
  RequireTool(kText2PcapTool, "tshark");
  RequireTool(kTsharkTool, "tshark");
  struct Case {
    const char* type;
    std::string content;
    int encoding;
    const char* appId;
    const char* headers;
    const char* material;
    const char* method;
  };
  const std::vector<Case> cases = {
      {"application/vnd.wap.slc", "02 06 6A 00 05", kPushContentHex, "", "", "", ""},
      {"text/vnd.wap.si", "<si><indication href=\"http://a.example/\">Hi</indication></si>", kPushContentXml,
       "x-wap-application:push.sia", "Push-Flag: 1\r\n", "", ""},
      {"text/vnd.wap.connectivity-xml",
       "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\"/></wap-provisioningdoc>", kPushContentXml, "", "",
       "001010123456789", "NETWPIN"},
      {"application/x-custom; level=1", "text", 0, "0x8002", "", "", ""},
  };
  std::vector<std::vector<unsigned char>> pdus;
  for (const Case& c : cases) {
    std::vector<unsigned char> pdu;
    std::string error;
    uint32_t length = 0;
    ASSERT_EQ(CreateWAPPushBinary(c.type, c.content.c_str(), c.encoding, c.appId, c.headers, c.material, c.method,
                                  error, pdu, length),
              1)
        << error;
    pdus.push_back(pdu);
  }
  std::vector<std::string> captured;
  for (const auto& pdu : pdus) captured.emplace_back(pdu.begin(), pdu.end());
  std::string log;
  const std::vector<std::string> lines = tools_.TsharkPushFields(
      captured,
      {"wsp.TID", "wsp.header.content_type", "wsp.parameter.sec", "wsp.parameter.mac",
       "wsp.header.x_wap_application_id", "wsp.header.push_flag", "_ws.expert"},
      &log);
  ASSERT_EQ(lines.size(), cases.size()) << log;
  for (size_t i = 0; i < lines.size(); ++i) {
    char tid[8];
    snprintf(tid, sizeof tid, "0x%02x|", pdus[i][0]);
    EXPECT_EQ(lines[i].rfind(tid, 0), 0u) << lines[i];
  }
  EXPECT_NE(lines[0].find("|application/vnd.wap.slc|"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("|application/vnd.wap.sic|"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("x-wap-application:push.sia"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("application/vnd.wap.connectivity-wbxml"), std::string::npos) << lines[2];
  EXPECT_NE(lines[1].find("Initiator URI authenticated"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("|0x00|"), std::string::npos) << lines[2];  // SEC NETWPIN
  const std::string mac(pdus[2].begin() + 9, pdus[2].begin() + 49);
  EXPECT_NE(lines[2].find(mac), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("application/x-custom"), std::string::npos) << lines[3];
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find("Malformed"), std::string::npos) << lines[i];
  }
}

}  // namespace
