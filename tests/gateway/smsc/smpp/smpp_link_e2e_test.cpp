// test-labels: e2e
// The built tollans program against the SMS centre simulator (tests/peers/smsc-sim.js): each
// case writes TOLLAN.INI with one SMPP connection in a fresh data folder, drops message files
// into the outbound queue or has the simulator deliver, and checks what both sides saw: the
// simulator's PDUs, the SMSOUT log, the link status file, the event log and alert mail, the
// inbound files, the counters and the message-identifier store.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Both values are upper limits for polling, so a passing test does not sit them out. This one
// covers the setup of a session, or its failure; kEventWaitMs below covers what should follow soon
// afterwards.
constexpr int kBindWaitMs = kGatewayBindWaitMs;
constexpr int kEventWaitMs = kGatewayEventWaitMs;

using Keys = SettingKeys;

// googletest builds a fresh fixture object for every TEST_F, so no test sees the simulator, port
// or data folder of another. The GatewayRun base makes its helpers and members, such as
// simulator_, data_ and port_, usable by name in the test bodies.
class SmppLink : public ::testing::Test, public GatewayRun {
 protected:
  // TearDown also runs when a fatal assertion has left the test body early, so Finish is reached
  // on that road too, and the tests need no shutdown code on their failure branches.
  void TearDown() override { Finish(); }
};

// ---- Outbound ------------------------------------------------------------------------------------

TEST_F(SmppLink, MainRoadSubmitsEachFileOnceThenLogsCountsAndDeletesIt) {
  // A fatal assertion inside a helper returns from the helper alone; the ASSERT_NO_FATAL_FAILURE
  // wrapper carries it on and ends the test. The simulator comes before the settings, which have
  // to lead the program to its port, and the program starts last.
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  // The text in keys is appended to the queue file after PhoneNumber and Sender; the fields from
  // dataCoding on are what the simulator must have received. Every destination has to differ from
  // the others, because the checks find a case's submission by it.
  struct Case {
    const char* name;
    const char* keys;
    const char* destination;
    int dataCoding;
    int esmClass;
    int registeredDelivery;
    const char* shortMessageHex;
  };
  // The expected hex is one octet per character for GSM text: "5 €" becomes 35 20 and then 1B 65,
  // the escape pair for the euro sign. With dcs=8 the two characters é€ become 00E9 20AC. In the
  // binary case the 7 header octets stand before the 5 data octets, 12 in all, and esm_class 0x40
  // is the SMPP flag saying that a user data header is present.
  const Case cases[] = {
      {"GSM text", "Data=Hello\r\n", "4790000002", 0x00, 0x00, 0, "48656C6C6F"},
      {"GSM escape", "Data=5 \xE2\x82\xAC\r\n", "4790000003", 0x00, 0x00, 0, "35201B65"},
      {"UCS-2 text", "dcs=8\r\nData=\xC3\xA9\xE2\x82\xAC\r\n", "4790000004", 0x08, 0x00, 0, "00E920AC"},
      {"binary with UDH", "udh=0605040B8423F0\r\nbinary=1\r\ndcs=F5\r\nData=0001020304\r\n", "4790000005",
       0xF5, 0x40, 0, "0605040B8423F00001020304"},
      {"receipt requested", "Data=Receipt please\r\nReceiptRequested=Yes\r\n", "4790000006", 0x00, 0x00, 1,
       "5265636569707420706C65617365"},
  };
  int number = 0;
  for (const Case& c : cases) {
    // The counter is raised before use, so the files are MAIN1.req to MAIN5.req. They lie in the
    // queue before the program starts, which makes its first pass over the folder find all five.
    QueueMessage("MAIN" + std::to_string(++number) + ".req",
                 std::string("PhoneNumber=+") + c.destination + "\r\nSender=+4790000001\r\n" + c.keys);
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  const size_t total = std::size(cases);
  // An OK line in the log does not prove that the queue file is gone already, so the deletion gets
  // a short wait of its own after the five lines have appeared.
  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), total, 30000)) << Diagnostics();
  ASSERT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); }))
      << "queue files left behind" << Diagnostics();

  const std::vector<JsonValue> submits = Submits(total);
  // The total and the lookup by destination below catch different errors: a stray submission to
  // some other number would pass every per-case check and show up just in this count.
  EXPECT_EQ(submits.size(), total) << Diagnostics();
  const std::string smsOut = SmsOut();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto matching = simulator_.EventsNamed("submit_sm", FieldIs("destination_addr", c.destination));
    ASSERT_EQ(matching.size(), 1u) << "each file is submitted exactly once" << Diagnostics();
    const JsonValue& s = matching[0];
    // The file says +4790000002 and the simulator sees 4790000002: the plus sign is not sent as a
    // digit but expressed as type of number 1 (international) with numbering plan 1 (ISDN). The
    // sender is treated the same way.
    EXPECT_EQ(s["dest_addr_ton"].Int(), 1);
    EXPECT_EQ(s["dest_addr_npi"].Int(), 1);
    EXPECT_EQ(s["source_addr"].Str(), "4790000001");
    EXPECT_EQ(s["source_addr_ton"].Int(), 1);
    EXPECT_EQ(s["data_coding"].Int(), c.dataCoding);
    EXPECT_EQ(s["esm_class"].Int(), c.esmClass);
    EXPECT_EQ(s["registered_delivery"].Int(), c.registeredDelivery);
    EXPECT_EQ(s["short_message_hex"].Str(), c.shortMessageHex);
    // The submit event holds the id that the simulator gave in its answer. Finding that id in
    // exactly one OK line ties the log entry to this submission, which a plain count of OK lines
    // could not do.
    const std::string messageId = s["message_id"].Str();
    ASSERT_FALSE(messageId.empty());
    const auto lines = LinesContaining(smsOut, "OK -- " + Connection());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return HasSmscMessageId(line, messageId); }),
              1)
        << "one OK line with the SMS centre's id " << messageId << "\n" << smsOut;
  }

  // The counter files are read after the program has ended, so nothing can still be added to them
  // while they are summed up.
  StopGateway();
  EXPECT_EQ(CounterTotal(data_.path() + "/PRIVATE/STATS", "SMSSENT-"), total);
}

