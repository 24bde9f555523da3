// test-exports
// The CIMD kind of link with the real engine module against the in-process CIMD2 centre:
// the missing engine, connect failures, its own reject list and rejected-receipt code, the
// identifier of a receipt-requested submission and its status report, settings re-checks,
// the receive port's peer check, received messages that cannot be stored, and the module
// variant without the extended callback.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/cimd/cimd_link.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/quillon.h"
#include "platform/tovrin/codec/packet.h"
#include "tests/gateway/smsc/jumping_clock.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_cimd_centre.h"
#include "tests/support/gateway_run.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"
#include "tests/support/tovrin_engine.h"

namespace fs = std::filesystem;

namespace {

using tovrin::Packet;

constexpr int kDeliverResponse = tovrin::kOpDeliverMessage + tovrin::kResponseOffset;
constexpr int kReportResponse = tovrin::kOpDeliverStatusReport + tovrin::kResponseOffset;

CimdEngineCalls CallsOf(const TovrinEngine& module) {
  return CimdEngineFrom([](void* handle, const char* name) { return dlsym(handle, name); }, module.handle);
}

class CimdLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadTovrinEngine().handle, nullptr) << dlerror();
    engine_ = CallsOf(LoadTovrinEngine());
    SetCimdEngineForTest(&engine_);
    UseInboundDataFolder(dir_);
  }
  void TearDown() override {
    seat_.link.reset();
    SetCimdEngineForTest(nullptr);
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
    InstallClock(nullptr);
    g_Gateway.routeResetRequested = false;
  }

  std::string Name() const {
    return "CIMD - 127.0.0.1:" + std::to_string(centrePort_ != 0 ? centrePort_ : centre_.port());
  }
  // The connection's section, then the login the centres accept where it names none.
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
    seat_.kind = &CimdLinkKind();
    seat_.link = CimdLinkKind().open(seat_);
    ASSERT_TRUE(seat_.link);
    seat_.link->LoadSettings();
  }
  void Connected() {
    std::string failure;
    ASSERT_TRUE(seat_.link->Connect(&failure)) << failure;
  }
  SubmitOutcome Submit(const std::string& data, unsigned flags = 0) {
    auto submission = std::make_unique<Submission>();
    snprintf(submission->message.PhoneNumber, sizeof(submission->message.PhoneNumber), "447700900002");
    snprintf(submission->message.Data, sizeof(submission->message.Data), "%s", data.c_str());
    snprintf(submission->message.ReceiptMessageId, sizeof(submission->message.ReceiptMessageId), "R-1");
    snprintf(submission->message.SubmitUser, sizeof(submission->message.SubmitUser), "alice");
    submission->message.Flags = flags;
    submission->fileName = "M1.REQ";
    submission->localMessageId = "M1";
    submission->senderUsed = "447700900001";
    const SubmitResult result = seat_.link->Submit(submission);
    EXPECT_FALSE(result.inFlight);
    return result.outcome;
  }
  // Upkeep until the centre has seen count packets of op.
  void UpkeepUntil(FakeCimdCentre& centre, int op, size_t count) {
    for (int i = 0; i < 50 && centre.ReceivedOf(op).size() < count; ++i) seat_.link->EndOfPass(0);
  }
  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }
  std::string EventLog() const { return ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")); }
  std::vector<std::string> Inbound() const { return FilesUnder(dir_.File("SMS-IN")); }

  FakeCimdCentre centre_;
  CimdEngineCalls engine_;
  TempDir dir_;
  ConnectionSeat seat_;
  unsigned short centrePort_ = 0;  // another centre than centre_
  int iniCount_ = 0;
};

TEST_F(CimdLink, WithoutTheEngineTheConnectionReportsItDidNotInitialize) {
  const CimdEngineCalls missing;
  SetCimdEngineForTest(&missing);
  Start("Receive=Yes\r\n");
  std::string failure;
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "CIMD Failure -- Support DLL TOVRIN.DLL did not initialize");
  EXPECT_EQ(DebugLog().find("CIMD Receive started"), std::string::npos) << "no receive thread without the engine";
}

