// test-resource-lock: udp2948
// Push delivery of the URL interface: the segment table, binary SMS files read back line by
// line, the datagram road (a socket on 127.0.0.2:2948 sees the octets come from port 9200),
// [IPNotify], the push proxy files, local delivery, the size refusals and the account checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/mms/push_routes.h"
#include "gateway/web/push/push_delivery.h"
#include "gateway/web/url_submission.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/ota_request_fixture.h"
#include "tests/support/push_datagram_catcher.h"
#include "tests/support/quota_test_files.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

std::vector<std::string> KeyOrder(const std::string& path) {
  std::vector<std::string> order;
  for (const MessageFileLine& line : SplitMessageFileLines(ReadTextFile(path))) order.push_back(line.key);
  return order;
}

size_t CountOf(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}


class WapPushDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
  }
  void TearDown() override {
    StopDebugLogForTest();
    CloseStatCounters();
    StringMapTerm();
    InstallClock(nullptr);
    unsetenv("SARVO_PROGRAM_DIR");
    ResetDataDirectoriesForTest();
    PublishGatewayOptions(nullptr);
  }

  void Configure(const std::string& tollanLines, const std::string& orlixIni = "") {
    setenv("SARVO_PROGRAM_DIR", program_.path().c_str(), 1);
    ASSERT_TRUE(LoadSendMessageSettings(
        dir_, "[TOLLAN]\r\nDebug=Yes\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\n" + tollanLines, orlixIni,
        true));
  }

  std::string Send(const std::string& query, const std::string& account = "", bool browser = false) {
    const std::string request = "GET /?" + query + " HTTP/1.1\r\nHost: gateway\r\n\r\n";
    return DriveSendMessageText(request, account, browser);
  }

  std::vector<std::string> QueueFiles() { return OtaFilesBelow(dir_.File("Q"), "", ".req"); }

  ManualClock clock_;
  TempDir dir_;
  TempDir program_;
};

TEST(WapPushSegments, CountAndSizeFollowTheSettings) {
  struct Case {
    size_t length;
    unsigned maxLength;
    bool ref16;
    bool asIs;
    unsigned count;
    size_t perSegment;
  };
  const Case cases[] = {
      {266, 140, false, false, 1, 266}, {268, 140, false, false, 2, 256}, {268, 140, true, false, 2, 254},
      {512, 140, false, false, 2, 256}, {513, 140, false, false, 3, 256}, {5000, 140, false, true, 1, 5000},
      {268, 20, false, false, 2, 256},  // below 40 counts as 140
      {200, 100, false, false, 2, 176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const PushSegmentation s = PushSegmentsFor(c.length, c.maxLength, c.ref16, c.asIs);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.perSegment, c.perSegment);
  }
}

TEST_F(WapPushDelivery, ShortPushIsOneBinaryFileWithThePortHeader) {
  Configure("");
  const std::string answer = Send("PhoneNumber=%2B447700900123&WAPURL=www.example.com&Text=Hi");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(CountOf(answer, "MessageID="), 1u) << answer;
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  std::map<std::string, std::string> keys = OtaMessageKeys(files[0]);
  EXPECT_EQ(keys["UDH"], "0605040B8423F0");
  EXPECT_EQ(keys["pid"], "00");
  EXPECT_EQ(keys["dcs"], "F5");
  EXPECT_EQ(keys["Binary"], "1");
  EXPECT_EQ(keys["PhoneNumber"], "+447700900123");
  // The SI: transaction id, push, headers (AE), WBXML 1.2, SI 1.0, UTF-8, href "http://www." +
  // "example.com", end of attributes, "Hi".
  EXPECT_EQ(keys["Data"].substr(2), "0601AE02056A0045C60D036578616D706C652E636F6D000103486900" "0101");
  const std::vector<std::string> order = KeyOrder(files[0]);
  const auto at = [&](const char* key) { return std::find(order.begin(), order.end(), key) - order.begin(); };
  EXPECT_LT(at("Data"), at("UDH"));
  EXPECT_LT(at("UDH"), at("pid"));
  EXPECT_LT(at("pid"), at("dcs"));
  EXPECT_LT(at("dcs"), at("Binary"));
}

