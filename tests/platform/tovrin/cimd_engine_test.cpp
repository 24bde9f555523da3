// test-exports
// The CIMD engine module as the gateway loads it, against a small CIMD2 SMS centre in the
// test: login and its refusal, submissions and the stored identifier, alive, deliveries and
// status reports through the extended and the basic callback and their responses, logout
// when the program stops, unreadable streams, and the debug dump.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/tovrin/codec/packet.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/fake_cimd_centre.h"
#include "tests/support/test_support.h"
#include "tests/support/tovrin_engine.h"

namespace {

using tovrin::Packet;

// One recorded callback call, with its arguments copied into strings so that they outlive the
// engine's call. Both callbacks fill it by position, so a field added or moved here must be
// matched in both initializer lists.
struct ReceivedCall {
  std::string connection, sender, recipient, udh, data, smscId, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
  bool extended = false;
};

// Guards callbackCalls. Tests read the list through CallbackCalls, which takes the same lock.
std::mutex callbackLock;
std::vector<ReceivedCall> callbackCalls;
// What both callbacks return: 1 takes the message, 0 refuses it. It is atomic because tests change
// it without holding callbackLock.
std::atomic<int> callbackAnswer{1};

// Records a null connection as "(none)", so a missing name fails a comparison instead of crashing.
// The other pointers go straight into std::string and must not be null.
int ExtendedCallback(const char* connection, const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                     const char* udh, const char* data, unsigned messageFlags, int binary, const char* smscId,
                     const char* extraParameters) {
  std::lock_guard<std::mutex> hold(callbackLock);
  callbackCalls.push_back(ReceivedCall{connection != nullptr ? connection : "(none)", sender, recipient, udh, data,
                                       smscId, extraParameters, pid, dcs, messageFlags, binary, true});
  return callbackAnswer.load();
}

// This form has no message flags, SMS centre identifier or extra parameters, so they are recorded
// as 0 and empty. The final false lets a test tell which callback the engine chose.
int BasicCallback(const char* connection, const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                  const char* udh, const char* data, int binary) {
  std::lock_guard<std::mutex> hold(callbackLock);
  callbackCalls.push_back(ReceivedCall{connection != nullptr ? connection : "(none)", sender, recipient, udh, data,
                                       "", "", pid, dcs, 0, binary, false});
  return callbackAnswer.load();
}

// Returns a copy, so assertions can walk the calls without holding the lock while the engine may
// still add to the list.
std::vector<ReceivedCall> CallbackCalls() {
  std::lock_guard<std::mutex> hold(callbackLock);
  return callbackCalls;
}

// Gives each test a loaded engine with both callbacks set and a debug log in its own folder. The
// recorded calls, the callback answer, the clock and the stop flag are process-wide, so they are
// reset around each test or they would leak into the next one.
class CimdEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadTovrinEngine().handle, nullptr) << dlerror();
    engine_ = &LoadTovrinEngine();
    {
      // The list is a global and still holds the calls of the test before, which would upset the
      // exact counts the tests compare.
      std::lock_guard<std::mutex> hold(callbackLock);
      callbackCalls.clear();
    }
    callbackAnswer = 1;
    // Both callbacks are set on purpose: with the two present, the engine is expected to use the
    // extended one, which the delivery test checks through ReceivedCall::extended.
    engine_->setCallback(BasicCallback);
    engine_->setCallbackEx(ExtendedCallback);
    engine_->setDebugMode(0);
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n"));
  }
  void TearDown() override {
    for (int socket : sockets_) close(socket);
    engine_->setDebugMode(0);
    // A stop requested by one test must not reach the next, where the engine would log out instead
    // of working.
    g_Gateway.stopFlag.store(0);
    InstallClock(nullptr);
    StopDebugLogForTest();
  }

  // Builds the connection name from the port, so two centres in one test get different names. The
  // engine passes this name to the extended callback, and stored identifiers are looked up under
  // it.
  static std::string NameFor(const FakeCimdCentre& centre) {
    return "CIMD - 127.0.0.1:" + std::to_string(centre.port());
  }
  // Opens the link without logging in. It returns the socket, and gtest's ASSERT macros need a
  // void function, so failures are reported with EXPECT and the caller carries on.
  int Connect(const FakeCimdCentre& centre, const TovrinEngine* engine = nullptr) {
    engine = engine != nullptr ? engine : engine_;
    const int socket = IPV6OpenSocket(0, 0);
    EXPECT_GE(socket, 0);
    // Noted before the connect, so TearDown closes the socket even when connecting fails.
    sockets_.push_back(socket);
    EXPECT_EQ(engine->connect(NameFor(centre).c_str(), socket, "127.0.0.1", centre.port()), 0);
    return socket;
  }
  // Connects and logs in with the pair the other tests rely on: "secret" is the password the debug
  // dump must hide. A login meant to fail has to use Connect and call bind itself, because this
  // expects 0.
  int LoggedIn(const FakeCimdCentre& centre, const TovrinEngine* engine = nullptr) {
    engine = engine != nullptr ? engine : engine_;
    const int socket = Connect(centre, engine);
    EXPECT_EQ(engine->bind(NameFor(centre).c_str(), socket, "user", "secret"), 0);
    return socket;
  }
  // Sends from 447700900001 to 447700900002 and returns the engine's result unchecked: 0 when
  // accepted, the centre's own error number such as 300 when refused, and a negative number when
  // the link or the response fails.
  int Submit(int socket, const FakeCimdCentre& centre, const std::string& data, unsigned flags = 0,
             const std::string& options = "") {
    return engine_->submit(NameFor(centre).c_str(), socket, "447700900001", options.c_str(), "447700900002", 0, 0, "",
                           data.c_str(), flags, 0);
  }
  // Yields (wait 0) until the centre has seen count packets of op, or a limit of tries.
  void YieldUntil(const TovrinEngine& engine, int socket, FakeCimdCentre& centre, int op, size_t count) {
    // At most 1000 rounds with a 2 ms pause, so roughly two seconds of pauses before giving up.
    // Running out of tries is not reported here; the caller has to check what arrived.
    for (int i = 0; i < 1000 && centre.ReceivedOf(op).size() < count; ++i) {
      engine.yield("", socket, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const TovrinEngine* engine_ = nullptr;
  // As a member it outlives TearDown, which stops the debug log before the folder object is
  // destroyed.
  TempDir dir_;
  std::vector<int> sockets_;
};

// A good login leaves the link up and carries both credentials; a refused one makes bind return
// the centre's error number, which errorText turns into words.
TEST_F(CimdEngine, LoginAndItsRefusal) {
  FakeCimdCentre centre;
  const int good = LoggedIn(centre);
  EXPECT_NE(engine_->checkLinkStatus(NameFor(centre).c_str(), good), 0);
  const auto logins = centre.ReceivedOf(tovrin::kOpLogin);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].packet.Get(tovrin::kParUserIdentity), "user");
  EXPECT_EQ(logins[0].packet.Get(tovrin::kParPassword), "secret");
  // The two sides number their packets apart, odd for the application and even for the centre.
  // That is why most deliveries sent by these tests carry 2, 4, 6 or 8.
  EXPECT_EQ(logins[0].packet.number % 2, 1) << "the application's numbers are odd";

  FakeCimdCentre strict;
  const int refused = Connect(strict);
  EXPECT_EQ(engine_->bind(NameFor(strict).c_str(), refused, "user", "wrong"), 100);
  EXPECT_STREQ(engine_->errorText(100), "100: invalid login");
}

