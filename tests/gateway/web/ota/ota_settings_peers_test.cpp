// test-labels: peers
// OTA settings pushes read by independent tools: xmllint finds every form's document well
// formed, wbxml2xml decodes the compiled bodies back to the documents, Kannel's test_ota agrees
// on a settings file, tshark decodes the push headers of one capture of all the pushes, and
// `openssl mac` computes the same MACs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/ota_request_fixture.h"
#include "tests/support/push_capture_tools.h"

namespace {

// Each test sends form queries to the gateway and lets an outside program judge the result.
// Preview gives the XML text for a query and PduOf the hex of the push it sends, so the two can be
// held against each other: PduBody cuts the WBXML out of the push, the decoder turns it back into
// text, and Compact brings the preview into the same shape. Files for the tools go into the
// fixture's work folder. The last test carries one list of pushes through tshark and then openssl,
// matching them to the cases by index.
constexpr const char* kOpenssl = "/usr/bin/openssl";
constexpr const char* kTestOta = "/usr/lib/kannel/test/test_ota";

// Octets of upper- or lower-case hex.
std::string Octets(const std::string& hex) {
  std::string bytes;
  // Digits are taken in pairs, so "9201" gives the two octets 0x92 0x01, and an odd digit at the
  // end is dropped. A pair that does not start with a hex digit makes stoi throw.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The WBXML body of a push PDU (transaction id, type, a one-octet headers length, headers).
std::string PduBody(const std::string& pduHex) {
  const std::string pdu = Octets(pduHex);
  // The cast keeps a length above 127 from turning negative where char is signed. A length octet
  // of 0x23 (35) puts the body at octet 38. The push must hold at least three octets, and substr
  // throws if the headers claim to run past its end.
  const size_t headers = static_cast<unsigned char>(pdu[2]);
  return pdu.substr(3 + headers);
}

// The document without its declaration and line ends, and "$$" (WBXML's escaped dollar) as
// the one dollar it stands for: what the decoder writes back.
std::string Compact(const std::string& document) {
  std::string text = document;
  const size_t declaration = text.find("?>");
  // The declaration is cut off only when the text starts with it, so a "?>" inside a document
  // without one is left alone.
  if (text.rfind("<?xml", 0) == 0 && declaration != std::string::npos) text.erase(0, declaration + 2);
  std::string compact;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    compact += text[i];
    // The first dollar is already copied and the second is skipped: "id$$1" becomes "id$1", and
    // "$$$$" becomes "$$". A single dollar passes unchanged.
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '$') ++i;
  }
  return compact;
}

class OtaFormPeers : public OtaRequestFixture {
 protected:
  // The whole PDU of the one message the query sends.
  std::string PduOf(const std::string& query) {
    const auto keys = SendOne(query);
    // A send that yields no Data entry gives an empty string instead of a throw from at(). The
    // loops over cases assert on that before they cut the push apart.
    return keys.count("Data") != 0 ? keys.at("Data") : "";
  }

  // Must stay above tools_, which is built from it: members are initialised in the order of
  // declaration and destroyed in reverse, so the folder outlives the runner.
  TempDir work_;
  ToolRuns tools_{work_};
  // Numbers the document files, so each query of the loop gets its own: form-1.xml, then
  // form-2.xml.
  int runs_ = 0;
};

