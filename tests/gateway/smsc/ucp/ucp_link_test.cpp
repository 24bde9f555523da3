// test-exports
// The UCP kind of link with the real engine module against the in-process SMS centre: the
// branch start and its receive thread, connect failures, submission and the failure
// judgement, the upkeep on the clock seam, settings re-checks, the receive port's peer check
// and limits, and received messages that cannot be stored.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/ucp/ucp_link.h"
#include "platform/brenta/codec/frame.h"
#include "platform/clock/clock.h"
#include "platform/gsm7/text_forms.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/gateway/smsc/jumping_clock.h"
#include "tests/support/brenta_engine.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_ucp_centre.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"

namespace fs = std::filesystem;

namespace {

using brenta::Frame;

std::vector<std::string> FilesUnder(const std::string& folder) {
  std::vector<std::string> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  return files;
}

// The module of the build, its calls looked up by name as the program looks them up.
UcpEngineCalls ModuleCalls() {
  return UcpEngineFrom([](void* handle, const char* name) { return dlsym(handle, name); },
                       LoadBrentaEngine().handle);
}

// A client of the receive port: connects from a loopback address of its choice and speaks
// frames.
class ReceivePortPeer {
 public:
  ReceivePortPeer(const char* from, unsigned short port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
  }
  ~ReceivePortPeer() { close(socket_); }
  bool connected() const { return connected_; }
  void Send(const Frame& frame) {
    const std::string wire = brenta::WireFrame(frame);
    (void)!send(socket_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }
  // The next frame's text, "" when none came in time, "closed" when the gateway closed.
  std::string Next(int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      const size_t start = buffer_.find(brenta::kStx);
      const size_t end = start == std::string::npos ? std::string::npos : buffer_.find(brenta::kEtx, start);
      if (end != std::string::npos) {
        const std::string text = buffer_.substr(start + 1, end - start - 1);
        buffer_.erase(0, end + 1);
        return text;
      }
      pollfd waiting{socket_, POLLIN, 0};
      if (poll(&waiting, 1, 10) <= 0) continue;
      char chunk[1024];
      const ssize_t got = recv(socket_, chunk, sizeof(chunk), 0);
      if (got <= 0) return "closed";
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    return "";
  }

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

class UcpLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadBrentaEngine().handle, nullptr) << dlerror();
    engine_ = ModuleCalls();
    SetUcpEngineForTest(&engine_);
    UseInboundDataFolder(dir_);
  }
  void TearDown() override {
    seat_.link.reset();
    SetUcpEngineForTest(nullptr);
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
    InstallClock(nullptr);
    g_Gateway.routeResetRequested = false;
  }

  std::string Name() const {
    return "UCP - 127.0.0.1:" + std::to_string(centrePort_ != 0 ? centrePort_ : centre_.port());
  }
  // The connection's section: section, then the log-in the centres accept where it names none.
  void Configure(const std::string& tollanExtra, const std::string& section) {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    const std::string login = section.find("Password=") == std::string::npos ? "Password=secret\r\n" : "";
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + Name() + "\r\n" + tollanExtra + "[" +
                                        Name() + "]\r\n" + section + "UserName=user\r\n" + login));
    SMSIniSetFilename(path.c_str());
    LoadGatewaySettings();
  }
  // The branch start, as the frame makes it.
  void Start(const std::string& section, const std::string& tollanExtra = "") {
    Configure(tollanExtra, section);
    seat_.connectionNumber = 1;
    seat_.threadNumber = 1;
    seat_.connectionName = Name();
    seat_.sectionName = Name();
    seat_.retryLimit = 3;
    seat_.kind = &UcpLinkKind();
    seat_.link = UcpLinkKind().open(seat_);
    ASSERT_TRUE(seat_.link);
    seat_.link->LoadSettings();
  }
  SubmitOutcome Submit(const std::string& data, const std::string& udh = "", int binary = 0, unsigned flags = 0) {
    auto submission = std::make_unique<Submission>();
    snprintf(submission->message.PhoneNumber, sizeof(submission->message.PhoneNumber), "447700900002");
    snprintf(submission->message.Data, sizeof(submission->message.Data), "%s", data.c_str());
    snprintf(submission->message.UDH, sizeof(submission->message.UDH), "%s", udh.c_str());
    snprintf(submission->message.ReceiptMessageId, sizeof(submission->message.ReceiptMessageId), "R-1");
    submission->message.Binary = binary;
    submission->message.Flags = flags;
    submission->fileName = "M1.REQ";
    submission->localMessageId = "M1";
    submission->senderUsed = "447700900001";
    const SubmitResult result = seat_.link->Submit(submission);
    EXPECT_FALSE(result.inFlight);
    return result.outcome;
  }
  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }
  std::string EventLog() const { return ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")); }
  std::vector<std::string> Inbound() const { return FilesUnder(dir_.File("SMS-IN")); }

  FakeUcpCentre centre_;
  UcpEngineCalls engine_;
  TempDir dir_;
  ConnectionSeat seat_;
  unsigned short centrePort_ = 0;  // another centre than centre_
  int iniCount_ = 0;
};

