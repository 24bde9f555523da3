// The WAP push PDU builder: content types and parameters, the three body encodings, the
// provisioning MAC with its IMSI key, header fields and the size limit, as exact octets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/wap/push_pdu.h"
#include "platform/hestle/hestle.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/wbxml_bytes.h"

namespace {

struct Pdu {
  int result = 0;
  std::string error;
  std::vector<unsigned char> bytes;
  // The PDU after its transaction id, which is the shared counter's next value.
  std::string AfterTid() const {
    return bytes.empty() ? "" : WbxmlHex(std::vector<unsigned char>(bytes.begin() + 1, bytes.end()));
  }
};

Pdu Build(const char* type, const std::string& content, int encoding, const char* appId = "",
          const char* headers = "", const char* material = "", const char* method = "", uint32_t limit = 0) {
  Pdu pdu;
  uint32_t length = limit;
  pdu.result = CreateWAPPushBinary(type, content.c_str(), encoding, appId, headers, material, method, pdu.error,
                                   pdu.bytes, length);
  if (pdu.result == 1) {
    EXPECT_EQ(length, pdu.bytes.size());
  }
  return pdu;
}

std::string MacHex(const std::string& key, const std::string& body) {
  char mac[41];
  EXPECT_TRUE(GenerateHMAC(reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                           reinterpret_cast<const unsigned char*>(body.data()), body.size(), mac));
  return "'" + std::string(mac) + "' 00";
}

TEST(PushPdu, ContentTypesParametersAndBodies) {
  struct Case {
    const char* name;
    const char* type;
    std::string content;
    int encoding;
    const char* appId;
    const char* headers;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"hex body with separators", "application/vnd.wap.sic", "01 02-0:3 4", 2 - 1, "", "", "06 01 AE 01 02 03"},
      {"text body", "text/plain", "hi", 0, "", "", "06 01 83 'hi'"},
      {"untyped parameter on an unknown type", "application/x-custom; level=1", "", 0, "", "",
       "06 1E 1D 'application/x-custom' 00 'level' 00 '1' 00"},
      {"type and start quoted", "application/vnd.wap.multipart.related; type=\"application/smil\"; start=\"<s1>\"", "",
       0, "", "", "06 1A 19 B3 89 'application/smil' 00 8A '<s1>' 00"},
      {"well-known type parameter, charset, name and filename",
       "application/vnd.wap.multipart.related; type=application/vnd.wap.wmlc ;charset=UTF-8; name='a b'; "
       "filename=f.x",
       "", 0, "", "", "06 10 0F B3 89 94 81 EA 85 'a b' 00 86 'f.x' 00"},
      {"unknown charset, empty value and no '=' are dropped", "text/plain; charset=bogus; name=\"\"; flag", "", 0,
       "", "", "06 01 83"},
      {"parameters end where no ';' follows", "text/plain; name=a b; start=c", "", 0, "", "",
       "06 05 04 83 85 'a' 00"},
      {"headers then the application id", "text/plain", "", 0, "x-wap-application:wml.ua", "Push-Flag: 1\r\n",
       "06 05 83 B4 81 AF 82"},
      {"SI document compiled, type replaced", "text/vnd.wap.si", "<si><indication href=\"http://a\"/></si>", 2, "",
       "", "06 01 AE 02 05 6A 00 45 86 0C 03 'a' 00 01 01"},
      {"document kind found ignoring case, other type kept", "application/x-y", "<SL href=\"http://a\"/>", 2, "", "",
       "06 10 'application/x-y' 00"},
  };
  for (const Case& c : cases) {
    const Pdu pdu = Build(c.type, c.content, c.encoding, c.appId, c.headers);
    ASSERT_EQ(pdu.result, 1) << c.name << ": " << pdu.error;
    EXPECT_EQ(pdu.bytes[1], 0x06) << c.name;
    EXPECT_EQ(pdu.AfterTid(), ExpectedWbxml(c.expected)) << c.name;
  }
}