TEST_F(SmppLink, ThrottledThreeTimesThenAcceptedWritesThreeRetryLinesThenOk) {
  // The simulator refuses the first three submissions and takes the fourth. With the throttle
  // delay set to 1 the whole sequence fits well into the 30 s limit below.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--throttle-first", "3"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"SMPPThrottleErrorDelay", "1"}}));
  QueueMessage("THROTTLE.req", "PhoneNumber=+4790000002\r\nData=Slowly\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 1, 30000)) << Diagnostics();
  const auto submits = Submits(4);
  ASSERT_EQ(submits.size(), 4u) << Diagnostics();
  // 0x58 is the SMPP status for throttling. The three refusals and the final 0 are checked by
  // position, so an acceptance before the last attempt fails the test.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(submits[i]["status"].Int(), 0x58);
  EXPECT_EQ(submits[3]["status"].Int(), 0);

  const std::vector<std::string> lines = SplitLines(SmsOut());
  // The log is reduced to one word per outcome line, in file order, and other lines drop out.
  // Comparing the whole list checks the order along with the number: an OK line written before the
  // third retry line would leave the counts right but the list wrong.
  std::vector<std::string> outcome;
  for (const std::string& line : lines) {
    if (line.find("Retry Pending - ") != std::string::npos) outcome.push_back("retry");
    if (line.find("OK -- " + Connection()) != std::string::npos) outcome.push_back("ok");
  }
  EXPECT_EQ(outcome, (std::vector<std::string>{"retry", "retry", "retry", "ok"})) << SmsOut();
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
}

TEST_F(SmppLink, ThrottledFiveTimesWithoutDelayKeepsTheFileWithItsRetrySection) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--throttle-first", "5"}));
  // The message's own retry waits 30 s, so nothing follows the five attempts in this test.
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"SMPPThrottleErrorDelay", "0"}, {"RetryDelay", "30"}}));
  // The path is kept because this test follows the file itself: it has to stay in the queue under
  // the same name and be rewritten there.
  const std::string file = QueueMessage("THROTTLE5.req", "PhoneNumber=+4790000002\r\nData=Never now\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  // The [ErrorDetail] section is the sign that the round of five attempts is over and the file has
  // been written back. Reading the file earlier would show it as it was queued.
  ASSERT_TRUE(WaitUntil(30000, [&] { return ReadTextFile(file).find("[ErrorDetail]") != std::string::npos; }))
      << Diagnostics();
  ASSERT_TRUE(WaitForLogLines("SMSOUT", "Retry Pending - ", 5, 5000)) << Diagnostics();
  const std::string text = ReadTextFile(file);
  // RetryCount counts rounds, not submissions: five throttled attempts in one round leave it at 1.
  EXPECT_EQ(KeyValue(text, "RetryCount="), "1") << text;
  EXPECT_NE(KeyValue(text, "LastErrorInfo=").find(Connection()), std::string::npos) << text;
  // The first and the last occurrence are at the same place when there is one section. Two failed
  // searches would compare equal too, but the wait above has already shown that the section
  // exists.
  EXPECT_EQ(text.find("[ErrorDetail]"), text.rfind("[ErrorDetail]")) << "one retry section\n" << text;

  const auto submits = Submits(5);
  ASSERT_EQ(submits.size(), 5u) << Diagnostics();
  for (const JsonValue& submit : submits) EXPECT_EQ(submit["status"].Int(), 0x58);
  // Back to back: no throttle wait (it would be 5 s each with the default delay).
  EXPECT_LT(submits.back()["ms"].Int() - submits.front()["ms"].Int(), 4000) << Diagnostics();
  // These exact counts come last, so a sixth retry line or a late OK line written in the meantime
  // would be noticed.
  EXPECT_EQ(CountLines(SmsOut(), "Retry Pending - "), 5u) << SmsOut();
  EXPECT_EQ(CountLines(SmsOut(), "OK -- "), 0u) << SmsOut();
}

