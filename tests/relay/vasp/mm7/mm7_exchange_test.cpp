// The MM7 exchange: answers read into outcomes (a table of answers a peer sends), and the
// exchange against an in-process peer: kept connections and the close rules, the Digest
// retry, the wait for an answer on the manual clock, TLS that is asked for but missing, and
// what a settled batch leaves behind (the entry's lines, activity lines, reports, VASP.INI).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/store/message_status.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker_state.h"
#include "foundation/http/socket/socket_options.h"
#include "tests/relay/relay_test_logs.h"
#include "tests/relay/vasp/relay_test_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/no_bridge_folder.h"
#include "tests/support/test_support.h"

namespace {

// The peer's prefix is bound on SubmitRsp itself, so inner may hold elements with or without
// "mm7:". The rows below use both <mm7:MessageID> and <MessageID>, and both have to be found.
std::string SubmitRsp(const std::string& inner) {
  return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<env:Body><mm7:SubmitRsp xmlns:mm7=\"urn:mm7\"><mm7:MM7Version>5.5.0</mm7:MM7Version>" +
         inner + "</mm7:SubmitRsp></env:Body></env:Envelope>";
}
// StatusText is left out altogether when text is empty, so a row without text tests a missing
// element and not an empty one. The text goes in unescaped: a caller that wants & or < must write
// the XML entity.
std::string Status(const std::string& code, const std::string& text = "") {
  std::string out = "<mm7:Status><mm7:StatusCode>" + code + "</mm7:StatusCode>";
  if (!text.empty()) out += "<mm7:StatusText>" + text + "</mm7:StatusText>";
  return out + "</mm7:Status>";
}
// Content-Length is computed from the body, so the reader can tell where the answer ends without
// waiting for the peer to close. A line break is added after first, which lets a test pass a
// status line followed by an extra header; each line in headers must bring its own line break.
std::string Answer(const std::string& body, const std::string& first = "HTTP/1.1 200 OK",
                   const std::string& headers = "") {
  return first + "\r\nContent-Type: text/xml\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

TEST(Mm7Outcome, AnswersSettleAsTheirStatusCodeSays) {
  // Each row is parsed and then classified. peerId is expected only with a delivered verdict.
  // lastError is the text for the entry, and reportText is the shorter text meant for the sender's
  // report, empty when the peer sent none or the batch is not finally refused.
  struct Row {
    const char* name;
    std::string answer;
    bool early;
    MM7Verdict verdict;
    std::string peerId;
    std::string lastError;
    std::string reportText;
  } rows[] = {
      {"code and id", Answer(SubmitRsp(Status("1000") + "<mm7:MessageID>peer-1</mm7:MessageID>")), false,
       MM7Verdict::kDelivered, "peer-1", "", ""},
      {"id alone", Answer(SubmitRsp("<MessageID>peer-2</MessageID>")), false, MM7Verdict::kDelivered, "peer-2", "",
       ""},
      // An identifier echoed inside a fault does not make the refusal a delivery.
      {"fault with id", Answer(SubmitRsp(Status("4004", "Address Error") + "<MessageID>peer-3</MessageID>")), false,
       MM7Verdict::kRefused, "", "FAILED - MM7 returned StatusCode=4004;StatusText=\"Address Error\"",
       "Address Error"},
      {"nothing", Answer(SubmitRsp("")), false, MM7Verdict::kRefused, "", "FAILED - MM7 returned StatusCode=", ""},
      {"retry", Answer(SubmitRsp(Status("2001"))), false, MM7Verdict::kRetryLater, "",
       "MM7 Retry Pending - MM7 returned StatusCode=2001", ""},
      {"details", Answer(SubmitRsp(Status("4000", "Busy") + "<Details>try &amp; later</Details>")), false,
       MM7Verdict::kRetryLater, "", "MM7 Retry Pending - MM7 returned StatusCode=4000;StatusText=\"Busy\";Details=\"try & later\"",
       ""},
      {"3003", Answer(SubmitRsp(Status("3003"))), false, MM7Verdict::kSingleRecipientOnly, "",
       "MM7 - got status code 3003 - multiple recipients not supported", ""},
      {"extra success code", Answer(SubmitRsp(Status("1100"))), false, MM7Verdict::kDelivered, "", "", ""},
      {"early schema id", Answer(SubmitRsp(Status("1000") + "<MessageID>abc-x40x-peer.example</MessageID>")), true,
       MM7Verdict::kDelivered, "abc@peer.example", "", ""},
      {"default schema id kept", Answer(SubmitRsp("<MessageID>abc-x40x-peer</MessageID>")), false,
       MM7Verdict::kDelivered, "abc-x40x-peer", "", ""},
      // A line break sent by the peer never reaches the error text that lands in the entry.
      {"hostile text", Answer(SubmitRsp(Status("4004", "bad\r\n[RetryInfo]"))), false, MM7Verdict::kRefused, "",
       "FAILED - MM7 returned StatusCode=4004;StatusText=\"bad\\r\\n[RetryInfo]\"", "bad[RetryInfo]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MM7Response response = ParseMM7Response(row.answer);
    // Success at this level is about the HTTP status alone. Even the rows with a fault code arrive
    // under "200 OK", so the refusal has to come from the classification that follows.
    ASSERT_TRUE(response.success);
    // The two lists decide before the code's range does: 1100 is a success and 4000 a retry
    // because they are listed, while 4004 is in neither list and is refused. 3003 is in neither
    // list too, yet has a verdict of its own. With early set, "-x40x-" in an identifier turns back
    // into "@"; without it the identifier stays as sent.
    const MM7AnswerOutcome outcome = ClassifyMM7Answer(response, row.early, "1000,1100", "2001,4000,4006,4007");
    EXPECT_EQ(outcome.verdict, row.verdict);
    EXPECT_EQ(outcome.peerMessageID, row.peerId);
    EXPECT_EQ(outcome.lastErrorText, row.lastError);
    EXPECT_EQ(outcome.reportText, row.reportText);
  }
}

TEST(Mm7Outcome, HeadsGiveStatusCloseRequestAndChallenge) {
  // The rows pin the defaults. HTTP/1.0 means close unless keep-alive is sent, and HTTP/1.1 means
  // keep unless close is sent, with letter case ignored. The status text starts after any run of
  // spaces, keeps trailing ones ("204  ") and ends at a control byte, so "500 Oops\x01tail" gives
  // "500 Oops".
  struct Row {
    std::string head;
    // The rows fill these flags by position, so their order matters: the 407 row's false, true,
    // false, true means no success, a challenge, no close and a proxy challenge. That row also
    // shows that an empty WWW-Authenticate does not hide the Proxy-Authenticate after it.
    bool success, challenge, close, proxy;
    std::string status, challengeText;
  } rows[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true, false, true, false, "200 OK", ""},
      {"http/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true, false, false, false, "200 OK", ""},
      {"HTTP/1.1 200 OK\r\nConnection: Close\r\n\r\n", true, false, true, false, "200 OK", ""},
      {"HTTP/1.1 204  \r\n\r\n", true, false, false, false, "204  ", ""},
      {"HTTP/1.1   500 Oops\x01tail\r\n\r\n", false, false, false, false, "500 Oops", ""},
      {"HTTP/1.1 401 No\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n", false, true, false, false, "401 No",
       "Digest realm=\"r\""},
      {"HTTP/1.1 407 No\r\nWWW-Authenticate:\r\nProxy-Authenticate: Digest realm=p\r\n\r\n", false, true, false,
       true, "407 No", "Digest realm=p"},
      // A header named in the body is not a header.
      {"HTTP/1.1 200 OK\r\n\r\nConnection: close\r\n", true, false, false, false, "200 OK", ""},
      {"garbage", false, false, false, false, "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    const MM7Response response = ParseMM7Response(row.head);
    EXPECT_EQ(response.success, row.success);
    EXPECT_EQ(response.challenge, row.challenge);
    EXPECT_EQ(response.closeRequested, row.close);
    EXPECT_EQ(response.proxyChallenge, row.proxy);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.challengeText, row.challengeText);
  }
}

TEST(Mm7Outcome, ServerTextGivesHostPortAndPath) {
  struct Row {
    std::string text;
    bool tls;
    std::string hostPort, host;
    uint16_t port;
    std::string path;
  } rows[] = {
      {"mmsc.example:8443/mm7/submit", true, "mmsc.example:8443", "mmsc.example", 8443, "mm7/submit"},
      {"mmsc.example", true, "mmsc.example", "mmsc.example", 443, ""},
      {"mmsc.example\\mm7", false, "mmsc.example", "mmsc.example", 80, "mm7"},
      {"10.0.0.1:81/a\\b", false, "10.0.0.1:81", "10.0.0.1", 81, "a\\b"},
  };
  for (const Row& row : rows) {
    std::string hostPort, host, path;
    // The starting value matches no row, so a port that the split leaves unwritten fails the
    // comparison.
    uint16_t port = 1;
    SplitMM7ServerText(row.text, row.tls, &hostPort, &host, &port, &path);
    EXPECT_EQ(hostPort, row.hostPort) << row.text;
    EXPECT_EQ(host, row.host) << row.text;
    EXPECT_EQ(port, row.port) << row.text;
    EXPECT_EQ(path, row.path) << row.text;
  }
}

// The exchange against an in-process peer, in a data folder of its own.
class Mm7Exchange : public ::testing::Test {
 protected:
  // The order matters: the data folder must be in place before ORLIX.INI is loaded from it, and
  // the settings must be loaded before the relay options are read from them. A failed ASSERT here
  // keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 3, 10, 0);
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_));
    ASSERT_TRUE(LoadRelayTestSettings(dir_.File("ORLIX.INI")));
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    route_.name = "peer";
    // The tracking month is not held in the fixture, so a new fixture object does not renew it. It
    // is reset so that one test's lookups do not depend on the month another test left behind.
    ResetMM7TrackingMonthForTest();
  }
  // The kept socket belongs to the worker state between exchanges, and -1 means there is none, so
  // the fixture closes what the last exchange left open. The clock is uninstalled last because it
  // is a member: the global pointer must not outlast the fixture.
  void TearDown() override {
    if (worker_.keepAlive.socket >= 0) close(worker_.keepAlive.socket);
    CloseActivityLog();
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
    InstallClock(nullptr);
  }

