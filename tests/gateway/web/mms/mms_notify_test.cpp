// test-resource-lock: udp2948
// MMS notifications from the URL interface: the notification's fields octet for octet
// (copied from a fetched m-retrieve-conf, or made up without one), the push around it, the
// validation pages, and delivery by UDP from port 9200 and as binary SMS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_map.h"
#include "gateway/web/mms/mms_notification.h"
#include "gateway/web/send/send_parameters.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/ota_request_fixture.h"
#include "tests/support/push_datagram_catcher.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

using Octets = std::vector<unsigned char>;

Octets Bytes(const std::string& text) { return Octets(text.begin(), text.end()); }
Octets Cat(std::initializer_list<Octets> parts) {
  Octets all;
  for (const Octets& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// An m-retrieve-conf of the given size: type, transaction id, version 1.2, From, Subject,
// Content-Type, then padding as its body.
std::string RetrieveConf(size_t size, bool withType = true, bool withVersion = true) {
  std::string pdu;
  if (withType) pdu += std::string("\x8C\x84", 2);
  pdu += std::string("\x98" "T-77\x00", 6);
  if (withVersion) pdu += "\x8D\x92";
  pdu += std::string("\x89\x0E\x80+4711111111\x00", 16);
  pdu += std::string("\x96" "Fetched\x00", 9);
  pdu += std::string("\x84\xA3", 2);
  pdu.resize(size, 'x');
  return pdu;
}

std::unique_ptr<UrlSubmission> Submission(const std::string& query) {
  const std::string request = "GET /?PhoneNumber=%2B4712345678&" + query + " HTTP/1.1\r\nHost: gw\r\n\r\n";
  auto submission = std::make_unique<UrlSubmission>();
  SetSubmissionRequest(*submission, request);
  return submission;
}


class MmsNotify : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseStatCounters();
    StringMapTerm();
    ORLIXIniSetFilename("");
    PublishGatewayOptions(nullptr);
  }
  void Configure(const std::string& tollan, const std::string& orlix = "[ORLIX]\r\n") {
    ASSERT_TRUE(
        LoadSendMessageSettings(dir_, "[TOLLAN]\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n" + tollan, orlix));
  }
  std::string Send(const std::string& query, const std::string& phone = "%2B4712345678") {
    const std::string request = "GET /?PhoneNumber=" + phone + "&" + query + " HTTP/1.1\r\nHost: gateway\r\n\r\n";
    return DriveSendMessageText(request);
  }
  TempDir dir_;
};

TEST_F(MmsNotify, FieldsCopiedFromTheFetchedMessage) {
  Configure("");
  auto submission = Submission("MMSURL=x");
  std::string headers;
  std::string detail;
  const Octets pdu = BuildMmsNotificationForTest(*submission, "http://h/m", RetrieveConf(12000), true, &headers,
                                                 &detail);
  EXPECT_EQ(detail, "");
  EXPECT_EQ(pdu, Cat({{0x8C, 0x82}, Bytes(std::string("\x98" "T-77\x00", 6)), {0x8D, 0x92},
                      Bytes(std::string("\x89\x0E\x80+4711111111\x00", 16)), Bytes(std::string("\x96" "Fetched\x00", 9)),
                      {0x8A, 0x80}, {0x8E, 0x02, 0x2E, 0xE0}, {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80},
                      Bytes(std::string("\x83http://h/m\x00", 12))}));

  // Without validation: made-up id, version 1.0, "(no subject)", size 30000.
  const Octets blind = BuildMmsNotificationForTest(*submission, "http://h/m", "", false, &headers, &detail);
  ASSERT_GT(blind.size(), 12u);
  EXPECT_EQ(Octets(blind.begin(), blind.begin() + 3), (Octets{0x8C, 0x82, 0x98}));
  EXPECT_EQ(blind[11], 0x00);
  EXPECT_EQ(Cat({Octets(blind.begin() + 12, blind.end())}),
            Cat({{0x8D, 0x90}, Bytes(std::string("\x96(no subject)\x00", 14)), {0x8A, 0x80}, {0x8E, 0x02, 0x75, 0x30},
                 {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80}, Bytes(std::string("\x83http://h/m\x00", 12))}));

  // A sender of 40 characters takes the long value length.
  auto longSender = Submission("MMSFROM=" + std::string(40, 'a') + "&MMSSUBJECT=Hi");
  const Octets withSender = BuildMmsNotificationForTest(*longSender, "", "", false, &headers, &detail);
  const Octets expectedFrom = Cat({{0x89, 0x1F, 0x2A, 0x80}, Bytes(std::string(40, 'a')), {0x00}});
  EXPECT_NE(std::search(withSender.begin(), withSender.end(), expectedFrom.begin(), expectedFrom.end()),
            withSender.end());

  // Refusals of the fetched message.
  EXPECT_TRUE(BuildMmsNotificationForTest(*submission, "u", RetrieveConf(100, false), true, &headers, &detail).empty());
  EXPECT_EQ(detail, "MMS Message Type missing or invalid (should be m-retrieve-conf)");
  EXPECT_TRUE(BuildMmsNotificationForTest(*submission, "u", RetrieveConf(100, true, false), true, &headers, &detail)
                  .empty());
  EXPECT_EQ(detail, "Error: MMS Version header missing or invalid");

  // Three values of 1023 characters never overrun the notification.
  auto huge = Submission("MMSFROM=" + std::string(1023, 'f') + "&MMSSUBJECT=" + std::string(1023, 's'));
  detail.clear();
  EXPECT_TRUE(BuildMmsNotificationForTest(*huge, "http://" + std::string(1016, 'u'), "", false, &headers, &detail)
                  .empty());
  EXPECT_EQ(detail, "MMS notification too large");
}