TEST_F(UcpLink, WithoutTheEngineTheConnectionReportsItDidNotInitialize) {
  const UcpEngineCalls missing;
  SetUcpEngineForTest(&missing);
  Start("Receive=Yes\r\n");
  std::string failure;
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "UCP Failure -- Support DLL BRENTA.DLL did not initialize");
  EXPECT_EQ(DebugLog().find("UCP Receive started"), std::string::npos) << "no receive thread without the engine";
}

TEST_F(UcpLink, ConnectFailuresNameTheirCause) {
  Start("Password=wrong\r\n");
  std::string failure;
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "UCP Failure -- Unable to login to UCP server with specified parameters:  07: authentication failure");

  const unsigned short unused = FindFreePort();
  seat_.link.reset();
  centrePort_ = unused;
  Start("");
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "UCP Failure -- Unable to connect to UCP server at 127.0.0.1:" + std::to_string(unused));
}

TEST_F(UcpLink, SubmissionOptionsBinaryFlagAndTheAcceptedId) {
  Start("");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  SubmitOutcome outcome = Submit("0B0B", "050003010201", 0);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.smscMessageId, "") << "no SMS centre id on the OK line";
  EXPECT_EQ(outcome.accountingSmscMessageId, "R-1");
  const auto submits = centre_.ReceivedOf(brenta::kOpSubmit);
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].frame.Get("MT"), "4") << "a message with a UDH goes as data";
  EXPECT_EQ(submits[0].frame.Get("Msg"), "0B0B");
  EXPECT_EQ(submits[0].frame.Get("XSer").substr(0, 16), "0106050003010201");
  EXPECT_FALSE(seat_.linkFailure);
}

