// The HTTP SMS centre and companion device links against in-process HTTP peers: the requests
// they send (URL templates, raw request files and their body kinds), the judgement of the
// answers, link failures, keep-alive, receipt ids, masked secrets, the receive poll and the
// companion device's exchange.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/http/http_link.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "foundation/settings/modules/library_binding.h"
#include "tests/support/build_paths.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "foundation/records/sms_account_record.h"
#include "tests/support/child_process.h"
#include "tests/support/http_link_seat.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using HttpSmsc = HttpLinkTest;
using CompanionDevice = HttpLinkTest;

// With no ServerType and no template configured, the link builds a GET from its built-in
// parameters. The request as the peer received it is compared, so escaping and headers are checked
// as sent.
TEST_F(HttpSmsc, DefaultGetOfATextMessage) {
  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  Start(HttpName(peer), "UserName=acct\r\nPassword=pw1\r\n");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  const SubmitResult result = SubmitMessage("Hi there & more");
  // Not in flight means the answer was read and judged, so the outcome's code can be relied on.
  EXPECT_FALSE(result.inFlight);
  EXPECT_EQ(result.outcome.code, 0) << result.outcome.errorText;
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The plus sign becomes %2B, the blank %20 and the ampersand %26. A bare ampersand would end the
  // Text parameter early and a bare plus may be read as a blank.
  EXPECT_EQ(requests[0].Target(), "/?PhoneNumber=%2B447700900002&Sender=447700900001&Text=Hi%20there%20%26%20more");
  EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(peer.port()));
  EXPECT_EQ(requests[0].Header("User-Agent"), kGatewayBanner);
  // UseKeepAlive is not set here, so the link announces that it closes after one request.
  EXPECT_EQ(requests[0].Header("Connection"), "close");
}

// The same text, holding markup, quotes and a line feed, goes through each body kind. The
// Content-Type in the request file picks the escaping: percent codes for forms, backslashes for
// JSON, entities for XML, and none for XML once RawXmlValues is set.
TEST_F(HttpSmsc, RawRequestFilesAndTheirBodyKinds) {
  struct Case {
    const char* head;
    const char* body;
    const char* extra;
    const char* expected;
  } cases[] = {
      {"POST /send HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n", "to=@@PhoneNumber@@&t=@@Text@@", "",
       "to=%2B447700900002&t=a%3Cb%20%26%20%22c%22%0Ad"},
      {"POST /send HTTP/1.1\r\nContent-Type: application/json\r\n", "{\"t\":\"@@Text@@\"}", "",
       "{\"t\":\"a<b & \\\"c\\\"\\nd\"}"},
      {"POST /send HTTP/1.1\r\nContent-Type: text/xml\r\n", "<m><t>@@Text@@</t></m>", "",
       "<m><t>a&lt;b &amp; &quot;c&quot;\nd</t></m>"},
      {"POST /send HTTP/1.1\r\nContent-Type: text/xml\r\n", "<m><t>@@Text@@</t></m>", "RawXmlValues=Yes\r\n",
       "<m><t>a<b & \"c\"\nd</t></m>"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
    // A new type name per case, t1 to t4, gives every case its own request file, so none can pick
    // up the one written for the case before.
    const std::string type = "t" + std::to_string(++n);
    // The head already ends its last header line, so the extra line break here makes the blank
    // line that separates headers from body.
    TypeFile(type, "SENDTEXT.TXT", std::string(c.head) + "\r\n" + c.body);
    Start(HttpName(peer), "ServerType=" + type + "\r\nRootURL=api\r\n" + c.extra);
    ASSERT_EQ(SubmitMessage("a<b & \"c\"\nd").outcome.code, 0);
    const auto requests = peer.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // RootURL is put in front of the path in the request file: "api" and "/send" give "/api/send".
    EXPECT_EQ(requests[0].Target(), "/api/send");
    EXPECT_EQ(requests[0].Body(), c.expected);
    // The length has to be that of the body after substitution. In the form case the template has
    // 29 characters and the body sent has 46.
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(std::string(c.expected).size()));
  }
}

