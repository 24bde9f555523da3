// test-exports
// The engine's asynchronous side as the gateway loads it: submissions handed over with a
// slot and completed later (by response in any order, time-out on the program's clock,
// cancel, or the end of the session), and the per-connection receive queue that lets the
// gateway store a received message before it is answered.
#include <dlfcn.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "platform/clock/clock.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/pondrel.h"
#include "platform/quillon/quillon.h"
#include "tests/support/fake_smsc.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/test_support.h"

namespace {

using pondrel::SmppPdu;

// ---- The module's entry points -----------------------------------------------------------

using Engine = PondrelEngine;

// ---- An SMS centre that holds its submit_sm answers until the test releases them --------

class HoldingSmsc {
 public:
  HoldingSmsc()
      : smsc_([this](FakeSmsc& centre, const SmppPdu& pdu) {
          if (pdu.commandId != pondrel::kSubmitSm) return FakeSmsc::Standard(centre, pdu);
          std::lock_guard<std::mutex> hold(lock_);
          held_.push_back(pdu);
        }) {}

  FakeSmsc& centre() { return smsc_; }
  // Waits until count submit_sm were read; their requests in arrival order.
  std::vector<SmppPdu> Held(size_t count) {
    // The centre records a PDU before its handler holds it: wait for the handler's list.
    EXPECT_TRUE(smsc_.WaitForCount(pondrel::kSubmitSm, count));
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (held_.size() >= count) return held_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "fewer than " << count << " submit_sm held";
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
  }
  // Answers the held submit_sm with that sequence: the status, and id "ID<sequence>".
  void Answer(uint32_t sequence, uint32_t status) {
    SmppPdu request;
    request.commandId = pondrel::kSubmitSm;
    request.sequence = sequence;
    SmppPdu answer = Reply(request, status);
    if (status == 0) answer.messageId = "ID" + std::to_string(sequence);
    smsc_.Send(answer);
  }

 private:
  std::mutex lock_;
  std::vector<SmppPdu> held_;
  FakeSmsc smsc_;  // last: its thread stops before the members it uses go
};

// ---- What the receive callback saw --------------------------------------------------------

std::mutex callbackLock;
std::vector<std::string> callbackTexts;
std::atomic<int> callbackAnswer{0};
std::function<void()> duringCallback;  // runs inside the callback, before it answers

int RecordingCallback(const char* /*connection*/, const char* /*sender*/,
                      const char* /*recipient*/, unsigned /*pid*/, unsigned /*dcs*/,
                      const char* /*udh*/, const char* data, unsigned /*messageFlags*/,
                      int /*binary*/, const char* /*receiptMessageId*/,
                      const char* /*extraParameters*/) {
  {
    std::lock_guard<std::mutex> hold(callbackLock);
    callbackTexts.push_back(data);
  }
  if (duringCallback) duringCallback();
  return callbackAnswer.load();
}

std::vector<std::string> CallbackTexts() {
  std::lock_guard<std::mutex> hold(callbackLock);
  return callbackTexts;
}

// The gateway's part of one submission: the slot and the id buffer it hands over.
struct Submission {
  SmppAsyncSlot slot;
  char smscId[kSmppMessageIdSize] = "ReceiptId";
  bool Completed() const { return slot.completed.load(std::memory_order_acquire) != 0; }
};

// ---- Fixture -----------------------------------------------------------------------------

class SmppAsyncEngine : public ::testing::Test {
 public:  // the table cases below call the helpers through the fixture
  void SetUp() override {
    ASSERT_NE(LoadEngine().handle, nullptr) << dlerror();
    engine_ = &LoadEngine();
    ASSERT_NE(engine_->submitAsync, nullptr);
    {
      std::lock_guard<std::mutex> hold(callbackLock);
      callbackTexts.clear();
    }
    callbackAnswer = 0;
    duringCallback = nullptr;
    engine_->setCallback(RecordingCallback);
  }
  void TearDown() override {
    InstallClock(nullptr);
    for (int socket : sockets_) close(socket);
    duringCallback = nullptr;
  }