  // The text has no scheme; whether TLS is used comes from route_.tls. The path goes into the
  // route only, since the request line is written by Request with a fixed "/mm7".
  void PointAt(const ScriptedHttpPeer& peer, const std::string& path = "/mm7") {
    route_.serverText = peer.HostPort() + path;
  }

  // Keys run from 1 in step with the recipients, as in an entry's [Recipients] section, so two
  // recipients get "1" and "2". The removal callback captures the fixture and only notes the key,
  // which lets the tests check who was settled and in which order.
  MM7ExchangeBatch Batch(MM7RequestKind kind, std::vector<std::string> recipients) {
    MM7ExchangeBatch batch;
    batch.kind = kind;
    batch.messageID = "0001.0002@relay.example";
    batch.sender = "+447700900001/TYPE=PLMN";
    batch.senderBare = "+447700900001";
    batch.subject = "Hello";
    // The keys have to be made before the next line moves the vector away; afterwards its size
    // could no longer be relied on.
    for (size_t i = 0; i < recipients.size(); ++i) batch.recipientKeys.push_back(std::to_string(i + 1));
    batch.recipients = std::move(recipients);
    // The size is unlike the length of any body used here, so an activity line shows which of the
    // two was logged. A message refused before sending is logged with 777, while an accepted
    // "<x/>" is logged with 4.
    batch.storedSize = 777;
    batch.removeRecipient = [this](const std::string& key) { removed_.push_back(key); };
    return batch;
  }

