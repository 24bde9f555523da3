// The EAIF branch: the PDUs it posts (octet for octet), the request head (submit and deliver
// mode, reports, the head size limit, credentials kept out of the log), the answers a peer
// sends read into outcomes, and the branch against an in-process peer: kept connections and
// the close rules, and what a settled batch leaves behind (the entry's lines, activity lines,
// non-delivery reports, the peer's identifier in the tracking index), and a post taken in by the
// relay's own "/eaif/" input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/eaif/eaif_out.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "relay/web/mm1_submit.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/relay/vasp/vasp_entry_builders.h"
#include "tests/support/mms_octets.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The queued message: every copied field, an encoded UTF-8 subject, then the content type
// and a one-part body.
const std::string kQueuedHead = OctetText({0x8C, 0x80, 0x98}) + ZeroText("T1") + OctetText({0x8D, 0x92, 0x89, 0x01, 0x81}) +
                                OctetText({0x97}) + ZeroText("+447700900999/TYPE=PLMN") +
                                OctetText({0x96, 0x08, 0xEA}) + ZeroText("Gr\xC3\xBC\xC3\x9F") +
                                OctetText({0x8A, 0x80, 0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x8F, 0x82, 0x86, 0x80,
                                           0x90, 0x81, 0x87, 0x03, 0x81, 0x01, 0x10});
const std::string kContent = OctetText({0x84, 0xA3, 0x01, 0x01, 0x03, 0x83, 'H', 'i', '!'});

MmsOctets Queued(bool withContentType = true) {
  const std::string text = kQueuedHead + (withContentType ? kContent : "");
  return MmsOctets(text.begin(), text.end());
}

// The octets after X-Mms-Message-Type and the transaction ID (random) of a built PDU.
std::string AfterTransaction(const std::vector<unsigned char>& pdu) {
  EXPECT_GE(pdu.size(), 12u);
  EXPECT_EQ(pdu[2], 0x98);
  EXPECT_EQ(pdu[11], 0x00);
  return std::string(pdu.begin() + 12, pdu.end());
}

TEST(EaifOutput, MessagePduCarriesTheBatchAndCopiesTheQueuedFields) {
  const MmsOctets queued = Queued();
  EAIFMessageInput input;
  input.pdu = queued;
  input.sender = "+447700900001/TYPE=PLMN";
  input.recipients = {"+447700900101", "someone@example.net", "+447700900102/TYPE=PLMN"};
  const EAIFMessagePdu pdu = BuildEAIFMessagePdu(input);
  EXPECT_EQ(Text(pdu.bytes).substr(0, 3), OctetText({0x8C, 0x80, 0x98}));
  const std::string copied = OctetText({0x96, 0x08, 0xEA}) + ZeroText("Gr\xC3\xBC\xC3\x9F") +
                             OctetText({0x8A, 0x80, 0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x87, 0x03, 0x81, 0x01,
                                        0x10, 0x8F, 0x82, 0x86, 0x80});
  EXPECT_EQ(AfterTransaction(pdu.bytes), OctetText({0x8D, 0x90, 0x89, 25, 0x80}) + ZeroText("+447700900001/TYPE=PLMN") +
                                             OctetText({0x97}) + ZeroText("+447700900101/TYPE=PLMN") +
                                             OctetText({0x97}) + ZeroText("someone@example.net") + OctetText({0x97}) +
                                             ZeroText("+447700900102/TYPE=PLMN") + copied + OctetText({0x90, 0x81}) +
                                             kContent);
  EXPECT_EQ(pdu.from, "+447700900001/TYPE=PLMN");
  EXPECT_EQ(pdu.subject, "Gr\xC3\xBC\xC3\x9F");
  EXPECT_TRUE(pdu.deliveryReportAsked);

  // Read-Reply only while read reports pass; no Content-Type: multipart/related and no body.
  const MmsOctets bare = Queued(false);
  input.pdu = bare;
  input.copyReadReply = false;
  input.recipients = {"+447700900101"};
  const std::string tail = AfterTransaction(BuildEAIFMessagePdu(input).bytes);
  EXPECT_EQ(tail.substr(tail.size() - copied.size() - 2), copied + OctetText({0x84, 0xB3}));
}