TEST_F(UcpLink, RejectListsRetryLimitAndTheLinkAfterAFailedSubmission) {
  FakeUcpCentre::Handler nack = [](FakeUcpCentre& c, const Frame& frame) {
    if (frame.op == brenta::kOpSubmit) c.Send(brenta::MakeNack(frame, 25));
    else FakeUcpCentre::Standard(c, frame);
  };
  FakeUcpCentre refusing(nack);
  centrePort_ = refusing.port();
  Start("");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  const SubmitOutcome outcome = Submit("hello");
  EXPECT_EQ(outcome.code, 25);
  EXPECT_EQ(outcome.errorText, "25: requested standard text not valid");
  EXPECT_FALSE(seat_.linkFailure) << "a NACK leaves the link up";

  const struct {
    const char* tollan;
    const char* section;
    int code;
    FailureDecision expected;
  } cases[] = {
      {"UCPRejectErrorCodes=All\r\n", "", 24, FailureDecision::kReject},
      {"UCPRejectErrorCodes=All\r\n", "", -1, FailureDecision::kRetry},
      {"UCPRejectErrorCodes=All\r\n", "", -2, FailureDecision::kRetry},
      {"UCPRejectErrorCodes=All\r\n", "", -3, FailureDecision::kRetry},
      {"", "UCPRejectErrorCodes=24, 26\r\n", 24, FailureDecision::kReject},
      {"", "UCPRejectErrorCodes=24, 26\r\n", 26, FailureDecision::kReject},
      {"", "UCPRejectErrorCodes=24, 26\r\n", 25, FailureDecision::kRetry},
  };
  const std::string path = dir_.File("M1.REQ");
  ASSERT_TRUE(WriteTextFile(path, "PhoneNumber=447700900002\r\nData=x\r\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tollan) + c.section + std::to_string(c.code));
    Configure(c.tollan, c.section);
    seat_.connectionName = Name();
    const OutcomeRules rules = SeatOutcomeRules(seat_);
    UniqueFd file(open(path.c_str(), O_RDONLY));
    SmsMessageRecord record;
    EXPECT_EQ(rules.classify(rules, record, c.code, file.Get()), c.expected);
    EXPECT_EQ(rules.rejectedReceiptCode, 11);
    record.RetryCount = 3;
    EXPECT_EQ(rules.classify(rules, record, 25, file.Get()), FailureDecision::kReject) << "over the retry limit";
  }
}

TEST_F(UcpLink, KeepAliveSendsAnAlertAfterSilenceAndAFailedAnswerEndsTheLink) {
  std::atomic<bool> answerAlerts{true};
  FakeUcpCentre centre([&](FakeUcpCentre& c, const Frame& frame) {
    if (frame.op == brenta::kOpAlert && !answerAlerts) return;
    FakeUcpCentre::Standard(c, frame);
  });
  centrePort_ = centre.port();
  Start("KeepAlive=30\r\n");
  JumpingClock clock;
  InstallClock(&clock);
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  seat_.link->EndOfPass(0);
  EXPECT_TRUE(centre.ReceivedOf(brenta::kOpAlert).empty()) << "no alert before 30 s of silence";
  clock.JumpMs(31000);
  seat_.link->EndOfPass(0);
  ASSERT_EQ(centre.ReceivedOf(brenta::kOpAlert).size(), 1u);
  EXPECT_FALSE(seat_.linkFailure);

  answerAlerts = false;
  clock.JumpMs(31000);
  seat_.link->EndOfPass(0);  // the alert's answer never comes: the engine's time-out passes
  EXPECT_EQ(centre.ReceivedOf(brenta::kOpAlert).size(), 2u);
  EXPECT_TRUE(seat_.linkFailure);
  seat_.link.reset();
  InstallClock(nullptr);
}

TEST_F(UcpLink, PasswordChangeReconnectsAndSenderAddressDoesNot) {
  Start("SenderAddress=111\r\n");
  Configure("", "SenderAddress=222\r\n");
  EXPECT_FALSE(seat_.link->SettingsNeedReconnect());
  EXPECT_EQ(seat_.link->PassSettings().senderAddress, "222");
  EXPECT_EQ(seat_.link->PassSettings().validity, "") << "UCP links add no validity";
  Configure("", "SenderAddress=222\r\nPassword=changed\r\n");
  EXPECT_TRUE(seat_.link->SettingsNeedReconnect());
  EXPECT_NE(DebugLog().find("Connection settings have changed, requiring a reconnection"), std::string::npos);
}

TEST_F(UcpLink, ReceiveOffStartsNoReceiveThreadAndPortZeroStillReceivesOverTheLink) {
  Start("Receive=No\r\n");
  seat_.link.reset();  // the branch ends at once: nothing to wait for
  EXPECT_EQ(DebugLog().find("UCP Receive started"), std::string::npos);

  Start("Receive=Yes\r\nReceivePort=0\r\n");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  centre_.Send(TextDelivery(5, "over the link"));
  for (int i = 0; i < 50 && centre_.ReceivedOf(brenta::kOpDeliver, true).empty(); ++i) seat_.link->EndOfPass(0);
  const auto answers = centre_.ReceivedOf(brenta::kOpDeliver, true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].frame.IsAck());
  const auto files = Inbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(ReadTextFile(files[0]).find("over the link"), std::string::npos);
  EXPECT_EQ(DebugLog().find("UCP Receive started"), std::string::npos);
}