TEST_F(OtaFormPeers, XmllintFindsEveryFormsDocumentWellFormed) {
  RequireTool(kXmllintTool, "libxml2-utils");
  // Decodes to a"<&$(x)'b>, a CR LF and a final c: the five characters XML reserves, a dollar with
  // parentheses and a line break. The ampersand has to be written %26, or it would split the query
  // into another field.
  const std::string hostile = "a%22%3C%26%24(x)%27b%3E%0D%0Ac";
  const std::vector<std::string> queries = {
      "OTA_BEARER=GPRS&OTA_NAME=" + hostile + "&OTA_URL=http://h.example/%3Fa%3D1%26b%3D2&OTA_PPP_AUTHSECRET=" +
          hostile,
      "OTASYNCML_HOSTADDR=s.example&OTASYNCML_NAME=" + hostile + "&OTASYNCML_CONTACTS_URI=" + hostile +
          "&OTASYNCML_CONREF_ADDR=" + hostile,
      "OTASYNCML_TYPE=OMA&OTASYNCML_HOSTADDR=" + hostile + "&OTASYNCML_CONTACTS_URI=c&OTASYNCML_SERVER_USERNAME=" +
          hostile,
      "OTAIMPS_HOSTADDR=" + hostile + "&OTAIMPS_USERNAME=" + hostile + "&OTAIMPS_PASSWORD=" + hostile,
      "OTAOMA_BOOTSTRAP_NAME=" + hostile + "&OTAOMA_NAPDEF_NAP-ADDRESS=" + hostile +
          "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=(blank)&OTAOMA_ORLIXURL=" + hostile,
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    const std::string file = work_.File("form-" + std::to_string(++runs_) + ".xml");
    const std::string document = Preview(query);
    ASSERT_TRUE(WriteTextFile(file, document));
    // Starts at a failing value, so a run that never reports a status cannot pass for a success.
    int status = -1;
    const std::string log = tools_.Run(kXmllintTool, {"--noout", file}, &status);
    EXPECT_EQ(status, 0) << log << document;
  }
}

TEST_F(OtaFormPeers, DecoderReadsBackTheFormsDocuments) {
  RequireTool(kWbxml2XmlTool, "libwbxml2-utils");
  struct Case {
    std::string query;
    // Extra wbxml2xml arguments. "-l OTA" names the document language for the settings list, while
    // the two provisioning documents are decoded without such a hint.
    std::vector<std::string> options;
    const char* root;
  };
  const std::vector<Case> cases = {
      {"OTA_BEARER=GPRS&OTA_NAME=Net&OTA_PROXY=10.1.2.3&OTA_GPRS_ACCESSPOINTNAME=internet&OTA_PPP_AUTHTYPE=PAP"
       "&OTA_URL=http://home.example/&OTA_ID=id%241",
       {"-l", "OTA"},
       "CHARACTERISTIC-LIST"},
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAP-ADDRESS=internet&OTAOMA_NAPDEF_BEARER=GSM-GPRS"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201"
       "&OTAOMA_PXLOGICAL_STARTPAGE=http://home.example/&OTAOMA_ORLIXURL=http://mmsc.example/"
       "&OTAOMA_EMAIL_APPID=143&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_FROM=me%40example.com"
       "&OTAOMA_EMAIL_INADDR=imap.example&OTAOMA_EMAIL_STARTTLS=yes",
       {},
       "wap-provisioningdoc"},
      {"OTASYNCML_TYPE=OMA&OTASYNCML_HOSTADDR=sync.example&OTASYNCML_CONTACTS_URI=./c&OTASYNCML_SERVER_USERNAME=u"
       "&OTASYNCML_SERVER_PASSWORD=p%24w",
       {},
       "wap-provisioningdoc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string document = Preview(c.query);
    const std::string pdu = PduOf(c.query);
    ASSERT_FALSE(pdu.empty());
    // The text form and the compiled form of one query are compared as whole strings, so a lost
    // element, a changed order or a wrong escape all show. The %24 in the first and third cases
    // brings the doubled dollar into the comparison.
    EXPECT_EQ(tools_.DecodeWbxml(PduBody(pdu), c.options, c.root), Compact(document));
  }

  // A name outside ASCII arrives in UTF-8 as received.
  const std::string accented = PduOf("OTAIMPS_HOSTADDR=h&OTAOMA_BOOTSTRAP_NAME=x&OTA_BEARER=GPRS&OTA_NAME=Caf%C3%A9");
  EXPECT_NE(tools_.DecodeWbxml(PduBody(accented), {"-l", "OTA"}, "CHARACTERISTIC-LIST").find("VALUE=\"Caf\xC3\xA9\"/>"),
            std::string::npos);

  // Values holding XML's own characters arrive exactly as received.
  const std::string pdu = PduOf("OTA_BEARER=GPRS&OTA_NAME=a%22%3C%26%24(x)%27b%3E");
  const std::string decoded = tools_.DecodeWbxml(PduBody(pdu), {"-l", "OTA"}, "CHARACTERISTIC-LIST");
  EXPECT_NE(decoded.find("<PARM NAME=\"NAME\" VALUE=\"a&quot;&lt;&amp;$(x)&apos;b&gt;\"/>"), std::string::npos)
      << decoded;
}