TEST_F(MmsNotify, ShortNotificationsAndTextHeaders) {
  Configure("", "[ORLIX]\r\nShortMMSNotification=Yes\r\nMMSNotificationHeaderMaxSize=5000\r\n");
  auto submission = Submission("MMSFROM=me&MMSSUBJECT=Hi");
  std::string headers = "X-Mms-Message-Type: m-notification-ind\r\nSubject: mine";
  std::string detail;
  const Octets pdu = BuildMmsNotificationForTest(*submission, "http://h/m", RetrieveConf(12000), true, &headers,
                                                 &detail);
  EXPECT_EQ(std::count(pdu.begin(), pdu.end(), 0x89), 0);
  EXPECT_EQ(std::count(pdu.begin(), pdu.end(), 0x96), 0);
  const Octets size = {0x8E, 0x02, 0x13, 0x88};  // lowered to 5000
  EXPECT_NE(std::search(pdu.begin(), pdu.end(), size.begin(), size.end()), pdu.end());
  EXPECT_EQ(headers,
            "X-Mms-Message-Type: m-notification-ind\r\nSubject: mine\r\nX-Mms-Transaction-ID: T-77\r\n"
            "X-Mms-MMS-Version: 1.2\r\nX-Mms-Message-Class: Personal\r\nX-Mms-Message-Size: 12000\r\n"
            "X-Mms-Expiry: 604800\r\nX-Mms-Content-Location: http://h/m");

  EXPECT_EQ(MmsNotificationPushHex(0x2A, {0x8C, 0x82}, false), "2A0603BEAF848C82");
  EXPECT_EQ(MmsNotificationPushHex(0x01, {0x8C}, true),
            "010622" "6170706C69636174696F6E2F766E" "642E7761702E6D6D732D6D657373" "61676500" "AF848C");
}