  std::string NameFor(FakeSmsc& smsc) { return "SMPP - 127.0.0.1:" + std::to_string(smsc.port()); }
  void WriteSettings(FakeSmsc& smsc, const std::string& sectionKeys) {
    const std::string ini = "[TOLLAN]\r\n[" + EncodeConnectionName(NameFor(smsc)) + "]\r\n" +
                            sectionKeys;
    dirs_.push_back(std::make_unique<TempDir>());
    ASSERT_TRUE(UseDataFolder(*dirs_.back(), ini));
  }
  int Bound(FakeSmsc& smsc, int bindType = kSmppBindTransmitter) {
    const int socket = IPV6OpenSocket(0, 0);
    EXPECT_GE(socket, 0);
    sockets_.push_back(socket);
    EXPECT_EQ(engine_->connect(socket, NameFor(smsc).c_str(), "127.0.0.1", smsc.port()), 0);
    EXPECT_EQ(engine_->bind(socket, nullptr, NameFor(smsc).c_str(), 0x34, bindType, "gw",
                            "secret", ""),
              0);
    return socket;
  }
  int SubmitAsync(int socket, FakeSmsc& smsc, Submission* submission,
                  const std::string& data, unsigned flags = 0) {
    return engine_->submitAsync(socket, nullptr, NameFor(smsc).c_str(), 0x34, "+447700900001",
                                "447700900002", 0, 0, "", data.c_str(), flags, 0,
                                submission->smscId, "LOCAL1", "LocalUser=alice",
                                &submission->slot);
  }
  int Yield(int socket, FakeSmsc& smsc, int wait = 0) {
    int failure = 0;
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, wait, &failure);
    return failure;
  }
  // Yields (each waiting for traffic) until the predicate holds; false after a generous 60 s.
  // A yield may return having read only part of what is waiting, so the limit is time, not a
  // count of yields: on a loaded machine hundreds of answers can take many yields.
  bool YieldUntil(int socket, FakeSmsc& smsc, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) Yield(socket, smsc, 1);
    return done();
  }
  // A completed slot is the gateway's: re-arms it and checks that nothing the engine can
  // still be asked to do (time-outs, cancel, yields, the session's end) completes it again.
  void ExpectNoSecondCompletion(int socket, FakeSmsc& smsc, std::vector<Submission*> done) {
    for (Submission* submission : done) {
      submission->slot.completed.store(0);
      submission->slot.result = 12345;
      submission->slot.cancel.store(1);
    }
    // Far beyond any deadline, whichever clock it was taken on.
    ManualClock manual;
    manual.AdvanceMs(10LL * 365 * 24 * 3600 * 1000);
    InstallClock(&manual);
    for (int i = 0; i < 3; ++i) Yield(socket, smsc, 0);
    engine_->checkLinkStatus(socket, nullptr, nullptr);
    engine_->unbind(socket, nullptr, NameFor(smsc).c_str(), 0x34);
    InstallClock(nullptr);
    for (Submission* submission : done) {
      EXPECT_FALSE(submission->Completed());
      EXPECT_EQ(submission->slot.result, 12345);
    }
  }

  const Engine* engine_ = nullptr;
  std::vector<std::unique_ptr<TempDir>> dirs_;
  std::vector<int> sockets_;
};

// ---- Completion by response --------------------------------------------------------------

// The answers come in reverse order and each slot gets its own submission's result, from
// whichever engine call happens to read them.
TEST_F(SmppAsyncEngine, ResponsesInAnyOrderCompleteTheirOwnSlotOnAnyReadingCall) {
  const struct {
    const char* reader;
    std::function<void(SmppAsyncEngine&, int, FakeSmsc&)> read;
  } readers[] = {
      {"yield", [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) { t.Yield(socket, smsc, 1); }},
      {"enquire_link",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) {
         EXPECT_EQ(t.engine_->enquireLink(socket, nullptr, t.NameFor(smsc).c_str(), 0x34), 0);
       }},
      {"submit_sm",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) {
         // The synchronous submission is held too: answered by the test below.
         char id[kSmppMessageIdSize] = "";
         t.engine_->submit(socket, nullptr, t.NameFor(smsc).c_str(), 0x34, "+447700900001",
                           "447700900002", 0, 0, "", "sync", 0, 0, id, "L", "");
       }},
      {"another asynchronous submission",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) {
         static Submission extra;
         extra.slot.completed.store(0);
         EXPECT_EQ(t.SubmitAsync(socket, smsc, &extra, "extra"), 0);
       }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.reader);
    HoldingSmsc holding;
    FakeSmsc& smsc = holding.centre();
    WriteSettings(smsc, "CommandTimeout=30\r\n");
    const int socket = Bound(smsc);
    std::array<Submission, 3> submissions;
    const char* texts[] = {"first", "second", "third"};
    // The second asks for a receipt: the engine marks the slot, the gateway stores the id.
    const unsigned flags[] = {0, 0x02, 0};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(SubmitAsync(socket, smsc, &submissions[i], texts[i], flags[i]), 0);
    }
    const std::vector<SmppPdu> held = holding.Held(3);
    ASSERT_EQ(held.size(), 3u);
    for (const auto& submission : submissions) EXPECT_FALSE(submission.Completed());
    EXPECT_EQ(held[1].registeredDelivery, 1);

    const uint32_t statuses[] = {0, 0x58, 0};
    for (int i = 2; i >= 0; --i) holding.Answer(held[i].sequence, statuses[i]);
    if (std::string(reader.reader) == "submit_sm") {
      // Its own answer comes last, after the three.
      std::thread answerLater([&] {
        const auto all = holding.Held(4);
        holding.Answer(all[3].sequence, 0);
      });
      reader.read(*this, socket, smsc);
      answerLater.join();
    } else {
      reader.read(*this, socket, smsc);
    }
    ASSERT_TRUE(YieldUntil(socket, smsc, [&] {
      return submissions[0].Completed() && submissions[1].Completed() &&
             submissions[2].Completed();
    }));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(texts[i]);
      EXPECT_EQ(held[i].shortMessage, texts[i]);
      EXPECT_EQ(submissions[i].slot.result, static_cast<int>(statuses[i]));
    }
    EXPECT_STREQ(submissions[0].smscId, ("ID" + std::to_string(held[0].sequence)).c_str());
    EXPECT_STREQ(submissions[2].smscId, ("ID" + std::to_string(held[2].sequence)).c_str());
    EXPECT_EQ(submissions[0].slot.recordMessageId, 0);
    // Refused: no id and nothing to record.
    EXPECT_EQ(submissions[1].slot.recordMessageId, 0);
    EXPECT_STREQ(submissions[1].smscId, "ReceiptId");
    ExpectNoSecondCompletion(socket, smsc, {&submissions[0], &submissions[1], &submissions[2]});
  }
}