TEST_F(WapPushDelivery, LongPushIsCutIntoSegmentsSharingOneReference) {
  for (const bool ref16 : {false, true}) {
    SCOPED_TRACE(ref16);
    Configure(ref16 ? "ConcatRef16Bit=Yes\r\nPushDCS=F6\r\n" : "PushPID=41\r\n");
    for (const std::string& file : QueueFiles()) std::filesystem::remove(file);
    // 300 octets of hex content: a PDU of about 305 octets, three segments.
    const std::string body(600, 'A');
    const std::string answer = Send("PhoneNumber=1001,1002&WAPPUSHADV_CONTENT_TYPE=application/x-test"
                                    "&WAPPUSHADV_CONTENT_ENCODING=hex&WAPPUSHADV_CONTENT=" + body);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
    std::vector<std::string> files = QueueFiles();
    ASSERT_EQ(files.size(), 6u);
    std::map<std::string, std::vector<std::map<std::string, std::string>>> byRecipient;
    for (const std::string& file : files) {
      const auto keys = OtaMessageKeys(file);
      byRecipient[keys.at("PhoneNumber")].push_back(keys);
    }
    ASSERT_EQ(byRecipient.size(), 2u);
    std::string reference;
    for (auto& [recipient, segments] : byRecipient) {
      std::sort(segments.begin(), segments.end(),
                [](const auto& a, const auto& b) { return a.at("UDH") < b.at("UDH"); });
      std::string pdu;
      for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& udh = segments[i].at("UDH");
        const std::string head = ref16 ? "0C05040B8423F00804" : "0B05040B8423F00003";
        ASSERT_EQ(udh.substr(0, head.size()), head);
        const std::string ref = udh.substr(head.size(), ref16 ? 4 : 2);
        if (reference.empty()) reference = ref;
        EXPECT_EQ(ref, reference);
        char tail[24];
        std::snprintf(tail, sizeof(tail), "%02X%02zX", 3u, i + 1);
        EXPECT_EQ(udh.substr(head.size() + ref.size()), tail);
        EXPECT_EQ(segments[i].at("pid"), ref16 ? "00" : "41");
        EXPECT_EQ(segments[i].at("dcs"), ref16 ? "F6" : "F5");
        if (i + 1 < segments.size()) {
          EXPECT_EQ(segments[i].at("Data").size(), ref16 ? 254u : 256u);
        }
        pdu += segments[i].at("Data");
      }
      // The segments joined give the whole PDU: it ends with the content.
      EXPECT_EQ(pdu.substr(pdu.size() - body.size()), body);
    }
  }
}

TEST_F(WapPushDelivery, IPv4RecipientsGetOneDatagramFromPort9200AndNoFile) {
  Configure("", "[IPNotify]\r\n+447700900555=127.0.0.2\r\n");
  PushDatagramCatcher catcher;
  ASSERT_TRUE(catcher.bound()) << catcher.error();
  const std::string answer =
      Send("PhoneNumber=127.0.0.2,%2B447700900555,2001&WAPURL=http://a.example/x&WAPSL=1"
           "&WAPSLACTION=execute-high");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(CountOf(answer, "MessageID="), 1u) << answer;
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string pdu = OtaMessageKeys(files[0])["Data"];
  for (int i = 0; i < 2; ++i) {
    unsigned port = 0;
    EXPECT_EQ(OtaHex(catcher.Next(&port)), pdu);
    EXPECT_EQ(port, 9200u);
  }
  // SL: href "http://" (09) "a.example/x", execute-high (06).
  EXPECT_EQ(pdu.substr(2), "0601B002066A00850903612E6578616D706C652F78000601");
}