TEST_F(SmppLink, RejectedMessageGoesToTheErrorQueueWithARejectedReceipt) {
  // 0x0B (invalid destination) rejects at the first attempt.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--status", "4790000007=0x0B"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  const std::string file = QueueMessage(
      "REJECT.req", "PhoneNumber=+4790000007\r\nSender=+4790000001\r\nData=Nobody\r\nReceiptRequested=Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  const std::string errorCopy = QueueFolder() + "REJECT.ERR";
  // Both halves are needed: the copy with the extension ERR must exist and the REQ file must be
  // gone, which tells a move from a copy that leaves the message queued for another attempt.
  ASSERT_TRUE(WaitUntil(30000, [&] { return fs::exists(errorCopy) && !fs::exists(file); })) << Diagnostics();
  EXPECT_EQ(KeyValue(ReadTextFile(errorCopy), "PhoneNumber="), "+4790000007");
  EXPECT_EQ(Submits(1).size(), 1u) << "no second attempt" << Diagnostics();
  EXPECT_EQ(CountLines(SmsOut(), "Retry Pending - "), 0u) << SmsOut();
  // The search text leaves out the word before the dashes, so it matches an OK line as well as a
  // rejection. A count of one therefore also shows that no OK line was written for this message.
  const auto rejected = LinesContaining(SmsOut(), " -- " + Connection());
  ASSERT_EQ(rejected.size(), 1u) << SmsOut();
  EXPECT_NE(rejected[0].find("REJECT"), std::string::npos) << rejected[0];
  EXPECT_TRUE(WaitUntil(5000, [&] {
    return CountLines(ReadTextFile(data_.File("LOGS/EVENTLOG.LOG")), "SMS message could not be sent to +4790000007") == 1;
  })) << ReadTextFile(data_.File("LOGS/EVENTLOG.LOG"));
  // The rejected receipt: a status report file naming the queue file, stat REJECTD, error 0x00B.
  EXPECT_TRUE(WaitUntil(5000, [&] {
    // The search goes through the whole data folder, so it does not depend on where receipts are
    // put. Logs are left out because they may quote the same text. The space after "id:REJECT"
    // ends the id, so a longer id starting with REJECT does not match, and status 0x0B is expected
    // as the three hex digits 00B.
    for (const std::string& path : FilesUnder(data_.path())) {
      const std::string text = ReadTextFile(path);
      if (path.find("/LOGS/") == std::string::npos && text.find("id:REJECT ") != std::string::npos &&
          text.find("stat:REJECTD err:00B") != std::string::npos) {
        return true;
      }
    }
    return false;
  })) << Diagnostics();

  StopGateway();
  // A rejection is a failure in the counters and must not be counted as sent as well.
  EXPECT_EQ(CounterTotal(data_.path() + "/PRIVATE/STATS", "SMSFAILED-"), 1u);
  EXPECT_EQ(CounterTotal(data_.path() + "/PRIVATE/STATS", "SMSSENT-"), 0u);
}

TEST_F(SmppLink, DroppedSessionReconnectsAfterTheRetryDelayAndSendsOn) {
  // The simulator closes the session once it has answered one submission, so the first message is
  // accepted and the drop falls between two messages, not inside one.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--close-after", "1"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  QueueMessage("FIRST.req", "PhoneNumber=+4790000002\r\nData=First\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  const auto first = WaitForBind();
  ASSERT_TRUE(first) << Diagnostics();
  // The session number is kept to tell the events of the dropped session from those of its
  // successor.
  const int64_t firstSession = (*first)["session"].Int();
  const auto closed = simulator_.WaitForEvent("close", kEventWaitMs, FieldIs("session", firstSession));
  ASSERT_TRUE(closed) << "the simulator drops the session after its first answer" << Diagnostics();
  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 1, kEventWaitMs)) << Diagnostics();

  // The filter asks for a transmitter bind on another session. Without the role the receiver's
  // bind could match, and without the session check the very first bind could.
  const auto second = simulator_.WaitForEvent("bind", kBindWaitMs, [&](const JsonValue& event) {
    return BoundAs("transmitter")(event) && event["session"].Int() != firstSession;
  });
  ASSERT_TRUE(second) << "no new transmitter bind" << Diagnostics();

  // The second message is queued after the new bind has been seen, so it has to travel over the
  // new session; the comparison of session numbers below checks just that.
  QueueMessage("SECOND.req", "PhoneNumber=+4790000003\r\nData=Second\r\n");
  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 2, kEventWaitMs)) << Diagnostics();
  const auto submitted = simulator_.WaitForEvent("submit_sm", kEventWaitMs, FieldIs("destination_addr", "4790000003"));
  ASSERT_TRUE(submitted) << Diagnostics();
  EXPECT_EQ((*submitted)["session"].Int(), (*second)["session"].Int());

  // The operator reads of the drop and of the new bind, once each, with the reason.
  const std::string dropped = "SMSC connection '" + Connection() + "' dropped: the SMS centre closed the connection.";
  ASSERT_TRUE(WaitForLogLines("EVENTLOG", dropped, 1, kEventWaitMs)) << ReadLogs("EVENTLOG");
  const std::string events = ReadLogs("EVENTLOG");
  EXPECT_EQ(CountLines(events, dropped), 1u) << events;
  EXPECT_EQ(CountLines(events, "SMSC connection '" + Connection() + "' bound again after "), 1u) << events;
  EXPECT_EQ(CountLines(SmsOut(), "Connection dropped -- the SMS centre closed the connection"), 1u);
}