// Two stages of judgement: an HTTP status other than 200 gives -3 and a retry, while a 200 whose
// body speaks against success gives -2 and a reject.
TEST_F(HttpSmsc, AnswersAreJudged) {
  struct Case {
    ScriptedAnswer answer;
    int code;
    const char* text;
    FailureDecision decision;
  } cases[] = {
      {HttpAnswer(200, "ERROR: no credit"), -2, "HTTPSMSC:  Failure Response from SMSC", FailureDecision::kReject},
      {HttpAnswer(200, "queued"), -2, "HTTPSMSC:  SMSC Response indicates Failure", FailureDecision::kReject},
      {HttpAnswer(500, "oops"), -3, "HTTPSMSC:  Connection failed, HTTP status code = 500.", FailureDecision::kRetry},
      {HttpAnswer(401, ""), -3, "HTTPSMSC:  Invalid user name or password", FailureDecision::kRetry},
      {HttpAnswer(403, ""), -3,
       "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from this "
       "IP address.",
       FailureDecision::kRetry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedHttpPeer peer({c.answer});
    // Both words are set, and case is ignored: "ERROR: no credit" contains the failure word, while
    // "queued" fails because the success word is missing. The two cases are told apart by their
    // error text.
    Start(HttpName(peer), "ParseFailure=error\r\nParseSuccess=accepted\r\n");
    const SubmitResult result = SubmitMessage("x");
    EXPECT_EQ(result.outcome.code, c.code);
    EXPECT_EQ(result.outcome.errorText, c.text);
    // Even a 401 or 500 is an answer from a reachable server, so the link itself does not count as
    // failed.
    EXPECT_FALSE(seat_.linkFailure);
    // The rules come from the seat, so the code is classified as the running connection would
    // classify it.
    const OutcomeRules rules = SeatOutcomeRules(seat_);
    SmsMessageRecord record;
    EXPECT_EQ(rules.classify(rules, record, result.outcome.code, -1), c.decision);
  }
}

TEST_F(HttpSmsc, AConnectFailureKeepsTheMessageAtItsLastAttempt) {
  // Nothing listens on a port just found free, so the connection attempt is refused at once and no
  // timeout has to pass.
  const unsigned short unused = FindFreePort();
  const std::string name = "HTTP - 127.0.0.1:" + std::to_string(unused);
  Start(name, "");
  std::string failure;
  // Connect() reports the failure in its own wording through the string, which differs from the
  // error text a submission gets for the same cause.
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "HTTP Failure -- Unable to connect to HTTP server at 127.0.0.1:" + std::to_string(unused));
  // The message goes in with a retry count of 3 and comes back with 2: a failure of the link takes
  // the attempt back, so a dead server cannot use up a message's attempts.
  const SubmitResult result = SubmitMessage("x", 3);
  EXPECT_EQ(result.outcome.errorText, "HTTPSMSC:  Unable to connect to server 127.0.0.1:" + std::to_string(unused));
  EXPECT_TRUE(seat_.linkFailure);
  EXPECT_EQ(seat_.errorCounter, 1u);
  EXPECT_EQ(lastRetryCount_, 2) << "the attempt is not used up";
  char privateFolder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(privateFolder);
  // The status file is named after the connection with the colon turned into a hyphen. A find
  // result of 0 means the file begins with the failure text.
  EXPECT_EQ(ReadTextFile(std::string(privateFolder) + "HTTP - 127.0.0.1-" + std::to_string(unused) + ".ERR")
                .find("HTTPSMSC:  Unable to connect to server"),
            0u)
      << "the link's status file names the failure";
  const OutcomeRules rules = SeatOutcomeRules(seat_);
  SmsMessageRecord record;
  // Classifying with the count given back is the point: at 2 the message is kept for a retry,
  // although the attempt was its last one.
  record.RetryCount = lastRetryCount_;
  EXPECT_EQ(rules.classify(rules, record, result.outcome.code, -1), FailureDecision::kRetry);
}

TEST_F(HttpSmsc, KeepAliveReusesOneConnection) {
  // A handler function answers any number of requests, whereas a list holds one answer per
  // request. The peer must agree to keep-alive in its own header for the socket to stay open.
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, "OK", "Connection: Keep-Alive\r\n"); });
  Start(HttpName(peer), "UseKeepAlive=Yes\r\n");
  for (int i = 0; i < 10; ++i) ASSERT_EQ(SubmitMessage("m" + std::to_string(i)).outcome.code, 0);
  EXPECT_EQ(peer.Requests().size(), 10u);
  EXPECT_EQ(peer.ConnectionCount(), 1u);
  EXPECT_EQ(peer.Requests()[0].Header("Connection"), "Keep-Alive");
  // The socket outlives the single submissions and is closed when the pass ends, which the log
  // line shows.
  seat_.link->EndOfPass(10);
  EXPECT_NE(DebugLog().find("Closing HTTP SMSC Keep-Alive socket"), std::string::npos);
}

TEST_F(HttpSmsc, AnHttp10AnswerClosesAndADroppedAnswerLeavesTheFile) {
  // The fourth argument sets the protocol version of the answer. With HTTP/1.0 and no keep-alive
  // header the link must open a new connection for the second message, hence the count of 2.
  ScriptedHttpPeer old({HttpAnswer(200, "OK", "", "HTTP/1.0"), HttpAnswer(200, "OK", "", "HTTP/1.0")});
  Start(HttpName(old), "UseKeepAlive=Yes\r\n");
  ASSERT_EQ(SubmitMessage("a").outcome.code, 0);
  ASSERT_EQ(SubmitMessage("b").outcome.code, 0);
  EXPECT_EQ(old.ConnectionCount(), 2u);
  EXPECT_NE(DebugLog().find("Keep-Alive socket not supported by HTTP SMSC"), std::string::npos);

  ScriptedAnswer dropped;
  dropped.closeWithoutAnswer = true;
  // The first answer is good, so the drop hits a request sent after a successful exchange and not
  // a first contact.
  ScriptedHttpPeer dropping({HttpAnswer(200, "OK"), dropped});
  Start(HttpName(dropping), "UseKeepAlive=Yes\r\n");
  ASSERT_EQ(SubmitMessage("a").outcome.code, 0);
  const SubmitResult result = SubmitMessage("b");
  // No answer leaves it open whether the peer took the message, so the result stays in flight and
  // is not turned into a failure. The link is not marked as failed either.
  EXPECT_TRUE(result.inFlight) << "the pass leaves a file the link did not take untouched";
  EXPECT_FALSE(seat_.linkFailure);
}