  // A head the way the request builder writes it, with the stored challenge's answer when
  // the peer has challenged.
  MM7ExchangeRequest Request(std::string_view body) {
    // The body is a view, so the caller's text must live until the exchange returns. The head is a
    // callback and not a string because it is built anew for each attempt: the challenge saved
    // after the first answer then appears in the second head.
    MM7ExchangeRequest request;
    request.body = body;
    request.buildHead = [this, body] {
      std::string head = "POST /mm7 HTTP/1.1\r\n";
      // The stored challenge is sent back word for word in place of a computed Digest answer. This
      // is enough to show which challenge was used and under which header name.
      if (!challenge_.empty()) head += (proxy_ ? "Proxy-Authorization: " : "Authorization: ") + challenge_ + "\r\n";
      return head + "Host: peer\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    };
    return request;
  }

  // The returned value tells the exchange whether the challenge can be answered. Only one with a
  // nonce qualifies, so a Basic challenge or an empty text gives false. An empty text also wipes
  // challenge_, after which Request writes no authorization header.
  MM7SaveChallenge Saver() {
    return [this](const std::string& route, bool proxy, std::string_view challenge) {
      EXPECT_EQ(route, "peer");
      saves_.emplace_back(challenge);
      challenge_ = std::string(challenge);
      proxy_ = proxy;
      return !challenge.empty() && challenge.find("nonce") != std::string_view::npos;
    };
  }

  std::string ActivityLog() const { return RelayActivityLog(); }
  size_t Files(const std::string& pattern) const {
    std::vector<FolderEntry> entries;
    FindFiles(dir_.File(pattern), &entries);
    return entries.size();
  }

  TempDir dir_;
  ManualClock clock_;
  MM7ExchangeRoute route_;
  MM7WorkerState worker_;
  std::vector<std::string> removed_;
  std::vector<std::string> saves_;
  std::string challenge_;
  bool proxy_ = false;
};

TEST_F(Mm7Exchange, KeptConnectionServesBatchesUntilAnAnswerAsksToClose) {
  // The peer gives its answers in this order, one for each request. The fourth is plain HTTP/1.1
  // with no wish to close, so a closed connection after it can only come from the close request
  // that the third answer left in the worker.
  const std::string ok = Answer(SubmitRsp(Status("1000") + "<MessageID>p1</MessageID>"));
  ScriptedHttpPeer peer({{"", 0, ok}, {"", 0, ok}, {"", 0, Answer(SubmitRsp(Status("1000")), "HTTP/1.0 200 OK")},
                         {"", 0, ok}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  const std::string body = "<xml/>";
  for (int i = 0; i < 3; ++i) {
    MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
    ExchangeMM7Request(route_, Request(body), &batch, &worker_);
    EXPECT_EQ(worker_.lastErrorText, "") << i;
  }
  // The third answer was HTTP/1.0 without keep-alive: the connection is closed, and the
  // close request lasts for the rest of the entry.
  EXPECT_EQ(worker_.keepAlive.socket, -1);
  // Set by the second and third exchanges, which went out on the connection opened by the first.
  EXPECT_TRUE(worker_.reused);
  EXPECT_TRUE(worker_.closeRequested);
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request(body), &batch, &worker_);
  EXPECT_EQ(worker_.keepAlive.socket, -1);

  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 4u);
  // Three requests share one connection, and the index on it counts from zero, so the third has
  // index 2. The fourth must be on a new connection, because the old one was closed after the
  // third answer.
  EXPECT_EQ(requests[0].connection, requests[2].connection);
  EXPECT_EQ(requests[2].indexOnConnection, 2u);
  EXPECT_NE(requests[3].connection, requests[2].connection);
  EXPECT_EQ(requests[3].Body(), body);
  EXPECT_EQ(removed_.size(), 4u);
  // Recipients are counted, not batches. The two agree here since each of the four batches has one
  // recipient.
  EXPECT_EQ(worker_.processedCount, 4u);
  EXPECT_EQ(worker_.sendErrorCount, 0u);
}

TEST_F(Mm7Exchange, KeptConnectionThePeerClosedIsReplacedBeforeSending) {
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("1000")))}, {"", 0, Answer(SubmitRsp(Status("1000")))}});
  ASSERT_TRUE(peer.ok());
  // The peer closes after each answer although the answer itself does not announce it, so the
  // worker cannot learn of the close from the head.
  peer.SetAnswersPerConnection(1);
  PointAt(peer);
  MM7ExchangeBatch first = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<xml/>"), &first, &worker_);
  // Closed at the end of the exchange when the peer's close was already seen, else found dead
  // before the next request.
  if (worker_.keepAlive.socket >= 0) {
    // The peer's close may reach this side a little later. Without this wait the second request
    // could be written to a socket that still looks alive, and the test would depend on timing.
    ASSERT_TRUE(WaitUntil(10000, [&] { return !IsSocketConnected(worker_.keepAlive.socket); }));
  }
  MM7ExchangeBatch second = Batch(MM7RequestKind::kSubmitReq, {"+447700900102"});
  ExchangeMM7Request(route_, Request("<xml/>"), &second, &worker_);
  EXPECT_EQ(worker_.lastErrorText, "");
  // Neither exchange went out on a used connection. Replacing the dead one leaves no error text,
  // and both recipients are settled.
  EXPECT_FALSE(worker_.reused);
  EXPECT_EQ(removed_.size(), 2u);
  EXPECT_EQ(peer.ConnectionCount(), 2u);
}

