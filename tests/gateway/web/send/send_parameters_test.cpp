// The send-message parameters of the URL interface: a request text in, the record (or the
// detail of the "Invalid Parameter" page) out; the ContinueURL rule; and the error pages and
// one whole submission driven over a socket pair.
#include "gateway/web/send/send_parameters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/memory.h"
#include "gateway/web/send/continue_url.h"
#include "gateway/web/url_submission.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

std::string GetRequest(const std::string& query) {
  return "GET /?" + query + " HTTP/1.1\r\nHost: gateway\r\n\r\n";
}

std::string PostRequest(const std::string& contentType, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: gateway\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::unique_ptr<UrlSubmission> MakeSubmission(const std::string& request, const std::string& user = "",
                                              const std::string& forcedSender = "") {
  auto submission = std::make_unique<UrlSubmission>();
  submission->request = static_cast<char*>(GWmalloc(request.size() + 1));
  std::memcpy(submission->request, request.c_str(), request.size() + 1);
  submission->requestLength = static_cast<unsigned>(request.size());
  submission->peerAddress = "127.0.0.1";
  submission->submitUser = user;
  submission->forcedSender = forcedSender;
  submission->http11 = true;
  return submission;
}

std::string Recipients(UrlSubmission& submission) {
  std::string joined;
  for (int i = 0; i < StringListCount(submission.recipients); ++i) {
    if (i > 0) joined += ',';
    joined += StringListGet(submission.recipients, i);
  }
  return joined;
}

class SendParametersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_,
                              "[TOLLAN]\r\nModem1=SMPP - smsc.example:2775\r\n"
                              "[SMPP - smsc.example:2775]\r\nRouteName=fast\r\n"));
  }

  // Reads and checks; the detail text of a failed check, "" when the checks passed.
  std::string ReadAndCheck(UrlSubmission& submission) {
    ReadSendParameters(submission);
    std::string detail;
    const bool passed = CheckSendParameters(submission, &detail);
    EXPECT_EQ(passed, detail.empty());
    return detail;
  }

  TempDir dir_;
};

// One request each; a null expectation is not checked.
struct ParameterCase {
  const char* name;
  std::string request;
  const char* detail;  // "" = the checks pass
  const char* recipients = nullptr;
  const char* text = nullptr;
  const char* udh = nullptr;
  const char* sender = nullptr;
  int binary = -1;
  int sourcePort = -1;
  int destPort = -1;
  const char* delayUntil = nullptr;
  const char* smppOptions = nullptr;
  const char* continueUrl = nullptr;
  int dcs = -1;
};