TEST_F(HttpSmsc, MessageIdsAreTrackedForReceipts) {
  // The id is what follows the configured prefix without the blank before it and the full stop
  // after it: "MessageID= 4711." gives 4711.
  ScriptedHttpPeer byPrefix({HttpAnswer(200, "OK MessageID= 4711.")});
  Start(HttpName(byPrefix), "TrackHTTPReceipts=Yes\r\nMessageIDResponsePrefix=MessageID=\r\n");
  SubmitResult result = SubmitMessage("x", 0, "", "M7");
  EXPECT_EQ(result.outcome.smscMessageId, "4711");
  char localId[300] = "", account[300] = "", sender[300] = "", recipient[300] = "";
  // The tracked entry leads from the SMS centre's id back to the local one, which is how a later
  // receipt finds its message.
  EXPECT_NE(SMSCMessageIdGet("HTTP", "4711", localId, account, sender, recipient), 0);
  EXPECT_STREQ(localId, "M7");
  EXPECT_NE(DebugLog().find("Receipt message id 4711 accepted for M7"), std::string::npos);

  ScriptedHttpPeer byXml({HttpAnswer(200, "<r><ns:Id>abc</ns:Id></r>", "Content-Type: text/xml\r\n")});
  // The path names the element without its namespace prefix: "r/Id" finds "ns:Id".
  Start(HttpName(byXml), "MessageIDResponseXML=r/Id\r\n");
  result = SubmitMessage("x", 0, "", "M8");
  EXPECT_EQ(result.outcome.smscMessageId, "abc");

  // The local id in the request: the SMS centre's receipts carry it.
  ScriptedHttpPeer byLocalId({HttpAnswer(200, "OK")});
  Start(HttpName(byLocalId), "TrackHTTPReceipts=Yes\r\nTemplateText=/s?t=@@Text@@&ref=@@MessageID@@\r\n");
  ASSERT_EQ(SubmitMessage("x", 0, "", "M9").outcome.code, 0);
  EXPECT_EQ(byLocalId.Requests().at(0).Target(), "/s?t=x&ref=M9");
  // The answer is a plain "OK" without an id, so the entry is stored under the local id and M9
  // leads to itself.
  EXPECT_NE(SMSCMessageIdGet("HTTP", "M9", localId, account, sender, recipient), 0);
  EXPECT_STREQ(localId, "M9");
}

TEST_F(HttpSmsc, PasswordsNeverReachTheDebugLog) {
  ASSERT_TRUE(AddUserStoreAccount("alice", false));
  SmsUserFile* users = nullptr;
  ASSERT_NE(SMSOpenUserFile(&users, 1), 0);
  SmsAccountRecord record;
  ASSERT_NE(SMSFindUserRecord(users, "alice", record.data()), 0);
  // Changes only the copy in memory. The account is then deleted and added again from that copy,
  // so the record has to be read before the delete.
  record.SetPassword("Acc0untPw");
  SMSDeleteUser(users, "alice");
  SMSAddUser(users, record.data());
  SMSCloseUserFile(users);

  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  Start(HttpName(peer),
        "UserName=me\r\nPassword=C0nnPw\r\nHTTPUseAuth=Yes\r\n"
        "TemplateText=/s?u=@@UserName@@&pwd=@@Password@@&su=@@SubmitUser@@&sp=@@SubmitPassword@@&t=@@Text@@\r\n");
  // The message text is itself a placeholder. It must arrive unchanged in the request: substituted
  // values are not scanned again, otherwise a sender could have the connection's password put into
  // a message.
  ASSERT_EQ(SubmitMessage("@@Password@@", 0, "alice").outcome.code, 0);
  const std::string target = peer.Requests().at(0).Target();
  EXPECT_EQ(target, "/s?u=me&pwd=C0nnPw&su=alice&sp=Acc0untPw&t=@@Password@@");
  const std::string log = DebugLog();
  EXPECT_EQ(log.find("C0nnPw"), std::string::npos);
  EXPECT_EQ(log.find("Acc0untPw"), std::string::npos);
  // HTTPUseAuth also sends the credentials in encoded form, which a search for the plain password
  // would not find, so the encoded value is searched for separately.
  EXPECT_EQ(log.find("bWU6QzBublB3"), std::string::npos) << "the Authorization value";
}

