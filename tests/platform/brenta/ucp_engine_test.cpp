// test-exports
// The UCP engine module as the gateway loads it, against a small SMS centre in the test (a
// thread on a free loopback port that answers with the codec): log-in, submission and its
// results, the response time-out on the clock seam, a dropped link, messages and
// notifications through the callback, answers to bad frames, and the debug dump.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/brenta/brenta.h"
#include "platform/brenta/codec/frame.h"
#include "platform/clock/clock.h"
#include "platform/gsm7/text_forms.h"
#include "platform/quillon/quillon.h"
#include "tests/support/brenta_engine.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/fake_ucp_centre.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace {

using brenta::Frame;

// Holds its own copies of the callback's arguments, so a test can check them after the callback
// has returned without relying on the engine's pointers.
struct ReceivedCall {
  std::string connection, sender, recipient, udh, data, smscId, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

// Guards callbackCalls, because the callback runs on whichever thread calls yield, and in the
// flood test that is not the test's own thread.
std::mutex callbackLock;
std::vector<ReceivedCall> callbackCalls;
// What the callback returns to the engine: 1 takes the message, 0 refuses it. Set back to 1 before
// each test.
std::atomic<int> callbackAnswer{1};

// Only the connection name may be null here and is then recorded as "(none)". The other texts go
// straight into std::string, which needs non-null pointers.
int RecordingCallback(const char* connection, const char* sender, const char* recipient, unsigned pid, unsigned dcs,
                      const char* udh, const char* data, unsigned messageFlags, int binary, const char* smscId,
                      const char* extraParameters) {
  std::lock_guard<std::mutex> hold(callbackLock);
  // The values follow the member order of ReceivedCall, with all texts first and then the numbers,
  // and not the order of the parameters. A new member has to be added at the same place in both.
  callbackCalls.push_back(ReceivedCall{connection != nullptr ? connection : "(none)", sender, recipient, udh, data,
                                       smscId, extraParameters, pid, dcs, messageFlags, binary});
  return callbackAnswer.load();
}

// Returns a copy made under the lock, so the caller can index it freely while further calls come
// in.
std::vector<ReceivedCall> CallbackCalls() {
  std::lock_guard<std::mutex> hold(callbackLock);
  return callbackCalls;
}

// The engine is loaded once and shared by the tests, so its callback, debug mode and clock outlive
// a single test. SetUp and TearDown put them back, and the helpers cover the usual steps of
// connecting, logging in and submitting.
class UcpEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadBrentaEngine().handle, nullptr) << dlerror();
    engine_ = &LoadBrentaEngine();
    {
      std::lock_guard<std::mutex> hold(callbackLock);
      callbackCalls.clear();
    }
    callbackAnswer = 1;
    engine_->setCallback(RecordingCallback);
    engine_->setDebugMode(0);
    // Turns on the debug log in a fresh folder for every test. The engine's frame dump is a
    // separate switch, setDebugMode, which only the last test turns on.
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n"));
  }
  // Runs after a failed assertion too, so sockets are closed here and not in the test bodies.
  // Installing a null clock drops the pointer to a ManualClock that was local to a test.
  void TearDown() override {
    for (int socket : sockets_) close(socket);
    engine_->setDebugMode(0);
    InstallClock(nullptr);
    StopDebugLogForTest();
  }

  // The engine takes this name with each call, and stored message ids are looked up under it, so
  // every step of a test must build it in the same way.
  static std::string NameFor(const FakeUcpCentre& centre) {
    return "UCP - 127.0.0.1:" + std::to_string(centre.port());
  }
  // Uses EXPECT because gtest's ASSERT macros work only in functions that return void. The socket
  // is noted before connecting, so it is closed even if the connection fails.
  int Connect(const FakeUcpCentre& centre) {
    const int socket = IPV6OpenSocket(0, 0);
    EXPECT_GE(socket, 0);
    sockets_.push_back(socket);
    EXPECT_EQ(engine_->connect(socket, NameFor(centre).c_str(), "127.0.0.1", centre.port()), 0);
    return socket;
  }
  int LoggedIn(const FakeUcpCentre& centre) {
    const int socket = Connect(centre);
    EXPECT_EQ(engine_->bind(socket, NameFor(centre).c_str(), "user", "secret"), 0);
    return socket;
  }
  // Returns the engine's result unchanged: 0 for accepted, a positive number for the centre's NACK
  // code, -1 for a connection lost while waiting, -2 for no answer in time and -3 for a link that
  // had already failed.
  int Submit(int socket, const FakeUcpCentre& centre, const std::string& data, unsigned flags = 0,
             const std::string& options = "", const std::string& sender = "447700900001", int binary = 0,
             const std::string& udh = "", unsigned dcs = 0) {
    return engine_->submit(socket, NameFor(centre).c_str(), sender.c_str(), "", "447700900002", 0, dcs, udh.c_str(),
                           data.c_str(), flags, binary, options.c_str());
  }
  // Yields (wait 0) until the centre has seen count results of op, or a limit of tries.
  void YieldUntilResults(int socket, FakeUcpCentre& centre, int op, size_t count) {
    // Running out of tries is not reported here; the caller has to check the number of answers
    // itself.
    for (int i = 0; i < 500 && centre.ReceivedOf(op, true).size() < count; ++i) {
      engine_->yield(socket, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  const BrentaEngine* engine_ = nullptr;
  TempDir dir_;
  std::vector<int> sockets_;
};

TEST_F(UcpEngine, LoginSendsOperation60AndReportsTheCentresRefusal) {
  FakeUcpCentre centre;
  const int good = LoggedIn(centre);
  EXPECT_NE(engine_->checkLinkStatus(good, NameFor(centre).c_str()), 0);
  const auto logins = centre.ReceivedOf(brenta::kOpSession);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].frame.Get("OAdC"), "user");
  EXPECT_EQ(logins[0].frame.Get("OTON"), "6");
  EXPECT_EQ(logins[0].frame.Get("ONPI"), "5");
  EXPECT_EQ(logins[0].frame.Get("STYP"), "1");
  EXPECT_EQ(logins[0].frame.Get("PWD"), gsm7::HexEncode("secret"));
  EXPECT_EQ(logins[0].frame.Get("VERS"), "0100");

  FakeUcpCentre strict;
  const int refused = Connect(strict);
  // The code in the centre's NACK becomes the return value, and errorText turns the same number
  // into the text shown to users.
  EXPECT_EQ(engine_->bind(refused, NameFor(strict).c_str(), "user", "wrong"), 7);
  EXPECT_STREQ(engine_->errorText(7), "07: authentication failure");
}