TEST_F(Mm7Exchange, UseKeepAliveNoClosesAfterEveryExchange) {
  const std::string ok = Answer(SubmitRsp(Status("1000")));
  ScriptedHttpPeer peer({{"", 0, ok}, {"", 0, ok}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // The answers are HTTP/1.1 and ask for no close, so the route's setting is the only reason for
  // the socket to be closed after each round.
  route_.useKeepAlive = false;
  for (int i = 0; i < 2; ++i) {
    MM7ExchangeBatch batch = Batch(MM7RequestKind::kDeliverReq, {"+447700900101"});
    ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_);
    EXPECT_EQ(worker_.keepAlive.socket, -1);
  }
  EXPECT_EQ(peer.ConnectionCount(), 2u);
  EXPECT_FALSE(worker_.reused);
}

TEST_F(Mm7Exchange, DigestChallengeIsAnsweredOnceOnANewConnection) {
  const std::string challenge = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"mm7\", nonce=\"n1\"\r\n"
                                "Content-Length: 0\r\n\r\n";
  // Five answers for three batches: the first batch takes two (challenge, then success), the
  // second takes two challenges, and the third takes the single Basic challenge.
  ScriptedHttpPeer peer({{"", 0, challenge}, {"", 0, Answer(SubmitRsp(Status("1000")))},
                         {"", 0, challenge}, {"", 0, challenge},
                         {"", 0, "HTTP/1.1 401 No\r\nWWW-Authenticate: Basic realm=\"mm7\"\r\nContent-Length: 0\r\n\r\n"}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer, "/mm7/in");

  MM7ExchangeBatch first = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<xml/>"), &first, &worker_, Saver());
  EXPECT_EQ(removed_.size(), 1u);
  // A challenge that is answered successfully is part of a normal exchange and must not count
  // against the connection.
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].connection, requests[1].connection);
  // The request line comes from the head callback, so it says "/mm7" although the route points at
  // "/mm7/in".
  EXPECT_EQ(requests[1].RequestLine(), "POST /mm7 HTTP/1.1");
  EXPECT_EQ(requests[1].Header("Authorization"), "Digest realm=\"mm7\", nonce=\"n1\"");

  // A second challenge in the same batch clears the stored one and counts a connection error.
  MM7ExchangeBatch second = Batch(MM7RequestKind::kSubmitReq, {"+447700900102"});
  // The challenge saved by the first batch is still stored, so this batch sends it at once. The
  // peer challenges that request and the retry too, which makes 2 + 2 = 4 requests in all. The
  // last save is the empty text that clears the stored challenge.
  ExchangeMM7Request(route_, Request("<xml/>"), &second, &worker_, Saver());
  EXPECT_EQ(peer.Requests().size(), 4u);
  EXPECT_EQ(saves_.back(), "");
  EXPECT_EQ(worker_.connectErrorCount, 1u);
  EXPECT_EQ(worker_.lastErrorText, "MM7 - got authorization failure");
  EXPECT_EQ(removed_.size(), 1u);

  // A Basic challenge is never answered.
  MM7ExchangeBatch third = Batch(MM7RequestKind::kSubmitReq, {"+447700900103"});
  // There is no retry: 4 + 1 = 5 requests. The failure counts as a connection error, and the count
  // carries on from the batch before, 1 + 1 = 2.
  ExchangeMM7Request(route_, Request("<xml/>"), &third, &worker_, Saver());
  EXPECT_EQ(peer.Requests().size(), 5u);
  EXPECT_EQ(worker_.connectErrorCount, 2u);
}

