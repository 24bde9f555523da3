// The four OTA settings forms of the URL interface: each form's checks and their pages, its
// defaults and document (seen through the "ViewXml" preview), and the binary message files of
// its push (content type, signature, application ports and log type) read back from the queue.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/memory.h"
#include "gateway/wap/push_pdu.h"
#include "gateway/wap/wbxml_compilers.h"
#include "gateway/web/ota/ota_settings.h"
#include "gateway/web/url_submission.h"
#include "platform/hestle/hestle.h"
#include "tests/support/ota_request_fixture.h"
#include "tests/support/wbxml_bytes.h"

namespace {

constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
// application/x-wap-prov.browser-settings, its zero and the UTF-8 charset.
constexpr char kBrowserSettingsHeaders[] =
    "2C1F2A6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D73657474696E67730081EA";
// application/x-vnd.wv.csp-prov.ota+wbxml, its zero and the UTF-8 charset.
constexpr char kWvTypeText[] = "6170706C69636174696F6E2F782D766E642E77762E6373702D70726F762E6F74612B7762786D6C0081EA";

// What the step wrote on its connection (one end of a socket pair, read beside it).
template <typename Step>
std::string AnswerOf(Step step) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return "socketpair failed";
  std::string answer;
  std::thread reader([&answer, client = ends[1]] {
    char block[16384];
    for (;;) {
      const ssize_t got = recv(client, block, sizeof(block), 0);
      if (got <= 0) break;
      answer.append(block, static_cast<size_t>(got));
    }
  });
  WebConnection connection;
  connection.socket = ends[0];
  step(connection);
  shutdown(ends[0], SHUT_WR);
  reader.join();
  close(ends[0]);
  close(ends[1]);
  return answer;
}

using OtaFormFixture = OtaRequestFixture;

// ---- The OTA_ form ------------------------------------------------------------------------

using OtaFormBrowser = OtaFormFixture;