TEST(EaifOutput, FromFieldFollowsTheRouteSender) {
  struct Row {
    const char* name;
    std::string sender;
    bool force;
    std::string senderAddress;
    std::string field;  // the From field as written
  } rows[] = {
      {"forced number", "+447700900001/TYPE=PLMN", true, "12345", OctetText({0x89, 17, 0x80}) + ZeroText("12345/TYPE=PLMN")},
      {"forced mail address", "+447700900001/TYPE=PLMN", true, "app@example.net",
       OctetText({0x89, 17, 0x80}) + ZeroText("app@example.net")},
      {"no sender, no key", "", false, "", OctetText({0x89, 0x01, 0x81})},
      {"empty sender takes the key", "", false, "999", OctetText({0x89, 15, 0x80}) + ZeroText("999/TYPE=PLMN")},
      // 29 characters + 2 is past the short length form: 0x1F and a uintvar.
      {"long address", "a-long-sender-name@example.net", false, "",
       OctetText({0x89, 0x1F, 32, 0x80}) + ZeroText("a-long-sender-name@example.net")},
  };
  const MmsOctets queued = Queued();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EAIFMessageInput input;
    input.pdu = queued;
    input.sender = row.sender;
    input.forceSenderAddress = row.force;
    input.senderAddress = row.senderAddress;
    input.recipients = {"+1"};
    const std::string tail = AfterTransaction(BuildEAIFMessagePdu(input).bytes);
    EXPECT_EQ(tail.substr(2, row.field.size()), row.field);
  }
}

TEST(EaifOutput, DeliveryReportPduCopiesDateAndStatusOrSaysRetrieved) {
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x90, 0x8B});
  AppendZeroText(&report, "orig-id");
  AppendOctets(&report, {0x85, 0x04, 0x5A, 0x00, 0x00, 0x01, 0x95, 0x84});
  const std::string head = OctetText({0x8D, 0x90, 0x8B}) + ZeroText("0001.0002@relay.example") + OctetText({0x97}) +
                           ZeroText("+447700900101/TYPE=PLMN");
  const std::vector<unsigned char> full =
      BuildEAIFDeliveryReportPdu(report, "0001.0002@relay.example", "+447700900101/TYPE=PLMN");
  EXPECT_EQ(Text(full).substr(0, 2), OctetText({0x8C, 0x86}));
  EXPECT_EQ(AfterTransaction(full), head + OctetText({0x85, 0x04, 0x5A, 0x00, 0x00, 0x01, 0x95, 0x84}));
  MmsOctets bare;
  AppendOctets(&bare, {0x8C, 0x86, 0x8D, 0x90});
  EXPECT_EQ(AfterTransaction(BuildEAIFDeliveryReportPdu(bare, "0001.0002@relay.example", "+447700900101/TYPE=PLMN")),
            head + OctetText({0x95, 0x81}));
}