// The server lists the newest message first, over several pages, but messages must be handed on in
// the order they were written. The link therefore has to collect the pages before it hands on the
// first message.
TEST_F(HttpSmsc, PollPagesNewMessagesOldestFirst) {
  TypeFile("poller", "RECVPOLL.TXT", "GET /inbox?u=@@UserName@@ HTTP/1.1\r\n\r\n");
  TypeFile("poller", "TEMPLATE.INI",
           "[ReceivePoll]\r\nMessage=list/msg\r\nMsgID=id\r\nFrom=from\r\nTo=to\r\nText=text\r\nDate=date\r\n"
           "NextURL=list/next\r\n");
  auto message = [](const std::string& id, const std::string& text, const std::string& date = "") {
    return "<msg><id>" + id + "</id><from>+4479</from><to>+4470</to><text>" + text + "</text><date>" + date +
           "</date></msg>";
  };
  // Declared before the peer, as is the served counter, because the handler refers to both and
  // they must outlive it.
  std::vector<std::string> pages = {
      "<list>" + message("3", "third") + message("2", "second") + "<next>/inbox?page=2</next></list>",
      "<list>" + message("1", "first") + "<next>http://evil.example/p</next></list>",
      "<list>" + message("4", "fourth") + message("3", "third") + "</list>",
      "<list>" + message("4", "fourth") + "</list>",
  };
  size_t served = 0;
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    // Past the last page the peer repeats it, so the number of further cycles does not change what
    // is received.
    const std::string body = served < pages.size() ? pages[served] : pages.back();
    ++served;
    return HttpAnswer(200, body, "Content-Type: text/xml\r\n");
  });
  Start(HttpName(peer), "ServerType=poller\r\nPollInterval=1\r\nUserName=me\r\n");
  // A single call runs several poll cycles: page 3 belongs to the second cycle, yet no second call
  // is made for it.
  seat_.link->EndOfPass(0);
  // Cycle 1: pages 1 and 2 (the foreign next page refused); cycle 2 (page 3) takes "4"; cycle 3 nothing new.
  const auto requests = peer.Requests();
  // A lower bound, because the exact number of cycles is not fixed. It must be an ASSERT, since
  // the lines below index into the requests.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].Target(), "/inbox?u=me");
  EXPECT_EQ(requests[1].Target(), "/inbox?page=2");
  EXPECT_NE(DebugLog().find("Next page URL refused"), std::string::npos);
  const std::string inbound = InboundTexts(dir_);
  EXPECT_EQ(CountOf(inbound, "second"), 1u);
  EXPECT_EQ(CountOf(inbound, "third"), 1u);
  // Message 1 sits on the second page, so it arrives only if the relative next link was followed.
  // The link to another host on that page is refused.
  EXPECT_EQ(CountOf(inbound, "first"), 1u);
  EXPECT_EQ(CountOf(inbound, "fourth"), 1u);
  const std::string in = ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
  // A missing text would give npos, the largest value, and the next comparison would then pass
  // without proving anything.
  ASSERT_NE(in.find("text=second"), std::string::npos);
  EXPECT_LT(in.find("text=first"), in.find("text=second")) << "the second page's older message first";
  EXPECT_LT(in.find("text=second"), in.find("text=third")) << "the oldest first";
}