TEST_F(OtaFormBrowser, ChecksRefuseWithTheirDetailsAndQueueNothing) {
  struct Case {
    const char* query;
    const char* detail;
  };
  const Case cases[] = {
      {"OTA_NAME=", "OTA_BEARER parameter missing"},
      {"OTA_BEARER=X.25&OTA_NAME=n", "Invalid value for OTA_BEARER:  X.25"},
      {"OTA_BEARER=%3Cb%3E&OTA_NAME=n", "Invalid value for OTA_BEARER:  &lt;b&gt;"},
      {"OTA_BEARER=GPRS&OTA_URL=http://x", "OTA_NAME parameter missing"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY=%2B447700900999",
       "OTA_PROXY (+447700900999) is not a valid IP address"},
      {"OTA_BEARER=GSM/CSD&OTA_NAME=n&OTA_PROXY=0.1.2.3", "OTA_PROXY (0.1.2.3) is not a valid IP address"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY=10.1.2.256", "OTA_PROXY (10.1.2.256) is not a valid IP address"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PPP_AUTHTYPE=KERBEROS", "Invalid value for OTA_PPP_AUTHTYPE:  KERBEROS"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PPP_LOGINTYPE=SOMETIMES", "Invalid value for OTA_PPP_LOGINTYPE:  SOMETIMES"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY_LOGINTYPE=x", "Invalid value for OTA_PROXY_LOGINTYPE:  x"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=http", "Invalid value for OTA_PORT:  http"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=0", "Invalid value for OTA_PORT:  0"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_CSD_CALLTYPE=V.110", "Invalid value for OTA_CSD_CALLTYPE:  V.110"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_CSD_CALLSPEED=1200", "Invalid value for OTA_CSD_CALLSPEED:  1200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (const bool browser : {false, true}) {
      const std::string answer = Send(std::string("PhoneNumber=%2B447700900123&") + c.query, browser);
      EXPECT_EQ(OtaAnswerStatus(answer), browser ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") << answer;
      EXPECT_EQ(OtaErrorPageTitle(answer), "Invalid Parameter");
      EXPECT_EQ(OtaErrorPageDetail(answer), c.detail);
    }
  }
  EXPECT_TRUE(QueueFiles().empty());
  // A telephone number is a sound proxy of the SMS bearer.
  EXPECT_NE(Preview("OTA_BEARER=GSM/SMS&OTA_NAME=n&OTA_PROXY=%2B447700900999")
                .find("<PARM NAME=\"PROXY\" VALUE=\"+447700900999\"/>"),
            std::string::npos);
}

TEST_F(OtaFormBrowser, DocumentRowsFollowTheirConditions) {
  EXPECT_EQ(Preview("OTA_BEARER=GPRS&OTA_NAME=Net&OTA_PROXY=10.1.2.3&OTA_GPRS_ACCESSPOINTNAME=internet"),
            std::string(kXmlDeclaration) +
                "<CHARACTERISTIC-LIST>\r\n"
                "<CHARACTERISTIC TYPE=\"ADDRESS\">\r\n"
                "<PARM NAME=\"BEARER\" VALUE=\"GPRS\"/>\r\n"
                "<PARM NAME=\"PROXY\" VALUE=\"10.1.2.3\"/>\r\n"
                "<PARM NAME=\"PORT\" VALUE=\"9201\"/>\r\n"
                "<PARM NAME=\"GPRS_ACCESSPOINTNAME\" VALUE=\"internet\"/>\r\n"
                "<PARM NAME=\"ISP_NAME\" VALUE=\"Net\"/>\r\n"
                "</CHARACTERISTIC>\r\n"
                "<CHARACTERISTIC TYPE=\"NAME\">\r\n"
                "<PARM NAME=\"NAME\" VALUE=\"Net\"/>\r\n"
                "</CHARACTERISTIC>\r\n"
                "</CHARACTERISTIC-LIST>\r\n");

  // Every row, in its order.
  EXPECT_EQ(Preview("OTA_BEARER=GSM/CSD&OTA_NAME=Op&OTA_PROXY=10.0.0.1&OTA_PORT=9203&OTA_PPP_LOGINTYPE=MANUAL"
                    "&OTA_PROXY_TYPE=t&OTA_PROXY_AUTHNAME=pa&OTA_PROXY_AUTHSECRET=ps&OTA_PROXY_LOGINTYPE=automatic"
                    "&OTA_CSD_DIALSTRING=%2B4412&OTA_CSD_CALLTYPE=isdn&OTA_CSD_CALLSPEED=9600"
                    "&OTA_SMS_SMSC_ADDRESS=%2B4470&OTA_USSD_SERVICE_CODE=*1%23&OTA_GPRS_ACCESSPOINTNAME=apn"
                    "&OTA_PPP_AUTHTYPE=ms-chap&OTA_PPP_AUTHNAME=u&OTA_PPP_AUTHSECRET=s&OTA_ISP_NAME=Isp"
                    "&OTA_URL=http://home.example/&OTA_MMSURL=http://mmsc.example/&OTA_ID=id7"),
            std::string(kXmlDeclaration) +
                "<CHARACTERISTIC-LIST>\r\n<CHARACTERISTIC TYPE=\"ADDRESS\">\r\n"
                "<PARM NAME=\"BEARER\" VALUE=\"GSM/CSD\"/>\r\n<PARM NAME=\"PROXY\" VALUE=\"10.0.0.1\"/>\r\n"
                "<PARM NAME=\"PORT\" VALUE=\"9203\"/>\r\n<PARM NAME=\"PPP_LOGINTYPE\" VALUE=\"MANUAL\"/>\r\n"
                "<PARM NAME=\"PROXY_TYPE\" VALUE=\"t\"/>\r\n<PARM NAME=\"PROXY_AUTHNAME\" VALUE=\"pa\"/>\r\n"
                "<PARM NAME=\"PROXY_AUTHSECRET\" VALUE=\"ps\"/>\r\n"
                "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"automatic\"/>\r\n"
                "<PARM NAME=\"CSD_DIALSTRING\" VALUE=\"+4412\"/>\r\n<PARM NAME=\"CSD_CALLTYPE\" VALUE=\"isdn\"/>\r\n"
                "<PARM NAME=\"CSD_CALLSPEED\" VALUE=\"9600\"/>\r\n"
                "<PARM NAME=\"SMS_SMSC_ADDRESS\" VALUE=\"+4470\"/>\r\n"
                "<PARM NAME=\"USSD_SERVICE_CODE\" VALUE=\"*1#\"/>\r\n"
                "<PARM NAME=\"GPRS_ACCESSPOINTNAME\" VALUE=\"apn\"/>\r\n"
                "<PARM NAME=\"PPP_AUTHTYPE\" VALUE=\"ms-chap\"/>\r\n<PARM NAME=\"PPP_AUTHNAME\" VALUE=\"u\"/>\r\n"
                "<PARM NAME=\"PPP_AUTHSECRET\" VALUE=\"s\"/>\r\n<PARM NAME=\"ISP_NAME\" VALUE=\"Isp\"/>\r\n"
                "</CHARACTERISTIC>\r\n"
                "<CHARACTERISTIC TYPE=\"URL\" VALUE=\"http://home.example/\"/>\r\n"
                "<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"http://mmsc.example/\"/>\r\n"
                "<CHARACTERISTIC TYPE=\"NAME\">\r\n<PARM NAME=\"NAME\" VALUE=\"Op\"/>\r\n</CHARACTERISTIC>\r\n"
                "<CHARACTERISTIC TYPE=\"BOOKMARK\">\r\n<PARM NAME=\"NAME\" VALUE=\"Op\"/>\r\n"
                "<PARM NAME=\"URL\" VALUE=\"http://home.example/\"/>\r\n</CHARACTERISTIC>\r\n"
                "<CHARACTERISTIC TYPE=\"ID\">\r\n<PARM NAME=\"NAME\" VALUE=\"id7\"/>\r\n</CHARACTERISTIC>\r\n"
                "</CHARACTERISTIC-LIST>\r\n");

  struct Case {
    const char* query;
    const char* present;  // null: nothing to find
    const char* absent;   // null: nothing to miss
  };
  const Case cases[] = {
      {"OTA_BEARER=gprs&OTA_NAME=n", "<PARM NAME=\"BEARER\" VALUE=\"gprs\"/>", nullptr},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PPP_LOGINTYPE=Automatic", nullptr, "PPP_LOGINTYPE"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY_LOGINTYPE=AUTOMATIC", nullptr, "PROXY_LOGINTYPE"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY_LOGINTYPE=MANUAL", "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"MANUAL\"/>",
       nullptr},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PROXY_LOGINTYPE=automatic&OTA_PROXY_AUTHSECRET=s",
       "<PARM NAME=\"PROXY_LOGINTYPE\" VALUE=\"automatic\"/>", nullptr},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=", "<PARM NAME=\"PORT\" VALUE=\"9201\"/>", nullptr},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_PORT=8080", "<PARM NAME=\"PORT\" VALUE=\"8080\"/>", nullptr},
      // The home page is the MMS centre: no bookmark defaults.
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_URL=http://M.example&OTA_MMSURL=http://m.example", nullptr, "BOOKMARK"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_URL=http://m.example&OTA_MMSURL=http://m.example&OTA_BOOKMARK_NAME=b",
       nullptr, "BOOKMARK"},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_URL=http://m.example&OTA_MMSURL=http://m.example&OTA_BOOKMARK_NAME=b"
       "&OTA_BOOKMARK_URL=http://b.example",
       "<CHARACTERISTIC TYPE=\"BOOKMARK\">\r\n<PARM NAME=\"NAME\" VALUE=\"b\"/>\r\n"
       "<PARM NAME=\"URL\" VALUE=\"http://b.example\"/>",
       nullptr},
      {"OTA_BEARER=GPRS&OTA_NAME=n&OTA_URL=http://h.example&OTA_BOOKMARK_URL=http://b.example",
       "<PARM NAME=\"NAME\" VALUE=\"n\"/>\r\n<PARM NAME=\"URL\" VALUE=\"http://b.example\"/>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string document = Preview(c.query);
    if (c.present != nullptr) {
      EXPECT_NE(document.find(c.present), std::string::npos) << document;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(document.find(c.absent), std::string::npos) << document;
    }
  }
}

TEST_F(OtaFormBrowser, ValuesAreEscapedSoTheyArriveAsReceived) {
  const std::string document = Preview("OTA_BEARER=GPRS&OTA_NAME=a%22%3C%26%24(x)%27b%3E");
  EXPECT_NE(document.find("<PARM NAME=\"NAME\" VALUE=\"a&quot;&lt;&amp;$$(x)&apos;b&gt;\"/>"), std::string::npos)
      << document;
  // The compiled name is the value as received: one inline string, no variable reference.
  const auto keys = SendOne("OTA_BEARER=GPRS&OTA_NAME=a%22%3C%26%24(x)%27b%3E");
  EXPECT_NE(keys.at("Data").find("03" + OtaHex("a\"<&$(x)'b>") + "00"), std::string::npos) << keys.at("Data");
}