TEST_F(UcpLink, ReceivePortTakesOnlyTheCentreAndTheAllowListAndAtMostSixteen) {
  const unsigned short port = FindFreePort();
  Start("Receive=Yes\r\nReceivePort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(WaitUntil(5000, [&] { return DebugLog().find("UCP Receive started on port") != std::string::npos; }));

  {
    ReceivePortPeer stranger("127.0.0.2", port);
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.Next(), "closed");
    EXPECT_NE(DebugLog().find("Rejected UCP connection from 127.0.0.2"), std::string::npos);
  }
  {
    // A second stranger within the minute: its debug line, but no second event line.
    SetEventSyslogForTest(false);
    ReceivePortPeer again("127.0.0.2", port);
    EXPECT_EQ(again.Next(), "closed");
    EXPECT_EQ(CountOf(DebugLog(), "Rejected UCP connection from 127.0.0.2"), 2u);
    EXPECT_EQ(CountOf(EventLog(), "UCP receive port of " + Name() + " refused a connection from 127.0.0.2"), 1u)
        << EventLog();
    SetEventSyslogForTest(true);
  }
  {
    ReceivePortPeer centre("127.0.0.1", port);
    centre.Send(Notification(7, "447700900002", "151226120001", "0"));
    const std::string answer = centre.Next();
    Frame frame;
    ASSERT_EQ(brenta::DecodeFrame(answer, &frame), brenta::DecodeResult::kOk) << answer;
    EXPECT_TRUE(frame.IsAck());
    const auto files = Inbound();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = ReadTextFile(files[0]);
    EXPECT_NE(text.find("447700900002:151226120001"), std::string::npos) << text;
    EXPECT_NE(text.find(Name()), std::string::npos) << "stored under the connection: " << text;
  }

  // The allow list admits another address; the branch restart leaves one listener.
  seat_.link.reset();
  Configure("", "Receive=Yes\r\nReceivePort=" + std::to_string(port) + "\r\nReceiveAllowedAddresses=127.0.0.2\r\n");
  seat_.link = UcpLinkKind().open(seat_);
  ASSERT_TRUE(WaitUntil(5000, [&] { return CountOf(DebugLog(), "UCP Receive started on port") == 2; }));
  EXPECT_EQ(DebugLog().find("UCP Receive Failure"), std::string::npos);
  std::vector<std::unique_ptr<ReceivePortPeer>> peers;
  for (int i = 0; i < kMostUcpReceiveConnections; ++i) {
    peers.push_back(std::make_unique<ReceivePortPeer>("127.0.0.2", port));
    ASSERT_TRUE(peers.back()->connected());
  }
  ASSERT_TRUE(WaitUntil(5000, [&] {
    return CountOf(DebugLog(), "Processing UCP connection from 127.0.0.2") == size_t{kMostUcpReceiveConnections};
  }));
  ReceivePortPeer seventeenth("127.0.0.1", port);
  EXPECT_EQ(seventeenth.Next(), "closed");
  EXPECT_NE(DebugLog().find("Too many UCP connections"), std::string::npos);
  peers[0]->Send(TextDelivery(8, "from the allowed address"));
  EXPECT_FALSE(peers[0]->Next().empty());
  seat_.link.reset();
  EXPECT_EQ(CountOf(DebugLog(), "Releasing Connection"), size_t{kMostUcpReceiveConnections} + 1);
}