// ---- Connection failures and alerts -----------------------------------------------------------------

TEST_F(SmppLink, WrongPasswordIsReportedInTheLogAndTheStatusFile) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"Password", "wrong"}}));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  // Refused logins are recorded as bind events too and differ by their status, so this filters on
  // the password that was sent. 0x0E is the SMPP status for an invalid password.
  const auto refused = simulator_.WaitForEvent("bind", kBindWaitMs, FieldIs("password", "wrong"));
  ASSERT_TRUE(refused) << Diagnostics();
  EXPECT_EQ((*refused)["status"].Int(), 0x0E);
  const std::string text = "SMPP Failure -- Unable to login to SMPP server with specified parameters:  ";
  ASSERT_TRUE(WaitForLogLines("SMSOUT", text, 1, kEventWaitMs)) << Diagnostics();
  const auto lines = LinesContaining(SmsOut(), text);
  EXPECT_NE(lines[0].find(",System,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(Connection()), std::string::npos) << lines[0];
  // The log and the status file are written separately, so the line in the log is no proof that
  // the file has its text already; hence the second wait.
  ASSERT_TRUE(WaitUntil(5000, [&] { return ReadTextFile(StatusFilePath()).find(text) != std::string::npos; }))
      << StatusFilePath() << Diagnostics();
  EXPECT_TRUE(simulator_.EventsNamed("bind", [](const JsonValue& e) { return e["status"].Int() == 0; }).empty());
}

TEST_F(SmppLink, ThreeFailedConnectsRaiseTheAlertOnceAndRecoveryResolvesIt) {
  // Nothing listens on the port at first; the simulator opens it after the alert.
  PortReservation refusing;
  // No simulator has run yet that could have given a port, so the reserved one is set by hand
  // before WriteSettings puts it into the connection's settings.
  port_ = refusing.port();
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "AlertEMailRecip=ops@example.test\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  const std::string errorText =
      "Error initializing SMSC Interface '" + Connection() + "'.  Interface is not available.";
  const std::string resolvedText =
      "SMSC Interface '" + Connection() + "' successfully initialized.  Error condition resolved.";
  const std::string eventLog = data_.File("LOGS/EVENTLOG.LOG");
  ASSERT_TRUE(WaitUntil(30000, [&] { return CountLines(ReadTextFile(eventLog), errorText) >= 1; }))
      << ReadTextFile(eventLog) << Diagnostics();
  // At least three connect failures must be in the log by the time the alert is out. More are
  // allowed, because the program goes on trying while the test polls.
  EXPECT_GE(CountLines(SmsOut(), "SMPP Failure -- Unable to connect to SMPP server at 127.0.0.1:" +
                                     std::to_string(port_)),
            3u)
      << SmsOut();
  EXPECT_FALSE(ReadTextFile(StatusFilePath()).empty()) << "the status file tells the link is down";
  ASSERT_TRUE(WaitUntil(5000, [&] { return !FilesWithLine(data_.path() + "/ORLIXOUT", errorText).empty(); }))
      << "no alert mail" << Diagnostics();

  // The reservation has to be given up first, or the simulator could not open the same port. The
  // program keeps its settings and finds the peer at its next attempt.
  refusing.Release();
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--port", std::to_string(port_)}));
  ASSERT_TRUE(WaitForBind()) << Diagnostics();
  ASSERT_TRUE(WaitUntil(kEventWaitMs, [&] { return CountLines(ReadTextFile(eventLog), resolvedText) == 1; }))
      << ReadTextFile(eventLog) << Diagnostics();
  EXPECT_TRUE(WaitUntil(5000, [&] { return !FilesWithLine(data_.path() + "/ORLIXOUT", resolvedText).empty(); }))
      << "no resolved mail" << Diagnostics();
  // The count is taken after the recovery, so it covers the whole outage: a second alert for a
  // later failed attempt would make it 2.
  EXPECT_EQ(CountLines(ReadTextFile(eventLog), errorText), 1u) << "one alert per outage\n" << ReadTextFile(eventLog);
  EXPECT_TRUE(WaitUntil(5000, [&] { return !fs::exists(StatusFilePath()); })) << "status file left after success";
}

TEST_F(SmppLink, MissingEngineModuleIsReportedOnEveryAttempt) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  TempDir emptyProgramFolder;
  // The environment variable points the program at an empty folder, so the engine module cannot be
  // found there, while the settings and the simulator are in order.
  ASSERT_NO_FATAL_FAILURE(StartGateway({"SARVO_PROGRAM_DIR=" + emptyProgramFolder.path()}));
  const std::string text = "SMPP Failure -- Support DLL PONDREL.DLL did not initialize";
  // Two lines are asked for because one would merely show that the first attempt reported the
  // failure; the second shows that later attempts do so too.
  ASSERT_TRUE(WaitForLogLines("SMSOUT", text, 2, 30000)) << Diagnostics();
  EXPECT_NE(ReadTextFile(StatusFilePath()).find(text), std::string::npos) << Diagnostics();
  // The simulator is running just for this check: a connection without a login would also have
  // left a connect event.
  EXPECT_TRUE(simulator_.EventsNamed("connect").empty()) << "no connection without the engine";
}