TEST_F(CimdLink, ConnectFailuresNameTheirCause) {
  Start("Password=wrong\r\n");
  std::string failure;
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "CIMD Failure -- Unable to login to CIMD server with specified parameters:  100: invalid login");

  const unsigned short unused = FindFreePort();
  seat_.link.reset();
  centrePort_ = unused;
  Start("");
  EXPECT_FALSE(seat_.link->Connect(&failure));
  EXPECT_EQ(failure, "CIMD Failure -- Unable to connect to CIMD server at 127.0.0.1:" + std::to_string(unused));
}

TEST_F(CimdLink, ItsOwnRejectListAndRejectedReceiptCode) {
  FakeCimdCentre refusing([](FakeCimdCentre& c, const Packet& packet) {
    if (packet.op == tovrin::kOpSubmit) c.Send(tovrin::MakeErrorResponse(packet, 300));
    else FakeCimdCentre::Standard(c, packet);
  });
  centrePort_ = refusing.port();
  Start("");
  Connected();
  const SubmitOutcome outcome = Submit("hello");
  EXPECT_EQ(outcome.code, 300);
  EXPECT_EQ(outcome.errorText, "300: incorrect destination address");
  EXPECT_FALSE(seat_.linkFailure) << "an error response leaves the link up";

  const struct {
    const char* tollan;
    const char* section;
    int code;
    FailureDecision expected;
  } cases[] = {
      {"UCPRejectErrorCodes=300\r\n", "", 300, FailureDecision::kRetry},
      {"", "UCPRejectErrorCodes=300\r\n", 300, FailureDecision::kRetry},
      {"CIMDRejectErrorCodes=300\r\n", "", 300, FailureDecision::kReject},
      {"", "CIMDRejectErrorCodes=300, 301\r\n", 301, FailureDecision::kReject},
      {"", "CIMDRejectErrorCodes=300, 301\r\n", 302, FailureDecision::kRetry},
      {"CIMDRejectErrorCodes=All\r\n", "", -1, FailureDecision::kRetry},
  };
  const std::string path = dir_.File("M1.REQ");
  ASSERT_TRUE(WriteTextFile(path, "PhoneNumber=447700900002\r\nData=x\r\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tollan) + c.section + std::to_string(c.code));
    Configure(c.tollan, c.section);
    const OutcomeRules rules = SeatOutcomeRules(seat_);
    UniqueFd file(open(path.c_str(), O_RDONLY));
    SmsMessageRecord record;
    EXPECT_EQ(rules.classify(rules, record, c.code, file.Get()), c.expected);
    EXPECT_EQ(rules.rejectedReceiptCode, 69);
  }
  EXPECT_STREQ(CimdLinkKind().localCopyMark, "(h)");
}

TEST_F(CimdLink, AReceiptRequestedSubmissionAndItsStatusReport) {
  Start("Receive=Yes\r\n");
  Connected();
  ASSERT_EQ(Submit("hello", kSmsFlagReceiptRequested).code, 0);
  const auto submits = centre_.ReceivedOf(tovrin::kOpSubmit);
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].packet.Get(tovrin::kParStatusReportRequest), "62");
  const std::string id = "447700900002:151226120001";
  char localId[256] = "", account[256] = "", sender[256] = "", recipient[256] = "";
  ASSERT_NE(SMSCMessageIdGet2(Name().c_str(), id.c_str(), localId, account, sender, recipient, nullptr), 0);
  EXPECT_STREQ(localId, "M1");
  EXPECT_STREQ(account, "alice");

  centre_.Send(CimdStatusReport(2, "447700900002", "151226120001", "4"));
  UpkeepUntil(centre_, kReportResponse, 1);
  const auto answers = centre_.ReceivedOf(kReportResponse);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].packet.Has(tovrin::kParErrorCode));
  const auto files = Inbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(fs::path(files[0]).extension(), ".rct") << files[0];
  const std::string text = ReadTextFile(files[0]);
  EXPECT_NE(text.find("ReceiptMessageId=" + id), std::string::npos) << text;
  EXPECT_NE(DebugLog().find("CIMDReceiveMessageCallbackEx"), std::string::npos);
}