TEST(EaifOutput, HeadCarriesRoutingHeadersOnlyInDeliverModeAndForReports) {
  EAIFHeadInput input;
  input.path = "eaif/in";
  input.host = "mmsc.example:8080";
  input.userName = "user";
  input.password = "s3cret";
  input.contentLength = 321;
  input.reverseCharging = true;
  input.from = "+447700900001/TYPE=PLMN";
  input.messageId = "0001.0002@relay.example";
  input.recipients = {"+447700900101", "x@example.net"};
  input.extraHeader = "X-One: 1\r\n\r\nX-Two: 2\r\n";
  std::string logged;
  const std::string submit = BuildEAIFRequestHead(input, &logged);
  EXPECT_EQ(submit, "POST /eaif/in HTTP/1.1\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\nHost: mmsc.example:8080\r\n"
                    "Content-Length: 321\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                    "x-nokia-mmsc-charged-party: Recipient\r\nX-One: 1\r\nX-Two: 2\r\n\r\n");
  EXPECT_EQ(logged.find("dXNlcjpzM2NyZXQ="), std::string::npos) << logged;
  EXPECT_NE(logged.find("Host: mmsc.example:8080\r\n"), std::string::npos);

  input.deliverMode = true;
  input.useKeepAlive = false;
  input.extraHeader.clear();
  EXPECT_EQ(BuildEAIFRequestHead(input, nullptr),
            "POST /eaif/in HTTP/1.1\r\nAuthorization: Basic dXNlcjpzM2NyZXQ=\r\nHost: mmsc.example:8080\r\n"
            "Content-Length: 321\r\nContent-Type: application/vnd.wap.mms-message\r\nConnection: close\r\n"
            "x-nokia-mmsc-charged-party: Recipient\r\nx-nokia-mmsc-version: 2.0\r\n"
            "x-nokia-mmsc-message-type: MultiMediaMessage\r\nx-nokia-mmsc-from: +447700900001/TYPE=PLMN\r\n"
            "x-nokia-mmsc-message-id: 0001.0002@relay.example\r\nx-nokia-mmsc-to: +447700900101/TYPE=PLMN\r\n"
            "x-nokia-mmsc-to: x@example.net\r\n\r\n");

  // A report: no charged party, its own message type; no credentials, no Authorization line.
  input.report = true;
  input.deliverMode = false;
  input.userName.clear();
  input.useKeepAlive = true;
  input.recipients = {"+447700900101"};
  const std::string report = BuildEAIFRequestHead(input, nullptr);
  EXPECT_EQ(report.find("Authorization"), std::string::npos);
  EXPECT_EQ(report.find("charged-party"), std::string::npos);
  EXPECT_NE(report.find("x-nokia-mmsc-message-type: DeliveryReport\r\n"), std::string::npos);

  // A value with a line break never starts a header line of its own.
  input.from = "+1\r\nX-Evil: 1";
  EXPECT_EQ(BuildEAIFRequestHead(input, nullptr).find("\r\nX-Evil"), std::string::npos);
}

TEST(EaifOutput, ToLinesStopBeforeTheHeadReachesItsLimit) {
  EAIFHeadInput input;
  input.path = "eaif";
  input.host = "mmsc.example";
  input.deliverMode = true;
  input.messageId = "0001.0002@relay.example";
  for (int i = 0; i < 50; ++i) input.recipients.push_back(std::string(200, 'a') + std::to_string(i) + "@example.net");
  input.recipients.push_back("+447700900150");  // short: still fits after the long ones stop
  input.extraHeader = "X-After: 1";
  const std::string head = BuildEAIFRequestHead(input, nullptr);
  EXPECT_LT(head.size(), kEAIFHeadLimit + 20);
  size_t toLines = 0;
  for (size_t at = head.find("x-nokia-mmsc-to: "); at != std::string::npos; at = head.find("x-nokia-mmsc-to: ", at + 1))
    ++toLines;
  EXPECT_GT(toLines, 20u);
  EXPECT_LT(toLines, 50u);
  EXPECT_NE(head.find("x-nokia-mmsc-to: +447700900150/TYPE=PLMN\r\n"), std::string::npos);
  // The part before the extra header and the empty line stays below the limit with its zero.
  EXPECT_LT(head.find("X-After: 1") + 1, kEAIFHeadLimit);
  EXPECT_EQ(head.substr(head.size() - 14), "X-After: 1\r\n\r\n");
}

std::string Head(const std::string& first, const std::string& lines = "") { return first + "\r\n" + lines + "\r\n"; }

std::string SendConf(const std::string& messageId, unsigned char status = 0x80) {
  std::string body = OctetText({0x8C, 0x81, 0x98}) + ZeroText("T9") + OctetText({0x8D, 0x90, 0x92, status});
  if (!messageId.empty()) body += OctetText({0x8B}) + ZeroText(messageId);
  return body;
}

TEST(EaifOutput, AnswersSettleAsTheirStatusAndContentTypeSay) {
  const std::string mms = "Content-Type: application/vnd.wap.mms-message\r\n";
  struct Row {
    const char* name;
    std::string answer;
    bool report;
    EAIFVerdict verdict;
    std::string peerId;
    std::string lastError;
    bool close;
    std::string debugLine;  // one of the lines the reading logged
  } rows[] = {
      {"202 bare", Head("HTTP/1.1 202 Accepted"), false, EAIFVerdict::kSent, "", "", false,
       "EAIF - no message id in response (warning)"},
      {"202 nokia version", Head("HTTP/1.1 202 Accepted", "X-Nokia-MMSC-Version: 2.0\r\n"), false,
       EAIFVerdict::kSent, "", "", false, "EAIF - no message id in response (warning only)"},
      {"200 id header only", Head("HTTP/1.1 200 OK", "X-NOKIA-MMSC-MESSAGE-ID:  nk-1\r\n"), false, EAIFVerdict::kSent,
       "nk-1", "", false, "EAIF - got http ok response"},
      {"200 text without id", Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n") + "ok", false,
       EAIFVerdict::kRefused, "", "FAILED -- EAIF - invalid content type in response or no message-id", false,
       "FAILED -- EAIF - invalid content type in response or no message-id"},
      {"report: text without id is sent", Head("HTTP/1.1 200 OK", "Content-Type: text/plain\r\n"), true,
       EAIFVerdict::kSent, "", "", false, "EAIF - got http ok response"},
      {"200 text with id", Head("HTTP/1.1 200 OK", "Content-Type: text/html\r\nX-Nokia-MMSC-Message-Id: nk-2\r\n"),
       false, EAIFVerdict::kSent, "nk-2", "", false, ""},
      {"200 m-send-conf", Head("HTTP/1.1 200 OK", mms) + SendConf("peer-77"), false, EAIFVerdict::kSent, "peer-77",
       "", false, ""},
      {"200 mms without id", Head("HTTP/1.1 200 OK", mms) + SendConf(""), false, EAIFVerdict::kSent, "", "", false,
       "EAIF - no message id in response"},
      {"200 mms empty body", Head("HTTP/1.1 200 OK", mms), false, EAIFVerdict::kSent, "", "", false,
       "EAIF - no message type"},
      // A refusal inside the 200 (an unknown login answered as to a phone) is not a delivery.
      {"200 m-send-conf sender unresolved", Head("HTTP/1.1 200 OK", mms) + SendConf("", 0x84), false,
       EAIFVerdict::kRefused, "", "FAILED -- EAIF - MMS Response Status indicates error 84", false, ""},
      {"200 m-send-conf permanent error", Head("HTTP/1.1 200 OK", mms) + SendConf("peer-78", 0xE3), false,
       EAIFVerdict::kRefused, "peer-78", "FAILED -- EAIF - MMS Response Status indicates error E3", false, ""},
      {"200 m-send-conf transient error", Head("HTTP/1.1 200 OK", mms) + SendConf("", 0xC1), false,
       EAIFVerdict::kRetry, "", "EAIF - MMS Response Status indicates error C1", false, ""},
      {"401", Head("HTTP/1.1 401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"), false,
       EAIFVerdict::kRefused, "", "FAILED -- EAIF - Message rejected by ORLIX, Error=401 Unauthorized", false, ""},
      {"407 report", Head("HTTP/1.1 407 Proxy Authentication Required"), true, EAIFVerdict::kRefused, "",
       "FAILED -- EAIF - Message rejected by ORLIX, Error=407 Proxy Authentication Required", false, ""},
      {"500", Head("HTTP/1.1 500 Internal\x01junk"), false, EAIFVerdict::kRetry, "",
       "EAIF - got unknown response 500 Internal", false, ""},
      {"HTTP/1.0 without keep-alive", Head("HTTP/1.0 202 Accepted"), false, EAIFVerdict::kSent, "", "", true, ""},
      {"HTTP/1.0 keep-alive", Head("HTTP/1.0 202 Accepted", "Connection: Keep-Alive\r\n"), false, EAIFVerdict::kSent,
       "", "", false, ""},
      {"HTTP/1.1 close", Head("HTTP/1.1 202 Accepted", "Connection: close\r\n"), false, EAIFVerdict::kSent, "", "",
       true, ""},
      {"no answer", "", false, EAIFVerdict::kRetry, "", "EAIF - timeout waiting for response from server", false, ""},
      // A peer's identifier never carries a control byte into the tracking index.
      {"hostile id", Head("HTTP/1.1 200 OK", mms) + SendConf("id\x01[x]"), false, EAIFVerdict::kSent, "id", "", false,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const EAIFAnswer answer = ReadEAIFAnswer(row.answer, row.report);
    EXPECT_EQ(answer.verdict, row.verdict);
    EXPECT_EQ(answer.peerMessageID, row.peerId);
    EXPECT_EQ(answer.lastErrorText, row.lastError);
    EXPECT_EQ(answer.closeRequested, row.close);
    if (!row.debugLine.empty()) {
      EXPECT_NE(std::find(answer.debugLines.begin(), answer.debugLines.end(), row.debugLine), answer.debugLines.end());
    }
  }
}

// The branch against an in-process peer, in a data folder of its own with the debug log on.
class EaifOutputBranch : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    CloseActivityLog();  // the log follows this test's data folder
    ASSERT_TRUE(UseDataFolder(dir_));
    SetDebugLogName("ORLIXDEBUG");
    ResetDebugLogForTest();
    Orlix("");
    ResetMM7TrackingMonthForTest();
  }
  void TearDown() override {
    CloseActivityLog();
    CloseDebugLogFile();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    SetDebugLogName("SMSDEBUG");
    ResetDebugLogForTest();
    InstallClock(nullptr);
  }

  void Orlix(const std::string& extra) {
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI"), "Debug=Yes\r\nDebugFull=Yes\r\n" + extra));
    RelayOptions options = ReadRelayOptions(GatewaySettingsSource());
    options.debug = true;
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }

  void Route(const ScriptedHttpPeer& peer, const std::string& extra = "") {
    ASSERT_TRUE(WriteVaspRouteIni("eaif", "Protocol=EAIF\r\nServer=" + peer.Url("/eaif/in") +
                                              "\r\nUserName=app\r\nPassword=pw-123\r\n" + extra));
    worker_.routeName = "eaif";
    worker_.settings = ReadVaspRouteSettings("eaif");
  }

  void Entry(const std::vector<std::string>& recipients, MmsOctets message = TextSendReq("+447700900101", "Hello", "Hi")) {
    FillVaspEntry(&entry_, recipients, std::move(message), "/TYPE=VASP:eaif");
    entry_.lastErrorText.clear();
    entry_.reusedKeepAlive = false;
  }

  void Send() {
    VaspBatch batch = WholeVaspBatch(worker_, entry_);
    SendVaspBatchEAIF(worker_, entry_, batch);
  }

  std::string Recipients() const { return RecipientsSection(entry_); }
  std::string ActivityLog() const { return RelayActivityLog(); }
  std::string DebugLog() const { return RelayDebugLogs(dir_.File("LOGS")); }

  TempDir dir_;
  ManualClock clock_;
  VaspWorkerState worker_;
  VaspQueuedFile entry_;
};