// The companion device is first greeted with an /init request that announces what the gateway
// receives, and then gets submissions with a scrambled body. It names itself in an answer header,
// and the link stores that id in the settings.
TEST_F(CompanionDevice, InitAndScrambledSubmission) {
  ScriptedHttpPeer device([](const ScriptedRequest& request) {
    if (request.Target() == "/init") return HttpAnswer(200, "", "", "HTTP/1.0");
    // The literal is split after the control byte because a hexadecimal escape takes in all hex
    // digits that follow, so the 42 would become part of it.
    return HttpAnswer(200, "OK", "X-SarvoSMS-DeviceID: dev]ice\x01" "42\r\n");
  });
  char privateFolder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(privateFolder);
  // Maps the device name to the peer's port and has to exist before the link connects, since the
  // connection name holds no address.
  ASSERT_TRUE(WriteTextFile(std::string(privateFolder) + "DEVICES.INI",
                            "[Devices]\r\nphone1=127.0.0.1:" + std::to_string(device.port()) + "\r\n"));
  // The extra blanks around the device name are deliberate: it is still found as phone1, and the
  // Host header carries it without them.
  const std::string name = "SarvoSMSModem -   phone1 ";
  g_Gateway.inbound.port = 5511;
  Start(name, "ReceiveSMS=No\r\nReceiveMMS=Yes\r\n");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  ASSERT_EQ(SubmitMessage("hello world").outcome.code, 0);
  // The port is global state, so it is put back once the requests have been made.
  g_Gateway.inbound.port = 0;
  const auto requests = device.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Host"), "sarvosmsmodem_phone1");
  EXPECT_EQ(requests[0].Header("X-SarvoSMS-ReceiveSMS"), "No");
  // MMS is configured as Yes but announced as No, because receiving SMS is switched off.
  EXPECT_EQ(requests[0].Header("X-SarvoSMS-ReceiveMMS"), "No");
  EXPECT_EQ(requests[0].Header("X-SarvoSMS-ReceiveSMSPort"), "5511");
  std::string body = requests[1].Body();
  // Works in place and needs the Host and User-Agent values of this same request. With headers
  // from another request the body would not come out readable.
  UnscrambleRequestBody(body.data(), 0, body.size(), requests[1].Header("Host"), requests[1].Header("User-Agent"));
  EXPECT_EQ(body, "PhoneNumber=%2B447700900002&Text=hello%20world&MessageID=M1&ReceiptRequested=No");
  // The link has written the id to the settings file, so the cached copy is dropped before the
  // value is read back.
  IniDropCache(tollanPath_);
  EXPECT_EQ(IniGetStringUncached(tollanPath_, name, "DeviceID", ""), "device") << "cut at the control byte, \"]\" removed";

  // The same value again: the settings file is not written.
  struct stat before {};
  ASSERT_EQ(stat(tollanPath_.c_str(), &before), 0);
  const std::string text = ReadTextFile(tollanPath_);
  ASSERT_EQ(SubmitMessage("again").outcome.code, 0);
  struct stat after {};
  ASSERT_EQ(stat(tollanPath_.c_str(), &after), 0);
  EXPECT_EQ(ReadTextFile(tollanPath_), text);
  // Equal text alone would not show that nothing was written: a file replaced by an identical one
  // has the same text but, as a rule, another inode number.
  EXPECT_EQ(before.st_ino, after.st_ino) << "not published anew";
}

}  // namespace