TEST_F(UcpEngine, SubmissionResultsAndTheStoredMessageId) {
  // Replaces the centre's answer for one text only and hands everything else, the log-in included,
  // to the standard behaviour. The comparison is with hex because Msg carries the text in that
  // form.
  FakeUcpCentre centre([](FakeUcpCentre& c, const Frame& frame) {
    if (frame.op == brenta::kOpSubmit && frame.Get("AdC") == "447700900002" &&
        frame.Get("Msg") == gsm7::HexEncode("too long")) {
      c.Send(brenta::MakeNack(frame, 24));
      return;
    }
    FakeUcpCentre::Standard(c, frame);
  });
  const int socket = LoggedIn(centre);
  const std::string name = NameFor(centre);
  EXPECT_EQ(Submit(socket, centre, "too long"), 24);
  EXPECT_STREQ(engine_->errorText(24), "24: message too long");
  EXPECT_NE(engine_->checkLinkStatus(socket, name.c_str()), 0) << "a NACK leaves the link up";

  // The options are name=value pairs separated by semicolons. LocalUser and OurMsgId are stored
  // with the centre's id when the message is accepted, and are read back below.
  ASSERT_EQ(Submit(socket, centre, "hello", kSmsFlagReceiptRequested, "LocalUser=alice; OurMsgId=LOCAL7"), 0);
  const auto submits = centre.ReceivedOf(brenta::kOpSubmit);
  ASSERT_EQ(submits.size(), 2u);
  const Frame& sent = submits[1].frame;
  EXPECT_EQ(sent.Get("NRq"), "1");
  // NT adds up the kinds of notification wanted: 1 for delivery and 2 for non-delivery, so 3 asks
  // for both.
  EXPECT_EQ(sent.Get("NT"), "3");
  EXPECT_NE(submits[0].frame.trn, sent.trn) << "each operation takes the next reference";
  // Recipient and time stamp joined by a colon. The refused message received no stamp, so "hello"
  // has the one ending in 0001 and "quiet" further down the one ending in 0002.
  const std::string id = "447700900002:151226120001";  // the first accepted
  char localId[256] = "", account[256] = "", sender[256] = "", recipient[256] = "";
  ASSERT_NE(SMSCMessageIdGet2(name.c_str(), id.c_str(), localId, account, sender, recipient, nullptr), 0);
  EXPECT_STREQ(localId, "LOCAL7");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "447700900001");
  EXPECT_STREQ(recipient, "447700900002");

  // Without a receipt request nothing is stored.
  ASSERT_EQ(Submit(socket, centre, "quiet", 0, "OurMsgId=LOCAL8"), 0);
  // Here 0 means not found. The message was accepted and had an OurMsgId, so the missing receipt
  // flag is the only thing that kept it from being stored.
  EXPECT_EQ(SMSCMessageIdGet2(name.c_str(), "447700900002:151226120002", localId, account, sender, recipient,
                              nullptr),
            0);
}