TEST_F(WapPushDelivery, BookmarkGoesToTheSettingsPortAndOverIpToPort2948) {
  Configure("");
  PushDatagramCatcher catcher;
  ASSERT_TRUE(catcher.bound()) << catcher.error();
  const std::string answer = Send("PhoneNumber=3001,127.0.0.2&WAPBookmark=example.com&Text=Ex");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  const std::vector<std::string> files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  auto keys = OtaMessageKeys(files[0]);
  EXPECT_EQ(keys["UDH"], "060504C34FC002");
  unsigned port = 0;
  EXPECT_EQ(OtaHex(catcher.Next(&port)), keys["Data"]);
  EXPECT_EQ(port, 9200u);
  EXPECT_EQ(keys["Data"].substr(2),
            "062D1F2B6170706C69636174696F6E2F782D7761702D70726F762E62726F777365722D626F6F6B6D61726B730081EA"
            "01016A0045C67F01" "87151103" "4578" "0001" "87171103"
            "687474703A2F2F6578616D706C652E636F6D" "0001" "0101");
}

TEST_F(WapPushDelivery, PushProxyFilesForSiAndSlEvenWhenLocalButNotForLocalAdvancedPush) {
  Configure("", "[WAPPPG]\r\nURL=http://127.0.0.1:9/ppg\r\n");
  std::string answer = Send("PhoneNumber=4001&WAPURL=https://www.b.example&Text=x", "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(CountOf(answer, "MessageID="), 0u) << answer;
  std::vector<std::string> ppg = OtaFilesBelow(dir_.File("OUTPPGQ"), "", ".req");
  ASSERT_EQ(ppg.size(), 1u);
  EXPECT_TRUE(QueueFiles().empty());
  const std::string text = ReadTextFile(ppg[0]);
  EXPECT_EQ(text.rfind("[WAPPUSH]\r\nPhoneNumber=4001\r\nContentType=application/vnd.wap.sic\r\nData=02056A0045C60F03", 0),
            0u)
      << text;
  EXPECT_EQ(CountOf(text, "\r\n"), 4u);
  EXPECT_EQ(QuotaSlotOnDisk(dir_.File("USERS/alice/2025.QTA"), kMarch5Slot), 1u);

  // An SL for a local user still goes to the push proxy.
  answer = Send("PhoneNumber=4002&LocalUser=bob&WAPURL=c.example&WAPSL=1");
  EXPECT_EQ(OtaFilesBelow(dir_.File("OUTPPGQ"), "", ".req").size(), 2u);
  // An advanced push for a local user becomes an inbound file instead.
  answer = Send("PhoneNumber=4003&LocalUser=bob&WAPPUSHADV_CONTENT_TYPE=application/x-test"
                "&WAPPUSHADV_CONTENT=hello");
  EXPECT_EQ(OtaFilesBelow(dir_.File("OUTPPGQ"), "", ".req").size(), 2u);
  EXPECT_EQ(OtaFilesBelow(dir_.File("SMS-IN"), "", ".in").size(), 1u) << answer;
  // A remote advanced push takes the push proxy with its own content type.
  answer = Send("PhoneNumber=4004&WAPPUSHADV_CONTENT_TYPE=application/x-test&WAPPUSHADV_CONTENT=hello");
  ppg = OtaFilesBelow(dir_.File("OUTPPGQ"), "", ".req");
  ASSERT_EQ(ppg.size(), 3u);
  bool found = false;
  for (const std::string& file : ppg) {
    auto keys = OtaMessageKeys(file);
    if (keys["PhoneNumber"] != "4004") continue;
    found = true;
    EXPECT_EQ(keys["ContentType"], "application/x-test");
    EXPECT_EQ(keys["Data"], "68656C6C6F");
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(WapPushDelivery, OversizedPushesAreRefusedWithRequestFailed) {
  Configure("");
  struct Case {
    std::string query;
    bool browser;
    const char* status;
  };
  const std::string longText(4000, 'x');
  const std::string longName(1960, 'n');
  const Case cases[] = {
      {"PhoneNumber=1&WAPURL=a.example&Text=" + longText, false, "HTTP/1.1 400 Bad Request"},
      {"PhoneNumber=1&WAPBookmark=a.example/abc&Text=" + longName, true, "HTTP/1.1 200 OK"},
      // 32,700 octets of content need more than 255 segments.
      {"PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=application/x-test&WAPPUSHADV_CONTENT=" + std::string(32700, 'z'),
       false, "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 40));
    const std::string answer = Send(c.query, "", c.browser);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Request Failed"), std::string::npos);
    EXPECT_NE(answer.find("Push data is too large"), std::string::npos);
  }
  EXPECT_TRUE(QueueFiles().empty());
  // A bookmark just inside the limit goes.
  const std::string fits = Send("PhoneNumber=1&WAPBookmark=http://a.example&Text=" + std::string(1977 - 16, 'n'));
  EXPECT_EQ(fits.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(QueueFiles().size(), 16u);
}

TEST_F(WapPushDelivery, AdvancedPushFailureAnswersRequestFailedAndSendsNothing) {
  Configure("");
  const std::string answer = Send("PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=text/vnd.wap.si"
                                  "&WAPPUSHADV_CONTENT_ENCODING=XML&WAPPUSHADV_CONTENT=%3Cnothing%2F%3E");
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << answer;
  EXPECT_NE(answer.find("Request Failed"), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(WapPushDelivery, RecipientsWhoseFilesCannotBeMadeAreLoggedAndLeftOut) {
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  ASSERT_TRUE(WriteTextFile(dir_.File("Q"), "not a folder"));
  PushDatagramCatcher catcher;
  std::string answer = Send("PhoneNumber=5001,127.0.0.2&WAPURL=a.example&Text=x", "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(CountOf(answer, "MessageID="), 0u) << answer;
  EXPECT_NE(ReadDebugLog(dir_).find("for 5001"), std::string::npos);
  EXPECT_EQ(QuotaSlotOnDisk(dir_.File("USERS/alice/2025.QTA"), kMarch5Slot), 0u);
  // Nothing served at all: the client is told.
  answer = Send("PhoneNumber=5002&WAPURL=a.example&Text=x", "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable", 0), 0u) << answer;
}

TEST_F(WapPushDelivery, AccountIsRefusedForAllSegmentsAndChargedPerFile) {
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  ASSERT_TRUE(WriteFileBytes(dir_.File("USERS/alice/2025.QTA"), QuotaFileBytes({{kMarch5Slot, 6}})));
  // Two recipients times three segments is over the four messages left.
  const std::string query = "PhoneNumber=1,2&WAPPUSHADV_CONTENT_TYPE=application/x-test"
                            "&WAPPUSHADV_CONTENT_ENCODING=HEX&WAPPUSHADV_CONTENT=" + std::string(600, 'B');
  std::string answer = Send(query, "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 503 Service Unavailable", 0), 0u) << answer;
  EXPECT_NE(answer.find("message quota exceeded"), std::string::npos);
  EXPECT_TRUE(QueueFiles().empty());
  // One recipient fits; the IPv4 one is neither counted nor charged.
  PushDatagramCatcher catcher;
  answer = Send("PhoneNumber=1,127.0.0.2&WAPPUSHADV_CONTENT_TYPE=application/x-test"
                "&WAPPUSHADV_CONTENT_ENCODING=hex&WAPPUSHADV_CONTENT=" + std::string(400, 'B'), "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(QueueFiles().size(), 2u);
  EXPECT_EQ(QuotaSlotOnDisk(dir_.File("USERS/alice/2025.QTA"), kMarch5Slot), 8u);
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 2u);
}

}  // namespace