// A link that meets the stop outside its upkeep (between the upkeep's status check and its
// wait, or in the middle of a pass) still logs out as it closes.
TEST_F(CimdLink, ALinkClosedByTheStopLogsOut) {
  Start("");
  Connected();
  SetShutdownFlag();
  seat_.link.reset();
  g_Gateway.stopFlag.store(0);
  EXPECT_EQ(centre_.ReceivedOf(tovrin::kOpLogout).size(), 1u);
}

TEST_F(CimdLink, KeepAliveChangesLiveAndReceivePortChangesRestart) {
  Start("KeepAlive=0\r\n");
  JumpingClock clock;
  InstallClock(&clock);
  Connected();
  clock.JumpMs(31000);
  seat_.link->EndOfPass(0);
  EXPECT_TRUE(centre_.ReceivedOf(tovrin::kOpAlive).empty()) << "no alive without KeepAlive";

  Configure("", "KeepAlive=30\r\n");
  EXPECT_FALSE(seat_.link->SettingsNeedReconnect());
  clock.JumpMs(31000);
  seat_.link->EndOfPass(0);
  EXPECT_EQ(centre_.ReceivedOf(tovrin::kOpAlive).size(), 1u) << "the new KeepAlive without a reconnection";
  EXPECT_FALSE(seat_.linkFailure);

  Configure("", "KeepAlive=30\r\nReceivePort=" + std::to_string(FindFreePort()) + "\r\n");
  EXPECT_TRUE(seat_.link->SettingsNeedReconnect());
  EXPECT_NE(DebugLog().find("CheckReloadCimdSet"), std::string::npos) << DebugLog();
  seat_.link.reset();
  InstallClock(nullptr);
}

TEST_F(CimdLink, ReceivePortTakesOnlyTheCentreAndTheAllowList) {
  const unsigned short port = FindFreePort();
  Start("Receive=Yes\r\nReceivePort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(WaitUntil(5000, [&] { return DebugLog().find("CIMD Receive started on port") != std::string::npos; }));
  {
    CimdReceivePortClient stranger("127.0.0.2", port);
    ASSERT_TRUE(stranger.connected());
    EXPECT_EQ(stranger.Next(), "closed");
    EXPECT_NE(DebugLog().find("Rejected CIMD connection from 127.0.0.2"), std::string::npos);
  }
  {
    // A second stranger within the minute: its debug line, but no second event line.
    SetEventSyslogForTest(false);
    CimdReceivePortClient again("127.0.0.2", port);
    EXPECT_EQ(again.Next(), "closed");
    EXPECT_EQ(CountOf(DebugLog(), "Rejected CIMD connection from 127.0.0.2"), 2u);
    EXPECT_EQ(CountOf(EventLog(), "CIMD receive port of " + Name() + " refused a connection from 127.0.0.2"), 1u)
        << EventLog();
    SetEventSyslogForTest(true);
  }
  {
    CimdReceivePortClient centre("127.0.0.1", port);
    centre.Send(CimdTextDelivery(4, "over the receive port"));
    Packet answer;
    ASSERT_EQ(tovrin::DecodePacket(centre.Next(), &answer), tovrin::DecodeResult::kOk);
    EXPECT_EQ(answer.op, kDeliverResponse);
    EXPECT_FALSE(answer.Has(tovrin::kParErrorCode));
    const auto files = Inbound();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(ReadTextFile(files[0]).find("over the receive port"), std::string::npos);
    EXPECT_NE(DebugLog().find("Processing CIMD connection from 127.0.0.1"), std::string::npos);
  }
  seat_.link.reset();
  Configure("", "Receive=Yes\r\nReceivePort=" + std::to_string(port) + "\r\nReceiveAllowedAddresses=127.0.0.2\r\n");
  seat_.link = CimdLinkKind().open(seat_);
  ASSERT_TRUE(WaitUntil(5000, [&] { return CountOf(DebugLog(), "CIMD Receive started on port") == 2; }));
  {
    CimdReceivePortClient allowed("127.0.0.2", port);
    allowed.Send(CimdTextDelivery(6, "from the allowed address"));
    Packet answer;
    ASSERT_EQ(tovrin::DecodePacket(allowed.Next(), &answer), tovrin::DecodeResult::kOk);
    EXPECT_EQ(answer.op, kDeliverResponse);
  }
  seat_.link.reset();
  EXPECT_EQ(CountOf(DebugLog(), "Releasing Connection"), 2u);
}

TEST_F(CimdLink, AHeldReceivePortIsReported) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t size = sizeof(address);
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
  Start("Receive=Yes\r\nReceivePort=" + std::to_string(ntohs(address.sin_port)) + "\r\n");
  ASSERT_TRUE(WaitUntil(5000, [&] {
    return DebugLog().find("ThreadProcessCIMDReceive:  CIMD Receive Failure -- General Socket Error") !=
           std::string::npos;
  })) << DebugLog();
  close(holder);
  seat_.link.reset();
}