TEST_F(SmppAsyncEngine, AcceptedReceiptRequestMarksTheSlotAndLeavesTheStoreToTheGateway) {
  HoldingSmsc holding;
  FakeSmsc& smsc = holding.centre();
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  Submission submission;
  ASSERT_EQ(SubmitAsync(socket, smsc, &submission, "receipt please", 0x02), 0);
  holding.Answer(holding.Held(1)[0].sequence, 0);
  ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return submission.Completed(); }));
  EXPECT_EQ(submission.slot.result, 0);
  EXPECT_EQ(submission.slot.recordMessageId, 1);
  // The gateway's completion stores the id; the engine must not have done it already.
  char localId[kMessageIdFieldSize] = "";
  char account[kMessageIdFieldSize] = "";
  char sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  EXPECT_EQ(SMSCMessageIdGet2(NameFor(smsc).c_str(), submission.smscId, localId, account, sender,
                              recipient, nullptr),
            0);
}

TEST_F(SmppAsyncEngine, GenericNackCompletesWithAFailureAndAnUnencodableMessageIsRefusedAtOnce) {
  FakeSmsc smsc([](FakeSmsc& centre, const SmppPdu& pdu) {
    if (pdu.commandId != pondrel::kSubmitSm) return FakeSmsc::Standard(centre, pdu);
    SmppPdu nack;
    nack.commandId = pondrel::kGenericNack;
    nack.sequence = pdu.sequence;
    centre.Send(nack);  // without a status
  });
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  Submission nacked;
  ASSERT_EQ(SubmitAsync(socket, smsc, &nacked, "nack me"), 0);
  ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return nacked.Completed(); }));
  EXPECT_NE(nacked.slot.result, 0);

  // Odd hex is no binary message: refused at once, the slot untouched, nothing sent.
  Submission refused;
  EXPECT_EQ(engine_->submitAsync(socket, nullptr, NameFor(smsc).c_str(), 0x34, "+1", "2", 0,
                                 0xF5, "", "ABC", 0, 1, refused.smscId, "L", "", &refused.slot),
            kSmppCannotEncode);
  EXPECT_FALSE(refused.Completed());
  EXPECT_EQ(smsc.ReceivedOf(pondrel::kSubmitSm).size(), 1u);
}

// ---- Time-out and cancel -----------------------------------------------------------------

