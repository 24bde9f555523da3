// The submission window of an SMPP link against a fake engine: scripted completions set on
// the entries' slots, then the window's completion, throttle rules, resubmission list,
// cancellation and helper threads, judged by the files left in the queue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/string_map.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/smsc/smpp/smpp_link.h"
#include "gateway/smsc/smpp/smpp_window.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/routing_settings.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"

namespace {

constexpr const char* kConnection = "SMPP - window";

const char* FakeErrorText(int code) {
  static thread_local char text[40];
  snprintf(text, sizeof(text), "status 0x%X", static_cast<unsigned>(code));
  return text;
}

// What the fake engine does to an entry in flight.
struct ScriptedCompletion {
  size_t entry;  // index in submission order
  int result;
  const char* smscId;
};

class SmppWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    StringMapInit();
    SetEventSyslogForTest(false);
    // Helpers start as on a machine with processors to spare, whatever this one has.
    SetSubmitHelperProcessorsForTest(8);
    engine_.errorText = FakeErrorText;
  }

  void TearDown() override {
    if (settings_) {
      // Whatever a case left in flight is answered and completed, so no claim outlives it.
      SmppSubmitAsyncQCancelAll(*queue_);
      for (SmppSubmitAsyncEntry* entry : entries_) Answer(entry, -1);
      CheckSmppSubmitAsyncQ(*queue_, 1000);
      queue_.reset();
      CloseInboundEntryState();
      settings_.reset();
    }
    SetEventSyslogForTest(true);
    SetSubmitHelperProcessorsForTest(0);
    StringMapTerm();
  }

  void Start(const std::string& tollanKeys = "", const std::string& connectionKeys = "") {
    settings_ = std::make_unique<RoutingSettings>(
        "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + std::string(kConnection) + "\r\n" + tollanKeys +
        "[" + kConnection + "]\r\n" + connectionKeys);
    OpenInboundEntryState();
    queue_ = std::make_shared<SmppSubmitAsyncQueue>();
    InitSmppSubmitAsyncQueue(*queue_, kConnection, engine_);
  }

  std::string Q(const std::string& name) const { return settings_->QueueFolder() + name; }

  // Queues a message file, claims it and hands it to the window as the pass would.
  SmppSubmitAsyncEntry* Submit(const std::string& name, const std::string& recipient,
                               uint32_t resubmitCount = 0) {
    const std::string path = Q(name);
    EXPECT_TRUE(WriteTextFile(path, "[SMS]\r\nPhoneNumber=" + recipient +
                                        "\r\nData=hello\r\nSubmitUser=alice\r\n"));
    auto entry = std::make_unique<SmppSubmitAsyncEntry>();
    entry->submission = std::make_unique<Submission>();
    Submission& submission = *entry->submission;
    EXPECT_EQ(ClaimFile(path, &submission.file), FileStatus::kOk);
    LoadSMSMessage(submission.file.Fd(), &submission.message);
    submission.fileName = name;
    submission.folderPath = settings_->QueueFolder();
    submission.path = path;
    submission.key = name;
    submission.localMessageId = name.substr(0, name.find('.'));
    submission.loadedRecipient = recipient;
    submission.receiptByLoadedFlags = true;
    submission.resubmitCount = resubmitCount;
    // The rules the window takes at a hand-over: the kind's, the queue-full marker its own.
    entry->rules.connectionName = kConnection;
    entry->rules.retryLimit = 20;
    entry->rules.classify = SmppLinkKind().classify;
    SmppSubmitAsyncEntry* raw = entry.get();
    SMPPSubmitAsyncQ(*queue_, std::move(entry));
    entries_.push_back(raw);
    return raw;
  }

  // The engine's side: result and id first, the completed flag last.
  void Answer(SmppSubmitAsyncEntry* entry, int result, const char* smscId = "") {
    if (entry == nullptr) return;
    entry->slot.result = result;
    snprintf(entry->smscMessageId, sizeof(entry->smscMessageId), "%s", smscId);
    entry->slot.completed.store(1, std::memory_order_release);
  }

  void Play(const std::vector<ScriptedCompletion>& script) {
    for (const ScriptedCompletion& step : script) {
      Answer(entries_[step.entry], step.result, step.smscId);
      entries_[step.entry] = nullptr;  // the window frees it once completed
    }
  }

  // Completes one entry and says which file it was (by which queue file left or changed).
  void CompleteOne() { EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 0), 1u); }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Q(name)); }
  std::string File(const std::string& name) const { return ReadTextFile(Q(name)); }
  std::string DebugLog() const { return settings_->DebugLog(); }

  SmppEngine engine_;
  std::unique_ptr<RoutingSettings> settings_;
  std::shared_ptr<SmppSubmitAsyncQueue> queue_;
  std::vector<SmppSubmitAsyncEntry*> entries_;  // null once handed back to the window
};