TEST(PushPdu, ProvisioningMacKeys) {
  const std::string doc = "<wap-provisioningdoc><characteristic type=\"BOOTSTRAP\"/></wap-provisioningdoc>";
  const std::string body("\x03\x0B\x6A\x00\x45\x86\x56\x01\x01", 9);
  const std::string imsi15Key("\x09\x10\x10\x10\x32\x54\x76\x98", 8);    // 001010123456789
  const std::string imsi14Key("\x01\x10\x10\x10\x32\x54\x76\xF8", 8);    // 00101012345678
  struct Case {
    const char* material;
    const char* method;
    const char* sec;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"001010123456789", "NETWPIN", "80", imsi15Key},
      {"00101012345678", "netwpin", "80", imsi14Key},
      {"001010123456789:1234", "NETWPIN", "82", imsi15Key + "1234"},
      {"001010123456789:1234", "USERNETWPIN", "82", imsi15Key + "1234"},
      {"001010123456789", "USERNETWPIN", "80", imsi15Key},
      {"0010101234567891234", "NETWPIN", "80", imsi15Key},  // 15 digits used
      {"12:34", "USERPIN", "81", "12:34"},
      {"1234", "anything", "81", "1234"},
  };
  for (const Case& c : cases) {
    const Pdu pdu = Build("text/vnd.wap.connectivity-xml", doc, 2, "", "", c.material, c.method);
    ASSERT_EQ(pdu.result, 1) << c.material << ": " << pdu.error;
    EXPECT_EQ(pdu.AfterTid(),
              ExpectedWbxml("06 2F 1F 2D B6 91 " + std::string(c.sec) + " 92 " + MacHex(c.key, body) + " " +
                            WbxmlHex(std::vector<unsigned char>(body.begin(), body.end()))))
        << c.material << " " << c.method;
  }
}

TEST(PushPdu, LimitsAndErrors) {
  // TID, 06, 01, 83 and the body: a body of 996 octets makes 1,000.
  EXPECT_EQ(Build("text/plain", std::string(996, 'x'), 0).result, 1);
  const Pdu tooLarge = Build("text/plain", std::string(997, 'x'), 0);
  EXPECT_EQ(tooLarge.result, 0);
  EXPECT_EQ(tooLarge.error, "Push data is too large (4 + 0 + 997 > 1000)");
  const Pdu small = Build("text/plain", "abcdef", 0, "", "Pragma: no-cache", "", "", 10);
  EXPECT_EQ(small.error, "Push data is too large (4 + 2 + 6 > 10)");
  EXPECT_EQ(Build("text/plain", "abcd", 0, "", "", "", "", 8).result, 1);

  const Pdu unknown = Build("text/vnd.wap.si", "<unknown/>", 2);
  EXPECT_EQ(unknown.result, 0);
  EXPECT_EQ(unknown.error, "XML Content Not Recognised");

  // A long parameter list is never cut: the PDU limit decides.
  std::string type = "text/plain";
  for (int i = 0; i < 3; ++i) type += "; p" + std::to_string(i) + "=" + std::string(150, 'v');
  const Pdu many = Build(type.c_str(), "", 0);
  ASSERT_EQ(many.result, 1);
  EXPECT_EQ(many.bytes.size(), 2u + 2 + 3 + 1 + 3 * (3 + 151));
}

class PushPduLog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolderWithDebugLog(dir_)); }
  void TearDown() override { StopDebugLogForTest(); }
  TempDir dir_;
};

TEST_F(PushPduLog, KeyMaterialNeverReachesTheLog) {
  const Pdu pdu = Build("text/vnd.wap.connectivity-xml", "<wap-provisioningdoc></wap-provisioningdoc>", 2, "", "",
                        "262019876543210:4321", "USERNETWPIN");
  ASSERT_EQ(pdu.result, 1);
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("CreateWAPPushBinary"), std::string::npos) << log;
  EXPECT_NE(log.find("IMSI encoded"), std::string::npos) << log;
  EXPECT_EQ(log.find("262019876543210"), std::string::npos) << log;
  EXPECT_EQ(log.find("4321"), std::string::npos) << log;
  EXPECT_EQ(log.find("\x62\x02\x91\x78"), std::string::npos);
}

}  // namespace
