// test-resource-lock: udp2948
// OTA settings files and posted push documents: names looked up in the OTA folder (extensions
// added, letter case ignored, paths refused), the kind each document is recognised as and the
// push it becomes (content type, signature, ports, log type), posted documents and their
// refusals, and a datagram for a phone known by its address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wbxml_compilers.h"
#include "tests/support/ota_request_fixture.h"
#include "tests/support/push_datagram_catcher.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr char kBrowserSettingsHeaders[] =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";
constexpr char kBrowserBookmarksHeaders[] =
    "2D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA";

constexpr char kOtaSettings[] =
    "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\"><PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>"
    "<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/></CHARACTERISTIC>"
    "<CHARACTERISTIC TYPE=\"NAME\"><PARM NAME=\"NAME\" VALUE=\"Op\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>";
constexpr char kBookmark[] =
    "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"Ex\"/>"
    "<PARM NAME=\"URL\" VALUE=\"http://example.com/\"/></CHARACTERISTIC></CHARACTERISTIC-LIST>";
constexpr char kProvisioning[] =
    "<?xml version=\"1.0\"?><wap-provisioningdoc><characteristic type=\"BOOTSTRAP\">"
    "<parm name=\"NAME\" value=\"Op\"/></characteristic></wap-provisioningdoc>";
constexpr char kSyncSettings[] =
    "<SyncSettings><Version>1.0</Version><HostAddr>http://s.example</HostAddr></SyncSettings>";
constexpr char kWvSettings[] = "<WVSettings><WVOTAVersion>1.0</WVOTAVersion></WVSettings>";
constexpr char kPoc[] =
    "<characteristic type=\"APPLICATION\"><parm name=\"APPID\" value=\"w-nokia-poc-group\"/></characteristic>";
constexpr char kSi[] = "<si><indication href=\"http://example.com/\">Hi</indication></si>";
constexpr char kSl[] = "<sl href=\"http://example.com/\"/>";

class OtaFileBranch : public OtaRequestFixture {
 protected:
  void PutOtaFile(const std::string& name, const std::string& text) { PutFile("OTA/" + name, text); }
  void PutFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteTextFile(path, text));
  }
};