TEST_F(SmppAsyncEngine, UnansweredSubmissionCompletesWithTimeoutAfterCommandTimeout) {
  HoldingSmsc holding;
  FakeSmsc& smsc = holding.centre();
  WriteSettings(smsc, "CommandTimeout=30\r\n");
  const int socket = Bound(smsc);
  ManualClock manual;
  InstallClock(&manual);
  Submission early, late;
  ASSERT_EQ(SubmitAsync(socket, smsc, &early, "early"), 0);
  manual.AdvanceMs(10000);
  ASSERT_EQ(SubmitAsync(socket, smsc, &late, "late"), 0);
  const auto held = holding.Held(2);

  manual.AdvanceMs(19000);  // 29 s after the first
  EXPECT_EQ(Yield(socket, smsc), 0);
  EXPECT_FALSE(early.Completed());
  manual.AdvanceMs(2000);  // 31 s
  EXPECT_EQ(Yield(socket, smsc), 0);
  ASSERT_TRUE(early.Completed());
  EXPECT_EQ(early.slot.result, kSmppTimeout);
  EXPECT_FALSE(late.Completed());

  // The late one is answered in time; the answer to the expired one, arriving after it,
  // changes nothing.
  holding.Answer(held[1].sequence, 0);
  holding.Answer(held[0].sequence, 0);
  for (int i = 0; i < 500 && !late.Completed(); ++i) {
    Yield(socket, smsc, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // real time: the answers travel
  }
  ASSERT_TRUE(late.Completed());
  EXPECT_EQ(late.slot.result, 0);
  EXPECT_EQ(early.slot.result, kSmppTimeout);
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  ExpectNoSecondCompletion(socket, smsc, {&early, &late});
}

TEST_F(SmppAsyncEngine, CancelledSubmissionGetsOneMoreYieldForItsAnswer) {
  HoldingSmsc holding;
  FakeSmsc& smsc = holding.centre();
  WriteSettings(smsc, "CommandTimeout=600\r\n");
  const int socket = Bound(smsc);
  Submission answered, silent, notCancelled;
  ASSERT_EQ(SubmitAsync(socket, smsc, &answered, "answered"), 0);
  ASSERT_EQ(SubmitAsync(socket, smsc, &silent, "silent"), 0);
  ASSERT_EQ(SubmitAsync(socket, smsc, &notCancelled, "kept"), 0);
  const auto held = holding.Held(3);
  answered.slot.cancel.store(1, std::memory_order_release);
  silent.slot.cancel.store(1, std::memory_order_release);

  EXPECT_EQ(Yield(socket, smsc), 0);  // sees the cancel: not over yet
  EXPECT_FALSE(answered.Completed());
  EXPECT_FALSE(silent.Completed());

  holding.Answer(held[0].sequence, 0);
  EXPECT_EQ(Yield(socket, smsc, 1), 0);  // the one more yield, which reads that answer
  ASSERT_TRUE(answered.Completed());
  EXPECT_EQ(answered.slot.result, 0);
  ASSERT_TRUE(silent.Completed());
  EXPECT_EQ(silent.slot.result, kSmppTimeout);
  EXPECT_FALSE(notCancelled.Completed());
  ExpectNoSecondCompletion(socket, smsc, {&answered, &silent});
}

// ---- The end of a session ----------------------------------------------------------------

TEST_F(SmppAsyncEngine, EverySubmissionOfAnEndedSessionCompletesWithLinkBroken) {
  const struct {
    const char* how;
    // Ends the session of the socket; may replace the descriptor's link.
    std::function<void(SmppAsyncEngine&, int, FakeSmsc&, FakeSmsc&)> end;
  } endings[] = {
      {"the SMS centre drops the link",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc, FakeSmsc&) {
         smsc.Disconnect();
         t.YieldUntil(socket, smsc, [&] {
           int failure = 0;
           t.engine_->yield(socket, nullptr, t.NameFor(smsc).c_str(), 0x34, 0, &failure);
           return failure != 0;
         });
       }},
      {"unbind", [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc,
                    FakeSmsc&) { EXPECT_EQ(t.engine_->unbind(socket, nullptr, t.NameFor(smsc).c_str(), 0x34), 0); }},
      {"a new connect on the descriptor",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc, FakeSmsc& other) {
         // The same descriptor number now carries a link to another centre.
         const int fresh = IPV6OpenSocket(0, 0);
         ASSERT_GE(fresh, 0);
         ASSERT_EQ(dup2(fresh, socket), socket);
         close(fresh);
         ASSERT_EQ(t.engine_->connect(socket, t.NameFor(smsc).c_str(), "127.0.0.1",
                                      other.port()),
                   0);
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    HoldingSmsc holding;
    FakeSmsc other;
    FakeSmsc& smsc = holding.centre();
    WriteSettings(smsc, "CommandTimeout=600\r\n");
    const int socket = Bound(smsc);
    std::array<Submission, 4> submissions;
    for (auto& submission : submissions) ASSERT_EQ(SubmitAsync(socket, smsc, &submission, "x"), 0);
    holding.Held(submissions.size());
    ending.end(*this, socket, smsc, other);
    for (const auto& submission : submissions) {
      ASSERT_TRUE(submission.Completed());
      EXPECT_EQ(submission.slot.result, kSmppLinkBroken);
    }
    // A submission on the ended session is refused at once.
    Submission after;
    if (std::string(ending.how) != "a new connect on the descriptor") {
      EXPECT_EQ(SubmitAsync(socket, smsc, &after, "after"), kSmppLinkBroken);
      EXPECT_FALSE(after.Completed());
    }
    ExpectNoSecondCompletion(
        socket, smsc, {&submissions[0], &submissions[1], &submissions[2], &submissions[3]});
  }
}

// Octets the socket has put on the wire so far.
uint64_t BytesSent(int socket) {
  tcp_info info{};
  socklen_t size = sizeof(info);
  EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  return info.tcpi_bytes_sent;
}

// Held sends stay in the engine until they are let go or a call waits for the peer, then
// leave in their order, each submission answered and completed once; a session that ends
// while sends are held completes their slots with a broken link.
TEST_F(SmppAsyncEngine, HeldSubmissionsLeaveTogetherInOrderWhenLetGoOrBeforeAWait) {
  const struct {
    const char* how;
    std::function<void(SmppAsyncEngine&, int, FakeSmsc&)> release;
  } releases[] = {
      {"let go", [](SmppAsyncEngine& t, int socket,
                    FakeSmsc&) { EXPECT_EQ(t.engine_->holdSends(socket, nullptr, 0), 0); }},
      {"a yield that waits", [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) { t.Yield(socket, smsc, 1); }},
      {"enquire_link",
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc) {
         EXPECT_EQ(t.engine_->enquireLink(socket, nullptr, t.NameFor(smsc).c_str(), 0x34), 0);
       }},
  };
  ASSERT_NE(engine_->holdSends, nullptr);
  for (const auto& release : releases) {
    SCOPED_TRACE(release.how);
    HoldingSmsc holding;
    FakeSmsc& smsc = holding.centre();
    WriteSettings(smsc, "CommandTimeout=30\r\n");
    const int socket = Bound(smsc);
    const uint64_t before = BytesSent(socket);
    ASSERT_EQ(engine_->holdSends(socket, nullptr, 1), 0);
    std::array<Submission, 3> submissions;
    const char* texts[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(SubmitAsync(socket, smsc, &submissions[i], texts[i]), 0);
    Yield(socket, smsc, 0);  // a yield that does not wait keeps them
    EXPECT_EQ(BytesSent(socket), before);
    release.release(*this, socket, smsc);
    const std::vector<SmppPdu> held = holding.Held(3);
    ASSERT_EQ(held.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(held[i].shortMessage, texts[i]);
      holding.Answer(held[i].sequence, 0);
    }
    EXPECT_EQ(engine_->holdSends(socket, nullptr, 0), 0);
    ASSERT_TRUE(YieldUntil(socket, smsc, [&] {
      return submissions[0].Completed() && submissions[1].Completed() &&
             submissions[2].Completed();
    }));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(submissions[i].slot.result, 0);
      EXPECT_STREQ(submissions[i].smscId, ("ID" + std::to_string(held[i].sequence)).c_str());
    }
    ExpectNoSecondCompletion(socket, smsc, {&submissions[0], &submissions[1], &submissions[2]});
  }
  {
    SCOPED_TRACE("the SMS centre drops the link while sends are held");
    HoldingSmsc holding;
    FakeSmsc& smsc = holding.centre();
    WriteSettings(smsc, "CommandTimeout=30\r\n");
    const int socket = Bound(smsc);
    ASSERT_EQ(engine_->holdSends(socket, nullptr, 1), 0);
    Submission submission;
    ASSERT_EQ(SubmitAsync(socket, smsc, &submission, "held"), 0);
    smsc.Disconnect();
    ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return submission.Completed(); }));
    EXPECT_EQ(submission.slot.result, kSmppLinkBroken);
    EXPECT_EQ(engine_->holdSends(socket, nullptr, 0), kSmppLinkBroken);
  }
}