TEST_F(SendParametersFixture, RequestTable) {
  const char* kTextDetail =
      "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only).";
  const char* kUdhDetail = "Invalid format for UDH (hexadecimal digit characters only).";
  const char* kPhoneDetail = "Invalid format for telephone number.";
  const char* kDelayDetail = "Invalid date or time for DelayUntil.";
  const ParameterCase cases[] = {
      {.name = "phone number present but empty", .request = GetRequest("PhoneNumber=&Text=x"), .detail = kPhoneDetail},
      {.name = "plain text", .request = GetRequest("PhoneNumber=%2B447700900123&Text=Hello+there"), .detail = "",
       .recipients = "+447700900123", .text = "Hello there", .udh = "", .binary = 0,
       .continueUrl = "javascript:history.back()"},
      {.name = "Phone wins over PhoneNumber", .request = GetRequest("Phone=111&PhoneNumber=222&Text=x"), .detail = "",
       .recipients = "111"},
      {.name = "recipient port packs the text behind the port header",
       .request = GetRequest("PhoneNumber=%2B447700900123:5505&Text=Hello"), .detail = "",
       .recipients = "+447700900123", .text = "C8329BFD06", .udh = "06050415810000", .binary = 1, .destPort = 5505},
      {.name = "ports and segments",
       .request = GetRequest("PhoneNumber=1&Data=CAFE&SourcePort=9200&DestPort=2948&SegRef=300&SegNum=1&SegCount=2"),
       .detail = "", .text = "CAFE", .udh = "0B05040B8423F000032C0201", .binary = 1, .sourcePort = 9200,
       .destPort = 2948},
      {.name = "segments without ports", .request = GetRequest("PhoneNumber=1&Data=00&SegRef=7&SegNum=2&SegCount=3"),
       .detail = "", .udh = "050003070302", .binary = 1},
      {.name = "SegNum without SegCount", .request = GetRequest("PhoneNumber=1&Text=41&SegNum=3"), .detail = "",
       .text = "41", .udh = "", .binary = 0},
      {.name = "SegCount above 255 clears the segments",
       .request = GetRequest("PhoneNumber=1&Text=x&SegRef=1&SegNum=1&SegCount=256"), .detail = "", .udh = "",
       .binary = 0},
      {.name = "DelayUntil with separators", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=2015-02-12+14%3A30"),
       .detail = "", .delayUntil = "201502121430"},
      {.name = "DelayUntil as twelve digits", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=201502121430"),
       .detail = "", .delayUntil = "201502121430"},
      {.name = "DelayUntil without a year", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=soon"),
       .detail = "", .delayUntil = ""},
      {.name = "DelayUntil on a leap day", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=202402292359"),
       .detail = "", .delayUntil = "202402292359"},
      {.name = "DelayUntil in month 13", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=201513011200"),
       .detail = kDelayDetail},
      {.name = "DelayUntil on day 32", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=2015-01-32+12:00"),
       .detail = kDelayDetail},
      {.name = "DelayUntil all nines", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=99999999999999"),
       .detail = kDelayDetail},
      {.name = "DelayUntil on 29 February of a common year",
       .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=202302291200"), .detail = kDelayDetail},
      {.name = "DelayUntil at hour 24", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=202301012400"),
       .detail = kDelayDetail},
      {.name = "DelayUntil at minute 60", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=202301011260"),
       .detail = kDelayDetail},
      {.name = "DelayUntil with a year alone", .request = GetRequest("PhoneNumber=1&Text=x&DelayUntil=2023"),
       .detail = kDelayDetail},
      {.name = "numeric sender with a port", .request = GetRequest("PhoneNumber=1&Text=x&Sender=%2B4477:99"),
       .detail = "", .sender = "+4477", .sourcePort = 99},
      {.name = "alphanumeric sender kept", .request = GetRequest("PhoneNumber=1&Text=x&Sender=Shop+24"), .detail = "",
       .sender = "Shop 24", .sourcePort = 0},
      {.name = "SMPP options joined in any case",
       .request = GetRequest("PhoneNumber=1&Text=x&SMPPOption_a=1&smppoption_b=x+y"), .detail = "",
       .smppOptions = "SMPPOption_a=1; smppoption_b=x y"},
      {.name = "POST form", .request = PostRequest("application/x-www-form-urlencoded", "PhoneNumber=5&Text=in+body"),
       .detail = "", .recipients = "5", .text = "in body"},
      {.name = "multipart form",
       .request = PostRequest("multipart/form-data; boundary=XYZ",
                              "--XYZ\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n123\r\n"
                              "--XYZ\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\nhi & bye\r\n--XYZ--\r\n"),
       .detail = "", .recipients = "123", .text = "hi & bye"},
      {.name = "binary data not hex", .request = GetRequest("PhoneNumber=1&Data=ZZ"), .detail = kTextDetail},
      {.name = "binary data with odd digits", .request = GetRequest("PhoneNumber=1&Data=ABC"), .detail = kTextDetail},
      {.name = "UDH not hex", .request = GetRequest("PhoneNumber=1&Data=00&UDH=ZZ"), .detail = kUdhDetail},
      {.name = "UDH with odd digits", .request = GetRequest("PhoneNumber=1&Data=00&UDH=05000"), .detail = kUdhDetail},
      {.name = "GSM text packed behind the request UDH",
       .request = GetRequest("PhoneNumber=1&Text=Hello&UDH=0500030A0201"), .detail = "", .text = "906536FB0D",
       .udh = "0500030A0201", .binary = 1, .dcs = 0},
      {.name = "Cyrillic text behind the request UDH becomes UCS-2",
       .request = GetRequest("PhoneNumber=1&Text=%D0%9F%D1%80%D0%B8&UDH=0500030A0201&dcs=F1"), .detail = "",
       .text = "041F04400438", .binary = 1, .dcs = 0xF9},
      {.name = "unknown SMSC route", .request = GetRequest("PhoneNumber=1&Text=x&SMSCRoute=nope"),
       .detail = "Unknown smscRoute=nope"},
      {.name = "SMSC route by connection name", .request = GetRequest("PhoneNumber=1&Text=x&SMSCRoute=smpp+-+SMSC.example:2775"),
       .detail = ""},
      {.name = "SMSC route by RouteName", .request = GetRequest("PhoneNumber=1&Text=x&SMSCRoute=FAST"), .detail = ""},
      {.name = "unknown ORLIX route", .request = GetRequest("PhoneNumber=1&Text=x&ORLIXRoute=VASP:..%2Fx"),
       .detail = "Unknown orlixRoute=VASP:../x"},
      {.name = "fixed ORLIX route", .request = GetRequest("PhoneNumber=1&Text=x&ORLIXRoute=Direct"), .detail = ""},
      {.name = "ContinueURL relative", .request = GetRequest("PhoneNumber=1&Text=x&ContinueURL=%2Fa%2Fb"),
       .detail = "", .continueUrl = "/a/b"},
      {.name = "ContinueURL with a tab in the scheme", .request = GetRequest("PhoneNumber=1&Text=x&ContinueURL=java%09script:x"),
       .detail = "", .continueUrl = "javascript:history.back()"},
      {.name = "MMS naming recipients in its headers",
       .request = GetRequest("PhoneNumber=&MMSText=hi&MMSHeaders=+To:+%2B4411"), .detail = ""},
      {.name = "MMS with other headers", .request = GetRequest("PhoneNumber=&MMSText=hi&MMSHeaders=Subject:+x"),
       .detail = kPhoneDetail},
      {.name = "OTA view without recipients", .request = GetRequest("PhoneNumber=&OTA_SUBMIT_VIEWXML=1"), .detail = ""},
      // "Привет" and "П" in ISO-8859-5.
      {.name = "charset converts text and sender",
       .request = GetRequest("PhoneNumber=1&charset=iso-8859-5&Text=%BF%E0%D8%D2%D5%E2&Sender=%BF"), .detail = "",
       .text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", .sender = "\xD0\x9F", .binary = 0},
      {.name = "charset utf-8 leaves text", .request = GetRequest("PhoneNumber=1&charset=UTF-8&Text=%D0%9F"),
       .detail = "", .text = "\xD0\x9F"},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto submission = MakeSubmission(c.request);
    EXPECT_EQ(ReadAndCheck(*submission), c.detail);
    if (c.recipients != nullptr) { EXPECT_EQ(Recipients(*submission), c.recipients); }
    if (c.text != nullptr) { EXPECT_EQ(submission->text, c.text); }
    if (c.udh != nullptr) { EXPECT_EQ(submission->udh, c.udh); }
    if (c.sender != nullptr) { EXPECT_EQ(submission->sender, c.sender); }
    if (c.binary >= 0) { EXPECT_EQ(submission->binary, c.binary == 1); }
    if (c.sourcePort >= 0) { EXPECT_EQ(submission->sourcePort, c.sourcePort); }
    if (c.destPort >= 0) { EXPECT_EQ(submission->destPort, c.destPort); }
    if (c.delayUntil != nullptr) { EXPECT_EQ(submission->delayUntilText, c.delayUntil); }
    if (c.smppOptions != nullptr) { EXPECT_EQ(submission->smppOptions, c.smppOptions); }
    if (c.continueUrl != nullptr) { EXPECT_EQ(submission->continueUrl, c.continueUrl); }
    if (c.dcs >= 0) { EXPECT_EQ(submission->dcs, c.dcs); }
  }
}

TEST_F(SendParametersFixture, OverlongValuesAreCutAtTheirFieldSizes) {
  const std::string longText(9000, 'a');
  auto submission = MakeSubmission(GetRequest("PhoneNumber=1&Text=" + longText + "&Sender=" + longText +
                                              "&Validity=" + longText + "&ContinueURL=" + longText +
                                              "&SMPPOption_x=" + longText + "&SMPPOption_y=1"));
  EXPECT_EQ(ReadAndCheck(*submission), "");
  EXPECT_EQ(submission->text.size(), kTextLength);
  EXPECT_EQ(submission->sender.size(), kSenderLength);
  EXPECT_EQ(submission->validity.size(), kValidityLength);
  EXPECT_EQ(submission->continueUrl.size(), kContinueUrlLength);
  EXPECT_EQ(submission->smppOptions.size(), kSmppOptionsLength);
}

TEST_F(SendParametersFixture, ForcedSenderKeepsListedEntriesElseTakesTheFirst) {
  struct Case {
    const char* sender;
    const char* sent;
  };
  for (const Case& c : {Case{"Third", "First"}, Case{"second", "second"}, Case{"", "First"}}) {
    SCOPED_TRACE(c.sender);
    auto submission = MakeSubmission(GetRequest(std::string("PhoneNumber=1&Text=x&Sender=") + c.sender), "alice",
                                     "First, Second");
    EXPECT_EQ(ReadAndCheck(*submission), "");
    EXPECT_EQ(submission->sender, c.sent);
  }
}

TEST_F(SendParametersFixture, DistributionListsPerAccountAndGlobal) {
  const std::string lists = dir_.File("DLists");
  std::filesystem::create_directories(lists + "/alice");
  std::filesystem::create_directories(lists + "/a");
  ASSERT_TRUE(WriteTextFile(lists + "/alice/Friends.txt", "+4411 John\r\n+4422\r\n"));
  ASSERT_TRUE(WriteTextFile(lists + "/staff.TXT", "+4433\r\n"));
  // Files a crafted item would name if items were paths.
  ASSERT_TRUE(WriteTextFile(dir_.File("x.TXT"), "+4499\r\n"));
  ASSERT_TRUE(WriteTextFile(lists + "/a/b.TXT", "+4488\r\n"));

  struct Case {
    const char* user;
    const char* phone;
    const char* recipients;
  };
  const Case cases[] = {
      {"Alice", "%2B44+7700,FRIENDS", "+447700,+4411,+4422"},
      {"alice", "%23staff;5", "+4433,5"},
      {"", "friends,%23STAFF", "+4433"},  // without an account only global lists
      {"alice", "..%2Fx,a%2Fb,..%5Cx,6", "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    auto submission = MakeSubmission(GetRequest(std::string("PhoneNumber=") + c.phone + "&Text=x"), c.user);
    ReadSendParameters(*submission);
    EXPECT_EQ(Recipients(*submission), c.recipients);
  }
}

TEST_F(SendParametersFixture, ReceiptInjection) {
  // Untracked, with a recipient: a delivered receipt with the given id.
  auto untracked = MakeSubmission(GetRequest("PhoneNumber=1&ReceiptMessageId=abc&ReceiptDoneDate=1501011200&pid=41"));
  EXPECT_EQ(ReadAndCheck(*untracked), "");
  EXPECT_EQ(untracked->text,
            "id:abc sub:001 dlvrd:001 submit date:0000000000 done date:1501011200 stat:DELIVRD err:000");
  EXPECT_TRUE(untracked->receiptDelivered);
  EXPECT_FALSE(untracked->binary);
  EXPECT_EQ(untracked->pid, 0);
  EXPECT_EQ(untracked->receiptMessageId, "abc");

  // Untracked without a recipient: refused (the interface applies for the id alone).
  auto noRecipient = MakeSubmission(GetRequest("ReceiptMessageId=abc"));
  EXPECT_EQ(ReadAndCheck(*noRecipient), "Invalid format for telephone number.");

  // Failed with its own status word, and the default one.
  auto failed = MakeSubmission(
      GetRequest("PhoneNumber=1&ReceiptMessageId=abc&ReceiptFailed=yes&ReceiptFailedStatus=EXPIRED&ReceiptDoneDate=1"));
  ReadSendParameters(*failed);
  EXPECT_EQ(failed->text, "id:abc sub:001 dlvrd:000 submit date:0000000000 done date:1 stat:EXPIRED err:3E7");
  auto transit = MakeSubmission(GetRequest("PhoneNumber=1&ReceiptMessageId=abc&ReceiptIntransit=1&ReceiptDoneDate=1"));
  ReadSendParameters(*transit);
  EXPECT_EQ(transit->text, "id:abc sub:001 dlvrd:000 submit date:0000000000 done date:1 stat:ENROUTE err:000");

  // Tracked: the stored id, account, sender and recipient take over.
  ASSERT_TRUE(SMSCMessageIdAdd("HTTP", "smsc7", "LOCAL1", "bob", "+111", "+222"));
  auto tracked = MakeSubmission(GetRequest("PhoneNumber=9,8&ReceiptMessageId=smsc7&Sender=x"));
  EXPECT_EQ(ReadAndCheck(*tracked), "");
  EXPECT_EQ(tracked->receiptMessageId, "LOCAL1");
  EXPECT_EQ(tracked->localUser, "bob");
  EXPECT_FALSE(tracked->deliverLocally);
  EXPECT_EQ(tracked->sender, "+111");
  EXPECT_EQ(Recipients(*tracked), "+222");
  EXPECT_EQ(tracked->text.rfind("id:LOCAL1 sub:001 dlvrd:001 submit date:", 0), 0u) << tracked->text;
  EXPECT_EQ(tracked->text.find("submit date:0000000000"), std::string::npos) << tracked->text;
}

TEST_F(SendParametersFixture, LocalDeliveryAndFlags) {
  auto inbound = MakeSubmission(GetRequest("PhoneNumber=1&Text=x&InboundMsg=yes&ReplyRequested=1&Receipt=on"));
  ReadSendParameters(*inbound);
  EXPECT_EQ(inbound->localUser, "~SMSIN");
  EXPECT_TRUE(inbound->deliverLocally);
  EXPECT_TRUE(inbound->replyRequested);
  EXPECT_TRUE(inbound->receiptRequested);

  auto named = MakeSubmission(GetRequest("PhoneNumber=1&Text=x&LocalUser=carol&ReceiptRequested=no"));
  ReadSendParameters(*named);
  EXPECT_EQ(named->localUser, "carol");
  EXPECT_TRUE(named->deliverLocally);
  EXPECT_FALSE(named->receiptRequested);

  // Without either parameter the setting decides (a folder of its own: settings files are
  // cached for a moment).
  TempDir other;
  ASSERT_TRUE(UseDataFolder(other, "[TOLLAN]\r\nReceiptRequested=Yes\r\n"));
  auto byDefault = MakeSubmission(GetRequest("PhoneNumber=1&Text=x"));
  ReadSendParameters(*byDefault);
  EXPECT_TRUE(byDefault->receiptRequested);
  EXPECT_FALSE(byDefault->deliverLocally);
}

TEST_F(SendParametersFixture, BranchSelectionTable) {
  struct Case {
    const char* query;
    SendMessageBranch branch;
  };
  const Case cases[] = {
      {"PhoneNumber=1&Text=x", SendMessageBranch::TextOrBinarySms},
      {"PhoneNumber=1&RingToneDataText=&Text=x", SendMessageBranch::TextOrBinarySms},  // given means not empty
      {"PhoneNumber=1&RingToneDataText=abc&WAPURL=u", SendMessageBranch::RingTone},
      {"PhoneNumber=1&PictureMessageDataURL=u&EMSText=e", SendMessageBranch::PictureMessage},
      {"PhoneNumber=1&EMSText=e", SendMessageBranch::Ems},
      {"PhoneNumber=1&VoiceMail=1", SendMessageBranch::VoiceMail},
      {"PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=t&WAPURL=u", SendMessageBranch::AdvancedWapPush},
      {"PhoneNumber=1&WAPURL=u&MMSText=", SendMessageBranch::WapPush},
      {"PhoneNumber=1&MMSFile[]=", SendMessageBranch::Mms},  // present is enough
      {"PhoneNumber=1&MMSURL=u", SendMessageBranch::MmsNotification},
      {"PhoneNumber=1&WAPBookmark=b", SendMessageBranch::WapBookmark},
      {"PhoneNumber=1&OTASyncML=", SendMessageBranch::OtaFiles},
      {"PhoneNumber=1&OTA_NAME=", SendMessageBranch::OtaBrowserSettings},
      {"PhoneNumber=1&OTASYNCML_HOSTADDR=", SendMessageBranch::OtaSyncMLSettings},
      {"PhoneNumber=1&OTAIMPS_NAME=", SendMessageBranch::OtaWirelessVillageSettings},
      {"PhoneNumber=1&OTAOMA_NAPDEF_NAME=", SendMessageBranch::OmaProvisioningSettings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string request = GetRequest(c.query);
    EXPECT_EQ(SelectSendMessageBranch(ParseRequestParameters(request.data())), c.branch);
  }
}

TEST(SendParametersContinueUrl, OnlyHttpHttpsAndRelativeLinks) {
  const std::string kDefault = "javascript:history.back()";
  struct Case {
    const char* given;
    std::string link;
  };
  const Case cases[] = {
      {"", kDefault},
      {" \t", kDefault},
      {"next.htm", "http://next.htm"},
      {"www.example.com:8080/p", "http://www.example.com:8080/p"},
      {"/a/b", "/a/b"},
      {"./a", "./a"},
      {"?page=2", "?page=2"},
      {"https://x/y?a=1&b=\"", "https://x/y?a=1&b=\""},
      {"HTTP://x", "HTTP://x"},
      {"data:x", "http://data:x"},
      {"ftp://x", kDefault},
      {"javascript:alert(1)", kDefault},
      {"JaVaScRiPt:x", kDefault},
      {" javascript:x", kDefault},
      {"java\tscript:x", kDefault},
      {"java\r\nscript:x", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ContinueUrlForPage(c.given), c.link);
  }
}

// Drives one request through ProcessSendMessageRequest over a socket pair; the answer.
class SendParametersPage : public SendParametersFixture {
 protected:
  std::string Answer(UrlSubmission& submission) {
    return DriveSendMessageRequest(submission);
  }

  std::vector<std::string> QueueFiles() {
    std::vector<std::string> files;
    const std::string queue = dir_.File("Q");
    if (!std::filesystem::exists(queue)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(queue)) {
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }
};

TEST_F(SendParametersPage, InvalidParametersGetTheErrorPageAndQueueNothing) {
  struct Case {
    const char* query;
    bool browser;
    const char* status;
    const char* detail;
  };
  const Case cases[] = {
      {"PhoneNumber=1&Data=ZZ", false, "HTTP/1.1 400 Bad Request",
       "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only)."},
      {"PhoneNumber=1&Data=ZZ", true, "HTTP/1.1 200 OK",
       "Invalid format for Text/Data parameter when binary flag is set (hexadecimal digit characters only)."},
      {"PhoneNumber=1&Text=x&SMSCRoute=%3Cb%3E", false, "HTTP/1.1 400 Bad Request", "Unknown smscRoute=&lt;b&gt;"},
      // A schedule that never comes would hold the message in its delay folder for ever.
      {"PhoneNumber=1&Text=x&DelayUntil=201513011200", false, "HTTP/1.1 400 Bad Request",
       "Invalid date or time for DelayUntil."},
      {"PhoneNumber=1&Text=x&DelayUntil=2030-02-30+10:00", false, "HTTP/1.1 400 Bad Request",
       "Invalid date or time for DelayUntil."},
      {"PhoneNumber=1&Text=x&DelayUntil=99999999999999", false, "HTTP/1.1 400 Bad Request",
       "Invalid date or time for DelayUntil."},
      // Recipients that name nobody once cleaned: no link could ever send to them.
      {"PhoneNumber=..%2F..%2Fx&Text=x", false, "HTTP/1.1 400 Bad Request", "Invalid format for telephone number."},
      {"PhoneNumber=%2B&Text=x", false, "HTTP/1.1 400 Bad Request", "Invalid format for telephone number."},
      {"PhoneNumber=%2B..%2F..%2Fx,+&Text=x", false, "HTTP/1.1 400 Bad Request",
       "Invalid format for telephone number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto submission = MakeSubmission(GetRequest(c.query));
    submission->isBrowser = c.browser;
    const std::string answer = Answer(*submission);
    EXPECT_TRUE(submission->handled);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << answer;
    EXPECT_NE(answer.find("<TITLE>\r\nInvalid Parameter\r\n</TITLE>"), std::string::npos) << answer;
    EXPECT_NE(answer.find(std::string("</H1>\r\n") + c.detail + "\r\n</BODY>"), std::string::npos) << answer;
  }
  EXPECT_TRUE(QueueFiles().empty());
}

TEST_F(SendParametersPage, SubmittedTextKeepsRequestValuesOnTheirOwnLines) {
  auto submission = MakeSubmission(GetRequest(
      "PhoneNumber=%2B447700900123&Text=Hello&Sender=abc%0D%0ASMSCRoute%3Devil&ContinueURL=https://example.org/a%22b"));
  const std::string answer = Answer(*submission);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_NE(answer.find("Message Submitted"), std::string::npos);
  EXPECT_NE(answer.find("href=\"https://example.org/a&quot;b\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("Recipient=+447700900123"), std::string::npos) << answer;

  const auto files = QueueFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string file = ReadTextFile(files[0]);
  EXPECT_NE(file.find("\r\nSender=abc\\r\\nSMSCRoute=evil\r\n"), std::string::npos) << file;
  EXPECT_EQ(file.find("\nSMSCRoute="), std::string::npos) << file;
  EXPECT_NE(file.find("\r\nData=Hello\r\n"), std::string::npos) << file;
}

TEST_F(SendParametersPage, UploadsAreRemovedWhenTheRequestEnds) {
  const std::string temp = dir_.File("PRIVATE/TEMP");
  auto tempFiles = [&] {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  auto submission = MakeSubmission(PostRequest(
      "multipart/form-data; boundary=XYZ",
      "--XYZ\r\nContent-Disposition: form-data; name=\"PhoneNumber\"\r\n\r\n123\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"Text\"\r\n\r\nhi\r\n"
      "--XYZ\r\nContent-Disposition: form-data; name=\"Picture\"; filename=\"pic.jpg\"\r\n\r\nJPEG\r\n"
      "--XYZ--\r\n"));
  const std::string answer = Answer(*submission);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(tempFiles(), std::vector<std::string>{"pic.jpg"});  // the request still runs
  submission.reset();
  EXPECT_TRUE(tempFiles().empty());
}

TEST_F(SendParametersPage, ScriptLinksNeverReachThePage) {
  auto submission = MakeSubmission(GetRequest("PhoneNumber=2&Text=x&ContinueURL=javascript:alert(1)"));
  const std::string answer = Answer(*submission);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK", 0), 0u) << answer;
  EXPECT_EQ(answer.find("alert"), std::string::npos) << answer;
  EXPECT_NE(answer.find("href=\"javascript:history.back()\""), std::string::npos) << answer;
}

}  // namespace