TEST_F(CimdEngine, SubmissionsTheirErrorsAndTheStoredIdentifier) {
  // Refuses just the submission whose text is "refused" and leaves the rest, login included, to
  // the standard answers.
  FakeCimdCentre centre([](FakeCimdCentre& c, const Packet& packet) {
    if (packet.op == tovrin::kOpSubmit && packet.Get(tovrin::kParUserData) == "refused") {
      c.Send(tovrin::MakeErrorResponse(packet, 300));
      return;
    }
    FakeCimdCentre::Standard(c, packet);
  });
  const int socket = LoggedIn(centre);
  const std::string name = NameFor(centre);
  EXPECT_EQ(Submit(socket, centre, "refused"), 300);
  EXPECT_NE(engine_->checkLinkStatus(name.c_str(), socket), 0) << "an error response leaves the link up";

  // The receipt request makes the engine keep the centre's identifier together with the LocalUser
  // and OurMsgId options, so a later status report can be traced to alice's LOCAL7.
  ASSERT_EQ(Submit(socket, centre, "hello", kSmsFlagReceiptRequested, "LocalUser=alice; OurMsgId=LOCAL7"), 0);
  const auto submits = centre.ReceivedOf(tovrin::kOpSubmit);
  ASSERT_EQ(submits.size(), 2u);
  EXPECT_EQ(submits[1].packet.Get(tovrin::kParStatusReportRequest), "62");
  EXPECT_NE(submits[0].packet.number, submits[1].packet.number);
  EXPECT_EQ(submits[1].packet.number % 2, 1);
  char localId[256] = "", account[256] = "", sender[256] = "", recipient[256] = "";
  // The identifier is the recipient, a colon and the centre's time stamp. The stamp ends in 0001
  // although this is the second submission, because the refused one never reached the standard
  // handler.
  ASSERT_NE(SMSCMessageIdGet2(name.c_str(), "447700900002:151226120001", localId, account, sender, recipient,
                              nullptr),
            0);
  EXPECT_STREQ(localId, "LOCAL7");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "447700900001");
  EXPECT_STREQ(recipient, "447700900002");

  // Accepted as well, so its stamp would end in 0002, but without a receipt request the lookup
  // must return 0 even though OurMsgId was given.
  ASSERT_EQ(Submit(socket, centre, "quiet", 0, "OurMsgId=LOCAL8"), 0);
  EXPECT_EQ(SMSCMessageIdGet2(name.c_str(), "447700900002:151226120002", localId, account, sender, recipient,
                              nullptr),
            0)
      << "nothing stored without a status report request";

  EXPECT_EQ(engine_->enquireLink(name.c_str(), socket, "user"), 0);
  EXPECT_EQ(centre.ReceivedOf(tovrin::kOpAlive).size(), 1u);
}