TEST_F(OtaFormBrowser, PushCarriesTheFixedHeadersToTheBrowserSettingsPort) {
  const std::string query = "OTA_BEARER=GPRS&OTA_NAME=Net&OTA_PROXY=10.1.2.3&WAPPushFlag=1&OTAPIN=1234";
  const std::string wbxml = CompileWbxml(OTACompile, Preview(query));
  ASSERT_FALSE(wbxml.empty());
  const auto keys = SendOne(query);
  EXPECT_EQ(keys.at("UDH"), "060504C34FC002");
  EXPECT_EQ(keys.at("Binary"), "1");
  // No initiator, push flag or signature: the headers are fixed.
  EXPECT_EQ(keys.at("Data").substr(2), std::string("06") + kBrowserSettingsHeaders + OtaHex(wbxml));
  EXPECT_NE(WebLog().find(",WAPOTA,"), std::string::npos) << WebLog();
}

// ---- The machinery all forms share -------------------------------------------------------

using OtaFormMachinery = OtaFormFixture;

TEST_F(OtaFormMachinery, TemporaryDocumentIsGoneUnlessKeptForDebugging) {
  const std::string temp = dir_.File("PRIVATE/TEMP");
  const std::string query = "OTAIMPS_HOSTADDR=http://im.example/&OTAIMPS_USERNAME=u&OTAIMPS_PASSWORD=secret";
  SendOne(query);
  EXPECT_TRUE(OtaFilesBelow(temp, "", ".TMP").empty());

  Configure("DebugXmlSettings=Yes\r\n");
  const std::string document = Preview(query);
  const std::vector<std::string> kept = OtaFilesBelow(temp, "", ".TMP");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(ReadTextFile(kept[0]), document);
  const std::string name = std::filesystem::path(kept[0]).filename().string();
  EXPECT_EQ(name.size(), 12u);
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), 8u) << name;
}