TEST_F(Mm7Exchange, ProxyChallengeIsAnsweredAsAProxyAuthorization) {
  ScriptedHttpPeer peer({{"", 0, "HTTP/1.1 407 Proxy\r\nProxy-Authenticate: Digest realm=\"p\", nonce=\"n\"\r\n"
                                   "Content-Length: 0\r\n\r\n"},
                         {"", 0, Answer(SubmitRsp(Status("1000")))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_, Saver());
  ASSERT_EQ(peer.Requests().size(), 2u);
  // The 407 sets the proxy flag handed to the saver, and that flag makes the next head use
  // Proxy-Authorization in place of Authorization.
  EXPECT_TRUE(proxy_);
  EXPECT_EQ(peer.Requests()[1].Header("Proxy-Authorization"), "Digest realm=\"p\", nonce=\"n\"");
  EXPECT_EQ(removed_.size(), 1u);
}

TEST_F(Mm7Exchange, SilentPeerTimesOutOnTheClockAndTheConnectionIsDropped) {
  // Declared before the peer, whose handler holds a reference to it, so that it is destroyed after
  // the peer. The handler gives no answer until the flag is set.
  std::atomic<bool> release{false};
  ScriptedHttpPeer peer([&](const ScriptedRequest&) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ScriptedAnswer{"", 0, Answer(SubmitRsp(Status("1000")))};
  });
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // The wait is 600 seconds of the manual clock. The thread below moves it 10 seconds at a time,
  // so about 60 steps, a fraction of a second in real time, are enough.
  route_.httpTimeoutSeconds = 600;
  std::atomic<bool> done{false};
  // The clock has to move while the exchange is blocked in this thread, hence a second one. It
  // must be joined before the function is left, since destroying a running std::thread ends the
  // process; for that reason no ASSERT stands between its start and the join.
  std::thread mover([&] {
    while (!done.load()) {
      clock_.AdvanceMs(10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101", "+447700900102"});
  ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_);
  done = true;
  mover.join();
  // Lets the handler leave its loop. It is set only after the exchange has returned, so the answer
  // cannot arrive before the timeout.
  release = true;
  EXPECT_EQ(worker_.lastErrorText, "MM7 - timeout waiting for response");
  // A timeout is a send error, because the connection itself was made. It counts once for the
  // batch and not once for each of the two recipients, who both stay in the entry.
  EXPECT_EQ(worker_.sendErrorCount, 1u);
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_TRUE(removed_.empty());
  // The late answer must never be read as the answer to the next request.
  EXPECT_EQ(worker_.keepAlive.socket, -1);
}

TEST_F(Mm7Exchange, UnknownStatusCountsASendErrorAndKeepsTheRecipients) {
  // The extra header line with a control byte travels in the first-line argument. The error text
  // must hold only the status "500 Internal" and nothing of that header.
  ScriptedHttpPeer peer({{"", 0, Answer("oops", "HTTP/1.1 500 Internal\r\nX: \x01")}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // Starts above zero to show that the count is cleared once the server has been reached and has
  // answered, even though the answer is a failure.
  worker_.connectErrorCount = 3;
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kDeliveryReportReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<report/>"), &batch, &worker_);
  EXPECT_EQ(worker_.lastErrorText, "MM7 - got unknown response - HTTP status - 500 Internal");
  EXPECT_EQ(worker_.sendErrorCount, 1u);
  EXPECT_EQ(worker_.connectErrorCount, 0u);
  EXPECT_TRUE(removed_.empty());
}

TEST_F(Mm7Exchange, ReportAnsweredWithAnyBodyIsDone) {
  ScriptedHttpPeer peer({{"", 0, Answer("not even xml")}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // Starts above zero to show that a settled batch clears the earlier send errors.
  worker_.sendErrorCount = 2;
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kReadReplyReq, {"+447700900101"});
  const std::string body = "<ReadReplyReq/>";
  ExchangeMM7Request(route_, Request(body), &batch, &worker_);
  EXPECT_EQ(removed_, std::vector<std::string>{"1"});
  EXPECT_EQ(worker_.sendErrorCount, 0u);
  EXPECT_EQ(worker_.processedCount, 1u);
  // A read report is logged with the recipient before the sender, the reverse of the submission
  // lines in the other tests. The last column is the length of the body sent, 15 for
  // "<ReadReplyReq/>", and not the stored size of 777.
  EXPECT_NE(ActivityLog().find(",MMSOUT-ReadReport,VASP:peer,+447700900101,+447700900001,OK,0001.0002@relay.example," +
                               std::to_string(body.size())),
            std::string::npos)
      << ActivityLog();
}

TEST_F(Mm7Exchange, TlsAskedForWithoutTheTlsModuleNeverSendsPlainText) {
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("1000")))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // The peer listens without TLS and would answer a plain request. An empty request list therefore
  // proves that the exchange did not fall back to plain text when TLS could not be set up.
  route_.tls = true;
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_);
  EXPECT_EQ(worker_.lastErrorText, "MM7 - unable to negotiate SSL/TLS connection with server " + peer.HostPort());
  EXPECT_EQ(worker_.connectErrorCount, 1u);
  EXPECT_TRUE(peer.Requests().empty());
  EXPECT_EQ(worker_.keepAlive.socket, -1);
}

TEST_F(Mm7Exchange, UnreachableServerCountsAConnectionError) {
  int port = 0;
  {
    // This peer lives only to obtain a port number. Once the block ends nothing is listening there
    // any more, so the connection attempt is refused.
    ScriptedHttpPeer gone(std::vector<ScriptedAnswer>{});
    port = gone.port();
  }
  route_.serverText = "127.0.0.1:" + std::to_string(port) + "/mm7";
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_);
  EXPECT_EQ(worker_.lastErrorText, "MM7 - unable to connect to server 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(worker_.connectErrorCount, 1u);
}

TEST_F(Mm7Exchange, StatusCode3003SetsMaxRecipsAndKeepsTheRestOfTheFile) {
  const std::string ini = GetVaspRouteIniPath("peer");
  ASSERT_TRUE(CreateDirectoryPath(GetVaspRouteFolder("peer")));
  // The comment line, the neighbouring keys and the second section are there to be found unchanged
  // after MaxRecips is rewritten from 100 to 1.
  ASSERT_TRUE(WriteTextFile(ini, "; route\r\n[VASP]\r\nProtocol=MM7\r\nMaxRecips=100\r\nServer=x\r\n"
                                                "[AdditionalSettings]\r\nA=1\r\n"));
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("3003")))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101", "+447700900102"});
  ExchangeMM7Request(route_, Request("<xml/>"), &batch, &worker_);
  EXPECT_EQ(worker_.lastErrorText, "MM7 - got status code 3003 - multiple recipients not supported");
  // The batch is treated as a failure to be tried again: one send error, and both recipients stay
  // in the entry for a later attempt under the new limit.
  EXPECT_EQ(worker_.sendErrorCount, 1u);
  EXPECT_TRUE(removed_.empty());
  // Drops the cached copy so that the checks below read what was really written to the file.
  IniDropCache(ini);
  EXPECT_EQ(IniGetString(ini, "VASP", "MaxRecips", ""), "1");
  EXPECT_EQ(IniGetString(ini, "VASP", "Protocol", ""), "MM7");
  EXPECT_EQ(IniGetString(ini, "VASP", "Server", ""), "x");
  EXPECT_EQ(IniGetString(ini, "AdditionalSettings", "A", ""), "1");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // file still begins with its comment line.
  EXPECT_EQ(ReadTextFile(ini).rfind("; route\r\n", 0), 0u);
}

TEST_F(Mm7Exchange, RefusedBatchReportsEveryRecipientAndLeavesTheEntry) {
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("4004", "Address Error")))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  const std::string body = "<multipart body>";
  MM7ExchangeBatch batch = Batch(MM7RequestKind::kSubmitReq, {"+447700900101", "+447700900102"});
  ExchangeMM7Request(route_, Request(body), &batch, &worker_);
  // A refusal is final, so both recipients leave the entry and count as processed. It is neither a
  // send error nor the worker's last error, because the server did answer; the reason goes to the
  // activity log and the reports.
  EXPECT_EQ(removed_, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(worker_.processedCount, 2u);
  EXPECT_EQ(worker_.sendErrorCount, 0u);
  EXPECT_EQ(worker_.lastErrorText, "");
  const std::string log = ActivityLog();
  EXPECT_NE(log.find(",MMSOUT,VASP:peer,+447700900001,+447700900102,FAILED - MM7 returned StatusCode=4004;"
                     "StatusText=\"Address Error\",0001.0002@relay.example"),
            std::string::npos)
      << log;
  // The reports back to the phone sender wait in the relay's inbound mail queue.
  const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  // One report for each refused recipient, each with the peer's own status text.
  ASSERT_EQ(mails.size(), 2u);
  for (const std::string& text : mails) {
    EXPECT_NE(text.find("Address Error"), std::string::npos) << text;
    EXPECT_NE(text.find("Rejected"), std::string::npos) << text;
  }
}

TEST_F(Mm7Exchange, AcceptedSubmissionKeepsThePeerIdentifierOnlyWhenAReportWasAsked) {
  ASSERT_EQ(BindSqlLibrary(), nullptr);  // the tracking index is the store here
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("1000") + "<MessageID>peer-a</MessageID>"))},
                         {"", 0, Answer(SubmitRsp(Status("1000") + "<MessageID>peer-b</MessageID>"))},
                         {"", 0, Answer(SubmitRsp(Status("1000") + "<MessageID>peer-c</MessageID>"))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // Three accepted batches that differ in one condition each: a submission with a report asked
  // for, one without, and a deliver request with one. Only the first is tracked, since the peer's
  // identifier is needed to match a later report to the local message.
  MM7ExchangeBatch asked = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  asked.deliveryReportAsked = true;
  ExchangeMM7Request(route_, Request("<x/>"), &asked, &worker_);
  MM7ExchangeBatch notAsked = Batch(MM7RequestKind::kSubmitReq, {"+447700900101"});
  notAsked.messageID = "other@relay.example";
  ExchangeMM7Request(route_, Request("<x/>"), &notAsked, &worker_);
  MM7ExchangeBatch deliver = Batch(MM7RequestKind::kDeliverReq, {"+447700900101"});
  deliver.deliveryReportAsked = true;
  ExchangeMM7Request(route_, Request("<x/>"), &deliver, &worker_);

  std::string local;
  EXPECT_TRUE(FindMM7MessageIDTracking("peer-a", &local));
  EXPECT_EQ(local, "0001.0002@relay.example");
  EXPECT_FALSE(FindMM7MessageIDTracking("peer-b", &local));
  EXPECT_FALSE(FindMM7MessageIDTracking("peer-c", &local));
  // The last column is the length of the body "<x/>", 4.
  EXPECT_NE(ActivityLog().find(",MMSOUT,VASP:peer,+447700900001,+447700900101,OK,0001.0002@relay.example,4"),
            std::string::npos);
}