// Within a batch of held sends the socket is read once; the first submission after the
// batch's write reads again, so an answer that came meanwhile completes its slot there and
// then, without waiting for a yield.
TEST_F(SmppAsyncEngine, AnAnswerIsReadByTheFirstSubmissionAfterTheBatchsWrite) {
  HoldingSmsc holding;
  FakeSmsc& smsc = holding.centre();
  WriteSettings(smsc, "CommandTimeout=30\r\n");
  const int socket = Bound(smsc);
  ASSERT_EQ(engine_->holdSends(socket, nullptr, 1), 0);
  Submission first;
  ASSERT_EQ(SubmitAsync(socket, smsc, &first, "first"), 0);  // finds the socket empty
  ASSERT_EQ(engine_->holdSends(socket, nullptr, 0), 0);
  const std::vector<SmppPdu> held = holding.Held(1);
  ASSERT_EQ(held.size(), 1u);
  holding.Answer(held[0].sequence, 0);
  int waiting = 0;
  for (int i = 0; i < 5000 && waiting == 0; ++i) {
    ASSERT_EQ(ioctl(socket, FIONREAD, &waiting), 0);
    if (waiting == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(waiting, 0) << "the answer never reached the socket";
  EXPECT_FALSE(first.Completed());

  ASSERT_EQ(engine_->holdSends(socket, nullptr, 1), 0);
  Submission second;
  ASSERT_EQ(SubmitAsync(socket, smsc, &second, "second"), 0);
  EXPECT_TRUE(first.Completed());
  EXPECT_EQ(first.slot.result, 0);
  ASSERT_EQ(engine_->holdSends(socket, nullptr, 0), 0);
  holding.Answer(holding.Held(2)[1].sequence, 0);
  ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return second.Completed(); }));
  ExpectNoSecondCompletion(socket, smsc, {&first, &second});
}