TEST_F(SmppWindow, CompletesTheFirstCompletedEntryInWindowOrder) {
  Start();
  for (const char* name : {"A.REQ", "B.REQ", "C.REQ", "D.REQ"}) Submit(name, "+15550001");
  EXPECT_EQ(queue_->depth.load(), 4u);

  // Nothing answered: nothing to complete.
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), 0u);

  // C and D are answered while A and B are still in flight: C goes first.
  Play({{3, 0, "ID-D"}, {2, 0, "ID-C"}});
  CompleteOne();
  EXPECT_FALSE(Exists("C.REQ"));
  EXPECT_TRUE(Exists("D.REQ"));
  EXPECT_TRUE(Exists("A.REQ"));
  EXPECT_EQ(queue_->depth.load(), 3u);

  Play({{0, 0, "ID-A"}});
  CompleteOne();
  EXPECT_FALSE(Exists("A.REQ"));
  EXPECT_TRUE(Exists("D.REQ"));
  CompleteOne();
  EXPECT_FALSE(Exists("D.REQ"));
  EXPECT_TRUE(Exists("B.REQ"));
  EXPECT_EQ(queue_->depth.load(), 1u);

  const std::string log = DebugLog();
  const size_t c = log.find("CheckSmppSubmitAsyncQ:  C");
  const size_t a = log.find("CheckSmppSubmitAsyncQ:  A", c == std::string::npos ? 0 : c);
  EXPECT_NE(c, std::string::npos) << log;
  EXPECT_NE(a, std::string::npos) << "A completes after C: " << log;
}

TEST_F(SmppWindow, IdsOfEntriesCompletedTogetherAreRecordedAsOneByOne) {
  Start();
  struct Case {
    const char* name;
    int result;
    const char* smscId;
    bool record;  // a receipt was asked
  };
  const std::vector<Case> cases = {
      {"A.REQ", 0, "ID-A", true},    {"B.REQ", 0, "ID-B", false},
      {"C.REQ", 0x45, "ID-C", true}, {"D.REQ", 0, "ID-D", true},
      {"E.REQ", 0, "ID-A", true},  // the same id again: the later message replaces A
  };
  for (const Case& c : cases) {
    SmppSubmitAsyncEntry* entry = Submit(c.name, "+15550002");
    entry->slot.recordMessageId = c.record ? 1 : 0;
  }
  for (size_t i = 0; i < cases.size(); ++i) Play({{i, cases[i].result, cases[i].smscId}});
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 10), cases.size());

  auto localId = [](const char* id) {
    char local[kMessageIdFieldSize] = "", account[kMessageIdFieldSize] = "";
    char sender[kMessageIdFieldSize] = "", recipient[kMessageIdFieldSize] = "";
    if (SMSCMessageIdGet2(kConnection, id, local, account, sender, recipient, nullptr) == 0) {
      return std::string("(none)");
    }
    return std::string(local) + " " + account + " " + recipient;
  };
  EXPECT_EQ(localId("ID-A"), "E alice +15550002");
  EXPECT_EQ(localId("ID-B"), "(none)");
  EXPECT_EQ(localId("ID-C"), "(none)");
  EXPECT_EQ(localId("ID-D"), "D alice +15550002");
  EXPECT_FALSE(Exists("A.REQ"));
  EXPECT_TRUE(Exists("C.REQ"));  // refused: kept for its retry
}