TEST_F(OtaFormMachinery, UnwritableTempFolderIsAnInternalError) {
  ASSERT_TRUE(WriteTextFile(dir_.File("PRIVATE/TEMP"), "a file where the folder belongs"));
  struct Case {
    const char* query;
    const char* status;
    const char* detail;
  };
  const Case cases[] = {
      {"OTA_BEARER=GPRS&OTA_NAME=n", "HTTP/1.1 500 Internal Error", "Error creating temporary server file"},
      {"OTASYNCML_HOSTADDR=h&OTASYNCML_CONTACTS_URI=c", "HTTP/1.1 500 Internal Error",
       "Error creating temporary server file"},
      {"OTAIMPS_HOSTADDR=h", "HTTP/1.1 500 Internal Errror", "Error creating server temporary file"},
      {"OTAOMA_BOOTSTRAP_NAME=b", "HTTP/1.1 500 Internal Error", "Error creating temporary server file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string answer = Send(std::string("PhoneNumber=1&OTA_SUBMIT_VIEWXML=1&") + c.query);
    EXPECT_EQ(OtaAnswerStatus(answer), c.status) << answer;
    EXPECT_EQ(OtaErrorPageTitle(answer), "Internal Error");
    EXPECT_EQ(OtaErrorPageDetail(answer), c.detail);
  }
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(OtaFormMachinery, TooLongPduIsRefusedNeverCut) {
  // Every OMA value at its longest: the document is far beyond 2,048 octets of PDU.
  std::string query = "OTAOMA_BOOTSTRAP_NAME=" + std::string(49, 'b') +
                      "&OTAOMA_NAPDEF_NAP-ADDRESS=" + std::string(49, 'a') +
                      "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=" + std::string(49, 'p') +
                      "&OTAOMA_PXLOGICAL_STARTPAGE=http://" + std::string(92, 's') +
                      "&OTAOMA_ORLIXURL=http://" + std::string(92, 'm') +
                      "&OTAOMA_IMPS_HOSTADDR=http://" + std::string(242, 'i') +
                      "&OTAOMA_SYNCML_HOSTADDR=http://" + std::string(242, 'y');
  char letter = 'A';
  for (const char* db : {"CONTACTS", "CALENDAR", "NOTES"}) {
    query += std::string("&OTAOMA_SYNCML_") + db + "_URI=" + std::string(99, letter++);
    query += std::string("&OTAOMA_SYNCML_") + db + "_NAME=" + std::string(49, letter++);
  }
  for (const char* name : {"NAPDEF_NAPAUTHINFO_AUTHNAME", "NAPDEF_NAPAUTHINFO_AUTHSECRET",
                           "PXLOGICAL_PXAUTHINFO_PXAUTH-ID", "PXLOGICAL_PXAUTHINFO_PXAUTH-PW", "IMPS_USERNAME",
                           "IMPS_PASSWORD", "SYNCML_AAUTHNAME", "SYNCML_AAUTHSECRET", "EMAIL_AAUTHNAME"}) {
    query += std::string("&OTAOMA_") + name + "=" + std::string(49, letter++);
  }
  query += "&OTAOMA_EMAIL_APPID=110&OTAOMA_EMAIL_FROM=" + std::string(99, 'f') +
           "&OTAOMA_EMAIL_INADDR=" + std::string(99, 'g') + "&OTAOMA_EMAIL_OUTADDR=" + std::string(99, 'h') +
           "&OTAOMA_EMAIL_DISPLAY_NAME=" + std::string(99, 'k');
  const std::string document = Preview(query);
  EXPECT_GT(CompileWbxml(OTAOMACompile, document).size(), 2048u);
  const std::string answer = Send("PhoneNumber=%2B447700900123&" + query);
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request") << answer;
  EXPECT_EQ(OtaErrorPageTitle(answer), "Invalid format for OTA OMA File");
  EXPECT_TRUE(QueueFiles().empty());
}

// The SEC octet and MAC of signed provisioning pushes.
TEST(OtaFormSecurity, PinTypesGiveTheirSecOctetAndKey) {
  const std::vector<unsigned char> document = {0x03, 0x0B, 0x6A, 0x00, 0x45, 0x01};
  auto mac = [&](const std::string& key) {
    char text[41];
    EXPECT_TRUE(GenerateHMAC(reinterpret_cast<const unsigned char*>(key.data()), key.size(), document.data(),
                             document.size(), text));
    return std::string(text, 40);
  };
  // IMSI 234150123456789 (15 digits, odd): type nibble 9, digits in semi-octets.
  const std::string imsi("\x29\x43\x51\x10\x32\x54\x76\x98", 8);
  struct Case {
    const char* pin;
    const char* type;
    unsigned char sec;
    std::string key;
  };
  const Case cases[] = {
      {"1234", "", 0x81, "1234"},
      {"1234", "USERPIN", 0x81, "1234"},
      {"1234", "USERPINMAC", 0x81, "1234"},
      {"234150123456789", "NETWPIN", 0x80, imsi},
      {"234150123456789", "netwpin", 0x80, imsi},
      {"234150123456789:1234", "NETWPIN", 0x82, imsi + "1234"},
      {"234150123456789:1234", "UserNetwPin", 0x82, imsi + "1234"},
      {"2341501234:99", "USERNETWPIN", 0x82, std::string("\x21\x43\x51\x10\x32\xF4", 6) + "99"},
      // Only 15 digits count, and the odd/even indicator says so.
      {"2341501234567891", "NETWPIN", 0x80, imsi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pin) + " " + c.type);
    PushSecurityValues values;
    ASSERT_TRUE(BuildPushSecurityValues(c.pin, c.type, document.data(), document.size(), "test", &values));
    EXPECT_EQ(values.sec, c.sec);
    EXPECT_EQ(values.mac, mac(c.key));
  }
}

TEST(OtaFormSecurity, SignedContentTypesOfTheProvisioningKinds) {
  const std::vector<unsigned char> document = {0x01, 0x0B, 0x6A, 0x00, 0x45, 0x01};
  OtaPushHeaderValues values;
  values.pin = "1234";
  PushSecurityValues security;
  ASSERT_TRUE(BuildPushSecurityValues("1234", "", document.data(), document.size(), "test", &security));
  const std::string signature = "918192" + OtaHex(security.mac) + "00";
  struct Case {
    OtaContentType type;
    std::string unsigned_;
    std::string signed_;
  };
  const Case cases[] = {
      {OtaContentType::kOmaProvisioning, "B6", "1F2DB6" + signature},
      {OtaContentType::kSyncSettings, "0502020B81EA", "1F3102020B81EA" + signature},
      {OtaContentType::kWvSettings, std::string("1F2A") + kWvTypeText, std::string("1F56") + kWvTypeText + signature},
      {OtaContentType::kServiceIndication, "03AE81EA", "03AE81EA"},
      {OtaContentType::kDrmRights, "CBAF88", "CBAF88"},
  };
  for (const Case& c : cases) {
    std::string hex;
    OtaPushHeaderValues plain;
    ASSERT_TRUE(OtaContentTypeHex(c.type, plain, document, &hex));
    EXPECT_EQ(hex, c.unsigned_);
    ASSERT_TRUE(OtaContentTypeHex(c.type, values, document, &hex));
    EXPECT_EQ(hex, c.signed_);
  }
}

// ---- The OTASYNCML_ form --------------------------------------------------------------------

using OtaSyncMLForm = OtaFormFixture;

TEST_F(OtaSyncMLForm, HostAndAContactsOrCalendarDatabaseAreRequired) {
  struct Case {
    const char* query;
    const char* detail;
  };
  const Case cases[] = {
      {"OTASYNCML_NAME=Sync", "OTASYNCML_HOSTADDR parameter required"},
      {"OTASYNCML_HOSTADDR=sync.example&OTASYNCML_TASK_URI=t&OTASYNCML_NOTES_URI=n",
       "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required"},
  };
  for (const Case& c : cases) {
    const std::string answer = Send(std::string("PhoneNumber=1&") + c.query);
    EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(OtaErrorPageTitle(answer), "Invalid Parameter");
    EXPECT_EQ(OtaErrorPageDetail(answer), c.detail);
  }
}

TEST_F(OtaSyncMLForm, SyncSettingsDocumentWithDefaultsAndEncodedCredentials) {
  EXPECT_EQ(Preview("OTASYNCML_HOSTADDR=sync.example:8080/sync&OTASYNCML_PORT=8080"
                    "&OTASYNCML_CONTACTS_URI=./contacts&OTASYNCML_CONTACTS_USERNAME=cu"
                    "&OTASYNCML_CONTACTS_PASSWORD=cp&OTASYNCML_CONTACTS_AUTHSCHEME=basic"
                    "&OTASYNCML_CALENDAR_URI=./cal&OTASYNCML_CALENDAR_CTTYPE=text/calendar"
                    "&OTASYNCML_TASK_URI=./tasks&OTASYNCML_NOTES_URI=./notes%3FTodo"
                    "&OTASYNCML_SERVER_USERNAME=su&OTASYNCML_SERVER_PASSWORD=sp&OTASYNCML_SERVER_AUTHSCHEME=Digest"
                    "&OTASYNCML_OBEX_USERNAME=ou&OTASYNCML_OBEX_AUTHSCHEME=3"
                    "&OTASYNCML_CONREF_REFID=napid&OTASYNCML_CONREF_BEARER=GPRS"),
            std::string(kXmlDeclaration) +
                "<SyncSettings>\r\n<Version>1.0</Version>\r\n"
                "<HostAddr>http://sync.example:8080/sync</HostAddr>\r\n<Port>8080</Port>\r\n"
                "<RemoteDB>\r\n<CTType>text/x-vcard</CTType>\r\n<CTVer>2.1</CTVer>\r\n<URI>./contacts</URI>\r\n"
                "<Name>Contacts</Name>\r\n<Auth>\r\n<AuthScheme>1</AuthScheme>\r\n<Username>cu</Username>\r\n"
                "<Cred>Y3A=</Cred>\r\n</Auth>\r\n</RemoteDB>\r\n"
                "<RemoteDB>\r\n<CTType>text/calendar</CTType>\r\n<CTVer>2.0</CTVer>\r\n<URI>./cal</URI>\r\n"
                "<Name>Calendar</Name>\r\n</RemoteDB>\r\n"
                "<RemoteDB>\r\n<CTType>text/x-vcalendar</CTType>\r\n<CTVer>1.0</CTVer>\r\n"
                "<URI>./tasks?TODO</URI>\r\n<Name>Task</Name>\r\n</RemoteDB>\r\n"
                "<RemoteDB>\r\n<CTType>text/plain</CTType>\r\n<CTVer>1.0</CTVer>\r\n<URI>./notes?Todo</URI>\r\n"
                "<Name>Notes</Name>\r\n</RemoteDB>\r\n"
                "<Name>SyncML Settings</Name>\r\n"
                "<Auth>\r\n<AuthLevel>1</AuthLevel>\r\n<AuthScheme>2</AuthScheme>\r\n<Username>su</Username>\r\n"
                "<Cred>c3A=</Cred>\r\n</Auth>\r\n"
                "<Auth>\r\n<AuthLevel>3</AuthLevel>\r\n<AuthScheme>3</AuthScheme>\r\n<Username>ou</Username>\r\n"
                "</Auth>\r\n"
                "<ConRef>\r\n<RefID>napid</RefID>\r\n<Bearer>GPRS</Bearer>\r\n</ConRef>\r\n"
                "</SyncSettings>\r\n");

  struct Case {
    const char* query;
    const char* present;
  };
  const Case cases[] = {
      {"OTASYNCML_HOSTADDR=HTTPS://s.example&OTASYNCML_CALENDAR_URI=c", "<HostAddr>HTTPS://s.example</HostAddr>"},
      {"OTASYNCML_HOSTADDR=s&OTASYNCML_CONTACTS_URI=c&OTASYNCML_CONTACTS_CTTYPE=TEXT/VCARD",
       "<CTType>TEXT/VCARD</CTType>\r\n<CTVer>3.0</CTVer>"},
      {"OTASYNCML_HOSTADDR=s&OTASYNCML_CONTACTS_URI=c&OTASYNCML_CONTACTS_CTTYPE=text/directory",
       "<CTType>text/directory</CTType>\r\n<CTVer>1.0</CTVer>"},
      {"OTASYNCML_HOSTADDR=s&OTASYNCML_CONTACTS_URI=c&OTASYNCML_NAME=My+Sync",
       "<Name>My Sync</Name>\r\n</SyncSettings>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string document = Preview(c.query);
    EXPECT_NE(document.find(c.present), std::string::npos) << document;
  }
}

TEST_F(OtaSyncMLForm, OmaTypeWritesTheSyncApplication) {
  EXPECT_EQ(Preview("OTASYNCML_TYPE=oma&OTASYNCML_HOSTADDR=sync.example&OTASYNCML_NAME=Sync"
                    "&OTASYNCML_CONTACTS_URI=./c&OTASYNCML_CALENDAR_URI=./k&OTASYNCML_CALENDAR_NAME=Cal"
                    "&OTASYNCML_TASK_URI=./t&OTASYNCML_NOTES_URI=./n&OTASYNCML_PORT=80"
                    "&OTASYNCML_SERVER_USERNAME=su&OTASYNCML_SERVER_PASSWORD=sp"
                    "&OTASYNCML_HTTP_USERNAME=hu&OTASYNCML_CONREF_REFID=napid&OTASYNCML_CONREF_ADDR=x"),
            std::string(kXmlDeclaration) +
                "<wap-provisioningdoc>\r\n<characteristic type=\"APPLICATION\">\r\n"
                "<parm name=\"APPID\" value=\"w5\"/>\r\n<parm name=\"TO-NAPID\" value=\"napid\"/>\r\n"
                "<parm name=\"NAME\" value=\"Sync\"/>\r\n<parm name=\"ADDR\" value=\"http://sync.example\"/>\r\n"
                "<characteristic type=\"RESOURCE\">\r\n<parm name=\"URI\" value=\"./c\"/>\r\n"
                "<parm name=\"NAME\" value=\"Contacts\"/>\r\n<parm name=\"AACCEPT\" value=\"text/x-vcard\"/>\r\n"
                "</characteristic>\r\n"
                "<characteristic type=\"RESOURCE\">\r\n<parm name=\"URI\" value=\"./k\"/>\r\n"
                "<parm name=\"NAME\" value=\"Cal\"/>\r\n<parm name=\"AACCEPT\" value=\"text/x-vcalendar\"/>\r\n"
                "</characteristic>\r\n"
                "<characteristic type=\"APPAUTH\">\r\n<parm name=\"AAUTHNAME\" value=\"su\"/>\r\n"
                "<parm name=\"AAUTHSECRET\" value=\"sp\"/>\r\n</characteristic>\r\n"
                "</characteristic>\r\n</wap-provisioningdoc>\r\n");
}

TEST_F(OtaSyncMLForm, PushesGoToTheSyncSettingsOrThePushPort) {
  struct Case {
    const char* query;
    const char* udh;
    std::string contentType;
    WbxmlCompiler compiler;
  };
  const Case cases[] = {
      {"OTASYNCML_HOSTADDR=s.example&OTASYNCML_CONTACTS_URI=c", "060504C34CC002", "0502020B81EA", OTASyncMLCompile},
      {"OTASYNCML_TYPE=OMA&OTASYNCML_HOSTADDR=s.example&OTASYNCML_CONTACTS_URI=c", "0605040B8423F0", "B6",
       OTAOMACompile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string wbxml = CompileWbxml(c.compiler, Preview(c.query));
    ASSERT_FALSE(wbxml.empty());
    const auto keys = SendOne(c.query);
    EXPECT_EQ(keys.at("UDH"), c.udh);
    // Headers length, the content type, no other header.
    EXPECT_EQ(keys.at("Data").substr(2), "06" + OtaLengthOctet(c.contentType) + c.contentType + OtaHex(wbxml));
  }
  const std::string log = WebLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_NE(log.find(",WAPOTASyncML,"), std::string::npos) << log;
  EXPECT_EQ(log.find(",WAPOTA,"), std::string::npos) << log;

  // Signed: the long content type with SEC and MAC.
  const std::string query = "OTASYNCML_HOSTADDR=s.example&OTASYNCML_CONTACTS_URI=c&OTAPIN=1234";
  const std::string wbxml = CompileWbxml(OTASyncMLCompile, Preview(query));
  const auto keys = SendOne(query);
  PushSecurityValues security;
  ASSERT_TRUE(BuildPushSecurityValues("1234", "", reinterpret_cast<const unsigned char*>(wbxml.data()), wbxml.size(),
                                      "test", &security));
  EXPECT_EQ(keys.at("Data").substr(2),
            "06331F3102020B81EA918192" + OtaHex(security.mac) + "00" + OtaHex(wbxml));
}

// The form's documents always compile; a document without its root shows the page a compiler
// refusal gets.
TEST_F(OtaSyncMLForm, UncompiledDocumentHasTheFormsOwnPage) {
  OtaForm form;
  form.document = "<Nothing/>";
  form.compiler = OTASyncMLCompile;
  form.contentType = OtaContentType::kSyncSettings;
  form.ports = &kOtaSyncSettingsPorts;
  form.logType = "WAPOTASyncML";
  form.answers.invalidTitle = "Invalid format for OTA SyncML File";
  form.answers.invalidHeading = "Invaild format for OTA SyncML File";
  for (const bool browser : {false, true}) {
    const std::string request = "GET /?PhoneNumber=1 HTTP/1.1\r\nHost: g\r\n\r\n";
    UrlSubmission submission;
    submission.request = static_cast<char*>(GWmalloc(request.size() + 1));
    std::memcpy(submission.request, request.c_str(), request.size() + 1);
    submission.http11 = true;
    submission.isBrowser = browser;
    const std::string answer = AnswerOf([&](const WebConnection& connection) {
      RunOtaForm(connection, submission, form);
    });
    EXPECT_EQ(OtaAnswerStatus(answer), browser ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") << answer;
    EXPECT_EQ(OtaErrorPageTitle(answer), "Invalid format for OTA SyncML File");
    EXPECT_EQ(OtaErrorPageHeading(answer), "Invaild format for OTA SyncML File");
    EXPECT_EQ(OtaErrorPageDetail(answer), "");
  }
  // The preview shows the document all the same.
  const std::string request = "GET /?PhoneNumber=&OTA_SUBMIT_VIEWXML=1 HTTP/1.1\r\nHost: g\r\n\r\n";
  UrlSubmission submission;
  submission.request = static_cast<char*>(GWmalloc(request.size() + 1));
  std::memcpy(submission.request, request.c_str(), request.size() + 1);
  submission.http11 = true;
  submission.viewXml = true;
  const std::string answer = AnswerOf([&](const WebConnection& connection) {
    RunOtaForm(connection, submission, form);
  });
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_TRUE(OtaAnswerHasHeader(answer, "Content-Type: text/xml")) << answer;
  EXPECT_EQ(AnswerBody(answer), "<Nothing/>");
  EXPECT_TRUE(QueueFiles().empty());
}

// ---- The OTAIMPS_ form --------------------------------------------------------------------

using OtaImpsForm = OtaFormFixture;

TEST_F(OtaImpsForm, DocumentDefaultsAndChecks) {
  const std::string answer = Send("PhoneNumber=1&OTAIMPS_NAME=IM");
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(OtaErrorPageDetail(answer), "OTAIMPS_HOSTADDR parameter required");

  EXPECT_EQ(Preview("OTAIMPS_HOSTADDR=im.example/wv&OTAIMPS_PASSWORD=orphan"),
            std::string(kXmlDeclaration) +
                "<WVSettings>\r\n<WVOTAVersion>1.0</WVOTAVersion>\r\n<WVCommon>\r\n"
                "<WVSettingsName>IM Settings</WVSettingsName>\r\n"
                "<WVSupportedVersion>1.0</WVSupportedVersion>\r\n<WVSupportedVersion>1.1</WVSupportedVersion>\r\n"
                "<WVPreferredProtocol/>\r\n</WVCommon>\r\n<WVHTTP>\r\n<WVSAPURI>im.example/wv</WVSAPURI>\r\n"
                "<WVSAPFourWaySupported>T</WVSAPFourWaySupported>\r\n</WVHTTP>\r\n</WVSettings>\r\n");
  EXPECT_NE(Preview("OTAIMPS_NAME=Chat&OTAIMPS_HOSTADDR=h&OTAIMPS_USERNAME=u&OTAIMPS_PASSWORD=p&OTAIMPS_CONNREF=r")
                .find("<WVSettingsName>Chat</WVSettingsName>\r\n<WVRefName>r</WVRefName>\r\n"
                      "<WVSupportedVersion>1.0</WVSupportedVersion>\r\n"
                      "<WVSupportedVersion>1.1</WVSupportedVersion>\r\n"
                      "<WVUserID>u</WVUserID>\r\n<WVPassword>p</WVPassword>\r\n"),
            std::string::npos);
}

TEST_F(OtaImpsForm, PushCarriesTheWvTypeToItsPort) {
  for (const bool signed_ : {false, true}) {
    SCOPED_TRACE(signed_);
    const std::string query = std::string("OTAIMPS_HOSTADDR=http://im.example/") + (signed_ ? "&OTAPIN=4321" : "");
    const std::string wbxml = CompileWbxml(OTAWVCompile, Preview(query));
    ASSERT_FALSE(wbxml.empty());
    const auto keys = SendOne(query);
    EXPECT_EQ(keys.at("UDH"), "060504C34D23F0");
    std::string contentType = std::string("1F2A") + kWvTypeText;
    if (signed_) {
      PushSecurityValues security;
      ASSERT_TRUE(BuildPushSecurityValues("4321", "", reinterpret_cast<const unsigned char*>(wbxml.data()),
                                          wbxml.size(), "test", &security));
      contentType = std::string("1F56") + kWvTypeText + "918192" + OtaHex(security.mac) + "00";
    }
    EXPECT_EQ(keys.at("Data").substr(2), "06" + OtaLengthOctet(contentType) + contentType + OtaHex(wbxml));
  }
  EXPECT_NE(WebLog().find(",WAPOTAIMPS,"), std::string::npos) << WebLog();

  // Longer than one message: segments of the same port pair sharing one reference.
  Configure("", true);
  ClearQueue();
  const std::string answer =
      Send("PhoneNumber=%2B447700900123&OTAIMPS_HOSTADDR=http://im.example/wireless-village/sap&OTAIMPS_USERNAME=u");
  EXPECT_EQ(OtaAnswerStatus(answer), "HTTP/1.1 200 OK") << answer;
  std::vector<std::string> udhs;
  for (const std::string& file : QueueFiles()) udhs.push_back(OtaMessageKeys(file).at("UDH"));
  std::sort(udhs.begin(), udhs.end());
  ASSERT_EQ(udhs.size(), 2u);
  for (size_t i = 0; i < udhs.size(); ++i) {
    EXPECT_EQ(udhs[i].substr(0, 18), "0B0504C34D23F00003") << udhs[i];
    EXPECT_EQ(udhs[i].substr(18, 2), udhs[0].substr(18, 2));
    EXPECT_EQ(udhs[i].substr(20), i == 0 ? "0201" : "0202");
  }
}

// ---- The OTAOMA_ form ---------------------------------------------------------------------

using OtaOmaForm = OtaFormFixture;

TEST_F(OtaOmaForm, NetworkDefaultsAndLinks) {
  EXPECT_EQ(Preview("OTAOMA_BOOTSTRAP_NAME="), std::string(kXmlDeclaration) +
                                                    "<wap-provisioningdoc>\r\n</wap-provisioningdoc>\r\n");

  EXPECT_EQ(Preview("OTAOMA_BOOTSTRAP_NAME=Test+Net&OTAOMA_NAPDEF_NAP-ADDRESS=internet.example"
                    "&OTAOMA_NAPDEF_BEARER=gsm-gprs"),
            std::string(kXmlDeclaration) +
                "<wap-provisioningdoc>\r\n<characteristic type=\"BOOTSTRAP\">\r\n"
                "<parm name=\"NAME\" value=\"Test Net\"/>\r\n</characteristic>\r\n"
                "<characteristic type=\"NAPDEF\">\r\n<parm name=\"NAME\" value=\"Test Net\"/>\r\n"
                "<parm name=\"NAPID\" value=\"Test_Net_NAPID\"/>\r\n<parm name=\"BEARER\" value=\"gsm-gprs\"/>\r\n"
                "<parm name=\"NAP-ADDRESS\" value=\"internet.example\"/>\r\n"
                "<parm name=\"NAP-ADDRTYPE\" value=\"APN\"/>\r\n<parm name=\"INTERNET\"/>\r\n"
                "</characteristic>\r\n</wap-provisioningdoc>\r\n");

  // No access point: no NAPDEF or proxy, and the browser links to INTERNET.
  EXPECT_EQ(Preview("OTAOMA_NAPDEF_NAME=N&OTAOMA_PXLOGICAL_STARTPAGE=http://home.example/"
                    "&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3"),
            std::string(kXmlDeclaration) +
                "<wap-provisioningdoc>\r\n<characteristic type=\"APPLICATION\">\r\n"
                "<parm name=\"APPID\" value=\"w2\"/>\r\n<parm name=\"TO-NAPID\" value=\"INTERNET\"/>\r\n"
                "<characteristic type=\"RESOURCE\">\r\n<parm name=\"URI\" value=\"http://home.example/\"/>\r\n"
                "<parm name=\"STARTPAGE\"/>\r\n</characteristic>\r\n</characteristic>\r\n"
                "</wap-provisioningdoc>\r\n");

  // A proxy: the logical and physical proxy, and every application links to it.
  EXPECT_EQ(Preview("OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAP-ADDRESS=%2B441234&OTAOMA_NAPDEF_BEARER=GSM-CSD"
                    "&OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME=u&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.1.2.3"
                    "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9203&OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW=pw"
                    "&OTAOMA_ORLIXURL=http://mmsc.example/"),
            std::string(kXmlDeclaration) +
                "<wap-provisioningdoc>\r\n<characteristic type=\"BOOTSTRAP\">\r\n"
                "<parm name=\"NAME\" value=\"Op\"/>\r\n<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>\r\n"
                "</characteristic>\r\n"
                "<characteristic type=\"NAPDEF\">\r\n<parm name=\"NAME\" value=\"Op\"/>\r\n"
                "<parm name=\"NAPID\" value=\"Op_NAPID\"/>\r\n<parm name=\"BEARER\" value=\"GSM-CSD\"/>\r\n"
                "<parm name=\"NAP-ADDRESS\" value=\"+441234\"/>\r\n<parm name=\"NAP-ADDRTYPE\" value=\"E164\"/>\r\n"
                "<characteristic type=\"NAPAUTHINFO\">\r\n<parm name=\"AUTHTYPE\" value=\"PAP\"/>\r\n"
                "<parm name=\"AUTHNAME\" value=\"u\"/>\r\n</characteristic>\r\n</characteristic>\r\n"
                "<characteristic type=\"PXLOGICAL\">\r\n<parm name=\"NAME\" value=\"Op\"/>\r\n"
                "<parm name=\"PROXY-ID\" value=\"Op_Proxy\"/>\r\n"
                "<characteristic type=\"PXAUTHINFO\">\r\n<parm name=\"PXAUTH-TYPE\" value=\"HTTP-BASIC\"/>\r\n"
                "<parm name=\"PXAUTH-PW\" value=\"pw\"/>\r\n</characteristic>\r\n"
                "<characteristic type=\"PXPHYSICAL\">\r\n<parm name=\"PHYSICAL-PROXY-ID\" value=\"Op_PhProxy\"/>\r\n"
                "<parm name=\"PXADDR\" value=\"10.1.2.3\"/>\r\n<parm name=\"PXADDRTYPE\" value=\"IPV4\"/>\r\n"
                "<parm name=\"TO-NAPID\" value=\"Op_NAPID\"/>\r\n"
                "<characteristic type=\"PORT\">\r\n<parm name=\"PORTNBR\" value=\"9203\"/>\r\n"
                "<parm name=\"SERVICE\" value=\"CO-SEC-WSP\"/>\r\n</characteristic>\r\n"
                "</characteristic>\r\n</characteristic>\r\n"
                "<characteristic type=\"APPLICATION\">\r\n<parm name=\"APPID\" value=\"w4\"/>\r\n"
                "<parm name=\"NAME\" value=\"Op\"/>\r\n<parm name=\"TO-PROXY\" value=\"Op_Proxy\"/>\r\n"
                "<parm name=\"ADDR\" value=\"http://mmsc.example/\"/>\r\n</characteristic>\r\n"
                "</wap-provisioningdoc>\r\n");

  struct Case {
    const char* query;
    const char* present;
    const char* absent;
  };
  const Case cases[] = {
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_NAPDEF_NAP-ADDRESS=a&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=(BLANK)"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=9201",
       "<parm name=\"INTERNET\"/>", "PORTNBR"},
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_NAPDEF_NAP-ADDRESS=a&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=(BLANK)",
       "<parm name=\"PXADDR\" value=\"\"/>\r\n<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>", nullptr},
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_NAPDEF_NAP-ADDRESS=a&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=proxy.example",
       "<parm name=\"PXADDRTYPE\" value=\"ALPHA\"/>", "INTERNET"},
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_NAPDEF_NAP-ADDRESS=a&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.0.0.1"
       "&OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR=8080",
       "<parm name=\"PORTNBR\" value=\"8080\"/>\r\n</characteristic>", "SERVICE"},
      {"OTAOMA_PXLOGICAL_NAME=Px&OTAOMA_NAPDEF_NAP-ADDRESS=a&OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR=10.0.0.1",
       "<parm name=\"NAME\" value=\"Px\"/>\r\n<parm name=\"NAPID\" value=\"Px_NAPID\"/>", nullptr},
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_IMPS_HOSTADDR=im&OTAOMA_IMPS_USERNAME=u&OTAOMA_IMPS_PASSWORD=p",
       "<parm name=\"APPID\" value=\"wA\"/>\r\n<parm name=\"TO-NAPID\" value=\"INTERNET\"/>\r\n"
       "<parm name=\"ADDR\" value=\"im\"/>\r\n<characteristic type=\"APPAUTH\">\r\n"
       "<parm name=\"AAUTHLEVEL\" value=\"APPSRV\"/>\r\n<parm name=\"AAUTHNAME\" value=\"u\"/>\r\n"
       "<parm name=\"AAUTHSECRET\" value=\"p\"/>",
       nullptr},
      {"OTAOMA_NAPDEF_NAME=N&OTAOMA_SYNCML_HOSTADDR=s&OTAOMA_SYNCML_NOTES_URI=n&OTAOMA_SYNCML_AAUTHNAME=a",
       "<parm name=\"APPID\" value=\"w5\"/>\r\n<parm name=\"TO-NAPID\" value=\"INTERNET\"/>\r\n"
       "<parm name=\"ADDR\" value=\"s\"/>\r\n<characteristic type=\"RESOURCE\">\r\n"
       "<parm name=\"URI\" value=\"n\"/>\r\n<parm name=\"AACCEPT\" value=\"text/plain\"/>\r\n</characteristic>\r\n"
       "<characteristic type=\"APPAUTH\">\r\n<parm name=\"AAUTHNAME\" value=\"a\"/>\r\n</characteristic>",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string document = Preview(c.query);
    if (c.present != nullptr) {
      EXPECT_NE(document.find(c.present), std::string::npos) << document;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(document.find(c.absent), std::string::npos) << document;
    }
  }
}