TEST_F(MmsNotify, ValidationPages) {
  Configure("");
  ScriptedHttpPeer server([](const ScriptedRequest& request) {
    if (request.Target() == "/html") return HttpAnswer(200, "<html/>", "Content-Type: text/html\r\n");
    if (request.Target() == "/empty") return HttpAnswer(200, "", "Content-Type: application/vnd.wap.mms-message\r\n");
    return HttpAnswer(200, RetrieveConf(300, false), "Content-Type: application/vnd.wap.mms-message\r\n");
  });
  ASSERT_TRUE(server.ok());
  const std::string host = "127.0.0.1%3A" + std::to_string(server.port());
  std::string page = Send("MMSURL=" + host + "/html");
  EXPECT_NE(page.find(" 400 Bad Request"), std::string::npos) << page;
  EXPECT_NE(page.find("Error:  Invalid Content Type for MMS Message"), std::string::npos) << page;
  EXPECT_NE(page.find("Invalid content type for MMS message:  text/html"), std::string::npos) << page;
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests()[0].Target(), "/html") << "the URL without a scheme is fetched over http";

  page = Send("MMSURL=" + host + "/empty");
  EXPECT_NE(page.find("Error:  Unable to fetch URL"), std::string::npos) << page;
  page = Send("MMSURL=" + host + "/notype");
  EXPECT_NE(page.find("Error:  Invalid MMS Content"), std::string::npos) << page;
  page = Send("MMSURL=http://127.0.0.1%3A" + std::to_string(FindFreePort()) + "/gone");
  EXPECT_NE(page.find("Error:  Unable to fetch URL"), std::string::npos) << page;
}

TEST_F(MmsNotify, DeliveredOverIpAndAsBinarySms) {
  Configure("");
  ScriptedHttpPeer server({HttpAnswer(200, RetrieveConf(12000), "Content-Type: application/vnd.wap.mms-message\r\n"),
                           HttpAnswer(200, RetrieveConf(12000), "Content-Type: application/vnd.wap.mms-message\r\n")});
  ASSERT_TRUE(server.ok());
  PushDatagramCatcher catcher;
  ASSERT_TRUE(catcher.bound()) << catcher.error();
  const std::string url = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(server.port()) + "%2Fm.mms";
  const std::string page = Send("MMSURL=" + url, "127.0.0.2");
  EXPECT_NE(page.find(" 200 "), std::string::npos) << page;
  unsigned port = 0;
  const std::string datagram = catcher.Next(&port);
  EXPECT_EQ(port, 9200u);
  ASSERT_GT(datagram.size(), 40u);
  EXPECT_EQ(datagram.substr(1, 2), "\x06\x22") << "the content type as text (Nokia3510Compatible)";
  const std::string location = "\x83http://127.0.0.1:" + std::to_string(server.port()) + "/m.mms";
  EXPECT_NE(datagram.find(location), std::string::npos);
  EXPECT_NE(datagram.find(std::string("\x88\x05\x81\x03\x09\x3A\x80", 7)), std::string::npos);

  // A phone number gets binary SMS with the WAP push port header.
  const std::string phonePage = Send("MMSURL=" + url);
  EXPECT_NE(phonePage.find("MessageID="), std::string::npos) << phonePage;
  std::string found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".req") found += ReadTextFile(entry.path().string());
  }
  EXPECT_NE(found.find("UDH=0605040B8423F0"), std::string::npos) << found;
  EXPECT_NE(found.find("Binary=1"), std::string::npos) << found;
}

// The push proxy's URL is read once per program, so this test needs a process of its own, as
// ctest gives every test.
TEST_F(MmsNotify, PhonesGoToThePushProxyWhenItIsSet) {
  Configure("", "[ORLIX]\r\nNokia3510Compatible=No\r\n[WAPPPG]\r\nURL=http://127.0.0.1:9/ppg\r\n");
  const std::string page = Send("MMSURL=mms.example%2Fm%2F1&MMSURLValidate=No");
  EXPECT_NE(page.find(" 200 "), std::string::npos) << page;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
    if (entry.is_regular_file() && entry.path().extension() == ".req") files.push_back(entry.path().string());
  }
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("/OUTPPGQ/"), std::string::npos) << files[0];
  const std::string text = ReadTextFile(files[0]);
  EXPECT_EQ(text.rfind("[WAPPUSH]\r\nPhoneNumber=+4712345678\r\nContentType=application/vnd.wap.mms-message\r\n"
                       "XWapApplicationId=x-wap-application:mms.ua\r\n",
                       0),
            0u)
      << text;
  // The notification alone, without the push headers.
  EXPECT_NE(text.find("\r\nData=8C82"), std::string::npos) << text;
  EXPECT_NE(text.find("83687474703A2F2F6D6D732E6578616D706C652F6D2F3100"), std::string::npos)
      << "the URL with http:// put in front\n" << text;
}

}  // namespace
