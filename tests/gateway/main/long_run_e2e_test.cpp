// test-labels: e2e
// The built gateway and relay together on one data folder, against the SMS centre simulator,
// through the idle minutes that every timer of the main road runs out in: both programs run
// with a clock shift (platform/clock/clock_shift.h) that the test moves forward by six minutes
// at a time, past the queue pass's tidy age of empty account folders (60 s), the account
// record cache (60 s), the idle web threads (30 s) and the stores' idle connections (5 min).
// After each idle time an account sends over the web port, an SMPP client application over
// the gateway's SMPP server, and a phone an MMS through the relay, whose notification the
// gateway sends on as a WAP push; every text must reach the SMS centre whole and once. Then
// the centre drops the link, and everything sent after the reconnect arrives too.
//
// Subtle: each round sends two messages per account, so that the pool of sent queue files
// knows the account's folder; the first message after an idle time is then written into a
// pooled file (a sent message's, kept by the pool), which lies outside the account's folder
// until it is published. The queue pass has removed that folder as empty and idle by then,
// so the publication has to make it again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/records/sms_account_record.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/relay/relay_start_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/clock_shift_file.h"
#include "tests/support/gateway_run.h"
#include "tests/support/mms_octets.h"
#include "tests/support/smpp_client_peer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLongRunWaitMs = 30000;
// Longer than every timer the main road depends on (the longest: 5 minutes).
constexpr int64_t kIdleMs = 6 * 60 * 1000;

constexpr char kWebAccount[] = "webshop";
constexpr char kAppAccount[] = "smppapp";
constexpr char kAppPassword[] = "app-pass";  // SMPP allows 8 characters
constexpr char kWebRecipient[] = "4790000101";
constexpr char kAppRecipient[] = "4790000102";
// The phone that UseRelaySettingsWithPhone adds posts to this one.
constexpr char kMmsRecipient[] = "+447700900456";

// The number of a segment within its concatenated message (1 when the UDH has none).
unsigned SegmentNumber(const std::string& udhHex) {
  std::vector<unsigned> octets;
  for (size_t i = 0; i + 1 < udhHex.size(); i += 2) octets.push_back(std::stoul(udhHex.substr(i, 2), nullptr, 16));
  for (size_t at = 1; !octets.empty() && at + 1 < octets.size() && at <= octets[0];) {
    const unsigned element = octets[at];
    const size_t length = octets[at + 1];
    if (element == 0x00 && length == 3 && at + 4 < octets.size()) return octets[at + 4];
    if (element == 0x08 && length == 4 && at + 5 < octets.size()) return octets[at + 5];
    at += 2 + length;
  }
  return 1;
}