TEST_F(OtaOmaForm, MailApplications) {
  const std::string mail =
      "OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_EMAIL_APPID=143&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_AAUTHSECRET=pw"
      "&OTAOMA_EMAIL_FROM=me%40example.com&OTAOMA_EMAIL_INADDR=imap.example&OTAOMA_EMAIL_STARTTLS=yes";
  EXPECT_EQ(Preview(mail),
            std::string(kXmlDeclaration) +
                "<wap-provisioningdoc>\r\n<characteristic type=\"BOOTSTRAP\">\r\n"
                "<parm name=\"NAME\" value=\"Op\"/>\r\n</characteristic>\r\n"
                "<characteristic type=\"APPLICATION\">\r\n<parm name=\"APPID\" value=\"25\"/>\r\n"
                "<parm name=\"PROVIDER-ID\" value=\"Op\"/>\r\n<parm name=\"NAME\" value=\"me@example.com\"/>\r\n"
                "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>\r\n<parm name=\"FROM\" value=\"me@example.com\"/>\r\n"
                "<characteristic type=\"APPADDR\">\r\n<parm name=\"ADDR\" value=\"imap.example\"/>\r\n"
                "<characteristic type=\"PORT\">\r\n<parm name=\"PORTNBR\" value=\"25\"/>\r\n"
                "<parm name=\"SERVICE\" value=\"STARTTLS\"/>\r\n</characteristic>\r\n</characteristic>\r\n"
                "</characteristic>\r\n"
                "<characteristic type=\"APPLICATION\">\r\n<parm name=\"APPID\" value=\"143\"/>\r\n"
                "<parm name=\"PROVIDER-ID\" value=\"Op\"/>\r\n<parm name=\"NAME\" value=\"me@example.com\"/>\r\n"
                "<parm name=\"TO-NAPID\" value=\"INTERNET\"/>\r\n"
                "<characteristic type=\"APPADDR\">\r\n<parm name=\"ADDR\" value=\"imap.example\"/>\r\n"
                "<characteristic type=\"PORT\">\r\n<parm name=\"PORTNBR\" value=\"143\"/>\r\n"
                "<parm name=\"SERVICE\" value=\"STARTTLS\"/>\r\n</characteristic>\r\n</characteristic>\r\n"
                "<characteristic type=\"APPAUTH\">\r\n<parm name=\"AAUTHNAME\" value=\"me\"/>\r\n"
                "<parm name=\"AAUTHSECRET\" value=\"pw\"/>\r\n</characteristic>\r\n"
                "</characteristic>\r\n</wap-provisioningdoc>\r\n");

  struct Case {
    std::string query;
    const char* present;
    const char* absent;
  };
  const Case cases[] = {
      {mail + "&OTAOMA_EMAIL_INADDR_ENCRYPT=Yes", "<parm name=\"SERVICE\" value=\"993\"/>", nullptr},
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_EMAIL_APPID=110&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_FROM=f"
       "&OTAOMA_EMAIL_INADDR=pop&OTAOMA_EMAIL_INADDR_ENCRYPT=1&OTAOMA_EMAIL_OUTADDR=smtp"
       "&OTAOMA_EMAIL_OUTADDR_PORTNBR=0&OTAOMA_EMAIL_OUTADDR_ENCRYPT=on&OTAOMA_EMAIL_SMTPAUTH=yes"
       "&OTAOMA_EMAIL_DISPLAY_NAME=Me",
       "<parm name=\"DISPLAY-NAME\" value=\"Me\"/>\r\n<parm name=\"FROM\" value=\"f\"/>\r\n"
       "<characteristic type=\"APPADDR\">\r\n<parm name=\"ADDR\" value=\"smtp\"/>\r\n"
       "<characteristic type=\"PORT\">\r\n<parm name=\"PORTNBR\" value=\"25\"/>\r\n"
       "<parm name=\"SERVICE\" value=\"465\"/>\r\n</characteristic>\r\n</characteristic>\r\n"
       "<characteristic type=\"APPAUTH\">\r\n<parm name=\"AAUTHTYPE\" value=\"LOGIN\"/>\r\n"
       "<parm name=\"AAUTHNAME\" value=\"me\"/>\r\n</characteristic>",
       nullptr},
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_EMAIL_APPID=110&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_FROM=f"
       "&OTAOMA_EMAIL_INADDR=pop&OTAOMA_EMAIL_INADDR_ENCRYPT=1&OTAOMA_EMAIL_INADDR_PORTNBR=1110",
       "<parm name=\"PORTNBR\" value=\"1110\"/>\r\n<parm name=\"SERVICE\" value=\"995\"/>", nullptr},
      // Without a FROM address no mail application, and no complaint.
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_EMAIL_APPID=110&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_INADDR=pop", nullptr,
       "APPLICATION"},
      {"OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_EMAIL_APPID=0&OTAOMA_EMAIL_AAUTHNAME=me&OTAOMA_EMAIL_FROM=f"
       "&OTAOMA_EMAIL_INADDR=pop",
       nullptr, "APPLICATION"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string document = Preview(c.query);
    if (c.present != nullptr) {
      EXPECT_NE(document.find(c.present), std::string::npos) << document;
    }
    if (c.absent != nullptr) {
      EXPECT_EQ(document.find(c.absent), std::string::npos) << document;
    }
  }
}