// The pass goes past a file the window holds without opening it: the window says so exactly
// while the file's entry is in it, so a file whose answer came is open to the pass again.
TEST_F(SmppWindow, HoldsAFileExactlyWhileItsEntryIsInTheWindow) {
  Start();
  Submit("A.REQ", "+15550001");
  Submit("B.REQ", "+15550002");
  EXPECT_TRUE(SmppSubmitAsyncQHolds(*queue_, Q("A.REQ")));
  EXPECT_TRUE(SmppSubmitAsyncQHolds(*queue_, Q("B.REQ")));
  EXPECT_FALSE(SmppSubmitAsyncQHolds(*queue_, Q("C.REQ")));

  // A ends without an answer: its file stays queued and must be free for the next pass.
  Play({{0, -1, ""}});
  CompleteOne();
  EXPECT_TRUE(Exists("A.REQ"));
  EXPECT_FALSE(SmppSubmitAsyncQHolds(*queue_, Q("A.REQ")));
  EXPECT_TRUE(SmppSubmitAsyncQHolds(*queue_, Q("B.REQ")));

  // Cancelled at the end of serving: nothing stays held.
  SmppSubmitAsyncQCancelAll(*queue_);
  Play({{1, -1, ""}});
  CompleteOne();
  EXPECT_FALSE(SmppSubmitAsyncQHolds(*queue_, Q("B.REQ")));
  EXPECT_EQ(queue_->depth.load(), 0u);
}

TEST_F(SmppWindow, ThrottleFlagFollowsTheLastCompletion) {
  const struct {
    const char* name;
    std::string connectionKeys;
    bool flagBefore;
    int result;
    bool flagAfter;
    bool queueFullMarked;
  } cases[] = {
      {"0x58 throttles", "", false, 0x58, true, false},
      {"0x14 throttles with ThrottleForQFull", "ThrottleForQFull=Yes\r\n", false, 0x14, true,
       false},
      {"0x14 without ThrottleForQFull marks the number", "", true, 0x14, true, true},
      {"a listed queue-full code keeps the flag", "SMPPQFullErrorCodes=0x61\r\n", true, 0x61,
       true, true},
      {"another error clears it", "", true, 0x45, false, false},
      {"success clears it", "", true, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    entries_.clear();
    Start("", c.connectionKeys);
    queue_->throttleForQFull = c.connectionKeys.find("ThrottleForQFull") != std::string::npos;
    queue_->throttle = c.flagBefore;
    Submit("M1.REQ", "+15550009");
    Play({{0, c.result, "ID1"}});
    CompleteOne();
    EXPECT_EQ(queue_->throttle.load(), c.flagAfter);
    // The marker holds back a later file to the same number.
    EXPECT_EQ(CheckQueueFullByNumber("+15550009", kConnection, "M2.REQ"), c.queueFullMarked);
    if (c.result != 0) {
      EXPECT_NE(File("M1.REQ").find("RetryCount=1"), std::string::npos) << File("M1.REQ");
    } else {
      EXPECT_FALSE(Exists("M1.REQ"));
    }
  }
}

TEST_F(SmppWindow, ResubmitListRefusesASecondRecordOfThePathInAnyCase) {
  Start();
  ThrottleResubmitEntry first{Q("M1.REQ"), "M1.REQ", "", 1};
  ThrottleResubmitEntry other{Q("m1.req"), "m1.req", "", 2};
  ThrottleResubmitEntry second{Q("M2.REQ"), "M2.REQ", "", 1};
  EXPECT_TRUE(ThrottleResubmitQAdd(*queue_, first));
  EXPECT_FALSE(ThrottleResubmitQAdd(*queue_, other));
  EXPECT_TRUE(ThrottleResubmitQAdd(*queue_, second));

  ThrottleResubmitEntry taken;
  ASSERT_TRUE(ThrottleResubmitQNext(*queue_, &taken));
  EXPECT_EQ(taken.path, first.path);
  EXPECT_EQ(taken.resubmitCount, 1u);
  // Once taken, the path may be listed again.
  EXPECT_TRUE(ThrottleResubmitQAdd(*queue_, other));
  ASSERT_TRUE(ThrottleResubmitQNext(*queue_, &taken));
  EXPECT_EQ(taken.path, second.path);
  ASSERT_TRUE(ThrottleResubmitQNext(*queue_, &taken));
  EXPECT_EQ(taken.path, other.path);
  EXPECT_FALSE(ThrottleResubmitQNext(*queue_, &taken));
}

TEST_F(SmppWindow, ThrottledFileIsResubmittedFiveTimesThenWaitsForItsRetryTime) {
  Start();
  uint32_t count = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Submit("M1.REQ", "+15550001", count);
    Play({{entries_.size() - 1, 0x58, ""}});
    CompleteOne();
    EXPECT_TRUE(Exists("M1.REQ")) << "kept for a retry";
    ThrottleResubmitEntry next;
    if (round < 5) {
      ASSERT_TRUE(ThrottleResubmitQNext(*queue_, &next));
      EXPECT_EQ(next.path, Q("M1.REQ"));
      EXPECT_EQ(next.resubmitCount, count + 1);
      count = next.resubmitCount;
    } else {
      EXPECT_FALSE(ThrottleResubmitQNext(*queue_, &next)) << "no sixth resubmission";
    }
  }
  const std::string log = DebugLog();
  EXPECT_EQ(CountOf(log, "AddToThrottleResubmitQ"), 5u) << log;
  EXPECT_EQ(CountOf(log, "ThrottleResubmitQCoun Exceeded"), 1u) << log;
}

