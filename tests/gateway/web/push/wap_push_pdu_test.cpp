// The SI, SL and bookmark PDUs of the URL interface octet by octet: href tokens, actions,
// dates, the content type that follows the text, the WBXML version and charset settings.
#include <gtest/gtest.h>

#include <string>

#include "gateway/web/push/push_delivery.h"
#include "gateway/web/push/wap_push_request.h"
#include "platform/ini/ini.h"
#include "tests/support/test_support.h"

namespace {

class WapPushPdu : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n")); }
  void Set(const char* key, const char* value) {
    ASSERT_TRUE(IniWriteString(dir_.File("TOLLAN.INI"), "TOLLAN", key, value));
  }
  TempDir dir_;
};

ServicePushValues Url(const std::string& url) {
  ServicePushValues values;
  values.url = CompletePushUrl(url);
  return values;
}

TEST_F(WapPushPdu, SlHrefTokensAndActions) {
  struct Case {
    const char* url;
    const char* action;
    const char* hex;  // after the transaction id and the headers
  };
  const Case cases[] = {
      {"www.example.com", "", "02066A00850A03" "6578616D706C652E636F6D" "0001"},
      {"HTTP://WWW.x.org", "Execute-Low", "02066A00850A03" "782E6F7267" "00" "05" "01"},
      {"http://x.org", "execute-high", "02066A00850903" "782E6F7267" "00" "06" "01"},
      {"https://www.x.org", "CACHE", "02066A00850C03" "782E6F7267" "00" "07" "01"},
      {"https://x.org", "other", "02066A00850B03" "782E6F7267" "0001"},
      {"ftp://x.org", "", "02066A00850803" "6674703A2F2F782E6F7267" "0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ServicePushValues values = Url(c.url);
    values.action = c.action;
    EXPECT_EQ(BuildSLPushPdu(0x7F, values), std::string("7F0601B0") + c.hex);
  }
}

TEST_F(WapPushPdu, SiCarriesIdActionDatesAndText) {
  ServicePushValues values = Url("http://www.example.com/news");
  values.siId = "n1";
  values.action = "signal-medium";
  values.expires = "2024-07-01T00:00:00Z";
  values.created = "2024-06-30 12:30";
  values.text = "News";
  EXPECT_EQ(BuildSIPushPdu(0x01, values),
            "010601AE" "02056A0045C6" "0D03" "6578616D706C652E636F6D2F6E657773" "00"
            "1103" "6E31" "00" "07" "10C304" "20240701" "0AC306" "202406301230" "01" "03" "4E657773" "00" "0101");
  // No digits: no date attribute.
  values.expires = "never";
  EXPECT_EQ(BuildSIPushPdu(0x01, values).find("10C3"), std::string::npos);
}

TEST_F(WapPushPdu, ContentTypeFollowsTheTextAndTheCharsetSetting) {
  ServicePushValues values = Url("x.org");
  values.text = "caf\xC3\xA9";
  // UTF-8 text that is not ASCII: the content type with its charset parameter.
  EXPECT_EQ(BuildSIPushPdu(0x10, values).substr(0, 18), "10060403AE81EA0205");
  EXPECT_NE(BuildSIPushPdu(0x10, values).find("03636166C3A900"), std::string::npos);
  values.text = "cafe";
  EXPECT_EQ(BuildSIPushPdu(0x10, values).substr(0, 12), "100601AE0205");
  // Without UTF-8 the document is ISO-8859-1 and the text Windows-1252.
  Set("WAPPushUseUTF8", "No");
  values.text = "caf\xC3\xA9";
  const std::string latin = BuildSIPushPdu(0x10, values);
  EXPECT_EQ(latin.substr(0, 20), "100601AE020504004" "5C6");
  EXPECT_NE(latin.find("03636166E900"), std::string::npos) << latin;
}

TEST_F(WapPushPdu, WbxmlVersionSetting) {
  const std::pair<const char*, const char*> cases[] = {{"1.3", "03"}, {"1.1", "01"}, {"", "02"}, {"0.9", "02"},
                                                       {"2.0", "10"}};
  for (const auto& [setting, octet] : cases) {
    SCOPED_TRACE(setting);
    Set("WAPPushWBXMLVersion", setting);
    EXPECT_EQ(BuildSLPushPdu(0x00, Url("x.org")).substr(8, 2), octet);
  }
}

TEST_F(WapPushPdu, PushHeadersFromTheRequestOverrideTheSettings) {
  Set("WAPPushInitiatorURI", "http://setting.example");
  ServicePushValues values = Url("x.org");
  values.initiatorUri = "a";
  values.pushFlag = "2";
  // Headers: six octets: B0, B1 "a" 00, B4 82.
  EXPECT_EQ(BuildSLPushPdu(0x00, values).substr(0, 18), "000606B0B16100B482");
}

TEST_F(WapPushPdu, BookmarkHasSeventyOctetsBesidesNameAndUrl) {
  const std::string pdu = BuildBookmarkPdu(0x33, "N", "http://u");
  EXPECT_EQ(pdu.size() / 2, 70u + 1 + 8);
  // 63 octets of name and URL fill one segment of 133 octets; one more needs two.
  EXPECT_EQ(PushSegmentsFor(BuildBookmarkPdu(0, std::string(55, 'n'), "http://u").size(), 140, false, false).count, 1u);
  EXPECT_EQ(PushSegmentsFor(BuildBookmarkPdu(0, std::string(56, 'n'), "http://u").size(), 140, false, false).count, 2u);
  EXPECT_EQ(CompletePushUrl("u.example"), "http://u.example");
  EXPECT_EQ(CompletePushUrl("rtsp://u"), "rtsp://u");
  EXPECT_EQ(CompletePushUrl(std::string(1030, 'a')).size(), 1023u);
}

}  // namespace