TEST_F(OtaOmaForm, PushGoesToThePushPortPlainOrSigned) {
  for (const char* pin : {"", "&OTAPIN=1234&OTAPINTYPE=USERPIN"}) {
    SCOPED_TRACE(pin);
    const std::string query = std::string("OTAOMA_BOOTSTRAP_NAME=Op&OTAOMA_NAPDEF_NAP-ADDRESS=apn") + pin;
    const std::string wbxml = CompileWbxml(OTAOMACompile, Preview(query));
    ASSERT_FALSE(wbxml.empty());
    const auto keys = SendOne(query);
    EXPECT_EQ(keys.at("UDH"), "0605040B8423F0");
    std::string contentType = "01B6";
    if (*pin != '\0') {
      PushSecurityValues security;
      ASSERT_TRUE(BuildPushSecurityValues("1234", "USERPIN", reinterpret_cast<const unsigned char*>(wbxml.data()),
                                          wbxml.size(), "test", &security));
      contentType = "2F1F2DB6918192" + OtaHex(security.mac) + "00";
    }
    EXPECT_EQ(keys.at("Data").substr(2), "06" + contentType + OtaHex(wbxml));
  }
  EXPECT_NE(WebLog().find(",OTAOMA,"), std::string::npos) << WebLog();
}

}  // namespace
