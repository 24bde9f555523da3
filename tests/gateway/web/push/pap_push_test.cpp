// test-resource-lock: udp2948
// Push access: the request checks with their exact texts, the control document and content
// headers, the PDU octets, segmentation, the account refusal, the files and the datagram of
// each recipient, and answers that stay well-formed XML whatever the push-id holds.
#include "gateway/web/push/pap_push.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/memory.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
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

std::vector<std::string> FilesBelow(const std::string& folder) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".req") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string ControlDocument(const std::string& pushId, const std::vector<std::string>& addresses) {
  std::string xml = "Content-Type: application/xml\r\n\r\n<?xml version=\"1.0\"?>\r\n"
                    "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"http://www.wapforum.org/DTD/pap_2.0.dtd\">\r\n"
                    "<pap><push-message";
  if (!pushId.empty()) xml += " push-id=\"" + pushId + "\"";
  xml += ">";
  for (const std::string& address : addresses) xml += "<address address-value=\"" + address + "\"/>";
  xml += "<quality-of-service delivery-method=\"unconfirmed\"/></push-message></pap>\r\n";
  return xml;
}

std::string Submission(const std::string& control, const std::string& contentHeaders, const std::string& body,
                       const std::string& boundary = "asdlfkjiurwgasf") {
  const std::string multipart = "--" + boundary + "\r\n" + control + "--" + boundary + "\r\n" + contentHeaders +
                                "\r\n" + body + "\r\n--" + boundary + "--\r\n";
  return "POST /pap HTTP/1.1\r\nHost: gw\r\nContent-Type: multipart/related; boundary=" + boundary +
         "; type=\"application/xml\"\r\nContent-Length: " + std::to_string(multipart.size()) + "\r\n\r\n" + multipart;
}

const char kPapSi[] =
    "<?xml version=\"1.0\"?><!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
    "\"http://www.wapforum.org/DTD/si.dtd\"><si><indication href=\"http://www.example.com/a\" "
    "action=\"signal-high\">Hello</indication></si>";

class PapPush : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2025, 3, 5, 10, 0, 0);
    InstallClock(&clock_);
    Configure("");
  }
  void TearDown() override {
    StopDebugLogForTest();
    CloseStatCounters();
    StringMapTerm();
    InstallClock(nullptr);
    ResetDataDirectoriesForTest();
    PublishGatewayOptions(nullptr);
  }
  void Configure(const std::string& tollanLines) {
    ASSERT_TRUE(LoadSendMessageSettings(
        dir_, "[TOLLAN]\r\nDebug=Yes\r\nSeparateUserQueues=No\r\nUseRouteQueues=No\r\nWebAuth=No\r\n" + tollanLines,
        "[ORLIX]\r\n", true));
  }

  // ParsePushRequest on its own, as an account when one is given; the whole answer.
  std::string Push(const std::string& request, const std::string& account = "") {
    UrlSubmission submission;
    SetSubmissionRequest(submission, request);
    submission.headerLength = GetHeaderBlockLength(submission.request);
    submission.isPost = request.rfind("POST ", 0) == 0;
    submission.peerAddress = "127.0.0.1";
    submission.submitUser = account;
    submission.http11 = true;
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::string answer;
    std::thread reader([&] {
      char block[4096];
      ssize_t got;
      while ((got = read(ends[1], block, sizeof(block))) > 0) answer.append(block, static_cast<size_t>(got));
    });
    ParsePushRequest(WebConnection{ends[0], nullptr, "127.0.0.1"}, submission);
    EXPECT_TRUE(submission.handled);
    shutdown(ends[0], SHUT_WR);
    reader.join();
    close(ends[0]);
    close(ends[1]);
    return answer;
  }

  static std::string Desc(const std::string& answer) {
    const size_t at = answer.find("desc=\"");
    if (at == std::string::npos) return "";
    return answer.substr(at + 6, answer.find('"', at + 6) - at - 6);
  }

  ManualClock clock_;
  TempDir dir_;
};