// ---- Roles and upkeep -----------------------------------------------------------------------------

TEST_F(SmppLink, BindsFollowTheRoleTable) {
  // One simulator serves all the cases and keeps its event list, while the program is started anew
  // for each. The event count taken before a start separates a case's binds from those of the
  // cases before it.
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  struct Case {
    const char* name;
    Keys keys;
    // A role that is missing from this map is expected not to bind at all; the final loop reads it
    // as zero.
    std::map<std::string, size_t> binds;
  };
  // With a single connection the transceivers follow TransmitterCount and no separate receiver
  // binds: 2 transmitters and 1 receiver give 2 transceivers, not 3 sessions.
  const Case cases[] = {
      {"defaults: transmitter with its receiver", {}, {{"transmitter", 1}, {"receiver", 1}}},
      {"2 transmitters, 1 receiver",
       {{"TransmitterCount", "2"}, {"ReceiverCount", "1"}},
       {{"transmitter", 2}, {"receiver", 1}}},
      {"1 transmitter, 3 receivers",
       {{"TransmitterCount", "1"}, {"ReceiverCount", "3"}},
       {{"transmitter", 1}, {"receiver", 3}}},
      {"single connection", {{"ReceiveSingleConnection", "Yes"}}, {{"transceiver", 1}}},
      {"single connection, 2 transmitters",
       {{"ReceiveSingleConnection", "Yes"}, {"TransmitterCount", "2"}, {"ReceiverCount", "1"}},
       {{"transceiver", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(WriteSettings(c.keys));
    const size_t from = simulator_.EventCount();
    ASSERT_NO_FATAL_FAILURE(StartGateway());
    // The event list is fetched again on every call, so the same function serves the polling and
    // the final count.
    auto countBinds = [&](const std::string& type) {
      size_t count = 0;
      const auto events = simulator_.Events();
      for (size_t i = from; i < events.size(); ++i) count += BoundAs(type)(events[i]) ? 1 : 0;
      return count;
    };
    // This is satisfied by too many binds as well. Surplus ones are caught by the exact comparison
    // after the pause, which has to come later because a surplus bind may arrive last.
    auto allSeen = [&] {
      for (const auto& [type, count] : c.binds) {
        if (countBinds(type) < count) return false;
      }
      return true;
    };
    EXPECT_TRUE(WaitUntil(kBindWaitMs, allSeen)) << Diagnostics();
    // Nothing more comes once every seat has bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const std::string type : {"transmitter", "receiver", "transceiver"}) {
      const auto expected = c.binds.find(type);
      EXPECT_EQ(countBinds(type), expected == c.binds.end() ? 0 : expected->second) << type << Diagnostics();
    }
    // The program is stopped before the next case rewrites the settings, or the sessions of this
    // case could react to them and be counted there.
    StopGateway();
  }
}

TEST_F(SmppLink, KeepAliveSendsEnquireLinkOnlyWhenSet) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  struct Case {
    const char* keepAlive;
    bool expected;
  };
  for (const Case c : {Case{"2", true}, Case{"0", false}}) {
    SCOPED_TRACE(std::string("KeepAlive=") + c.keepAlive);
    ASSERT_NO_FATAL_FAILURE(WriteSettings({{"KeepAlive", c.keepAlive}}));
    // The simulator outlives the first case, so without this mark the enquire_link events sent
    // with KeepAlive=2 would be found again in the case that expects none.
    const size_t from = simulator_.EventCount();
    ASSERT_NO_FATAL_FAILURE(StartGateway());
    const auto bind = WaitForBind("transmitter", from);
    ASSERT_TRUE(bind) << Diagnostics();
    const int64_t session = (*bind)["session"].Int();
    // With KeepAlive=2 the event ends the wait early. With 0 the full 6 s pass, since absence can
    // be shown only by waiting for longer than the interval of the other case.
    const auto enquire = simulator_.WaitForEvent("enquire_link", 6000, FieldIs("session", session), from);
    EXPECT_EQ(enquire.has_value(), c.expected) << Diagnostics();
    if (enquire) {
      // Sent after the idle seconds, not at once.
      EXPECT_GE((*enquire)["ms"].Int() - (*bind)["ms"].Int(), 1000) << Diagnostics();
    } else {
      // The 6 s have passed by now, so a limit of 0 merely looks through what is recorded. The
      // empty filter takes in every session, the receiver's included.
      EXPECT_FALSE(simulator_.WaitForEvent("enquire_link", 0, {}, from)) << "the receiver sends none either";
    }
    StopGateway();
  }
}

// ---- Inbound ----------------------------------------------------------------------------------------

TEST_F(SmppLink, DeliveredMessageBecomesAnInboundFileNamingItsConnection) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  // In SMPP a session bound as transmitter gets no deliver_sm, so the delivery has to wait for the
  // receiver's bind.
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();

  // The ref is the test's own label for this delivery. The simulator repeats it in the event for
  // the answer, which is how the answer is matched to the request.
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"mo","source_addr":"4790000009",)"
                              R"("destination_addr":"1234","data_coding":0,"text":"Hello gateway"})"));
  const auto answer = simulator_.WaitForEvent("deliver_sm_resp", kEventWaitMs, FieldIs("ref", "mo"));
  ASSERT_TRUE(answer) << Diagnostics();
  EXPECT_EQ((*answer)["status"].Int(), 0);

  // Exactly one file in the end, read where it is (the inbound workers may be moving it to
  // their archive between a look and a read).
  std::vector<std::string> stored;
  std::string text;
  // The text stays empty unless exactly one file matches, so a moment with no file or with two
  // makes the poll go round again. Both variables live outside the lambda and keep the values of
  // the last look.
  ASSERT_TRUE(WaitUntil(kEventWaitMs, [&] {
    stored = FilesWithLine(data_.path(), "ModemName=" + Connection());
    text = stored.size() == 1 ? ReadTextFile(stored[0]) : "";
    return !text.empty();
  })) << stored.size() << " files" << Diagnostics();
  // The simulator sent the address without a plus sign; the stored file has it in front, the same
  // form that the outbound files use.
  EXPECT_EQ(KeyValue(text, "Sender="), "+4790000009") << text;
  EXPECT_EQ(KeyValue(text, "Data="), "Hello gateway") << text;
  EXPECT_GE(CountLines(ReadLogs("SMSIN"), "+4790000009"), 1u) << ReadLogs("SMSIN");
}