TEST_F(OtaFormPeers, KannelEncoderAgreesOnASettingsFile) {
  RequireTool(kWbxml2XmlTool, "libwbxml2-utils");
  RequireTool(kTestOta, "kannel-extras");
  const std::string settings =
      "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
      "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/><PARM NAME=\"PORT\" VALUE=\"9201\"/>"
      "<PARM NAME=\"GPRS_ACCESSPOINTNAME\" VALUE=\"internet\"/></CHARACTERISTIC>"
      "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://wap.example/\"/>"
      "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Example\"/></CHARACTERISTIC>"
      "</CHARACTERISTIC-LIST>\n";
  std::filesystem::create_directories(dir_.File("OTA"));
  // OTA=example in the query names this file by its stem, so the gateway compiles the same text
  // that test_ota is given below.
  ASSERT_TRUE(WriteTextFile(dir_.File("OTA/example.OTA"), settings));
  const std::string pdu = PduOf("OTA=example");
  ASSERT_FALSE(pdu.empty());

  const std::string source = work_.File("ota.xml");
  const std::string binary = work_.File("ota-kannel.bin");
  ASSERT_TRUE(WriteTextFile(source, settings));
  int status = -1;
  const std::string log = tools_.Run(kTestOta, {"-f", binary, source}, &status);
  ASSERT_EQ(status, 0) << log;
  const std::string theirs = ReadTextFile(binary);
  // Kannel's file is bare WBXML with no push headers, so it goes to the decoder whole, while our
  // push first passes through PduBody.
  ASSERT_FALSE(theirs.empty()) << log;
  // Both bodies are compared after decoding by the same tool, not octet by octet, so two encodings
  // that read back alike count as agreement.
  EXPECT_EQ(tools_.DecodeWbxml(PduBody(pdu), {"-l", "OTA"}, "CHARACTERISTIC-LIST"),
            tools_.DecodeWbxml(theirs, {"-l", "OTA"}, "CHARACTERISTIC-LIST"));
}