TEST_F(SmppWindow, CancellationCompletesEveryEntryOnce) {
  Start();
  for (int i = 0; i < 7; ++i) Submit("M" + std::to_string(i) + ".REQ", "+1555000" + std::to_string(i));
  SmppSubmitAsyncQCancelAll(*queue_);
  for (SmppSubmitAsyncEntry*& entry : entries_) {
    EXPECT_EQ(entry->slot.cancel.load(), 1);
    Answer(entry, -1);  // cancelled and never answered
    entry = nullptr;
  }
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 100), 7u);
  EXPECT_EQ(queue_->depth.load(), 0u);
  EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 100), 0u) << "nothing completes twice";
  EXPECT_EQ(queue_->depth.load(), 0u) << "depth never below 0";
  for (int i = 0; i < 7; ++i) {
    const std::string name = "M" + std::to_string(i) + ".REQ";
    ASSERT_TRUE(Exists(name)) << name;
    EXPECT_EQ(CountOf(File(name), "RetryCount=1"), 1u) << File(name);
    // Claimable again: the window gave its claim back.
    SharedFile claim;
    EXPECT_EQ(ClaimFile(Q(name), &claim), FileStatus::kOk);
  }
}

TEST_F(SmppWindow, HelpersOnAndOffGiveTheSameEndState) {
  const std::vector<ScriptedCompletion> script = {
      {2, 0, "ID2"}, {0, 0x45, ""}, {1, 0x58, ""}, {4, 0, "ID4"}, {3, 0x0B, ""}};
  std::vector<std::string> endStates[2];
  for (int helpers = 0; helpers < 2; ++helpers) {
    SCOPED_TRACE(helpers == 1 ? "helpers" : "connection thread");
    TearDown();
    SetUp();
    entries_.clear();
    Start(helpers == 1 ? "SmppSubmitAsyncHelperThread=Yes\r\nAsyncCallbackThreads=3\r\n"
                       : "SmppSubmitAsyncHelperThread=No\r\n",
          "");
    EXPECT_EQ(StartSmppSubmitAsyncHelpers(queue_), helpers == 1 ? 3u : 0u);
    for (int i = 0; i < 5; ++i) Submit("M" + std::to_string(i) + ".REQ", "+1555000" + std::to_string(i));
    Play(script);
    if (helpers == 1) {
      SetEvent(queue_->submitEvent);
      for (int wait = 0; wait < 500 && queue_->depth.load() != 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        SetEvent(queue_->submitEvent);
      }
      StopSmppSubmitAsyncHelpers(*queue_);
      EXPECT_EQ(queue_->helperCount.load(), 0u);
    } else {
      EXPECT_EQ(CheckSmppSubmitAsyncQ(*queue_, 2), 3u) << "limit + 1 at most";
      CheckSmppSubmitAsyncQ(*queue_, 2);
    }
    EXPECT_EQ(queue_->depth.load(), 0u);
    for (int i = 0; i < 5; ++i) {
      const std::string name = "M" + std::to_string(i) + ".REQ";
      endStates[helpers].push_back(Exists(name) ? File(name) : std::string("gone"));
    }
  }
  for (size_t i = 0; i < endStates[0].size(); ++i) {
    SCOPED_TRACE(i);
    // Times in the retry sections may differ; what happened to each file must not.
    EXPECT_EQ(endStates[0][i] == "gone", endStates[1][i] == "gone");
    EXPECT_EQ(CountOf(endStates[0][i], "RetryCount=1"), CountOf(endStates[1][i], "RetryCount=1"));
  }
  EXPECT_EQ(endStates[0][2], "gone");
  EXPECT_EQ(endStates[0][4], "gone");
  EXPECT_NE(endStates[0][1], "gone") << "throttled: kept";
}