namespace {

// The poll's type: a JSON list of messages, newest first.
class HttpPoll : public HttpLinkTest {
 protected:
  // The extra lines are appended to the end of the template and so fall into its ReceivePoll
  // section. Calling it again overwrites both files, which a test can use to change the rules
  // between polls.
  void SetUpType(const std::string& extraTemplate = "") {
    TypeFile("jp", "RECVPOLL.TXT", "POST /inbox HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
                                   "u=@@UserName@@&p=@@Password@@");
    TypeFile("jp", "TEMPLATE.INI",
             "[ReceivePoll]\r\nMessage=messages\r\nMsgID=id\r\nFrom=from\r\nTo=to\r\nText=text\r\nDate=date\r\n" +
                 extraTemplate);
  }
  // The values go into the JSON unescaped, so they must not contain quotes or backslashes. The
  // extra part has to bring its own leading comma.
  static std::string Item(const std::string& id, const std::string& from, const std::string& text,
                          const std::string& extra = "") {
    return "{\"id\":\"" + id + "\",\"from\":\"" + from + "\",\"text\":\"" + text + "\"" + extra + "}";
  }
  std::string Inbound() const { return InboundTexts(dir_); }
};

TEST_F(HttpPoll, FiltersAndTheLastSeenId) {
  SetUpType("ValidateMessage=kind=sms\r\n");
  // Each item but the last fails a different check: 6 has the wrong kind, 5 is blank, 4 has no
  // sender, 3 comes from the link's own address and 2 is too old. Only 1 gets through. Item 5 also
  // shows that "SMS" satisfies the rule kind=sms.
  std::string list = "{\"messages\":[" + Item("6", "+4479", "not a text", ",\"kind\":\"MMS\"") + "," +
                     Item("5", "+4479", "", ",\"kind\":\"SMS\"") + "," + Item("4", "", "no sender", ",\"kind\":\"sms\"") +
                     "," + Item("3", "+4470", "to myself", ",\"kind\":\"sms\"") + "," +
                     Item("2", "+4479", "ancient", ",\"kind\":\"sms\",\"date\":\"Tue, 15 Nov 1994 08:12:31 GMT\"") +
                     "," + Item("1", "+4479", "good one", ",\"kind\":\"sms\"") + "]}";
  // The handler reads this string by reference, so assigning to it later changes what the next
  // poll receives.
  std::string answer = list;
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    return HttpAnswer(200, answer, "Content-Type: application/json\r\n");
  });
  SteppingClock clock;
  InstallClock(&clock);
  Start(HttpName(peer), "ServerType=jp\r\nPollInterval=1\r\nUserName=me\r\nPassword=p&w\r\nSenderAddress=+4470\r\n");
  seat_.link->EndOfPass(0);
  // The ampersand in the password is escaped as %26, otherwise the form would be cut into one more
  // field.
  EXPECT_EQ(peer.Requests().at(0).Body(), "u=me&p=p%26w");
  std::string inbound = Inbound();
  EXPECT_EQ(CountOf(inbound, "good one"), 1u);
  for (const char* absent : {"not a text", "no sender", "to myself", "ancient"}) EXPECT_EQ(inbound.find(absent), std::string::npos) << absent;
  const std::string log = DebugLog();
  // Being absent from the inbox does not tell which check dropped a message, so the log line of
  // each check is looked for too.
  for (const char* line : {"ValidateMessage does not match", "Ignoring blank message",
                           "Ignoring message with no sender address", "Skipping message sent to self",
                           "Message too old to process", "No more new messages"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // Two new messages above the last-seen one (the first valid id of the last cycle, "5"):
  // handed on, the older first; the walk ends there.
  answer = "{\"messages\":[" + Item("8", "+4479", "newest") + "," + Item("7", "+4479", "newer") + "," +
           Item("5", "+4479", "") + "," + Item("1", "+4479", "good one") + "]}";
  // The new items carry no kind, so the template is written again without the validation rule,
  // which would otherwise drop them.
  SetUpType();
  // Two seconds on the stepped clock exceed the poll interval of one, so the next call polls again
  // without real waiting.
  clock.AdvanceMs(2000);
  seat_.link->EndOfPass(0);
  inbound = Inbound();
  EXPECT_EQ(CountOf(inbound, "newest"), 1u);
  EXPECT_EQ(CountOf(inbound, "newer"), 1u);
  // Still one: item 1 stands below the last-seen id 5, where the walk ends, so it is not taken a
  // second time.
  EXPECT_EQ(CountOf(inbound, "good one"), 1u);
  const std::string after = DebugLog();
  EXPECT_LT(after.find("text=newer"), after.find("text=newest"));
  // The link goes before the clock is taken out, because the clock is a local object and must not
  // be used by a link that outlives this function.
  seat_.link.reset();
  InstallClock(nullptr);
}

// Messages are stored oldest first, so a failure at the oldest one must leave all three to be
// taken by the next poll. Moving the last-seen id on regardless would lose them.
TEST_F(HttpPoll, AMessageThatCannotBeStoredIsTakenAgain) {
  SetUpType();
  const std::string answer = "{\"messages\":[" + Item("c", "+4479", "msg c") + "," + Item("b", "+4479", "msg b") +
                             "," + Item("a", "+4479", "msg a") + "]}";
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    return HttpAnswer(200, answer, "Content-Type: application/json\r\n");
  });
  SteppingClock clock;
  InstallClock(&clock);
  Start(HttpName(peer), "ServerType=jp\r\nPollInterval=1\r\n");
  const std::string folder = dir_.File("SMS-IN");
  fs::remove_all(folder);
  // A plain file in place of the inbound folder makes every attempt to store a message fail.
  ASSERT_TRUE(WriteTextFile(folder, "not a folder"));
  seat_.link->EndOfPass(0);
  // Item a is the last in the list and the oldest, so it is the first to be stored and the one at
  // which the poll ends.
  EXPECT_NE(DebugLog().find("Message a not stored, poll ends"), std::string::npos);
  EXPECT_EQ(peer.Requests().size(), 1u) << "no further cycle";

  fs::remove(folder);
  fs::create_directory(folder);
  clock.AdvanceMs(2000);
  seat_.link->EndOfPass(0);
  const std::string inbound = Inbound();
  for (const char* text : {"msg a", "msg b", "msg c"}) EXPECT_EQ(CountOf(inbound, text), 1u) << text;
  const std::string log = DebugLog();
  // The log still holds the lines of the failed poll, so the order is checked only from the last
  // "Polling" line on.
  const size_t restored = log.rfind("Polling");
  EXPECT_LT(log.find("text=msg a", restored), log.find("text=msg b", restored));
  EXPECT_LT(log.find("text=msg b", restored), log.find("text=msg c", restored));
  seat_.link.reset();
  InstallClock(nullptr);
}

}  // namespace

// ---- Queue files: segment groups, CDMA parts, extra keys ---------------------------------------

