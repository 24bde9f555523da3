// The SDK link against in-process applications: the destination read for each message, the
// request it sends, the answer's judgement, receipt ids, the connect step's proxy test and
// the secrets kept out of the debug log.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/product_banner.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/http/http_link.h"
#include "gateway/smsc/http/http_settings.h"
#include "gateway/smsc/http/sdk_role.h"
#include "gateway/smsc/sdk/sdk_link.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/http_link_seat.h"
#include "tests/support/scripted_http_peer.h"

namespace {

constexpr const char* kApps = "SDKLink - Apps";
constexpr const char* kRecipient = "+447700900002";  // SubmitMessage's recipient

class SdkLink : public HttpLinkTest {
 protected:
  // The link with [SDKLink] holding the recipient's entry (none when destination is empty).
  void StartSdk(const std::string& destination, const std::string& section = "", const std::string& tollan = "") {
    std::string extra = "SDKLinkEnabled=Yes\r\n" + tollan;
    if (!destination.empty()) extra += "[SDKLink]\r\n" + std::string(kRecipient) + "=" + destination + "\r\n";
    // The link's section is the encoded name.
    extra += "[" + EncodeConnectionName(kApps) + "]\r\n" + section;
    Start(kApps, "", extra);
  }
  static std::string At(const ScriptedHttpPeer& peer) { return "127.0.0.1:" + std::to_string(peer.port()); }
};

TEST_F(SdkLink, OneGetGoesToTheRecipientsApplication) {
  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  StartSdk(At(peer), "TemplateText=/in?to=@@PhoneNumber@@&t=@@Text@@&p=@@PDU@@\r\n");
  EXPECT_EQ(FindLinkKind(kApps), &SdkLinkKind());
  EXPECT_EQ(FindLinkKind("SDKLINK - VirtualSMSC"), &SdkLinkKind());
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  const SubmitResult result = SubmitMessage("Hi & bye");
  ASSERT_EQ(result.outcome.code, 0) << result.outcome.errorText;
  const auto requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method(), "GET");
  // "@@PDU@@" is not a place-holder of this link.
  EXPECT_EQ(requests[0].Target(), "/in?to=%2B447700900002&t=Hi%20%26%20bye&p=@@PDU@@");
  EXPECT_EQ(requests[0].Header("Host"), At(peer));
  EXPECT_EQ(requests[0].Header("Accept"), "*/*");
  EXPECT_EQ(requests[0].Header("Connection"), "close");
  EXPECT_EQ(requests[0].Body(), "");
}

TEST_F(SdkLink, HostLineLeavesOutPort80) {
  HttpSettings settings;
  settings.rootURL = "/r";
  EXPECT_EQ(TemplateGetHead(settings, SdkHostText("10.1.1.5", 80), "/s"),
            std::string("GET /r/s HTTP/1.1\r\nUser-Agent: ") + kGatewayBanner + "\r\nHost: 10.1.1.5\r\n");
  EXPECT_EQ(SdkHostText("10.1.1.5", 8080), "10.1.1.5:8080");
  settings.httpProxy = "proxy:3128";
  EXPECT_EQ(TemplateGetHead(settings, SdkHostText("10.1.1.5", 8080), "/s"),
            std::string("GET http://10.1.1.5:8080/r/s HTTP/1.1\r\nUser-Agent: ") + kGatewayBanner + "\r\n");
}

TEST_F(SdkLink, LocalKeywordReachesTheGatewaysWebPort) {
  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  StartSdk("sarvosmslocal", "", "WebPort=" + std::to_string(peer.port()) + "\r\n");
  ASSERT_EQ(SubmitMessage("x").outcome.code, 0);
  ASSERT_EQ(peer.Requests().size(), 1u);
  EXPECT_EQ(peer.Requests()[0].Header("Host"), At(peer));
}

TEST_F(SdkLink, MissingOrPortlessDestinationFailsTheLinkAndKeepsAttempts) {
  struct Row {
    const char* destination;
    const char* text;
  };
  for (const Row row : {Row{"", "HTTPSMSC:  Unable to connect to server :0"},
                        Row{"127.0.0.1", "HTTPSMSC:  Unable to connect to server 127.0.0.1:0"}}) {
    SCOPED_TRACE(row.destination);
    StartSdk(row.destination);
    const SubmitResult result = SubmitMessage("x", 1);
    EXPECT_FALSE(result.inFlight);
    EXPECT_NE(result.outcome.code, 0);
    EXPECT_EQ(result.outcome.errorText, row.text);
    EXPECT_TRUE(seat_.linkFailure);
    EXPECT_EQ(lastRetryCount_, 1) << "a link failure uses up no attempt";
    OutcomeRules rules;
    rules.retryLimit = 1;
    SmsMessageRecord message{};
    message.RetryCount = 5;
    EXPECT_EQ(SdkLinkKind().classify(rules, message, result.outcome.code, -1), FailureDecision::kRetry);
  }
}