TEST_F(SmppLink, ConcatenatedGsmMessageArrivesAsPackedSeptetsAfterItsHeader) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();

  const std::string sent = "Part one of two: 5 \xE2\x82\xAC [ok]";
  // The header 05 00 03 AA 02 01 says: 5 octets follow, element 00 of length 3, reference AA, 2
  // parts, this is part 1. JsonQuote supplies the quotes around the text, so the raw literal ends
  // right after the colon.
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"sar","source_addr":"4790000010",)"
                              R"("destination_addr":"1234","data_coding":0,"udh_hex":"050003AA0201","text":)" +
                              JsonQuote(sent) + "}"));
  const auto answer = simulator_.WaitForEvent("deliver_sm_resp", kEventWaitMs, FieldIs("ref", "sar"));
  ASSERT_TRUE(answer) << Diagnostics();
  EXPECT_EQ((*answer)["status"].Int(), 0);

  // Stored as received, or already parked as a segment waiting for its partner (read where it
  // is: it may move between a look and a read).
  std::string text;
  ASSERT_TRUE(WaitUntil(kEventWaitMs, [&] {
    const std::vector<std::string> stored = FilesWithLine(data_.path(), "Sender=+4790000010");
    text = stored.empty() ? "" : ReadTextFile(stored[0]);
    return !text.empty();
  })) << Diagnostics();
  const std::string udh = KeyValue(text, "UDH=");
  EXPECT_EQ(udh, "050003AA0201") << text;
  EXPECT_EQ(KeyValue(text, "Binary="), "1") << text;
  const std::string packed = KeyValue(text, "Data=");
  // In GSM packing the text starts on a septet boundary after the header: 6 octets are 48 bits,
  // and one fill bit brings them to 49. The decoder is therefore given the header along with the
  // data.
  std::vector<char> out(8192, '\0');
  const int written = GSM7ToUTF8String(udh.c_str(), packed.c_str(), out.data());
  ASSERT_GT(written, 0) << text;
  // The euro sign and the square brackets are escape pairs in the GSM alphabet, so an exact match
  // shows that the two-septet characters survive storing and unpacking too.
  EXPECT_EQ(std::string(out.data(), static_cast<size_t>(written)), sent) << text;
}

TEST_F(SmppLink, AccountingRefusalCodeIsTheAnswerAndNothingIsStored) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  // The peer gives the same answer to every request. It has to exist before the settings are
  // written, because they contain its URL.
  ScriptedHttpPeer accounting(
      [](const ScriptedRequest&) { return HttpAnswer(200, "SMPPErrorCode=0x45\r\n", "Content-Type: text/plain\r\n"); });
  ASSERT_TRUE(accounting.ok());
  ASSERT_NO_FATAL_FAILURE(WriteSettings(
      {}, "AccountingExtended=Yes\r\nSMSAccountingURL=" + accounting.Url("/accounting") + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();

  ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"refused","source_addr":"4790000011",)"
                              R"("destination_addr":"1234","text":"Not wanted"})"));
  const auto answer = simulator_.WaitForEvent("deliver_sm_resp", 30000, FieldIs("ref", "refused"));
  ASSERT_TRUE(answer) << Diagnostics();
  // The code from the accounting answer reaches the SMS centre unchanged as the status of
  // deliver_sm_resp.
  EXPECT_EQ((*answer)["status"].Int(), 0x45);
  EXPECT_GE(accounting.Requests().size(), 1u);
  // Absence is checked once, so a file written by mistake gets half a second to appear first.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(FilesWithLine(data_.path(), "Sender=+4790000011").empty()) << "a refused message is not stored";
}