TEST_F(OtaFileBranch, NamesFindTheirFileAndKind) {
  PutOtaFile("settings1.OTA", kOtaSettings);
  PutOtaFile("bm1.BM", kBookmark);
  PutOtaFile("Prov", kProvisioning);
  PutOtaFile("x.ota", kOtaSettings);
  PutOtaFile("sync1.OTA", kSyncSettings);
  PutOtaFile("wv.OTA", kWvSettings);
  PutOtaFile("poc.OTA", kPoc);
  struct Case {
    const char* query;
    const char* document;
    WbxmlCompiler compiler;
    const char* udh;
    std::string headers;  // "" for none (the WBXML alone)
    const char* logType;
  };
  const Case cases[] = {
      {"OTA=settings1", kOtaSettings, OTACompile, "060504C34FC002", kBrowserSettingsHeaders, "WAPOTA"},
      {"OTABookmark=bm1", kBookmark, OTACompile, "060504C34FC002", kBrowserBookmarksHeaders, "WAPOTA"},
      {"OTA=x", kOtaSettings, OTACompile, "060504C34FC002", kBrowserSettingsHeaders, "WAPOTA"},
      // Provisioning whatever parameter names it, even in other letter case.
      {"OTA=prov", kProvisioning, OTAOMACompile, "0605040B8423F0", "01B6", "OMAOTA"},
      {"OTABookmark=&OTASyncML=PROV", kProvisioning, OTAOMACompile, "0605040B8423F0", "01B6", "OMAOTA"},
      {"OTASyncML=sync1", kSyncSettings, OTASyncMLCompile, "060504C34CC002", "060502020B81EA", "WAPOTASyncML"},
      {"OTA=wv", kWvSettings, OTAWVCompile, "060504C34D23F0",
       "2C1F2A6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA", "WAPOTA"},
      {"OTA=poc", kPoc, NokiaPoCCompile, "060504C34DC34D", "", "WAPOTA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto keys = SendOne(c.query);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.at("UDH"), c.udh);
    const std::string wbxml = OtaHex(CompileWbxml(c.compiler, c.document));
    ASSERT_FALSE(wbxml.empty());
    if (c.headers.empty()) {
      EXPECT_EQ(keys.at("Data"), wbxml);
    } else {
      EXPECT_EQ(keys.at("Data").substr(2), "06" + c.headers + wbxml);
    }
    const std::string log = WebLog();
    const size_t lastLine = log.rfind('\n', log.size() - 2);
    EXPECT_NE(log.find(std::string(",") + c.logType + ",", lastLine == std::string::npos ? 0 : lastLine),
              std::string::npos)
        << log;
  }
}

TEST_F(OtaFileBranch, NamesOutsideTheFolderAreNotFound) {
  PutFile("secret.OTA", kOtaSettings);
  PutFile("OTA/sub/inner.OTA", kOtaSettings);
  PutOtaFile("a..b.OTA", kOtaSettings);
  struct Case {
    const char* query;
    const char* detail;
  };
  const Case cases[] = {
      {"OTA=missing", "OTA/missing.OTA"},
      {"OTABookmark=missing", "OTA/missing.BM"},
      {"OTA=../secret", "OTA/../secret.OTA"},
      {"OTA=..%2Fsecret.OTA", "OTA/../secret.OTA.OTA"},
      {"OTA=sub/inner", "OTA/sub/inner.OTA"},
      {"OTA=sub%5Cinner", "OTA/sub\\inner.OTA"},
      {"OTA=a..b", "OTA/a..b.OTA"},
      {"OTA=sub", "OTA/sub.OTA"},
      {"OTA=", "OTA/.OTA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (const bool browser : {false, true}) {
      const std::string answer = Send(std::string("PhoneNumber=%2B447700900123&") + c.query, browser);
      EXPECT_EQ(OtaAnswerStatus(answer), browser ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") << answer;
      EXPECT_EQ(OtaErrorPageTitle(answer), "OTA File Not Found");
      EXPECT_EQ(OtaErrorPageHeading(answer), "OTA File Not Found");
      EXPECT_EQ(OtaErrorPageDetail(answer), c.detail);
    }
  }
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(OtaFileBranch, PostedDocuments) {
  // A bare SI body.
  ClearQueue();
  std::string answer = Post("PhoneNumber=%2B447700900123&OTA=", "text/xml", kSi);
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  ASSERT_EQ(QueueFiles().size(), 1u);
  auto keys = OtaMessageKeys(QueueFiles()[0]);
  EXPECT_EQ(keys.at("UDH"), "0605040B8423F0");
  EXPECT_EQ(keys.at("Data").substr(2), "060403AE81EA" + OtaHex(CompileWbxml(PushSICompile, kSi, true)));

  // The "OTAXMLSettings" field of a form body.
  ClearQueue();
  answer = Post("PhoneNumber=%2B447700900123", "application/x-www-form-urlencoded",
                "OTAXMLSettings=%3Csl+href%3D%22http%3A%2F%2Fexample.com%2F%22%2F%3E");
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  ASSERT_EQ(QueueFiles().size(), 1u);
  keys = OtaMessageKeys(QueueFiles()[0]);
  EXPECT_EQ(keys.at("Data").substr(2), "0601B0" + OtaHex(CompileWbxml(PushSLCompile, kSl, true)));
  EXPECT_TRUE(OtaFilesBelow(dir_.File("PRIVATE/TEMP"), "", ".TMP").empty());

  ClearQueue();
  struct Case {
    const char* contentType;
    const char* body;
    const char* title;
    const char* detail;
  };
  const Case cases[] = {
      {"application/x-www-form-urlencoded", "OTAXMLSettings=%3Cnothing%2F%3E", "OTA File Not Found",
       "&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or &lt;si&gt; or "
       "&lt;sl&gt; or &lt;o-ex:rights&gt;header missing in POST data"},
      {"text/xml", "<nothing/>", "OTA File Not Found",
       "&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or &lt;o-ex:rights&gt; "
       "or &lt;emn&gt; or &lt;si&gt; or &lt;sl&gt; header missing in POST data"},
      // Recognised by its mark in any case, but its compiler finds no root.
      {"text/xml", "<SI><indication href=\"http://x/\"/></SI>", "Invalid Format for OTA File", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    answer = Post("PhoneNumber=%2B447700900123&OTA=", c.contentType, c.body);
    EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(OtaErrorPageTitle(answer), c.title);
    EXPECT_EQ(OtaErrorPageDetail(answer), c.detail);
  }
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(OtaFileBranch, UnwritableTempFolderIsReportedAsNotFound) {
  PutFile("PRIVATE/TEMP", "a file where the folder belongs");
  const std::string answer = Post("PhoneNumber=%2B447700900123&OTA=", "text/xml", kSi);
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request") << answer;
  EXPECT_EQ(OtaErrorPageTitle(answer), "OTA File Not Found");
  EXPECT_EQ(OtaErrorPageDetail(answer), "TEMP/");
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(OtaFileBranch, PinsSignProvisioningDocuments) {
  PutOtaFile("prov.OTA", kProvisioning);
  PutOtaFile("ota.OTA", kOtaSettings);
  const std::string wbxml = CompileWbxml(OTAOMACompile, kProvisioning);
  struct Case {
    const char* query;
    const char* pin;
    const char* type;
    const char* sec;
  };
  const Case cases[] = {
      {"OTA=prov&OTAPIN=1234", "1234", "", "81"},
      {"OTA=prov&OTAPIN=1234&OTAPINTYPE=USERPIN", "1234", "USERPIN", "81"},
      {"OTA=prov&OTAPIN=234150123456789&OTAPINTYPE=netwpin", "234150123456789", "NETWPIN", "80"},
      {"OTA=prov&OTAPIN=234150123456789%3A1234&OTAPINTYPE=NETWPIN", "234150123456789:1234", "NETWPIN", "82"},
      {"OTA=prov&OTAPIN=234150123456789%3A1234&OTAPINTYPE=USERNETWPIN", "234150123456789:1234", "USERNETWPIN",
       "82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto keys = SendOne(c.query);
    ASSERT_FALSE(keys.empty());
    PushSecurityValues security;
    ASSERT_TRUE(BuildPushSecurityValues(c.pin, c.type, reinterpret_cast<const unsigned char*>(wbxml.data()),
                                        wbxml.size(), "test", &security));
    EXPECT_EQ(keys.at("Data").substr(2),
              std::string("062F1F2DB691") + c.sec + "92" + OtaHex(security.mac) + "00" + OtaHex(wbxml));
  }
  // Classic settings carry no signature.
  const auto keys = SendOne("OTA=ota&OTAPIN=1234");
  EXPECT_EQ(keys.at("Data").substr(2), std::string("06") + kBrowserSettingsHeaders +
                                           OtaHex(CompileWbxml(OTACompile, kOtaSettings)));
}

TEST_F(OtaFileBranch, TooLongDocumentIsRefusedNeverCut) {
  std::string document = "<CHARACTERISTIC-LIST><CHARACTERISTIC TYPE=\"ADDRESS\">";
  for (int i = 0; i < 400; ++i) {
    document += "<PARM NAME=\"PROXY_AUTHNAME\" VALUE=\"" + std::to_string(i) + std::string(90, 'n') + "\"/>";
  }
  document += "</CHARACTERISTIC></CHARACTERISTIC-LIST>";
  ASSERT_GT(CompileWbxml(OTACompile, document).size(), 32768u);
  PutOtaFile("big.OTA", document);
  const std::string answer = Send("PhoneNumber=%2B447700900123&OTA=big");
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request") << answer;
  EXPECT_EQ(OtaErrorPageTitle(answer), "Invalid Format for OTA File");
  EXPECT_TRUE(QueueFiles().empty());

  // A posted field longer than its 65,535 characters is not sent cut.
  const std::string field = "%3Csi%3E%3Cindication%20href%3D%22http%3A%2F%2Fx%2F%22%3E" + std::string(65520, 'a') +
                            "%3C%2Findication%3E%3C%2Fsi%3E";
  const std::string posted =
      Post("PhoneNumber=%2B447700900123", "application/x-www-form-urlencoded", "OTAXMLSettings=" + field);
  EXPECT_EQ(OtaAnswerStatus(posted), "HTTP/1.1 400 Bad Request") << posted.substr(0, 400);
  EXPECT_EQ(OtaErrorPageTitle(posted), "Invalid Format for OTA File");
  EXPECT_TRUE(QueueFiles().empty());
}


TEST_F(OtaFileBranch, PhoneKnownByItsAddressGetsOneDatagram) {
  PushDatagramCatcher catcher;
  ASSERT_TRUE(catcher.bound()) << catcher.error();
  PutOtaFile("prov.OTA", kProvisioning);
  const std::string answer = Send("PhoneNumber=127.0.0.2&OTA=prov");
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  const std::string datagram = OtaHex(catcher.Next());
  ASSERT_FALSE(datagram.empty());
  EXPECT_EQ(datagram.substr(2), "0601B6" + OtaHex(CompileWbxml(OTAOMACompile, kProvisioning)));
  EXPECT_TRUE(QueueFiles().empty());
}

}  // namespace