TEST_F(SdkLink, RefusalsRetryUntilTheLimitThenRejectWithCode69) {
  struct Row {
    int status;
    const char* text;
  };
  for (const Row row : {Row{401, "HTTPSMSC:  Invalid user name or password"},
                        Row{403, "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or "
                                 "connection not allowed from this IP address."},
                        Row{500, "HTTPSMSC:  Connection failed, HTTP status code = 500."}}) {
    SCOPED_TRACE(row.status);
    ScriptedHttpPeer peer({HttpAnswer(row.status, "no")});
    StartSdk(At(peer));
    const SubmitResult result = SubmitMessage("x");
    EXPECT_EQ(result.outcome.errorText, row.text);
    EXPECT_FALSE(seat_.linkFailure);
    OutcomeRules rules;
    rules.retryLimit = 2;
    SmsMessageRecord message{};
    message.RetryCount = 0;
    EXPECT_EQ(SdkLinkKind().classify(rules, message, result.outcome.code, -1), FailureDecision::kRetry);
    message.RetryCount = 2;
    EXPECT_EQ(SdkLinkKind().classify(rules, message, result.outcome.code, -1), FailureDecision::kReject);
  }
  EXPECT_EQ(SdkLinkKind().rejectedReceiptCode, 69);
  EXPECT_STREQ(SdkLinkKind().localCopyMark, "(j)");
}

TEST_F(SdkLink, MessageIdsAreRecordedForReceipts) {
  char localId[300] = "", account[300] = "", sender[300] = "", recipient[300] = "";
  for (const int status : {200, 500}) {
    SCOPED_TRACE(status);
    ScriptedHttpPeer peer({HttpAnswer(status, "ID: abc" + std::to_string(status) + ".")});
    StartSdk(At(peer), "TrackHTTPReceipts=Yes\r\nMessageIDResponsePrefix=ID:\r\n");
    const std::string id = "abc" + std::to_string(status);
    SubmitMessage("x", 0, "", status == 200 ? "M1" : "M2");
    ASSERT_NE(SMSCMessageIdGet("HTTP", id.c_str(), localId, account, sender, recipient), 0);
    EXPECT_STREQ(localId, status == 200 ? "M1" : "M2");
    EXPECT_STREQ(recipient, kRecipient);
  }

  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  StartSdk(At(peer), "TrackHTTPReceipts=Yes\r\nTemplateText=/s?ref=@@MessageID@@\r\n");
  ASSERT_EQ(SubmitMessage("x", 0, "", "M9").outcome.code, 0);
  EXPECT_EQ(peer.Requests().at(0).Target(), "/s?ref=M9");
  ASSERT_NE(SMSCMessageIdGet("HTTP", "M9", localId, account, sender, recipient), 0);
  EXPECT_STREQ(localId, "M9");
}

TEST_F(SdkLink, ConnectTriesOnlyTheProxy) {
  StartSdk("");
  std::string failure;
  EXPECT_TRUE(seat_.link->Connect(&failure)) << "without a proxy nothing is connected";
  const unsigned short closed = FindFreePort();
  StartSdk("", "HTTPProxy=127.0.0.1:" + std::to_string(closed) + "\r\n");
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "HTTP Failure -- Unable to connect to HTTP proxy server at 127.0.0.1:" + std::to_string(closed));
}

TEST_F(SdkLink, KeptConnectionIsNeverReusedForAnotherApplication) {
  ScriptedHttpPeer first({HttpAnswer(200, "OK"), HttpAnswer(200, "OK")});
  ScriptedHttpPeer second({HttpAnswer(200, "OK")});
  // Two registrations: the recipient's and the next line's.
  StartSdk(At(first) + "\r\n+15550003=" + At(second), "UseKeepAlive=Yes\r\n");
  for (const char* to : {"+447700900002", "+15550003", "+447700900002"}) {
    SCOPED_TRACE(to);
    std::unique_ptr<Submission> submission =
        Queued(std::string("K") + (to + 1) + ".REQ", std::string("PhoneNumber=") + to + "\r\nData=x\r\n");
    EXPECT_EQ(Send(submission).outcome.code, 0);
  }
  EXPECT_EQ(first.Requests().size(), 2u);
  ASSERT_EQ(second.Requests().size(), 1u);
  EXPECT_EQ(second.Requests()[0].Header("Host"), At(second));
}

TEST_F(SdkLink, DebugLogHoldsNoPassword) {
  ScriptedHttpPeer peer({HttpAnswer(200, "OK")});
  StartSdk(At(peer), "HTTPUseAuth=Yes\r\nUserName=me\r\nPassword=S3cretPw\r\nTemplateText=/s?p=@@Password@@\r\n");
  ASSERT_EQ(SubmitMessage("x").outcome.code, 0);
  EXPECT_EQ(peer.Requests().at(0).Target(), "/s?p=S3cretPw");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("GET /s?p="), std::string::npos);
  EXPECT_EQ(log.find("S3cretPw"), std::string::npos);
  EXPECT_EQ(log.find("bWU6UzNjcmV0UHc"), std::string::npos) << "the Basic credentials";
}

}  // namespace