// Many submissions from two threads with answers in a shuffled order: each slot exactly
// once, with its own id.
TEST_F(SmppAsyncEngine, ConcurrentSubmittersAndReadersCompleteEachSlotOnce) {
  constexpr int kEach = 200;
  FakeSmsc smsc;  // answers at once, in order; the two threads interleave the reading
  WriteSettings(smsc, "CommandTimeout=60\r\n");
  const int socket = Bound(smsc);
  std::vector<std::unique_ptr<Submission>> submissions;
  for (int i = 0; i < 2 * kEach; ++i) submissions.push_back(std::make_unique<Submission>());
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(SubmitAsync(socket, smsc, submissions[t * kEach + i].get(), "m"), 0);
        Yield(socket, smsc, 0);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(YieldUntil(socket, smsc, [&] {
    for (const auto& submission : submissions) {
      if (!submission->Completed()) return false;
    }
    return true;
  }));
  std::vector<std::string> ids;
  for (const auto& submission : submissions) {
    EXPECT_EQ(submission->slot.result, 0);
    ids.push_back(submission->smscId);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end()) << "an id reached two slots";
}

// ---- The receive queue --------------------------------------------------------------------

TEST_F(SmppAsyncEngine, WithAWindowReceivedMessagesWaitForTheQueueAndAreAnsweredAfterStoring) {
  const struct {
    int answer;
  } cases[] = {{0}, {0x08}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeSmsc smsc;
    WriteSettings(smsc, "WindowSize=10\r\n");
    const int socket = Bound(smsc, kSmppBindTransceiver);
    const std::string name = NameFor(smsc);
    EventHandle event = CreateEventForInterface("SmppReceiveAsync", name.c_str());
    if (event == nullptr) event = OpenEventForInterface("SmppReceiveAsync", name.c_str());
    ASSERT_NE(event, nullptr);
    callbackAnswer = c.answer;
    smsc.Send(TextDeliverSm(41, "first"));
    smsc.Send(TextDeliverSm(42, "second"));
    // The yield reads them but neither stores nor answers them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Yield(socket, smsc, 1), 0);
    EXPECT_TRUE(CallbackTexts().empty());
    EXPECT_FALSE(smsc.WaitFor(pondrel::kDeliverSmResp, 100));
    EXPECT_EQ(WaitForSocketOrInterfaceEvent(-1, event, 2000), 2);

    engine_->receiveFromAsyncQ(name.c_str());
    EXPECT_EQ(CallbackTexts(), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(smsc.WaitForCount(pondrel::kDeliverSmResp, 2));
    const auto answers = smsc.ReceivedOf(pondrel::kDeliverSmResp);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].sequence, 41u);
    EXPECT_EQ(answers[1].sequence, 42u);
    EXPECT_EQ(answers[0].commandStatus, static_cast<uint32_t>(c.answer));
    // Drained: a second call finds nothing.
    engine_->receiveFromAsyncQ(name.c_str());
    EXPECT_EQ(CallbackTexts().size(), 2u);
    CloseEventForInterface(event);
    std::lock_guard<std::mutex> hold(callbackLock);
    callbackTexts.clear();
  }
}