TEST_F(CimdEngine, NoResponseInTimeAndADroppedLink) {
  // Answers everything but submissions, so the login succeeds and the submission is left waiting.
  FakeCimdCentre silent([](FakeCimdCentre& c, const Packet& packet) {
    if (packet.op != tovrin::kOpSubmit) FakeCimdCentre::Standard(c, packet);
  });
  const int socket = LoggedIn(silent);
  ManualClock clock;
  // Installed after the login, so that only the submission's wait runs on the manual clock.
  InstallClock(&clock);
  std::atomic<bool> done{false};
  // Submit blocks this thread, so another one has to move the time: each round adds a second for
  // about 2 ms of real waiting, and the engine's timeout passes quickly.
  std::thread mover([&] {
    while (!done) {
      clock.AdvanceMs(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_EQ(Submit(socket, silent, "no answer"), -2);
  done = true;
  // The thread uses clock and done by reference, so it must have ended before the clock is
  // uninstalled and both go out of scope.
  mover.join();
  InstallClock(nullptr);
  EXPECT_EQ(engine_->checkLinkStatus(NameFor(silent).c_str(), socket), 0);
  // The timeout has already closed the link, so this submission gets -3 instead of waiting again.
  // Below, the centre drops a link the engine still holds as up, and the submission that runs into
  // it gets -1.
  EXPECT_EQ(Submit(socket, silent, "again"), -3);

  FakeCimdCentre centre;
  const int second = LoggedIn(centre);
  centre.Disconnect();
  EXPECT_EQ(Submit(second, centre, "lost"), -1);
  EXPECT_EQ(engine_->checkLinkStatus(NameFor(centre).c_str(), second), 0);
}

// Covers a text and a status report taken while yielding, then a text that arrives while the
// engine waits for a response of its own.
TEST_F(CimdEngine, DeliveriesAndStatusReportsReachTheExtendedCallback) {
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre);
  centre.Send(CimdTextDelivery(2, "Caf\xC3\xA9 \xE2\x82\xAC"));
  centre.Send(CimdStatusReport(4, "447700900002", "151226120001", "4"));
  // The report was sent last, so once its response is in, the delivery before it can be checked
  // too.
  YieldUntil(*engine_, socket, centre, tovrin::kOpDeliverStatusReport + tovrin::kResponseOffset, 1);
  const auto calls = CallbackCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].extended);
  EXPECT_EQ(calls[0].connection, NameFor(centre));
  EXPECT_EQ(calls[0].sender, "447700900001");
  EXPECT_EQ(calls[0].recipient, "7000");
  EXPECT_EQ(calls[0].data, "Caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(calls[0].flags, 0u);
  // Status code 4 arrives as a receipt with the delivered flag. The identifier has the form stored
  // at submission, and the extra parameter asks for it to be resolved to the local message.
  EXPECT_EQ(calls[1].flags, kSmsFlagIsReceipt | kSmsFlagReceiptDelivered);
  EXPECT_EQ(calls[1].smscId, "447700900002:151226120001");
  EXPECT_EQ(calls[1].extra, "ResolveReceiptID=Yes");
  EXPECT_NE(calls[1].data.find("stat:DELIVRD"), std::string::npos) << calls[1].data;
  const auto responses = centre.ReceivedOf(tovrin::kOpDeliverMessage + tovrin::kResponseOffset);
  ASSERT_EQ(responses.size(), 1u);
  // A response repeats the number of the request it answers, and the absence of an error code
  // tells the centre that the message was taken.
  EXPECT_EQ(responses[0].packet.number, 2);
  EXPECT_FALSE(responses[0].packet.Has(tovrin::kParErrorCode));
  const auto reportResponses = centre.ReceivedOf(tovrin::kOpDeliverStatusReport + tovrin::kResponseOffset);
  ASSERT_EQ(reportResponses.size(), 1u);
  EXPECT_EQ(reportResponses[0].packet.number, 4);

  // Taken while the engine waits for its own response.
  FakeCimdCentre eager([](FakeCimdCentre& c, const Packet& packet) {
    // The text goes out before the answer to the alive, so the engine meets it while looking for
    // that answer. It must take the message and keep waiting.
    if (packet.op == tovrin::kOpAlive) c.Send(CimdTextDelivery(6, "first"));
    FakeCimdCentre::Standard(c, packet);
  });
  const int other = LoggedIn(eager);
  EXPECT_EQ(engine_->enquireLink(NameFor(eager).c_str(), other, "user"), 0);
  // Two calls from the first link and one from this one.
  EXPECT_EQ(CallbackCalls().size(), 3u);
}

// CIMD2's answer to a wrong checksum is a NACK with the packet's number, whoever numbered it,
// so the centre sends the packet again; nothing of the damaged packet is taken.
TEST_F(CimdEngine, APacketWithAWrongChecksumIsAnsweredWithANack) {
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre);
  // The wire form ends with two checksum digits and ETX, so the last digit sits at size() - 2. A
  // final 0 becomes 1 and anything else becomes 0: the digit always changes yet stays valid hex,
  // which makes this a wrong checksum and not a syntax error.
  const auto damaged = [](const Packet& packet) {
    std::string wire = tovrin::WirePacket(packet);
    char& digit = wire[wire.size() - 2];  // the checksum's last digit
    digit = digit == '0' ? '1' : '0';
    return wire;
  };
  const Packet even = CimdTextDelivery(2, "even");
  centre.SendRaw(damaged(even));
  YieldUntil(*engine_, socket, centre, tovrin::kOpNack, 1);
  // An odd number, as the application itself would use, must be answered in the same way.
  centre.SendRaw(damaged(CimdTextDelivery(7, "odd")));
  YieldUntil(*engine_, socket, centre, tovrin::kOpNack, 2);
  EXPECT_TRUE(CallbackCalls().empty());

  // Sent again whole, the message is taken and answered.
  centre.Send(even);
  YieldUntil(*engine_, socket, centre, tovrin::kOpDeliverMessage + tovrin::kResponseOffset, 1);
  ASSERT_EQ(CallbackCalls().size(), 1u);
  EXPECT_EQ(CallbackCalls()[0].data, "even");

  // A status report follows the same rule as a text: a third NACK, and still a single callback
  // call.
  centre.SendRaw(damaged(CimdStatusReport(4, "447700900002", "151226120001", "4")));
  YieldUntil(*engine_, socket, centre, tovrin::kOpNack, 3);
  const auto nacks = centre.ReceivedOf(tovrin::kOpNack);
  ASSERT_EQ(nacks.size(), 3u);
  EXPECT_EQ(nacks[0].packet.number, 2);
  EXPECT_EQ(nacks[1].packet.number, 7);
  EXPECT_EQ(nacks[2].packet.number, 4);
  EXPECT_EQ(CallbackCalls().size(), 1u);
  EXPECT_NE(engine_->checkLinkStatus(NameFor(centre).c_str(), socket), 0) << "the link stays up";
}

TEST_F(CimdEngine, AMessageTheCallbackRefusesIsAnsweredWithErrorNine) {
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre);
  // From here on the callback refuses, which the engine must pass to the centre as error 9, not as
  // an ordinary acceptance.
  callbackAnswer = 0;
  centre.Send(CimdTextDelivery(2, "not stored"));
  YieldUntil(*engine_, socket, centre, tovrin::kOpDeliverMessage + tovrin::kResponseOffset, 1);
  const auto responses = centre.ReceivedOf(tovrin::kOpDeliverMessage + tovrin::kResponseOffset);
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0].packet.Get(tovrin::kParErrorCode), "9");
  // A packet that does not map is answered with a formatting error, and the link stays up.
  Packet broken = CimdTextDelivery(8, "x");
  // The header's first octet announces five more and none follow, so the packet cannot be mapped
  // to a message.
  broken.Set(tovrin::kParUserDataHeader, "05");
  centre.Send(broken);
  YieldUntil(*engine_, socket, centre, tovrin::kOpDeliverMessage + tovrin::kResponseOffset, 2);
  ASSERT_EQ(centre.ReceivedOf(tovrin::kOpDeliverMessage + tovrin::kResponseOffset).size(), 2u);
  EXPECT_EQ(centre.ReceivedOf(tovrin::kOpDeliverMessage + tovrin::kResponseOffset)[1].packet.Get(
                tovrin::kParErrorCode),
            "8");
  EXPECT_NE(engine_->checkLinkStatus("", socket), 0);
}