namespace {


// Builds one part of a three-part message. The concatenation header ends in total 03 and the part
// number, and the number is added to the character '0', so it has to be a single digit from 1 to
// 9.
std::string Segment(unsigned number, const char* hex) {
  return "PhoneNumber=+447700900002\r\nSender=447700900001\r\nDCS=08\r\nBinary=1\r\nUDH=050003A703" +
         std::string(1, static_cast<char>('0' + number)) + "\r\nData=" + hex + "\r\n";
}

TEST_F(HttpSmsc, ASegmentGroupGoesAsOneRequest) {
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
  Start(HttpName(peer), "SendLongMessage=Yes\r\nUnicodeAsText=Yes\r\n");
  // The returned claim is not kept and so ends with this statement. The parts are queued as 2, 3,
  // 1 to show that the part number, not the order of arrival, decides how they are joined.
  Queued("SAR-447700900001-A7-3-2.req", Segment(2, "006C006C"));
  Queued("SAR-447700900001-A7-3-3.req", Segment(3, "006F0021")).reset();
  // This claim is kept, because the first part is the one that is sent and gathers the others.
  auto first = Queued("SAR-447700900001-A7-3-1.req", Segment(1, "00480065"));
  // The other two claims were let go of by their owners above.
  MergeResult merge = MergeResult::kNotMerged;
  const SubmitResult result = Send(first, &merge);
  EXPECT_EQ(merge, MergeResult::kMerged);
  EXPECT_EQ(result.outcome.code, 0) << result.outcome.errorText;
  ASSERT_EQ(peer.Requests().size(), 1u);
  // The parts hold "He", "ll" and "o!" as 16-bit characters, which join to "Hello!" with the
  // exclamation mark escaped as %21.
  EXPECT_NE(peer.Requests()[0].Target().find("&Text=Hello%21"), std::string::npos) << peer.Requests()[0].Target();
  // The first part keeps hold of the two others, so all three files can be dealt with by the one
  // outcome.
  EXPECT_EQ(first->otherSegments.size(), 2u);
}

TEST_F(HttpSmsc, AnIncompleteGroupWaitsThreeMinutes) {
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
  Start(HttpName(peer), "SendLongMessage=Yes\r\nUnicodeAsText=Yes\r\n");
  // Parts 1 and 3 are queued and part 2 stays missing, so the group cannot be complete.
  Queued("SAR-447700900001-B1-3-3.req", Segment(3, "006F0021")).reset();
  auto first = Queued("SAR-447700900001-B1-3-1.req", Segment(1, "00480065"));
  MergeResult merge = MergeResult::kNotMerged;
  Send(first, &merge);
  EXPECT_EQ(merge, MergeResult::kWaiting);
  EXPECT_TRUE(peer.Requests().empty());

  // Written four minutes ago: the wait is over and the message goes with what is there.
  const timeval old[2] = {{time(nullptr) - 240, 0}, {time(nullptr) - 240, 0}};
  // Only the first part's file is made older, by 240 seconds against a wait of 180. Part 3 keeps
  // its fresh time, and the wait ends all the same.
  ASSERT_EQ(utimes(first->path.c_str(), old), 0);
  const SubmitResult result = Send(first, &merge);
  EXPECT_EQ(merge, MergeResult::kMerged);
  EXPECT_EQ(result.outcome.code, 0);
  ASSERT_EQ(peer.Requests().size(), 1u);
  // "He" and "o!" are joined without a mark for the missing "ll".
  EXPECT_NE(peer.Requests()[0].Target().find("&Text=Heo%21"), std::string::npos) << peer.Requests()[0].Target();
  EXPECT_NE(DebugLog().find("Stopped waiting for"), std::string::npos);
}

TEST_F(HttpSmsc, CdmaPartsTeleserviceAndExtraKeys) {
  ScriptedHttpPeer peer([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
  // 60 octets to port 2948 from 9200: with 40 octets a part, (60 + 4) / 37 rounded up is 2.
  std::string data;
  for (int i = 0; i < 60; ++i) data += "AB";
  Start(HttpName(peer), "CDMATemplateWap=/wap?pdu=@@CDMAWAPPDU@@&more=@@CDMAWAPMMTS@@&ts=@@Teleservice@@\r\n"
                        "CDMASizeLimit=40\r\n");
  auto wap = Queued("W1.req", "PhoneNumber=+447700900002\r\nBinary=1\r\nDCS=04\r\nUDH=060504" "0B84" "23F0\r\nData=" +
                                  data + "\r\n");
  ASSERT_EQ(Send(wap).outcome.code, 0);
  auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string part0 = "00020023F00B84";  // source port, then destination port
  // Part 0 has 7 octets of header, including the 4 for the ports, and 33 of data, which fills the
  // limit of 40.
  for (int i = 0; i < 33; ++i) part0 += "AB";
  std::string part1 = "000201";
  // Part 1 carries no ports, so its header has 3 octets. The 27 octets of data left over complete
  // the 60.
  for (int i = 0; i < 27; ++i) part1 += "AB";
  EXPECT_EQ(requests[0].Target(), "/wap?pdu=" + part0 + "&more=1&ts=WMT");
  // The flag is 1 while another part follows and 0 on the last one.
  EXPECT_EQ(requests[1].Target(), "/wap?pdu=" + part1 + "&more=0&ts=WMT");

  // A binary message with a header element beyond ports and concatenation, and an extra key.
  g_Gateway.extraHttpArgList = {"CampaignId"};
  Start(HttpName(peer), "TemplateBinary=/bin?d=@@Data@@&ts=@@Teleservice@@&c=@@CampaignId@@&u=@@UDH@@\r\n");
  auto special = Queued("B1.req", "PhoneNumber=+447700900002\r\nBinary=1\r\nDCS=F5\r\nUDH=03240101\r\nData=0102\r\n"
                                  "CampaignId=spring sale\r\n");
  ASSERT_EQ(Send(special).outcome.code, 0);
  g_Gateway.extraHttpArgList.clear();
  requests = peer.Requests();
  // The peer is the same as before and keeps counting: two WAP parts and this message make three,
  // so the new request has index 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Target(), "/bin?d=0102&ts=WEMT&c=spring%20sale&u=03240101");
}

}  // namespace

namespace {

// The store of polled ids: without the SQL bridge a restarted link (its last-seen id
// forgotten) takes the messages again; with it (the fake module, bound from a program folder)
// they are known. Each case binds in a process of its own, as ctest runs them.
TEST_F(HttpPoll, WithoutTheIdStoreARestartTakesMessagesAgain) {
  TempDir program;
  // The variable has to be set before the bind, which looks for the library in that folder. The
  // folder is empty here, so the bind yields null.
  setenv("SARVO_PROGRAM_DIR", program.path().c_str(), 1);
  ASSERT_EQ(BindSqlLibrary(), nullptr);
  SetUpType();
  const std::string answer = "{\"messages\":[" + Item("y", "+4479", "msg y") + "," + Item("x", "+4479", "msg x") + "]}";
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    return HttpAnswer(200, answer, "Content-Type: application/json\r\n");
  });
  for (int run = 0; run < 2; ++run) {
    // A new start gives a new link without a last-seen id, while the peer and the inbound folder
    // stay, so the counts below cover both runs.
    Start(HttpName(peer), "ServerType=jp\r\nPollInterval=1\r\n");
    seat_.link->EndOfPass(0);
  }
  EXPECT_EQ(CountOf(Inbound(), "msg x"), 2u);
  EXPECT_EQ(CountOf(Inbound(), "msg y"), 2u);
  unsetenv("SARVO_PROGRAM_DIR");
}

TEST_F(HttpPoll, TheIdStoreKeepsARestartFromTakingMessagesTwice) {
  TempDir program;
  // The fake module is copied under the file name the bind looks for.
  fs::copy_file(BuildFakesDir() + "/fake_veldra_httpsmsin.so", program.File("libveldra.so"));
  setenv("SARVO_PROGRAM_DIR", program.path().c_str(), 1);
  ASSERT_NE(BindSqlLibrary(), nullptr);
  SetUpType();
  const std::string answer = "{\"messages\":[" + Item("y", "+4479", "msg y") + "," + Item("x", "+4479", "msg x") + "]}";
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    return HttpAnswer(200, answer, "Content-Type: application/json\r\n");
  });
  for (int run = 0; run < 2; ++run) {
    Start(HttpName(peer), "ServerType=jp\r\nPollInterval=1\r\n");
    seat_.link->EndOfPass(0);
  }
  // The second run starts without a last-seen id as well, so only the stored ids can keep the
  // count at one.
  EXPECT_EQ(CountOf(Inbound(), "msg x"), 1u);
  EXPECT_EQ(CountOf(Inbound(), "msg y"), 1u);
  EXPECT_NE(DebugLog().find("Already got this one"), std::string::npos);
  // The link is destroyed before the library it uses is closed.
  seat_.link.reset();
  CloseSqlLibrary();
  unsetenv("SARVO_PROGRAM_DIR");
}