TEST_F(SmppAsyncEngine, QueuedMessageOfAnEndedSessionIsNeverAnswered) {
  const struct {
    const char* how;
    bool storedFirst;  // the session ends while the callback stores the message
    std::function<void(SmppAsyncEngine&, int, FakeSmsc&, FakeSmsc&)> end;
  } endings[] = {
      {"unbind", false,
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc, FakeSmsc&) {
         t.engine_->unbind(socket, nullptr, t.NameFor(smsc).c_str(), 0x34);
       }},
      {"unbind while storing", true,
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc, FakeSmsc&) {
         t.engine_->unbind(socket, nullptr, t.NameFor(smsc).c_str(), 0x34);
       }},
      {"a new link on the descriptor", false,
       [](SmppAsyncEngine& t, int socket, FakeSmsc& smsc, FakeSmsc& other) {
         const int fresh = IPV6OpenSocket(0, 0);
         ASSERT_GE(fresh, 0);
         ASSERT_EQ(dup2(fresh, socket), socket);
         close(fresh);
         ASSERT_EQ(t.engine_->connect(socket, t.NameFor(smsc).c_str(), "127.0.0.1",
                                      other.port()),
                   0);
         ASSERT_EQ(t.engine_->bind(socket, nullptr, t.NameFor(smsc).c_str(), 0x34,
                                   kSmppBindTransceiver, "gw", "secret", ""),
                   0);
       }},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    {
      std::lock_guard<std::mutex> hold(callbackLock);
      callbackTexts.clear();
    }
    FakeSmsc smsc;
    FakeSmsc other;
    WriteSettings(smsc, "WindowSize=10\r\n");
    const int socket = Bound(smsc, kSmppBindTransceiver);
    const std::string name = NameFor(smsc);
    smsc.Send(TextDeliverSm(51, "queued"));
    ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return !smsc.Received().empty(); }));
    for (int i = 0; i < 3; ++i) Yield(socket, smsc, 1);
    if (ending.storedFirst) {
      duringCallback = [&] { ending.end(*this, socket, smsc, other); };
    } else {
      ending.end(*this, socket, smsc, other);
    }
    engine_->receiveFromAsyncQ(name.c_str());
    duringCallback = nullptr;
    // Stored only when the link still stood at the time; answered never.
    EXPECT_EQ(CallbackTexts().size(), ending.storedFirst ? 1u : 0u);
    EXPECT_FALSE(smsc.WaitFor(pondrel::kDeliverSmResp, 200));
    EXPECT_FALSE(other.WaitFor(pondrel::kDeliverSmResp, 200));
    EXPECT_TRUE(other.ReceivedOf(pondrel::kDeliverSmResp).empty());
  }
}