// Between files the connection thread wakes a helper only for a batch of answers; answers
// short of a batch are still completed, by the helper's own next look.
TEST_F(SmppWindow, HelperIsWokenForABatchAndCompletesAnswersShortOfOne) {
  Start("SmppSubmitAsyncHelperThread=Yes\r\nAsyncCallbackThreads=1\r\n", "");
  for (int i = 0; i < 4; ++i) Submit("B" + std::to_string(i) + ".REQ", "+1555100" + std::to_string(i));
  EXPECT_FALSE(WakeSmppSubmitAsyncHelper(*queue_, 2)) << "nothing answered";
  Play({{0, 0, "ID0"}});
  EXPECT_FALSE(WakeSmppSubmitAsyncHelper(*queue_, 2)) << "one answer of a batch of two";
  Play({{1, 0, "ID1"}});
  EXPECT_TRUE(WakeSmppSubmitAsyncHelper(*queue_, 2));
  EXPECT_FALSE(WakeSmppSubmitAsyncHelper(*queue_, 0)) << "woken already, not looked yet";
  // Nobody runs the event yet: the helper starts now and finds the wake and the answers.
  EXPECT_EQ(StartSmppSubmitAsyncHelpers(queue_), 1u);
  ASSERT_TRUE(WaitUntil(10000, [&] { return queue_->depth.load() == 2; }));
  // One more answer, and no wake at all.
  Play({{2, 0, "ID2"}});
  ASSERT_TRUE(WaitUntil(10000, [&] { return queue_->depth.load() == 1; }));
  EXPECT_FALSE(Exists("B2.REQ"));
  StopSmppSubmitAsyncHelpers(*queue_);
  EXPECT_EQ(queue_->helperCount.load(), 0u);
}

// With the helpers on, a process on one or two processors starts none (its connection
// thread completes the answers, as with the helpers off); from three on they start.
TEST_F(SmppWindow, HelpersStartOnlyWithProcessorsToSpare) {
  Start("SmppSubmitAsyncHelperThread=Yes\r\nAsyncCallbackThreads=3\r\n", "");
  const struct {
    unsigned processors;
    unsigned started;
  } cases[] = {{1, 0}, {2, 0}, {3, 3}, {8, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processors);
    SetSubmitHelperProcessorsForTest(c.processors);
    queue_->stopRequest = 0;
    EXPECT_EQ(StartSmppSubmitAsyncHelpers(queue_), c.started);
    EXPECT_EQ(queue_->helperCount.load(), c.started);
    StopSmppSubmitAsyncHelpers(*queue_);
    EXPECT_EQ(queue_->helperCount.load(), 0u);
  }
}

// A stop that comes before the helpers have run still ends every one of them: they are
// counted when started, not when they first run, and a helper that runs after the stop
// request leaves at once.
TEST_F(SmppWindow, StopRightAfterStartEndsEveryHelper) {
  Start("SmppSubmitAsyncHelperThread=Yes\r\nAsyncCallbackThreads=4\r\n", "");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    queue_->stopRequest = 0;
    EXPECT_EQ(StartSmppSubmitAsyncHelpers(queue_), 4u);
    StopSmppSubmitAsyncHelpers(*queue_);
    EXPECT_EQ(queue_->helperCount.load(), 0u);
  }
}

}  // namespace