// A message the route delivered names the route as its carrier, whose reports on it the
// relay then takes; a report it carried and a message it refused name nobody.
TEST_F(Mm7Exchange, DeliveredMessagesNameTheirRouteAsTheirCarrier) {
  ScriptedHttpPeer peer({{"", 0, Answer(SubmitRsp(Status("1000")))},
                         {"", 0, Answer(SubmitRsp(Status("1000")))},
                         {"", 0, Answer("<DeliveryReportRsp/>")},
                         {"", 0, Answer(SubmitRsp(Status("4004", "Address Error")))}});
  ASSERT_TRUE(peer.ok());
  PointAt(peer);
  // Each case has an identifier of its own because the carrier is looked up by message. Sharing
  // one would let the delivered message hide what the report or the refused one left behind.
  struct Case {
    MM7RequestKind kind;
    const char* messageId;
    bool carried;
  };
  const Case cases[] = {{MM7RequestKind::kSubmitReq, "submit@relay.example", true},
                        {MM7RequestKind::kDeliverReq, "deliver@relay.example", true},
                        {MM7RequestKind::kDeliveryReportReq, "report@relay.example", false},
                        {MM7RequestKind::kSubmitReq, "refused@relay.example", false}};
  for (const Case& c : cases) {
    MM7ExchangeBatch batch = Batch(c.kind, {"+447700900101"});
    batch.messageID = c.messageId;
    ExchangeMM7Request(route_, Request("<x/>"), &batch, &worker_);
  }
  // The lookups start only after all four exchanges, so the later report and refusal are also
  // shown not to disturb the carriers noted before them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageId);
    EXPECT_EQ(IsReportFromCarrier("peer", c.messageId), c.carried);
    EXPECT_EQ(IsReportFromCarrier("PEER", c.messageId), c.carried);  // route names ignore case
    EXPECT_FALSE(IsReportFromCarrier("other", c.messageId));
  }
}