TEST_F(CimdLink, AMessageThatCannotBeStoredIsAnsweredWithErrorNineAndStoredOnceLater) {
  Start("Receive=Yes\r\n");
  Connected();
  fs::remove_all(dir_.File("SMS-IN"));
  ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
  centre_.Send(CimdTextDelivery(2, "kept safe"));
  UpkeepUntil(centre_, kDeliverResponse, 1);
  auto answers = centre_.ReceivedOf(kDeliverResponse);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].packet.Get(tovrin::kParErrorCode), "9");

  fs::remove(dir_.File("SMS-IN"));
  centre_.Send(CimdTextDelivery(4, "kept safe"));
  UpkeepUntil(centre_, kDeliverResponse, 2);
  answers = centre_.ReceivedOf(kDeliverResponse);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].packet.Has(tovrin::kParErrorCode)) << DebugLog();
  EXPECT_EQ(Inbound().size(), 1u);
}

// The only test here that binds the module as the program does: from the program folder,
// here the variant's folder.
TEST_F(CimdLink, WithoutTheExtendedCallbackAStatusReportArrivesAsAnOrdinaryMessage) {
  ASSERT_EQ(setenv("SARVO_PROGRAM_DIR", BasicTovrinFolder().c_str(), 1), 0);
  SetCimdEngineForTest(nullptr);
  const CimdEngineCalls bound = LookUpCimdEngine();
  unsetenv("SARVO_PROGRAM_DIR");
  ASSERT_TRUE(bound.Usable()) << "the variant bound from " << BasicTovrinFolder();
  EXPECT_EQ(bound.setReceiveMessageCallbackEx, nullptr);
  Start("Receive=Yes\r\n");
  Connected();
  centre_.Send(CimdStatusReport(2, "447700900002", "151226120001", "4"));
  UpkeepUntil(centre_, kReportResponse, 1);
  ASSERT_EQ(centre_.ReceivedOf(kReportResponse).size(), 1u);
  const auto files = Inbound();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(fs::path(files[0]).extension(), ".rct") << files[0];
  const std::string text = ReadTextFile(files[0]);
  EXPECT_NE(text.find("stat:DELIVRD"), std::string::npos) << text;
  EXPECT_EQ(text.find("ReceiptMessageId="), std::string::npos) << text;
  EXPECT_NE(DebugLog().find("CIMDReceiveMessageCallback:  inbound message:  sender=447700900002, pid=0, dcs=0, udh=, "
                            "msg=id:447700900002:151226120001"),
            std::string::npos)
      << DebugLog();
}

}  // namespace