TEST_F(UcpLink, AMessageThatCannotBeStoredIsRefusedAndStoredOnceWhenItComesAgain) {
  Start("Receive=Yes\r\n");
  std::string failure;
  ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  fs::remove_all(dir_.File("SMS-IN"));
  ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
  centre_.Send(TextDelivery(9, "kept safe"));
  for (int i = 0; i < 50 && centre_.ReceivedOf(brenta::kOpDeliver, true).empty(); ++i) seat_.link->EndOfPass(0);
  auto answers = centre_.ReceivedOf(brenta::kOpDeliver, true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].frame.Get("EC"), "04");

  fs::remove(dir_.File("SMS-IN"));
  centre_.Send(TextDelivery(10, "kept safe"));
  for (int i = 0; i < 50 && centre_.ReceivedOf(brenta::kOpDeliver, true).size() < 2; ++i) seat_.link->EndOfPass(0);
  answers = centre_.ReceivedOf(brenta::kOpDeliver, true);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[1].frame.IsAck()) << DebugLog();
  EXPECT_EQ(Inbound().size(), 1u);
}

TEST_F(UcpLink, ReceiveCallbackStoresRefusesAndAsksAccounting) {
  std::string accountingAnswer;
  ScriptedHttpPeer accounting([&](const ScriptedRequest&) { return HttpAnswer(200, accountingAnswer); });
  ASSERT_TRUE(accounting.ok());
  const struct {
    const char* name;
    bool accounting;
    const char* answer;
    bool inboundFolderIsFile;
    int expected;
    size_t files;
  } cases[] = {
      {"stored", false, "", false, 1, 1},
      {"not storable: refused so it comes again", false, "", true, 0, 0},
      {"accounting drops it: taken, not stored", true, "AcceptMessage=No", false, 1, 0},
      {"accounting accepts", true, "", false, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.File("SMS-IN"));
    if (c.inboundFolderIsFile) {
      ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
    }
    accountingAnswer = c.answer;
    Configure(c.accounting ? "SMSAccountingURL=" + accounting.Url("/acct") + "\r\n" : "", "");
    const size_t requestsBefore = accounting.Requests().size();
    EXPECT_EQ(UCPReceiveMessageCallback(Name().c_str(), "447700900001", "7000", 0, 0, "", "two\r\nlines", 0, 0, "",
                                        "RouteToLocalUser=carol;X=1"),
              c.expected);
    EXPECT_EQ(c.inboundFolderIsFile ? 0u : Inbound().size(), c.files);
    if (c.accounting) {
      ASSERT_GT(accounting.Requests().size(), requestsBefore);
      EXPECT_NE(accounting.Requests().back().Target().find("carol"), std::string::npos) << "the local user";
    }
    if (c.inboundFolderIsFile) fs::remove(dir_.File("SMS-IN"));
  }
  EXPECT_NE(DebugLog().find("inbound message:  sender=447700900001, recip=7000, pid=0, dcs=0, msgFlags=0, udh=, "
                            "msg=two\\r\\nlines, extraParms=RouteToLocalUser=carol;X=1"),
            std::string::npos)
      << DebugLog();
  EXPECT_EQ(UCPReceiveMessageCallback(nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr), 1);
}

TEST_F(UcpLink, ChangedConnectionEntryRestartsAndAHeldReceivePortIsReported) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t size = sizeof(address);
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  Start("Receive=Yes\r\nReceivePort=" + std::to_string(ntohs(address.sin_port)) + "\r\n");
  ASSERT_TRUE(WaitUntil(5000, [&] { return DebugLog().find("UCP Receive Failure --") != std::string::npos; }))
      << DebugLog();
  close(holder);

  const std::string path = dir_.File("TOLLAN-other.INI");
  ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nModem1=UCP - elsewhere:1\r\n"));
  SMSIniSetFilename(path.c_str());
  EXPECT_TRUE(seat_.link->SettingsNeedReconnect());
  EXPECT_TRUE(g_Gateway.routeResetRequested.load());
  EXPECT_NE(DebugLog().find("CheckReloadUcpSet:  Connection settings have changed for " + Name() +
                            ", init required for UCP - elsewhere:1."),
            std::string::npos)
      << DebugLog();
}

}  // namespace