TEST_F(UcpEngine, NoAnswerInTimeGivesMinusTwoAndFailsTheLink) {
  // Says nothing to a submission but keeps the connection open, so the engine can only end its
  // wait by the time-out.
  FakeUcpCentre centre([](FakeUcpCentre& c, const Frame& frame) {
    if (frame.op != brenta::kOpSubmit) FakeUcpCentre::Standard(c, frame);
  });
  const int socket = LoggedIn(centre);
  // Installed after the log-in, which therefore runs on real time. From here on the engine's time
  // stands still until the test moves it.
  ManualClock clock;
  InstallClock(&clock);
  // The submission blocks until it gets an answer or gives up, so it needs its own thread while
  // this one moves the clock.
  auto pending = std::async(std::launch::async, [&] { return Submit(socket, centre, "unanswered"); });
  // Waits until the frame has reached the centre, so that the clock is not moved before the
  // submission is on its way.
  ASSERT_TRUE(centre.WaitForCount(brenta::kOpSubmit, false, 1));
  // Real time passes but the installed clock does not, so the call must still be waiting. This
  // shows that the limit is measured on the clock seam.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) clock.AdvanceMs(1000);
  // The loop adds one second a turn until the call returns, so the test does not depend on the
  // exact length of the time-out.
  EXPECT_EQ(pending.get(), -2);
  EXPECT_EQ(engine_->checkLinkStatus(socket, NameFor(centre).c_str()), 0);
  EXPECT_EQ(engine_->enquireLink(socket, NameFor(centre).c_str(), "user"), -3) << "a failed link sends nothing";
  EXPECT_STREQ(engine_->errorText(-2), "-2: no response from SMS centre");
}

TEST_F(UcpEngine, DroppedConnectionGivesMinusOneThenMinusThree) {
  FakeUcpCentre centre([](FakeUcpCentre& c, const Frame& frame) {
    if (frame.op == brenta::kOpSubmit) c.Disconnect();
    else FakeUcpCentre::Standard(c, frame);
  });
  const int socket = LoggedIn(centre);
  // The connection ends while the call waits for its answer, which gives -1. The second submission
  // finds the link already failed and gives -3.
  EXPECT_EQ(Submit(socket, centre, "dropped"), -1);
  EXPECT_EQ(engine_->checkLinkStatus(socket, NameFor(centre).c_str()), 0);
  EXPECT_EQ(Submit(socket, centre, "again"), -3);
}

TEST_F(UcpEngine, EnquireLinkIsOperation31) {
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  EXPECT_EQ(engine_->enquireLink(socket, NameFor(centre).c_str(), "user"), 0);
  const auto alerts = centre.ReceivedOf(brenta::kOpAlert);
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].frame.Get("AdC"), "user");
  EXPECT_EQ(alerts[0].frame.Get("PID"), "0539");
}