// A message no receive thread took within "ReceiveAnswerTimeout" is refused unstored with a
// system error, by the link's reader or by the receive thread that meets it first; one that
// arrived later is stored and accepted as usual.
TEST_F(SmppAsyncEngine, MessageWaitingPastTheAnswerTimeoutIsRefusedUnstored) {
  const struct {
    const char* who;
    bool byReader;
  } cases[] = {{"the reader", true}, {"a receive thread", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    {
      std::lock_guard<std::mutex> hold(callbackLock);
      callbackTexts.clear();
    }
    ManualClock manual;
    InstallClock(&manual);
    FakeSmsc smsc;
    WriteSettings(smsc, "WindowSize=10\r\nReceiveAnswerTimeout=5\r\n");
    const int socket = Bound(smsc, kSmppBindTransceiver);
    // Loopback hands what the centre sent over at once: yielding until the socket holds
    // nothing more has the engine read (and queued) all of it.
    const auto readAll = [&] {
      for (int pending = 1, i = 0; pending > 0 && i < 10000; ++i) {
        Yield(socket, smsc, 0);
        ioctl(socket, FIONREAD, &pending);
      }
    };
    smsc.Send(TextDeliverSm(71, "late"));
    smsc.Send(TextDeliverSm(72, "late too"));
    readAll();
    manual.AdvanceMs(6000);
    if (c.byReader) Yield(socket, smsc, 0);
    smsc.Send(TextDeliverSm(73, "in time"));
    readAll();
    engine_->receiveFromAsyncQ(NameFor(smsc).c_str());
    ASSERT_TRUE(smsc.WaitForCount(pondrel::kDeliverSmResp, 3));
    for (const SmppPdu& answer : smsc.ReceivedOf(pondrel::kDeliverSmResp)) {
      SCOPED_TRACE(answer.sequence);
      EXPECT_EQ(answer.commandStatus, answer.sequence == 73 ? 0u : pondrel::kEsmeRsyserr);
    }
    EXPECT_EQ(CallbackTexts(), (std::vector<std::string>{"in time"}));
    InstallClock(nullptr);
  }
}

// A centre that stops reading while it sends: the receive thread stores and answers without
// waiting for it, the link reads on, and the answers go out once it reads again. One that
// then reads nothing for 60 s has its link ended, with that reason.
TEST_F(SmppAsyncEngine, AnswersWaitForACentreThatDoesNotReadWhileTheLinkReadsOn) {
  ASSERT_NE(engine_->writeQueuedAnswers, nullptr);
  ASSERT_NE(engine_->linkEndReason, nullptr);
  ManualClock manual;
  InstallClock(&manual);
  constexpr int kSmallBuffer = 4096;
  const int listener = ListenOnLoopbackV4(1);
  ASSERT_GE(listener, 0);
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  const std::string name = "SMPP - 127.0.0.1:" + std::to_string(BoundPort(listener));
  dirs_.push_back(std::make_unique<TempDir>());
  ASSERT_TRUE(UseDataFolder(*dirs_.back(), "[TOLLAN]\r\n[" + EncodeConnectionName(name) + "]\r\nWindowSize=10\r\n"));
  const int socket = IPV6OpenSocket(0, 0);
  ASSERT_GE(socket, 0);
  sockets_.push_back(socket);
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kSmallBuffer, sizeof(kSmallBuffer));
  ASSERT_EQ(engine_->connect(socket, name.c_str(), "127.0.0.1", BoundPort(listener)), 0);
  const int centre = AcceptWithin(listener, 5000, nullptr);
  ASSERT_GE(centre, 0);
  sockets_.push_back(centre);
  close(listener);
  std::string input;  // what the centre read and has not decoded
  // Reads what the centre was sent until count answers arrived (or a minute went by).
  const auto readAnswers = [&](size_t count, std::vector<SmppPdu>* answers) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answers->size() < count && std::chrono::steady_clock::now() < limit) {
      char chunk[4096];
      const ssize_t got = recv(centre, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (got > 0) input.append(chunk, static_cast<size_t>(got));
      SmppPdu pdu;
      size_t used = 0;
      while (pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &pdu, &used) ==
             pondrel::DecodeStatus::kOk) {
        input.erase(0, used);
        if (pdu.commandId == pondrel::kDeliverSmResp) answers->push_back(pdu);
      }
      if (got <= 0) {
        engine_->writeQueuedAnswers(name.c_str(), 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  std::vector<SmppPdu> answers;
  std::thread bindAnswer([&] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    SmppPdu bind;
    size_t used = 0;
    while (pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(input.data()), input.size(), &bind, &used) !=
               pondrel::DecodeStatus::kOk &&
           std::chrono::steady_clock::now() < limit) {
      char chunk[512];
      const ssize_t got = recv(centre, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (got > 0) input.append(chunk, static_cast<size_t>(got));
      if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    input.erase(0, used);
    SmppPdu answer = Reply(bind);
    answer.systemId = "smsc";
    const std::string bytes = pondrel::EncodePdu(answer);
    EXPECT_EQ(send(centre, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  });
  EXPECT_EQ(engine_->bind(socket, nullptr, name.c_str(), 0x34, kSmppBindTransceiver, "gw", "secret", ""), 0);
  bindAnswer.join();

  // The centre writes and does not read; the link reads everything, then stores and answers.
  const auto flood = [&](uint32_t first, uint32_t count) {
    std::string bytes;
    for (uint32_t n = first; n < first + count; ++n) bytes += pondrel::EncodePdu(TextDeliverSm(n, "flood"));
    std::thread writer([&] { EXPECT_EQ(send(centre, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int failure = 0;
    const size_t stored = first - 1 + count;
    while (CallbackTexts().size() < stored && failure == 0 && std::chrono::steady_clock::now() < limit) {
      engine_->yield(socket, nullptr, name.c_str(), 0x34, 0, &failure);
      engine_->receiveFromAsyncQ(name.c_str());
    }
    writer.join();
    EXPECT_EQ(failure, 0);
  };
  constexpr uint32_t kFlood = 5000;
  flood(1, kFlood);
  EXPECT_EQ(CallbackTexts().size(), kFlood);
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  EXPECT_EQ(engine_->writeQueuedAnswers(name.c_str(), 10), 1) << "the answers fit the small buffers";

  readAnswers(kFlood, &answers);
  ASSERT_EQ(answers.size(), kFlood);
  for (const SmppPdu& answer : answers) EXPECT_EQ(answer.commandStatus, 0u);
  EXPECT_EQ(engine_->writeQueuedAnswers(name.c_str(), 10), 0);

  flood(kFlood + 1, kFlood);
  EXPECT_EQ(CallbackTexts().size(), 2 * kFlood);
  char reason[128] = "";
  EXPECT_EQ(engine_->linkEndReason(socket, reason, sizeof(reason)), 0);
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  manual.AdvanceMs(61000);
  int failure = 0;
  engine_->yield(socket, nullptr, name.c_str(), 0x34, 0, &failure);
  EXPECT_EQ(failure, 1);
  EXPECT_EQ(engine_->linkEndReason(socket, reason, sizeof(reason)), 1);
  EXPECT_STREQ(reason, "the SMS centre read nothing for 60 s");
  InstallClock(nullptr);
}

TEST_F(SmppAsyncEngine, WithoutAWindowReceivedMessagesAreStoredAndAnsweredAtOnce) {
  FakeSmsc smsc;
  WriteSettings(smsc, "WindowSize=0\r\n");
  const int socket = Bound(smsc, kSmppBindReceiver);
  smsc.Send(TextDeliverSm(61, "direct"));
  ASSERT_TRUE(YieldUntil(socket, smsc, [&] { return !CallbackTexts().empty(); }));
  EXPECT_TRUE(smsc.WaitFor(pondrel::kDeliverSmResp));
  engine_->receiveFromAsyncQ(NameFor(smsc).c_str());
  EXPECT_EQ(CallbackTexts().size(), 1u);
}

}  // namespace