// Uses a second engine module that has no setCallbackEx. SetUp prepared the other module only, so
// this one needs its own setCallback.
TEST_F(CimdEngine, WithoutTheExtendedCallbackAStatusReportIsAnOrdinaryMessage) {
  const TovrinEngine& basic = LoadBasicTovrinEngine();
  ASSERT_NE(basic.handle, nullptr) << dlerror();
  EXPECT_EQ(basic.setCallbackEx, nullptr);
  basic.setCallback(BasicCallback);
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre, &basic);
  centre.Send(CimdStatusReport(2, "447700900002", "151226120001", "4"));
  YieldUntil(basic, socket, centre, tovrin::kOpDeliverStatusReport + tovrin::kResponseOffset, 1);
  const auto calls = CallbackCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].extended);
  // The sender is the number the original message went to. The basic callback has no flags, so the
  // text alone shows that this is a report.
  EXPECT_EQ(calls[0].sender, "447700900002");
  EXPECT_NE(calls[0].data.find("stat:DELIVRD"), std::string::npos);
}

TEST_F(CimdEngine, LogsOutWhenTheProgramStops) {
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre);
  // The engine notices the stop while yielding: it sends a logout and takes the link down.
  SetShutdownFlag();
  engine_->yield(NameFor(centre).c_str(), socket, 1);
  EXPECT_TRUE(centre.WaitForCount(tovrin::kOpLogout, 1));
  EXPECT_EQ(engine_->checkLinkStatus(NameFor(centre).c_str(), socket), 0);
}