TEST_F(UcpEngine, MessagesAndNotificationsReachTheCallbackAndAreAnswered) {
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  // The braces lie in the GSM extension table, where each takes an escape and a second code, so
  // this text also tests that such pairs are read back as one character.
  centre.Send(TextDelivery(10, "Hello {world}"));
  Frame binary = brenta::MakeOperation(brenta::kOpDeliver, 11);
  binary.Set("AdC", "7000");
  binary.Set("OAdC", "447700900003");
  binary.Set("MT", "4");
  // NB counts bits: C0FFEE is 3 octets, so 24.
  binary.Set("NB", "24");
  binary.Set("Msg", "C0FFEE");
  // Read as a decimal number: 0065 must reach the callback as 65, not as hex 0x65, which would be
  // 101.
  binary.Set("RPID", "0065");
  // Two services in one field, each with type, length and value: 01 06 with the six octets of the
  // header, then 02 01 F5 with the data coding. The callback must get the header without its 0106
  // prefix, and 0xF5 as dcs.
  binary.Set("XSer", "01060504158A0000" "0201F5");
  centre.Send(binary);
  centre.Send(Notification(12, "447700900002", "151226120001", "0"));
  centre.Send(Notification(13, "447700900002", "151226120002", "1"));
  centre.Send(Notification(14, "447700900002", "151226120003", "2"));
  // The notifications were sent last, so once all three are answered the two messages before them
  // have been handled as well.
  YieldUntilResults(socket, centre, brenta::kOpNotification, 3);

  const auto calls = CallbackCalls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].connection, NameFor(centre));
  EXPECT_EQ(calls[0].sender, "447700900001");
  EXPECT_EQ(calls[0].recipient, "7000");
  EXPECT_EQ(calls[0].data, "Hello {world}");
  EXPECT_EQ(calls[0].binary, 0);
  EXPECT_EQ(calls[0].flags, 0u);

  EXPECT_EQ(calls[1].data, "C0FFEE");
  EXPECT_EQ(calls[1].udh, "0504158A0000");
  EXPECT_EQ(calls[1].dcs, 0xF5u);
  EXPECT_EQ(calls[1].pid, 65u);
  EXPECT_EQ(calls[1].binary, 1);

  // In the order of the destination statuses sent above: 0 is delivered, 1 still in transit and 2
  // failed. The index i also picks the last digit of the time stamp.
  const unsigned states[] = {kSmsFlagReceiptDelivered, kSmsFlagReceiptIntransit, kSmsFlagReceiptFailed};
  const char* stats[] = {"stat:DELIVRD", "stat:ENROUTE", "stat:UNDELIV"};
  for (int i = 0; i < 3; ++i) {
    const ReceivedCall& receipt = calls[2 + i];
    EXPECT_EQ(receipt.flags, kSmsFlagIsReceipt | states[i]) << i;
    EXPECT_EQ(receipt.smscId, "447700900002:15122612000" + std::to_string(i + 1));
    EXPECT_EQ(receipt.extra, "ResolveReceiptID=Yes");
    // A receipt runs the other way from the message it is about: it comes from the phone that was
    // written to and goes to the original sender.
    EXPECT_EQ(receipt.sender, "447700900002");
    EXPECT_EQ(receipt.recipient, "447700900001");
    EXPECT_NE(receipt.data.find("id:" + receipt.smscId + " sub:001 dlvrd:"), std::string::npos) << receipt.data;
    EXPECT_NE(receipt.data.find(stats[i]), std::string::npos) << receipt.data;
    // The centre's stamp 151226120001 is day, month, year, then the time; the receipt text wants
    // year, month, day, hour and minute, so 2612151200. The seconds are dropped, which is why all
    // three receipts show the same date.
    EXPECT_NE(receipt.data.find("submit date:2612151200 done date:2612151215"), std::string::npos) << receipt.data;
  }
  for (const auto& answer : centre.ReceivedOf(brenta::kOpDeliver, true)) EXPECT_TRUE(answer.frame.IsAck());
  for (const auto& answer : centre.ReceivedOf(brenta::kOpNotification, true)) EXPECT_TRUE(answer.frame.IsAck());
  // An answer must repeat the reference of the frame it answers, here the binary message with
  // reference 11.
  EXPECT_EQ(centre.ReceivedOf(brenta::kOpDeliver, true)[1].frame.trn, 11);
}