TEST_F(SmppLink, UnstorableMessageIsRefusedThenStoredOnceWhenSentAgain) {
  // The simulator sends a refused message again after 500 ms. That repeat is what brings the
  // message back once the folder is usable.
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--redeliver-ms", "500"}));
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();

  // A regular file where the inbound folder should be: nothing can be created in it, even
  // by root.
  const std::string inbound = InboundFolder();
  const std::string away = data_.File("SMS-IN.away");
  // The program may or may not have made the folder by now. An existing one is set aside with its
  // contents and put back later; otherwise a new one is made below.
  if (fs::exists(inbound)) {
    ASSERT_EQ(::rename(inbound.c_str(), away.c_str()), 0);
  }
  ASSERT_TRUE(WriteTextFile(inbound, "not a folder"));

  ASSERT_TRUE(simulator_.Send(R"({"cmd":"deliver","ref":"again","source_addr":"4790000012",)"
                              R"("destination_addr":"1234","text":"Keep me"})"));
  const auto refused = simulator_.WaitForEvent("deliver_sm_resp", kEventWaitMs, FieldIs("ref", "again"));
  ASSERT_TRUE(refused) << Diagnostics();
  // 0x08 is the SMPP status for a system error: the message is refused instead of being
  // acknowledged and lost.
  EXPECT_EQ((*refused)["status"].Int(), 0x08);

  ASSERT_EQ(::unlink(inbound.c_str()), 0);
  if (fs::exists(away)) {
    ASSERT_EQ(::rename(away.c_str(), inbound.c_str()), 0);
  } else {
    ASSERT_EQ(::mkdir(inbound.c_str(), 0755), 0);
  }
  // Repeats that arrive before the folder is back may be refused as well, so this waits for an
  // answer with status 0 and not simply for the second answer.
  const auto accepted = simulator_.WaitForEvent("deliver_sm_resp", kEventWaitMs, [](const JsonValue& event) {
    return event["ref"].Str() == "again" && event["status"].Int() == 0;
  });
  ASSERT_TRUE(accepted) << Diagnostics();
  std::vector<std::string> stored;
  ASSERT_TRUE(WaitUntil(kEventWaitMs, [&] {
    stored = FilesWithLine(data_.path(), "Sender=+4790000012");
    return !stored.empty();
  })) << Diagnostics();
  // A second copy would stay; a file being archived is two files only for a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesWithLine(data_.path(), "Sender=+4790000012").size() == 1; }))
      << "stored once" << Diagnostics();
  // Several refusals are allowed, but just one acceptance: a second would mean that the message
  // was sent again after it had been taken.
  EXPECT_EQ(simulator_.EventsNamed("deliver_sm_resp", [](const JsonValue& event) {
              return event["ref"].Str() == "again" && event["status"].Int() == 0;
            }).size(),
            1u);
}

TEST_F(SmppLink, ReceiptIsQueuedWithTheSmscIdAndTheStoreMapsItToTheLocalId) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered"}));
  // The receipt is to be found as a queued file, so its further processing is switched off here.
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "EnableReceiptProcessing=No"));
  QueueMessage("RCPT1.req", "PhoneNumber=+4790000002\r\nSender=+4790000001\r\nData=Tell me\r\nReceiptRequested=Yes\r\n");
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  // The local id handed over is the queue file's name without its extension.
  ASSERT_NO_FATAL_FAILURE(ExpectReceiptQueuedAndMapped("RCPT1"));
}

// ---- Segments and settings ---------------------------------------------------------------------------

TEST_F(SmppLink, WapPushSegmentsGoAsOneSubmissionWithTheirOwnOkLines) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"WDPAdaptation", "Yes"}}));
  // Ports 2948 (WAP push) and a concatenation element, reference 0x2A, three segments.
  const char* data[] = {"0A0B0C", "0D0E0F", "101112"};
  for (unsigned k = 1; k <= 3; ++k) {
    // The file name holds the sender, the reference 2a in hex, the total 3 and the segment number;
    // the header repeats the last three. The header is 12 octets long: the length 0B, the port
    // element 05 04 0B84 23F0 and the concatenation element 00 03 2A 03 0k, with k from 1 to 3.
    QueueMessage("SAR-4790000001-2a-3-" + std::to_string(k) + ".req",
                 "PhoneNumber=+4790000002\r\nSender=+4790000001\r\nudh=0B05040B8423F00003" "2A03" "0" +
                     std::to_string(k) + "\r\nbinary=1\r\ndcs=F5\r\nData=" + data[k - 1] + "\r\n");
  }
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  ASSERT_TRUE(WaitForLogLines("SMSOUT", "OK -- " + Connection(), 3, 30000)) << Diagnostics();
  const auto submits = Submits(1);
  ASSERT_EQ(submits.size(), 1u) << Diagnostics();
  // Taking out the concatenation element removes 5 octets, so the length octet has to fall from 0B
  // (11) to 06; the port element stays as it was.
  EXPECT_EQ(submits[0]["udh_hex"].Str(), "0605040B8423F0") << "concatenation element removed";
  // The three pieces of 3 octets must follow each other in segment order, 9 octets in one message.
  EXPECT_EQ(submits[0]["message_hex"].Str(), "0A0B0C0D0E0F101112");
  EXPECT_EQ(submits[0]["esm_class"].Int() & 0x40, 0x40);
  EXPECT_EQ(CountLines(SmsOut(), "OK -- " + Connection()), 3u) << SmsOut();
  EXPECT_TRUE(WaitUntil(5000, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); })) << Diagnostics();
}