TEST_F(CimdEngine, AnUnreadableStreamClosesTheLink) {
  // The adjacent literals are split on purpose: a hex escape takes in every hex digit after it, so
  // "\x02" directly followed by 20 would be a single escape. The last entry holds four framed
  // packets, none of which decodes.
  const std::string garbage[] = {
      std::string(5000, 'x'),                                       // no packet at all
      "\x02" + std::string(9000, '1'),                              // a packet without end
      "\x02zz\x03\x02" "20:002\tjunk\x03\x02" "1\x03\x02" "2\x03",  // packets that do not decode
  };
  for (const std::string& bytes : garbage) {
    FakeCimdCentre centre;
    const int socket = LoggedIn(centre);
    centre.SendRaw(bytes);
    // Yields until the link is down or about two seconds of pauses have passed; the expectation
    // after the loop tells the two apart.
    for (int i = 0; i < 1000 && engine_->checkLinkStatus("", socket) != 0; ++i) {
      engine_->yield("", socket, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(engine_->checkLinkStatus("", socket), 0) << bytes.substr(0, 20);
  }
}

TEST_F(CimdEngine, DebugDumpShowsPacketsButNeverThePassword) {
  // Switched on before the login, so the packet that carries the password is part of the dump.
  engine_->setDebugMode(1);
  FakeCimdCentre centre;
  const int socket = LoggedIn(centre);
  ASSERT_EQ(Submit(socket, centre, "dumped text"), 0);
  engine_->setDebugMode(0);
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("login"), std::string::npos) << log;
  // Parameter 011 is the password. It must appear masked, which shows that the login was dumped
  // and not merely left out, while message text stays readable.
  EXPECT_NE(log.find("011=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("dumped text"), std::string::npos) << log;
}

}  // namespace