TEST_F(PapPush, MalformedRequestsGetTheirBadMessageTexts) {
  const std::string control = ControlDocument("p1", {"WAPPUSH=%2B447700900123/TYPE=PLMN@ppg.example"});
  const std::string good = Submission(control, "Content-Type: text/vnd.wap.si\r\n", kPapSi);
  std::string noThird = good.substr(0, good.rfind("--asdlfkjiurwgasf"));
  std::string noSecond = "POST /PAP HTTP/1.1\r\nContent-Type: multipart/related; boundary=b1\r\n\r\n--b1\r\n" + control;
  struct Case {
    std::string request;
    const char* desc;
  };
  const Case cases[] = {
      {"GET /PAP HTTP/1.1\r\nHost: gw\r\n\r\n",
       "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"POST /PAP HTTP/1.1\r\nHost: gw\r\n\r\nx", "Unsupported or invalid Push Access Protocol (PAP) request - missing content type"},
      {"POST /PAP HTTP/1.1\r\nContent-Type: application/xml\r\n\r\n<pap/>",
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"POST /PAP HTTP/1.1\r\nContent-Type: multipart/related\r\n\r\n<pap/>", "Multipart MIME boundary invalid or missing"},
      {"POST /PAP HTTP/1.1\r\nContent-Type: multipart/related; boundary=zz\r\n\r\n<pap/>", "Invalid MIME boundary"},
      {noSecond, "Closing MIME boundary not found"},
      {"POST /PAP HTTP/1.1\r\nContent-Type: multipart/related; boundary=b1\r\n\r\n--b1\r\n" + control + "--b1",
       "Push MIME content part not found"},
      {noThird, "Closing MIME boundary for push content part not found"},
      {Submission(ControlDocument("p1", {"@ppg.example", "WAPPUSH=/TYPE=PLMN", "WAPPUSH=12&#10;34"}),
                  "Content-Type: text/vnd.wap.si\r\n", kPapSi),
       "No valid push recipients"},
      {Submission(control, "Content-Type: text/vnd.wap.si\r\n", ""), "Invalid push content"},
      {Submission(control, "X-Wap-Application-ID: x-wap-application:wml.ua\r\n", "abc"), "Invalid push content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.desc);
    const std::string answer = Push(c.request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n", 0), 0u) << answer;
    EXPECT_EQ(Desc(answer), c.desc) << answer;
  }
  EXPECT_TRUE(FilesBelow(dir_.File("Q")).empty());
}

TEST_F(PapPush, PathsInAnyCaseReachPushAccess) {
  for (const char* path : {"/PAP", "/ppg/anything", "/Pap/x"}) {
    SCOPED_TRACE(path);
    const std::string answer = DriveWebRequest(std::string("GET ") + path + " HTTP/1.1\r\nHost: gw\r\n\r\n");
    EXPECT_EQ(Desc(answer), "Unsupported or invalid Push Access Protocol (PAP) request - missing content type");
  }
}

TEST_F(PapPush, BoundaryQuotingRules) {
  struct Case {
    std::string header;  // the boundary parameter as the header gives it
    std::string boundary;
  };
  const Case cases[] = {
      {"boundary=\"a b;c\"", "a b;c"},
      {"boundary='x\"y'", "x\"y"},
      {"boundary=plain; type=x", "plain"},
      {"boundary=plain other", "plain"},
  };
  const std::string control = ControlDocument("p", {"4001"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    const std::string multipart = "--" + c.boundary + "\r\n" + control + "--" + c.boundary +
                                  "\r\nContent-Type: application/x-test\r\n\r\nabc\r\n--" + c.boundary + "--\r\n";
    const std::string request =
        "POST /PAP HTTP/1.1\r\nContent-Type: multipart/related; " + c.header + "\r\n\r\n" + multipart;
    const std::string answer = Push(request);
    EXPECT_EQ(answer.rfind("HTTP/1.1 202 Accepted", 0), 0u) << answer;
  }
}

TEST_F(PapPush, AcceptedPushQueuesEachRecipientAndSendsIpRecipientsADatagram) {
  PushDatagramCatcher catcher;
  ASSERT_TRUE(catcher.bound()) << catcher.error();

  const std::string control = ControlDocument(
      "id&amp;1&lt;2", {"WAPPUSH=+447700900123/TYPE=PLMN@ppg.example", "wappush=+447700900123/type=PLMN@ppg.example",
                        "WAPPUSH=127.0.0.2/TYPE=IPv4@ppg.example"});
  const std::string answer = Push(Submission(control, "Content-Type: text/vnd.wap.si\r\n", kPapSi));
  const std::string body = "<?xml version=\"1.0\"?>\r\n"
                           "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 1.0//EN\" "
                           "\"http://www.wapforum.org/DTD/pap_1.0.dtd\">\r\n"
                           "<pap>\r\n<push-response push-id=\"id&amp;1&lt;2\">\r\n<response-result code=\"1001\"/>\r\n"
                           "</push-response>\r\n</pap>\r\n";
  EXPECT_EQ(answer, "HTTP/1.1 202 Accepted\r\nContent-Type: application/xml\r\nConnection: Keep-Alive\r\nContent-length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);

  const std::vector<std::string> files = FilesBelow(dir_.File("Q"));
  ASSERT_EQ(files.size(), 2u);  // the duplicate is kept
  std::string pdu;
  for (const std::string& file : files) {
    std::vector<std::string> keys;
    for (const MessageFileLine& line : SplitMessageFileLines(ReadTextFile(file))) {
      EXPECT_EQ(line.section, "SMS");
      keys.push_back(line.key);
      if (line.key == "PhoneNumber") {
        EXPECT_EQ(line.value, "+447700900123");
      }
      if (line.key == "UDH") {
        EXPECT_EQ(line.value, "0605040B8423F0");
      }
      if (line.key == "Data") pdu = line.value;
      if (line.key == "dcs") {
        EXPECT_EQ(line.value, "F5");
      }
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"SubmittedBy", "PhoneNumber", "Data", "UDH", "dcs", "pid",
                                              "Binary"}));
  }
  // Transaction id, push, headers 01 AE, then the compiled SI.
  EXPECT_EQ(pdu.substr(2, 6), "0601AE");
  unsigned port = 0;
  const std::string datagram = catcher.Next(&port);
  ASSERT_FALSE(datagram.empty());
  EXPECT_EQ(port, 9200u);
  EXPECT_EQ(OtaHex(datagram), pdu);
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 2u);
}

TEST_F(PapPush, PduHeadersFollowTheContentPart) {
  struct Case {
    const char* name;
    PapPushRequest push;
    const char* hex;  // after the transaction id
  };
  auto make = [](const char* type, const char* body) {
    PapPushRequest push;
    push.contentType = type;
    push.body = body;
    return push;
  };
  std::vector<Case> cases;
  cases.push_back({"well-known code alone", make("application/vnd.wap.mms-message", "AB"),
                   "06" "20" "6170706C69636174696F6E2F766E642E7761702E6D6D732D6D65737361676500" "4142"});
  cases.push_back({"short form", make("text/plain", "AB"), "06" "01" "83" "4142"});
  Case charset{"charset", make("text/plain", "AB"), "06" "04" "03" "83" "81EA" "4142"};
  charset.push.charset = "utf-8";
  cases.push_back(charset);
  Case unknownCharset{"unknown charset and SEC", make("text/plain", "AB"), "06" "01" "83" "4142"};
  unknownCharset.push.charset = "no-such";
  unknownCharset.push.sec = "OTHER";
  cases.push_back(unknownCharset);
  Case signedPush{"SEC and MAC", make("text/plain", "AB"), "06" "0A" "09" "83" "9183" "92" "3132333400" "4142"};
  signedPush.push.sec = "userpinmac";
  signedPush.push.mac = "1234";
  cases.push_back(signedPush);
  Case headers{"application id, initiator, flag", make("application/x-foo", "Z"),
               "06" "1B" "6170706C69636174696F6E2F782D666F6F00" "AF84" "B1" "612F6200" "B483" "5A"};
  headers.push.applicationId = NormalisePushApplicationId("0x04");
  headers.push.initiatorUri = "a/b";
  headers.push.pushFlag = 3;
  cases.push_back(headers);
  Case textId{"application id as text", make("text/plain", "Z"), "06" "06" "83" "AF" "782D6100" "5A"};
  textId.push.applicationId = "x-a";
  cases.push_back(textId);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(BuildPapPushPdu(c.push, 0x42, &error), std::string("42") + c.hex);
  }
}

TEST_F(PapPush, ApplicationIdsAreNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"x-wap-application:push.sia", "1"}, {"X-WAP-Application:wv.ua", "10"}, {"x-wap-application:mms.ua", "4"},
      {"0x0000", ""},                      {"0x04", "4"},                     {"0X1A", "26"},
      {"urn:example", "urn:example"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(NormalisePushApplicationId(given), expected) << given;
}

TEST_F(PapPush, LongContentIsSegmentedAndTooLongContentRefused) {
  const std::string control = ControlDocument("", {"5001"});
  std::string answer = Push(Submission(control, "Content-Type: application/x-test\r\n", std::string(300, 'q')));
  EXPECT_NE(answer.find("push-id=\"unknown\""), std::string::npos) << answer;
  std::vector<std::string> files = FilesBelow(dir_.File("Q"));
  ASSERT_EQ(files.size(), 3u);
  std::string joined;
  std::string reference;
  for (size_t i = 0; i < files.size(); ++i) {
    std::map<std::string, std::string> keys;
    for (const MessageFileLine& line : SplitMessageFileLines(ReadTextFile(files[i]))) keys[line.key] = line.value;
    ASSERT_EQ(keys["UDH"].substr(0, 18), "0B05040B8423F00003");
    if (reference.empty()) reference = keys["UDH"].substr(18, 2);
    EXPECT_EQ(keys["UDH"].substr(18, 2), reference);
    char tail[8];
    std::snprintf(tail, sizeof(tail), "03%02X", static_cast<unsigned>(i + 1));
    EXPECT_EQ(keys["UDH"].substr(20), tail) << files[i];
    joined += keys["Data"];
  }
  std::string content;
  for (int i = 0; i < 300; ++i) content += "71";  // "q"
  EXPECT_EQ(joined.substr(joined.size() - content.size()), content);

  answer = Push(Submission(control, "Content-Type: application/x-test\r\n", std::string(33000, 'q')));
  EXPECT_EQ(Desc(answer), "Invalid push content");
  EXPECT_EQ(FilesBelow(dir_.File("Q")).size(), 3u);
}

TEST_F(PapPush, AccountOverQuotaGetsTheBadMessage) {
  Configure("DefaultMsgLimitPerDay=1\r\nDefaultMsgLimitPerMonth=1000\r\n");
  ASSERT_TRUE(WriteFileBytes(dir_.File("USERS/alice/2025.QTA"), QuotaFileBytes({{kMarch5Slot, 1}})));
  const std::string answer =
      Push(Submission(ControlDocument("q", {"6001"}), "Content-Type: text/vnd.wap.si\r\n", kPapSi), "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u);
  EXPECT_EQ(Desc(answer), "User account over quota:  alice");
  EXPECT_TRUE(FilesBelow(dir_.File("Q")).empty());
}

TEST_F(PapPush, RecipientsWhoseFilesCannotBeMadeAreLoggedAndNeverAccepted) {
  // A file where the queue folder should be: no message file can be made.
  ASSERT_TRUE(WriteTextFile(dir_.File("Q"), "not a folder"));
  std::string answer =
      Push(Submission(ControlDocument("f", {"7001", "7002"}), "Content-Type: text/vnd.wap.si\r\n", kPapSi));
  EXPECT_EQ(Desc(answer), "Please try again later.  Unable to queue message.") << answer;
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("for 7001"), std::string::npos) << log;
  EXPECT_NE(log.find("for 7002"), std::string::npos) << log;
  // One recipient reached over IP is enough for the push to be accepted.
  answer = Push(Submission(ControlDocument("f", {"7003", "127.0.0.3"}), "Content-Type: text/vnd.wap.si\r\n", kPapSi));
  EXPECT_EQ(answer.find("HTTP/1.1 202 Accepted"), 0u) << answer;
  EXPECT_EQ(GetStatCounterToday(SMSSUBMIT), 0u);
}

TEST_F(PapPush, AccountIsChargedPerFile) {
  Configure("DefaultMsgLimitPerDay=10\r\nDefaultMsgLimitPerMonth=1000\r\n");
  const std::string answer =
      Push(Submission(ControlDocument("q", {"6001", "6002"}), "Content-Type: text/vnd.wap.si\r\n", kPapSi), "alice");
  EXPECT_EQ(answer.rfind("HTTP/1.1 202 Accepted", 0), 0u) << answer;
  const std::vector<std::string> files = FilesBelow(dir_.File("Q"));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(ReadTextFile(files[0]).rfind("[SMS]\r\nSubmitUser=alice\r\nSubmittedBy=127.0.0.1\r\nPhoneNumber=600", 0), 0u);
  EXPECT_EQ(QuotaSlotOnDisk(dir_.File("USERS/alice/2025.QTA"), kMarch5Slot), 2u);
}

}  // namespace