TEST_F(OtaFormPeers, TsharkAndOpensslReadThePushHeaders) {
  RequireTool(kText2PcapTool, "tshark");
  RequireTool(kTsharkTool, "tshark");
  RequireTool(kOpenssl, "openssl");
  std::filesystem::create_directories(dir_.File("OTA"));
  ASSERT_TRUE(WriteTextFile(dir_.File("OTA/drm.OTA"),
                            "<o-ex:rights xmlns:o-ex=\"http://odrl.net/1.1/ODRL-EX\"><o-ex:context>"
                            "<o-dd:version>1.0</o-dd:version></o-ex:context></o-ex:rights>"));
  ASSERT_TRUE(WriteTextFile(dir_.File("OTA/emn.OTA"),
                            "<emn mailbox=\"mailat:user@example.com\" timestamp=\"2004-01-01T12:00:00Z\"/>"));
  struct Case {
    std::string query;
    const char* contentType;  // as tshark names it
    const char* sec;          // "" when unsigned
    // For a plain PIN these are its ASCII digits: 1234 gives 31323334. An IMSI is packed in
    // swapped half-octets after a first octet of its first digit and a 9: 001010123456789 gives 09
    // 10 10 10 32 54 76 98. USERNETWPIN puts the PIN's ASCII digits after that.
    const char* keyHex;       // of the MAC
    const char* applicationId;
  };
  // The second case gives a PIN without OTAPINTYPE and expects SEC 0x01. In the third, %3A is the
  // colon between the IMSI and the PIN.
  const std::vector<Case> cases = {
      {"OTA_BEARER=GPRS&OTA_NAME=Net", "application/x-wap-prov.browser-settings", "", "", ""},
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAPIN=1234", "application/vnd.wap.connectivity-wbxml", "0x01", "31323334", ""},
      {"OTASYNCML_HOSTADDR=s.example&OTASYNCML_CONTACTS_URI=c&OTAPIN=001010123456789%3A1234&OTAPINTYPE=USERNETWPIN",
       "application/vnd.nokia.syncset+wbxml", "0x02", "091010103254769831323334", ""},
      {"OTAIMPS_HOSTADDR=im.example&OTAPIN=001010123456789&OTAPINTYPE=NETWPIN",
       "application/x-vnd.wv.csp-prov.ota+wbxml", "0x00", "0910101032547698", ""},
      {"OTA=drm", "application/vnd.oma.drm.rights+wbxml", "", "", "x-wap-application:drm.ua"},
      {"OTA=emn", "application/vnd.wap.emn+wbxml", "", "", "x-wap-application:emn.ua"},
  };
  std::vector<std::string> pdus;
  for (const Case& c : cases) {
    const std::string pdu = Octets(PduOf(c.query));
    ASSERT_FALSE(pdu.empty()) << c.query;
    pdus.push_back(pdu);
  }
  std::string log;
  // All pushes go through one capture, with one line expected back for each. The columns follow
  // the order of this field list and are parted by "|"; the last one would show a "Malformed"
  // note.
  const std::vector<std::string> lines = tools_.TsharkPushFields(
      pdus,
      {"wsp.header.content_type", "wsp.parameter.sec", "wsp.parameter.mac", "wsp.header.x_wap_application_id",
       "_ws.expert"},
      &log);
  // Has to be an ASSERT: the loop uses one index for cases, lines and pdus, and a missing line
  // would send it past the end.
  ASSERT_EQ(lines.size(), cases.size()) << log;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.query);
    const std::string& line = lines[i];
    EXPECT_EQ(line.find("Malformed"), std::string::npos) << line;
    // Searching backwards from position 0 makes this a prefix test, so the type must be the first
    // column.
    EXPECT_EQ(line.rfind(c.contentType, 0), 0u) << line;
    if (*c.applicationId != '\0') {
      EXPECT_NE(line.find(c.applicationId), std::string::npos) << line;
    }
    if (*c.sec == '\0') {
      EXPECT_NE(line.find("||"), std::string::npos) << line;  // no SEC, no MAC
      continue;
    }
    // The bars on both sides make the value fill its whole column.
    EXPECT_NE(line.find(std::string("|") + c.sec + "|"), std::string::npos) << line;
    // The MAC text from the PDU: after its 0x92 parameter, 40 characters. The search starts
    // after the push's transaction id, which may be any octet, 0x92 too.
    const size_t at = pdus[i].find('\x92', 1);
    ASSERT_NE(at, std::string::npos);
    // A SHA-1 MAC is 20 octets, which are 40 hex digits as text.
    const std::string mac = pdus[i].substr(at + 1, 40);
    EXPECT_NE(line.find(mac), std::string::npos) << line;
    const std::string body = work_.File("body-" + std::to_string(i) + ".wbxml");
    // The MAC covers the WBXML body without the push headers, so that is all openssl gets. PduBody
    // takes hex, hence the way back through OtaHex.
    ASSERT_TRUE(WriteTextFile(body, PduBody(OtaHex(pdus[i]))));
    int status = -1;
    const std::string out =
        tools_.Run(kOpenssl, {"mac", "-digest", "SHA1", "-macopt", std::string("hexkey:") + c.keyHex, "-in", body, "HMAC"},
            &status);
    EXPECT_EQ(status, 0) << out;
    // The search is case-sensitive, so the push must write its hex digits in the same letter case
    // as openssl.
    EXPECT_NE(out.find(mac), std::string::npos) << "ours " << mac << ", openssl " << out;
  }
}

}  // namespace