TEST_F(Mm7Exchange, DroppedReportAndInvalidMessageNeedNoConnection) {
  MM7ExchangeBatch report = Batch(MM7RequestKind::kDeliveryReportReq, {"+447700900101"});
  // No peer is started and the route has no server text, so the report must be settled without any
  // connection. The recipient leaves the entry and the activity line says FAILED.
  DropMM7Report(route_, &report, &worker_);
  EXPECT_EQ(removed_, std::vector<std::string>{"1"});
  EXPECT_NE(ActivityLog().find(",MMSOUT-DeliveryReport,VASP:peer,+447700900001,+447700900101,FAILED,"
                               "0001.0002@relay.example,16"),
            std::string::npos)
      << ActivityLog();

  // The second recipient is empty, yet its key must be removed as well, or the entry would never
  // run out of recipients.
  MM7ExchangeBatch invalid = Batch(MM7RequestKind::kSubmitReq, {"+447700900102", ""});
  // Both values are set beforehand to show that a malformed message leaves them alone: it says
  // nothing about the state of the server.
  worker_.sendErrorCount = 4;
  worker_.lastErrorText = "earlier";
  removed_.clear();
  RefuseMM7InvalidFormat(route_, &invalid, &worker_);
  EXPECT_EQ(removed_, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(worker_.sendErrorCount, 4u);
  EXPECT_EQ(worker_.lastErrorText, "earlier");
  EXPECT_NE(ActivityLog().find(",MMSOUT,VASP:peer,+447700900001,+447700900102,FAILED,0001.0002@relay.example,777"),
            std::string::npos);
  const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  ASSERT_FALSE(mails.empty());
  EXPECT_NE(mails[0].find("Invalid Message Format"), std::string::npos);
}

// The worker's MM7 branch on entries that need no connection: a delivery report for a route
// that takes none, and a message without a Content-Type.
TEST_F(Mm7Exchange, BranchDropsReportsAndRefusesMessagesWithoutContentType) {
  ASSERT_TRUE(CreateDirectoryPath(GetVaspRouteFolder("peer")));
  // The server address is only there to fail: an attempt to connect to it would show up in
  // connectErrorCount, which both parts below expect to stay 0.
  ASSERT_TRUE(WriteTextFile(GetVaspRouteIniPath("peer"),
                            "[VASP]\r\nProtocol=MM7\r\nServer=http://127.0.0.1:1/mm7\r\nDisableDeliveryReport=Yes\r\n"));
  VaspWorkerState worker;
  worker.routeName = "peer";
  worker.settings = ReadVaspRouteSettings("peer");
  // Builds an entry whose parsed fields and INI text agree. Key 1 must stand in both
  // recipientKeyList and the [Recipients] section, because removal works on the text by key.
  auto entryOf = [](uint8_t type, std::vector<unsigned char> pdu) {
    auto entry = std::make_unique<VaspQueuedFile>();
    entry->message = std::move(pdu);
    entry->messageId = "0001.0002@relay.example";
    entry->senderAddress = "+447700900001/TYPE=PLMN";
    entry->senderBare = "+447700900001";
    entry->messageType = type;
    entry->recipientList = {"+447700900101"};
    entry->recipientKeyList = {"1"};
    entry->ini.text = "[Routing]\r\nMessageID=0001.0002@relay.example\r\n[Recipients]\r\n1=+447700900101\r\n";
    return entry;
  };
  VaspBatch batch;
  batch.server = worker.settings.server;
  // The range takes recipient 0 up to but not including 1, which is the whole list of one.
  batch.first = 0;
  batch.end = 1;

  auto report = entryOf(0x86, {0x8C, 0x86, 0x8D, 0x90, 0x95, 0x81});
  SendVaspBatchMM7(worker, *report, batch);
  EXPECT_TRUE(MemIniGetSection("Recipients", 1024, &report->ini.text).empty()) << report->ini.text;
  // Removal changes the INI text in memory only, so the flag is what shows that the entry has to
  // be written back.
  EXPECT_TRUE(report->ini.dirty);
  EXPECT_EQ(worker.connectErrorCount, 0u);
  EXPECT_NE(ActivityLog().find(",MMSOUT-DeliveryReport,VASP:peer,+447700900001,+447700900101,FAILED,"
                               "0001.0002@relay.example,16"),
            std::string::npos)
      << ActivityLog();

  // An m-send-req whose headers end without a Content-Type.
  auto message = entryOf(0x80, {0x8C, 0x80, 0x98, 'T', 0x00, 0x8D, 0x90});
  SendVaspBatchMM7(worker, *message, batch);
  EXPECT_TRUE(MemIniGetSection("Recipients", 1024, &message->ini.text).empty()) << message->ini.text;
  EXPECT_EQ(worker.connectErrorCount, 0u);
  // The last column is the size of the stored message, the 7 octets given above.
  EXPECT_NE(ActivityLog().find(",MMSOUT,VASP:peer,+447700900001,+447700900101,FAILED,0001.0002@relay.example,7"),
            std::string::npos)
      << ActivityLog();
  const std::vector<std::string> mails = ReadMatchingFiles(dir_.File("ORLIXIN"), "*.RFC");
  // Exactly one mail, from the refused message. The dropped report of the first part sent nothing
  // back.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Invalid Message Format"), std::string::npos);
}

}  // namespace