TEST_F(SmppLink, PasswordChangeReconnectsWhileSenderAddressChangeDoesNot) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings());
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  const auto bind = WaitForBind();
  ASSERT_TRUE(bind) << Diagnostics();
  const int64_t session = (*bind)["session"].Int();
  // Both sessions must be up before the settings change, or a late first bind could be mistaken
  // for a reconnect.
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();

  // Taken over at once: the next message without a sender goes from the new address, on the
  // same session.
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"SenderAddress", "12345"}}));
  // The running program needs a moment to take over the rewritten settings; a message queued at
  // once might still go out with the old sender.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  QueueMessage("NOSENDER.req", "PhoneNumber=+4790000002\r\nData=From the link\r\n");
  const auto submit = simulator_.WaitForEvent("submit_sm", kEventWaitMs);
  ASSERT_TRUE(submit) << Diagnostics();
  EXPECT_EQ((*submit)["source_addr"].Str(), "12345");
  EXPECT_EQ((*submit)["session"].Int(), session);
  EXPECT_TRUE(simulator_.EventsNamed("unbind").empty()) << Diagnostics();

  // The mark is set before the settings are rewritten, so an unbind or bind that follows very
  // quickly still counts as new.
  const size_t from = simulator_.EventCount();
  // The sender address is repeated with its present value, which leaves the password as the one
  // difference that can cause the reconnect.
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"SenderAddress", "12345"}, {"Password", "secret2"}}));
  // The old session must be ended with an unbind of its own, not just replaced. The bind after it
  // is recognised by the new password; its status is not looked at.
  EXPECT_TRUE(simulator_.WaitForEvent("unbind", kEventWaitMs, FieldIs("session", session), from)) << Diagnostics();
  EXPECT_TRUE(simulator_.WaitForEvent("bind", kBindWaitMs, FieldIs("password", "secret2"), from)) << Diagnostics();
}

// ---- TLS ----------------------------------------------------------------------------------------------

class SmppLinkTls : public CertificateSuite {
 protected:
  // When this assertion fails in SetUp, googletest skips the test body, so no case runs without
  // certificates.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade()); }
};

TEST_F(SmppLinkTls, CertificateIsCheckedUnlessVerificationIsOff) {
  struct Case {
    const char* name;
    bool trusted;       // SSL_CERT_FILE names the test CA (else a CA that signed nothing here)
    const char* verify; // the connection's "SSLVerifyServer"
    bool binds;
  };
  // The last two cases differ in the verify setting alone and both name a CA that did not sign the
  // server's certificate. A bind in the third therefore comes from switching verification off.
  const Case cases[] = {
      {"trusted", true, "Yes", true},
      {"untrusted", false, "Yes", false},
      {"untrusted, verification off", false, "No", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh program and simulator per case, so no session of one case serves the next.
    GatewayRun run;
    ASSERT_NO_FATAL_FAILURE(run.StartSimulator(
        {"--tls-cert", Certificates().server.certificate, "--tls-key", Certificates().server.key}));
    ASSERT_NO_FATAL_FAILURE(run.WriteSettings({{"UseSSL", "Yes"}, {"SSLVerifyServer", c.verify}}));
    // The parentheses are needed because + binds more tightly than the conditional operator.
    // SSL_CERT_FILE is the variable from which OpenSSL takes its default file of trusted CAs.
    ASSERT_NO_FATAL_FAILURE(run.StartGateway(
        {"SSL_CERT_FILE=" + (c.trusted ? Certificates().caCertificate : Certificates().otherCaCertificate)}));
    if (c.binds) {
      EXPECT_TRUE(run.WaitForBind()) << run.Diagnostics();
    } else {
      const std::string text = "SMPP Failure -- Unable to negotiate SSL/TLS connection with SMPP server at 127.0.0.1:" +
                               std::to_string(run.port_);
      // The failure line is awaited first. It shows that a connection was tried, without which an
      // empty list of binds would prove nothing.
      EXPECT_TRUE(run.WaitForLogLines("SMSOUT", text, 1, kBindWaitMs)) << run.Diagnostics();
      EXPECT_TRUE(run.simulator_.EventsNamed("bind").empty()) << run.Diagnostics();
    }
    // This run belongs to the loop and not to the fixture, so no TearDown ends it; it is finished
    // here before the next case starts its own.
    run.Finish();
  }
}

}  // namespace