class LongRun : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override {
    client_.Stop();
    Finish();
    // The test process read and wrote the user store in the run's data folder.
    ::unsetenv("SARVO_DATA_DIR");
    ResetDataDirectoriesForTest();
  }

  // An account of the gateway's user store with a password, allowed to log in over the web
  // port, or over the SMPP server when smpp is set. Writing an account again replaces it.
  static void PutAccount(const std::string& name, const std::string& password, bool smpp) {
    SmsAccountRecord record;
    record.SetUserName(name);
    record.SetPassword(password);
    record.SetEnableSmppLogin(smpp);
    ASSERT_TRUE(PutUserStoreRecord(record)) << name;
  }

  std::string WebUrl() const { return "http://127.0.0.1:" + std::to_string(webPort_) + "/"; }
  std::string RelayUrl() const { return "http://127.0.0.1:" + std::to_string(relayPort_) + "/"; }

  // The HTTP status of a request made with curl (extra arguments before the URL), its page in
  // the data folder under the given name.
  std::string Curl(const std::string& name, std::vector<std::string> arguments, const std::string& url) {
    const std::string page = data_.File(name + ".answer");
    std::vector<std::string> command = {"curl", "-s", "--max-time", "20", "-o", page, "-w", "%{http_code}"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back(url);
    return RunAndCapture(command);
  }

  // The SMS centre got exactly one submit_sm of the text for the recipient.
  void ExpectArrivedOnce(const std::string& recipient, const std::string& text) {
    const auto same = [&](const JsonValue& event) {
      return event["destination_addr"].Str() == recipient && event["text"].Str() == text;
    };
    ASSERT_TRUE(simulator_.WaitForEvent("submit_sm", kLongRunWaitMs, same)) << text << Diagnostics();
    EXPECT_EQ(simulator_.EventsNamed("submit_sm", same).size(), 1u) << text << " arrived more than once";
  }

  // The text is plain words: a form body carries its blanks as "+".
  void SendOverWeb(const std::string& password, std::string text) {
    for (char& c : text) c = c == ' ' ? '+' : c;
    const std::string form = "PhoneNumber=%2B" + std::string(kWebRecipient) + "&Text=" + text;
    const std::string status = Curl("web", {"-u", std::string(kWebAccount) + ":" + password, "--data", form}, WebUrl());
    const std::string page = ReadTextFile(data_.File("web.answer"));
    ASSERT_EQ(status, "200") << page << Diagnostics();
    ASSERT_NE(page.find("Message Submitted"), std::string::npos) << page << Diagnostics();
  }

  // A client application binds a session of its own, submits the texts one by one and
  // unbinds, as one that connects when it has something to send.
  void SendOverSmpp(const std::vector<std::string>& texts) {
    const int session = ++sessions_;
    ASSERT_EQ(client_.Bind(session, "transmitter", kAppAccount, kAppPassword, kLongRunWaitMs), 0)
        << client_.Transcript() << Diagnostics();
    for (const std::string& text : texts) {
      const auto done = client_.Submit(session, R"("source_addr":"4790000001","destination_addr":")" +
                                                    std::string(kAppRecipient) + R"(","text":")" + text + "\"");
      ASSERT_TRUE(done) << client_.Transcript() << Diagnostics();
      EXPECT_EQ((*done)["ok"].Int(), 1) << text << client_.Transcript();
    }
    EXPECT_TRUE(client_.Unbind(session));
  }

  // The phone posts an m-send-req with this subject to the relay, and the notification the
  // relay queues for the recipient reaches the SMS centre whole, carrying the subject.
  void SendMmsAndExpectItsNotification(const std::string& subject) {
    const size_t from = simulator_.EventCount();
    const MmsOctets pdu = TextSendReq(kMmsRecipient, subject, "Hello " + subject);
    const std::string pduFile = data_.File("send-req.mms");
    ASSERT_TRUE(WriteTextFile(pduFile, std::string(pdu.begin(), pdu.end())));
    const std::string status = Curl("mms", {"--data-binary", "@" + pduFile, "-H", "Content-Type: application/vnd.wap.mms-message",
                                            "-u", "+447700900123:secret"},
                                    RelayUrl());
    ASSERT_EQ(status, "200") << Diagnostics();
    const std::string recipientDigits = std::string(kMmsRecipient).substr(1);
    const std::string subjectHex = UpperHex(subject);
    std::string joined;
    const bool whole = WaitUntil(kLongRunWaitMs, [&] {
      std::map<unsigned, std::string> segments;
      const std::vector<JsonValue> events = simulator_.Events();
      for (size_t i = from; i < events.size(); ++i) {
        if (events[i]["ev"].Str() != "submit_sm" || events[i]["destination_addr"].Str() != recipientDigits) continue;
        segments[SegmentNumber(events[i]["udh_hex"].Str())] = events[i]["message_hex"].Str();
      }
      joined.clear();
      for (const auto& [number, hex] : segments) joined += hex;
      return joined.find(subjectHex) != std::string::npos && joined.find(UpperHex("relay.example")) != std::string::npos;
    });
    ASSERT_TRUE(whole) << "the notification of \"" << subject << "\" did not reach the SMS centre whole: " << joined
                       << Diagnostics();
  }

  // The account folders the queue pass may tidy away once they stand empty and idle.
  std::vector<std::string> QueueSubFolders() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(QueueFolder(), error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory(error) && name.rfind('.', 0) != 0) names.push_back(name);
    }
    return names;
  }

  // Six minutes pass for both programs with nothing to do; the queue pass shows that they
  // saw them by removing the account folders, which stand empty since the last round.
  void IdleForMinutes() {
    ASSERT_TRUE(WaitUntil(kLongRunWaitMs, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); }))
        << "the queue is not empty before the idle time" << Diagnostics();
    shift_.AdvanceMs(kIdleMs);
    std::vector<std::string> left;
    EXPECT_TRUE(WaitUntil(kLongRunWaitMs, [&] {
      left = QueueSubFolders();
      return left.empty();
    })) << "queue folders not tidied after the idle time: " << (left.empty() ? "" : left.front()) << Diagnostics();
  }

  void SendRound(const std::string& webPassword, const std::string& round) {
    for (const char* which : {" a", " b"}) {
      ASSERT_NO_FATAL_FAILURE(SendOverWeb(webPassword, "web " + round + which));
      ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnce(kWebRecipient, "web " + round + which));
    }
    ASSERT_NO_FATAL_FAILURE(SendOverSmpp({"smpp " + round + " a", "smpp " + round + " b"}));
    ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnce(kAppRecipient, "smpp " + round + " a"));
    ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnce(kAppRecipient, "smpp " + round + " b"));
    ASSERT_NO_FATAL_FAILURE(SendMmsAndExpectItsNotification("mms " + round));
  }

  ClockShiftFile shift_{data_.File("clock-shift")};
  SmppClientPeer client_;
  unsigned short relayPort_ = 0;
  int sessions_ = 0;
};