TEST_F(EaifOutputBranch, PeerAnswersSettleTheBatchOverOneKeptConnection) {
  const std::string mms = "Content-Type: application/vnd.wap.mms-message\r\n";
  ScriptedHttpPeer peer({HttpAnswer(202, "", "", "HTTP/1.1"),
                         HttpAnswer(200, "fine", "Content-Type: text/plain\r\n"),
                         HttpAnswer(200, SendConf("peer-77"), mms),
                         ScriptedAnswer{"", 0,
                                        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"eaif\"\r\n"
                                        "Content-Length: 0\r\n\r\n"},
                         HttpAnswer(500, "busy"),
                         HttpAnswer(202, "", "", "HTTP/1.0"),
                         HttpAnswer(202)});
  ASSERT_TRUE(peer.ok());
  Route(peer);
  struct Row {
    const char* name;
    bool settled;               // the recipients left the entry
    std::string lastErrorText;  // after the batch
    unsigned sendErrors;
    bool kept;                  // the connection stays with the worker
    std::string activityStatus;  // of the batch's "MMSOUT" lines; empty: none written
  } rows[] = {
      {"202 without headers", true, "", 0, true, "OK"},
      {"200 text/plain without id", true, "", 0, true,
       "FAILED -- EAIF - invalid content type in response or no message-id"},
      {"200 m-send-conf", true, "", 0, true, "OK"},
      {"401", true, "", 0, true, "FAILED -- EAIF - Message rejected by ORLIX, Error=401 Unauthorized"},
      {"500", false, "EAIF - got unknown response 500 Internal Server Error", 1, true, ""},
      {"HTTP/1.0 without keep-alive", true, "", 0, false, "OK"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    worker_.sendErrorCount = 0;
    Entry({"+447700900101", "+447700900102"});
    const size_t before = ActivityLog().size();
    Send();
    EXPECT_EQ(Recipients().empty(), row.settled) << Recipients();
    EXPECT_EQ(entry_.ini.dirty, row.settled);
    EXPECT_EQ(entry_.lastErrorText, row.lastErrorText);
    EXPECT_EQ(worker_.sendErrorCount, row.sendErrors);
    EXPECT_EQ(worker_.connectErrorCount, 0u);
    EXPECT_EQ(worker_.keepAlive.socket >= 0, row.kept);
    const std::string lines = ActivityLog().substr(before);
    if (row.activityStatus.empty()) {
      EXPECT_EQ(lines, "");
    } else {
      EXPECT_NE(lines.find(",MMSOUT,VASP:eaif,+447700900001,+447700900102," + row.activityStatus +
                           ",0001.0002@relay.example,"),
                std::string::npos)
          << lines;
    }
  }
  // The first five posts shared one connection; after the HTTP/1.0 answer a new one is made.
  Entry({"+447700900101"});
  Send();
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 7u);
  for (size_t i = 1; i < 6; ++i) EXPECT_EQ(requests[i].connection, requests[0].connection) << i;
  EXPECT_NE(requests[6].connection, requests[0].connection);
  EXPECT_TRUE(entry_.reusedKeepAlive || requests[6].indexOnConnection == 0);

  // What the peer received: a submission without routing headers, the PDU as announced.
  const ScriptedRequest& first = requests[0];
  EXPECT_EQ(first.RequestLine(), "POST /eaif/in HTTP/1.1");
  EXPECT_EQ(first.Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(first.Header("Authorization"), "Basic YXBwOnB3LTEyMw==");
  EXPECT_EQ(first.Header("Content-Length"), std::to_string(first.Body().size()));
  EXPECT_EQ(first.HeaderBlock().find("x-nokia-mmsc"), std::string::npos);
  EXPECT_EQ(first.Body().substr(0, 3), OctetText({0x8C, 0x80, 0x98}));

  // Refused batches: one "Rejected" report per recipient, with the subject of the message.
  const std::vector<std::string> reports = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_EQ(reports.size(), 4u);
  for (const std::string& report : reports) EXPECT_NE(report.find("Hello"), std::string::npos);
  // The accepted message asked for a delivery report: the peer's identifier maps back.
  std::string local;
  ASSERT_TRUE(FindMM7MessageIDTracking("peer-77", &local));
  EXPECT_EQ(local, "0001.0002@relay.example");
  // The credentials never reach the debug log, though the head does.
  const std::string debug = DebugLog();
  EXPECT_NE(debug.find("POST /eaif/in HTTP/1.1"), std::string::npos);
  EXPECT_NE(debug.find("EAIF - no message id in response (warning)"), std::string::npos);
  EXPECT_EQ(debug.find("YXBwOnB3LTEyMw"), std::string::npos);
  EXPECT_EQ(debug.find("pw-123"), std::string::npos);
}

TEST_F(EaifOutputBranch, DeliverModeHeadStaysBelowItsLimitWhileThePduNamesEveryRecipient) {
  ScriptedHttpPeer peer({HttpAnswer(202)});
  ASSERT_TRUE(peer.ok());
  Route(peer, "mm7DeliverReq=Yes\r\nReverseCharging=Yes\r\nExtraHeader=X-Route: eaif\r\n");
  std::vector<std::string> recipients;
  for (int i = 0; i < 50; ++i) recipients.push_back(std::string(180, 'r') + std::to_string(i) + "@example.net");
  Entry(recipients);
  Send();
  EXPECT_TRUE(Recipients().empty());
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ScriptedRequest& request = requests[0];
  const std::string head = request.HeaderBlock();
  EXPECT_LT(head.size(), kEAIFHeadLimit + std::string("X-Route: eaif\r\n\r\n").size());
  EXPECT_EQ(request.Header("x-nokia-mmsc-message-type"), "MultiMediaMessage");
  EXPECT_EQ(request.Header("x-nokia-mmsc-from"), "+447700900001/TYPE=PLMN");
  EXPECT_EQ(request.Header("x-nokia-mmsc-message-id"), "0001.0002@relay.example");
  EXPECT_EQ(request.Header("x-nokia-mmsc-charged-party"), "Recipient");
  EXPECT_EQ(request.Header("X-Route"), "eaif");
  size_t toLines = 0, toFields = 0;
  for (size_t at = head.find("x-nokia-mmsc-to: "); at != std::string::npos; at = head.find("x-nokia-mmsc-to: ", at + 1))
    ++toLines;
  const std::string body = request.Body();
  for (const std::string& recipient : recipients)
    if (body.find(OctetText({0x97}) + ZeroText(recipient)) != std::string::npos) ++toFields;
  EXPECT_LT(toLines, 50u);
  EXPECT_GT(toLines, 0u);
  EXPECT_EQ(toFields, 50u);
}

TEST_F(EaifOutputBranch, ReportsArePostedOnlyWhenTheRelaySaysSo) {
  MmsOctets report;
  AppendOctets(&report, {0x8C, 0x86, 0x8D, 0x90, 0x8B});
  AppendZeroText(&report, "orig");
  MmsOctets readReport;
  AppendOctets(&readReport, {0x8C, 0x88, 0x8D, 0x90});
  ScriptedHttpPeer peer({HttpAnswer(200, "", "Content-Type: text/plain\r\n"),
                         ScriptedAnswer{"", 0, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}});
  ASSERT_TRUE(peer.ok());
  Route(peer);

  // Off (the default): the report leaves the entry unsent, as does every read report.
  for (const MmsOctets& pdu : {report, readReport}) {
    Entry({"+447700900101"}, pdu);
    Send();
    EXPECT_TRUE(Recipients().empty());
  }
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_NE(ActivityLog().find(",MMSOUT-DeliveryReport,VASP:eaif,+447700900001,+447700900101,FAILED,"
                               "0001.0002@relay.example,16"),
            std::string::npos)
      << ActivityLog();

  Orlix("RouteEAIFDeliveryReport=Yes\r\n");
  Entry({"+447700900101"}, readReport);
  Send();
  EXPECT_TRUE(peer.Requests().empty());
  Entry({"+447700900101"}, report);
  Send();
  EXPECT_TRUE(Recipients().empty());
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const ScriptedRequest& posted = requests[0];
  EXPECT_EQ(posted.Header("x-nokia-mmsc-message-type"), "DeliveryReport");
  EXPECT_EQ(posted.Header("x-nokia-mmsc-from"), "+447700900001/TYPE=PLMN");
  EXPECT_EQ(posted.Header("x-nokia-mmsc-to"), "+447700900101/TYPE=PLMN");
  const std::string body = posted.Body();
  EXPECT_EQ(body.substr(0, 2), OctetText({0x8C, 0x86}));
  EXPECT_EQ(body.substr(body.size() - 2), OctetText({0x95, 0x81}));
  // A text answer without an identifier does not refuse a report.
  EXPECT_EQ(entry_.lastErrorText, "");
  // A refused report leaves the entry with its reason, and nothing reports a report.
  Entry({"+447700900101"}, report);
  Send();
  EXPECT_TRUE(Recipients().empty());
  EXPECT_EQ(worker_.sendErrorCount, 0u);
  EXPECT_NE(ActivityLog().find(",MMSOUT,VASP:eaif,+447700900001,+447700900101,FAILED -- EAIF - Message rejected by "
                               "ORLIX, Error=403 Forbidden,"),
            std::string::npos)
      << ActivityLog();
  EXPECT_TRUE(ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC").empty());
}

TEST_F(EaifOutputBranch, ConnectionFailuresKeepTheRecipients) {
  {
    // A peer that closes without answering: counted as a failed send, retried later.
    ScriptedHttpPeer peer({ScriptedAnswer{"", 0, "", false, true}});
    ASSERT_TRUE(peer.ok());
    Route(peer);
    Entry({"+447700900101"});
    Send();
    EXPECT_EQ(entry_.lastErrorText, "EAIF - timeout waiting for response from server");
    EXPECT_EQ(worker_.sendErrorCount, 1u);
    EXPECT_FALSE(Recipients().empty());
    EXPECT_EQ(worker_.keepAlive.socket, -1);

    // TLS asked for but not available: no request leaves in plain text.
    ASSERT_TRUE(WriteVaspRouteIni("eaif", "Protocol=EAIF\r\nServer=https://" + peer.HostPort() + "/eaif\r\n"));
    worker_.settings = ReadVaspRouteSettings("eaif");
    Entry({"+447700900101"});
    Send();
    EXPECT_EQ(entry_.lastErrorText, "EAIF - unable to negotiate SSL/TLS connection with server " + peer.HostPort());
    EXPECT_EQ(worker_.connectErrorCount, 1u);
    EXPECT_EQ(peer.Requests().size(), 1u);
  }
  int port = 0;
  {
    ScriptedHttpPeer gone(std::vector<ScriptedAnswer>{});
    port = gone.port();
  }
  ASSERT_TRUE(WriteVaspRouteIni("eaif", "Protocol=EAIF\r\nServer=127.0.0.1:" + std::to_string(port) + "/eaif\r\n"));
  worker_.settings = ReadVaspRouteSettings("eaif");
  Entry({"+447700900101"});
  Send();
  EXPECT_EQ(entry_.lastErrorText, "EAIF - unable to connect to server 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(worker_.connectErrorCount, 2u);
  EXPECT_FALSE(Recipients().empty());
}

}  // namespace

namespace {

std::vector<RelayDeliveryRequest> g_handedOver;
bool HandOver(RelayDeliveryRequest& request) {
  g_handedOver.push_back(request);
  return true;
}

// The relay's own "/eaif/" input as the peer: what the branch posts is taken in as an EAIF
// provider's submission, and the identifier the input answers with maps back to the entry.
TEST(EaifOutputRoundTrip, RelaysOwnEaifInputTakesThePost) {
  CloseActivityLog();  // the log follows this test's data folder
  RelayTestFolder folder;
  folder.Orlix("HostName=relay.example\r\nDomainName=mms.example\r\n");
  ResetMM7TrackingMonthForTest();
  const std::string account = VaspAccountsFolder() + "peer1/";
  fs::create_directories(account);
  ASSERT_TRUE(WriteTextFile(account + "VASP.INI", "[Account]\r\nPassword=pw\r\nAllowMM7=Yes\r\n"));
  g_handedOver.clear();
  g_RelayDeliver = HandOver;
  ScriptedHttpPeer peer([](const ScriptedRequest& request) {
    return ScriptedAnswer{"", 0, DriveRelayRequest(request.raw, "127.0.0.1")};
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_TRUE(WriteVaspRouteIni("eaif", "Protocol=EAIF\r\nServer=" + peer.Url("/eaif/peer1=pw") + "\r\n"));

  VaspWorkerState worker;
  worker.routeName = "eaif";
  worker.settings = ReadVaspRouteSettings("eaif");
  VaspQueuedFile entry;
  entry.message = TextSendReq("+447700900101", "Hello", "Hi");
  entry.messageId = "0001.0002@relay.example";
  entry.senderAddress = "+447700900001/TYPE=PLMN";
  entry.senderBare = "+447700900001";
  entry.recipientList = {"+447700900101", "+447700900102"};
  entry.recipientKeyList = {"1", "2"};
  entry.ini.text = "[Recipients]\r\n1=+447700900101/TYPE=VASP:eaif\r\n2=+447700900102/TYPE=VASP:eaif\r\n";
  VaspBatch batch{worker.settings.server, 0, 2};
  SendVaspBatchEAIF(worker, entry, batch);
  g_RelayDeliver = nullptr;

  EXPECT_EQ(entry.lastErrorText, "");
  EXPECT_TRUE(MemIniGetSection("Recipients", 65536, &entry.ini.text).empty()) << entry.ini.text;
  ASSERT_EQ(g_handedOver.size(), 1u);
  EXPECT_EQ(g_handedOver[0].account, "VASP:peer1");
  EXPECT_EQ(g_handedOver[0].recipients, (std::vector<std::string>{"TO: +447700900101/TYPE=PLMN", "TO: +447700900102/TYPE=PLMN"}));
  // The input answered with its own identifier, which now leads back to the entry's message.
  std::string local;
  ASSERT_TRUE(FindMM7MessageIDTracking(g_handedOver[0].messageId, &local)) << g_handedOver[0].messageId;
  EXPECT_EQ(local, "0001.0002@relay.example");
  CloseActivityLog();
  DrainMmsAccountingKeepAlive();
  PublishRelayOptions(nullptr);
}

}  // namespace