// Both pages name the same next address. From the first page it leads on, from the second it leads
// back to itself, and following it again would never end.
TEST_F(HttpPoll, NextPagesByAttributeEndWhenTheUrlRepeats) {
  TypeFile("xa", "RECVPOLL.TXT", "GET /in HTTP/1.1\r\n\r\n");
  TypeFile("xa", "TEMPLATE.INI",
           "[ReceivePoll]\r\nMessage=r/m\r\nMsgID=i\r\nFrom=f\r\nText=t\r\nNextURL=r/Att:next\r\n");
  ScriptedHttpPeer peer([](const ScriptedRequest& request) {
    const bool second = request.Target() == "/in?p=2";
    const std::string body = second ? "<r next=\"/in?p=2\"><m><i>1</i><f>+4479</f><t>older</t></m></r>"
                                    : "<r next=\"/in?p=2\"><m><i>2</i><f>+4479</f><t>newer &amp; more</t></m></r>";
    return HttpAnswer(200, body, "Content-Type: text/xml\r\n");
  });
  Start(HttpName(peer), "ServerType=xa\r\nPollInterval=1\r\n");
  seat_.link->EndOfPass(0);
  const auto requests = peer.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].Target(), "/in?p=2");
  size_t followUps = 0;
  for (const ScriptedRequest& request : requests) followUps += request.Target() == "/in?p=2" ? 1 : 0;
  // The integer division allows for a last cycle without a follow-up: four requests must hold two
  // follow-ups, and three must hold one.
  EXPECT_EQ(followUps, requests.size() / 2) << "one follow-up per cycle: the repeated URL ends the paging";
  const std::string inbound = Inbound();
  // The entity in the XML is decoded, so the stored text has a plain ampersand.
  EXPECT_EQ(CountOf(inbound, "newer & more"), 1u);
  EXPECT_EQ(CountOf(inbound, "older"), 1u);
  EXPECT_NE(DebugLog().find("Next page URL refused: /in?p=2"), std::string::npos);
}

}  // namespace