TEST_F(LongRun, AccountsLinkAndRelayHandOffStillDeliverWholeAfterEveryTimerOfTheMainRoadRanOut) {
  ASSERT_TRUE(shift_.Valid());
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_TRUE(UseDataFolder(data_));
  ASSERT_NO_FATAL_FAILURE(PutAccount(kWebAccount, "first-secret", false));
  ASSERT_NO_FATAL_FAILURE(PutAccount(kAppAccount, kAppPassword, true));
  const unsigned short smppPort = FindFreePort();
  relayPort_ = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "SMPPPort=" + std::to_string(smppPort) + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(
      data_, "Debug=Yes\r\nHostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort=" + std::to_string(relayPort_) +
                 "\r\nWebPortSSL=0\r\nSMTPPort=0\r\nPOP3Port=0\r\nConvertImages=No\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway({shift_.Environment()}));
  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay, {shift_.Environment()}));
  ASSERT_TRUE(WaitForBind().has_value()) << Diagnostics();
  const std::string listening = "SMPP server started on port number " + std::to_string(smppPort);
  ASSERT_TRUE(WaitUntil(kLongRunWaitMs, [&] { return DebugLog().find(listening) != std::string::npos; })) << Diagnostics();
  ASSERT_TRUE(WaitUntil(kLongRunWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("service started") != std::string::npos;
  })) << Diagnostics();
  ASSERT_TRUE(client_.Start(smppPort)) << client_.Error();

  ASSERT_NO_FATAL_FAILURE(SendRound("first-secret", "round 1"));

  // The web account's password changes while it idles: past the record cache's refresh only
  // the new one lets it in.
  ASSERT_NO_FATAL_FAILURE(PutAccount(kWebAccount, "second-secret", false));
  ASSERT_NO_FATAL_FAILURE(IdleForMinutes());
  ASSERT_NO_FATAL_FAILURE(SendRound("second-secret", "round 2"));

  ASSERT_NO_FATAL_FAILURE(IdleForMinutes());
  ASSERT_NO_FATAL_FAILURE(SendRound("second-secret", "round 3"));

  // The SMS centre drops the link; the gateway binds again and sends what comes next.
  const size_t before = simulator_.EventCount();
  ASSERT_TRUE(simulator_.Send(R"({"cmd":"close"})"));
  ASSERT_TRUE(WaitForBind("transmitter", before).has_value()) << Diagnostics();
  ASSERT_NO_FATAL_FAILURE(SendRound("second-secret", "round 4"));

  EXPECT_TRUE(WaitUntil(kLongRunWaitMs, [&] { return FilesUnder(QueueFolder(), {".req"}).empty(); }))
      << "queue files left behind" << Diagnostics();
}

}  // namespace