TEST_F(UcpEngine, AMessageTheCallbackRefusesIsAnsweredNack04) {
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  // Set after the log-in and before the delivery is sent, so the refusal applies to exactly this
  // message.
  callbackAnswer = 0;
  centre.Send(TextDelivery(20, "not stored"));
  YieldUntilResults(socket, centre, brenta::kOpDeliver, 1);
  const auto answers = centre.ReceivedOf(brenta::kOpDeliver, true);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].frame.IsAck());
  EXPECT_EQ(answers[0].frame.Get("EC"), "04");
  // Refusing a message is an ordinary answer and must not count as a failure of the link.
  EXPECT_NE(engine_->checkLinkStatus(socket, NameFor(centre).c_str()), 0);
}

TEST_F(UcpEngine, BadFramesAreAnsweredAndTheLinkStaysUp) {
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  std::string text = brenta::EncodeFrame(TextDelivery(30, "bad sum"));
  // The last character is a checksum digit. Turning 0 into 1 and anything else into 0 always
  // changes it, whatever the right sum is.
  text[text.size() - 1] = text[text.size() - 1] == '0' ? '1' : '0';
  Frame unknown = brenta::MakeOperation(brenta::kOpDeliver, 32);
  std::string unknownText = brenta::EncodeFrame(unknown);
  // Position 11 is the operation: in 32/nnnnn/O/52 the reference takes 2 characters, the length 5,
  // the type 1, and there are three slashes. Two digits replace two, so the length field stays
  // right.
  unknownText.replace(11, 2, "99");
  // The sum covers everything before its own two digits. It has to be made again, or the engine
  // would refuse the frame for its checksum and never look at the operation.
  unknownText.replace(unknownText.size() - 2, 2, brenta::Checksum(unknownText.substr(0, unknownText.size() - 2)));
  const std::string badOp53 = brenta::EncodeFrame(Notification(33, "4477;x", "151226120001", "0"));
  // All in one write, so the engine has to skip the text before the first STX and then part three
  // frames that may arrive in a single read.
  centre.SendRaw(std::string("garbage before any frame") + brenta::kStx + text + brenta::kEtx + brenta::kStx +
                 unknownText + brenta::kEtx + brenta::kStx + badOp53 + brenta::kEtx);
  // Counts every frame the centre has received, so the log-in is the first of the four.
  for (int i = 0; i < 500 && centre.Received().size() < 4; ++i) {
    engine_->yield(socket, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto received = centre.Received();
  ASSERT_EQ(received.size(), 4u) << received.back().text;  // the login, then three NACKs
  EXPECT_EQ(received[1].frame.trn, 30);
  EXPECT_EQ(received[1].frame.Get("EC"), "01");
  // Leaves out the length field: the first 2 characters are the reference, and the 10 from
  // position 8 are the type, the operation, N and the error code.
  EXPECT_EQ(received[2].text.substr(0, 2) + received[2].text.substr(8, 10), "32/R/99/N/03");
  EXPECT_EQ(received[3].frame.Get("EC"), "02") << "a notification id that is not digits is refused";
  EXPECT_TRUE(CallbackCalls().empty());
  EXPECT_NE(engine_->checkLinkStatus(socket, NameFor(centre).c_str()), 0);
  // A normal exchange after the bad input shows that the engine is reading at a frame boundary
  // again.
  EXPECT_EQ(Submit(socket, centre, "still fine"), 0);
}

TEST_F(UcpEngine, AFrameLongerThanTheProtocolAllowsClosesTheLink) {
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  // There is no ETX, so the frame never ends and only the engine's own limit on its length can
  // stop the reading.
  centre.SendRaw(std::string(1, brenta::kStx) + std::string(100010, '1'));
  // Passes no connection name, so the link is found by its socket alone.
  for (int i = 0; i < 500 && engine_->checkLinkStatus(socket, nullptr) != 0; ++i) {
    engine_->yield(socket, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr), 0);
}

// A centre that writes its deliveries with blocking writes before it reads any answer, over
// small socket buffers: the engine reads on while its answers wait for room, so the centre's
// writes all go through, and then every delivery is answered.
TEST_F(UcpEngine, ACentreThatWritesBeforeItReadsIsReadWhileOurAnswersWait) {
  // Small buffers against 2000 messages: the deliveries and their answers are far more than the
  // sockets can hold, so an engine that stopped reading to finish a write would block both sides.
  constexpr int kSmallBuffer = 4096;
  constexpr int kDeliveries = 2000;
  const int listener = ListenOnLoopbackV4(1);
  ASSERT_GE(listener, 0);
  // Set on the listener, because an accepted socket takes its buffer sizes from there on Linux.
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  setsockopt(listener, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  const int socket = IPV6OpenSocket(0, 0);
  ASSERT_GE(socket, 0);
  sockets_.push_back(socket);
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  const std::string name = "UCP - 127.0.0.1:" + std::to_string(BoundPort(listener));
  ASSERT_EQ(engine_->connect(socket, name.c_str(), "127.0.0.1", BoundPort(listener)), 0);
  const int centre = AcceptWithin(listener, 5000, nullptr);
  close(listener);
  ASSERT_GE(centre, 0);
  sockets_.push_back(centre);

  // The engine serves the socket as a receive connection's thread does.
  std::atomic<bool> stop{false};
  // From here to the join only EXPECT is used. An ASSERT would return early and destroy a running
  // std::thread, which ends the whole program.
  std::thread server([&] {
    while (!stop) engine_->yield(socket, nullptr, 1);
  });
  std::string deliveries;
  // A reference has two digits, so the numbers run from 0 to 99 and repeat 20 times over the 2000
  // messages.
  for (int trn = 0; trn < kDeliveries; ++trn) deliveries += brenta::WireFrame(TextDelivery(trn % 100, "flood"));
  // One deadline for both loops: time spent on writing is no longer there for reading the answers.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t sent = 0;
  while (sent < deliveries.size() && std::chrono::steady_clock::now() < limit) {
    // Behaves like a blocking writer, since nothing is read until all is sent, but MSG_DONTWAIT
    // lets the loop look at its deadline. MSG_NOSIGNAL turns a closed connection into an error
    // instead of a SIGPIPE that would kill the test program.
    const ssize_t n = send(centre, deliveries.data() + sent, deliveries.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<size_t>(n);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sent, deliveries.size()) << "the centre's writes stayed blocked";
  std::string answers;
  size_t acks = 0;
  while (acks < static_cast<size_t>(kDeliveries) && std::chrono::steady_clock::now() < limit) {
    char chunk[4096];
    const ssize_t got = recv(centre, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (got > 0) {
      answers.append(chunk, static_cast<size_t>(got));
      // Each answer ends with one ETX, so counting them counts answers. Working on the whole text
      // so far means that an answer split between two reads needs no special care.
      acks = static_cast<size_t>(std::count(answers.begin(), answers.end(), brenta::kEtx));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The flag comes before the shutdown, so that the thread leaves its loop once its current yield
  // returns. The join then makes sure that no callback is still running when the calls are
  // counted.
  stop = true;
  shutdown(centre, SHUT_RDWR);  // ends a write of the engine's that still waits
  server.join();
  EXPECT_EQ(acks, static_cast<size_t>(kDeliveries));
  EXPECT_EQ(CallbackCalls().size(), static_cast<size_t>(kDeliveries));
}

TEST_F(UcpEngine, DebugDumpShowsFramesButNeverThePassword) {
  // Turned on before the log-in, because that is the frame with the password in it.
  engine_->setDebugMode(1);
  FakeUcpCentre centre;
  const int socket = LoggedIn(centre);
  ASSERT_EQ(Submit(socket, centre, "dumped text"), 0);
  engine_->setDebugMode(0);
  const std::string log = ReadDebugLog(dir_);
  EXPECT_NE(log.find("O/60"), std::string::npos) << log;
  EXPECT_NE(log.find("PWD=***"), std::string::npos) << log;
  // The frame carries the password in hex, so both that form and the plain text must be missing
  // from the log.
  EXPECT_EQ(log.find(gsm7::HexEncode("secret")), std::string::npos) << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("O/51"), std::string::npos) << log;
}

}  // namespace
