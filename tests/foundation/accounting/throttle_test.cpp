// Send pacing, interval gates, per-account user state and the socket activity table.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/send_throttle.h"
#include "foundation/http/socket/socket_activity.h"
#include "foundation/accounting/user_state.h"
#include "platform/clock/clock.h"

namespace {

// Milliseconds of the manual clock's monotonic count that bring timeGetTime to a wrap.
constexpr int64_t kWrapMs = int64_t{1} << 32;

// A manual clock, a chosen "MessageThrottleDelay" and a clear stop flag.
class Throttle : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallClock(&clock_);
    g_Gateway.stopFlag.store(0);
    SetDelay(0);
    ClearSendPacingStamps();
  }
  void TearDown() override {
    g_Gateway.stopFlag.store(0);
    PublishGatewayOptions(nullptr);
    InstallClock(nullptr);
  }
  void SetDelay(unsigned delayMs) {
    auto options = std::make_shared<GatewayOptions>();
    options->messageThrottleDelay = delayMs;
    PublishGatewayOptions(options);
  }

  ManualClock clock_;
};

// Waits (real time, bounded) until the flag is set; false when it never was.
bool WaitForFlag(const std::atomic<bool>& flag) {
  for (int i = 0; i < 5000 && !flag.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return flag.load();
}

TEST_F(Throttle, NoDelayAlwaysAllows) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ThrottleCheckSend());
  EXPECT_TRUE(ThrottleWaitSend());
}

TEST_F(Throttle, TwoSendersAtOneMomentGetOneTurnThenTheSecond250msLater) {
  SetDelay(250);
  // Two connections try at the same instant of the clock.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  bool results[2] = {false, false};
  std::vector<std::thread> senders;
  for (int i = 0; i < 2; ++i) {
    senders.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      results[i] = ThrottleCheckSend();
    });
  }
  while (ready.load() < 2) std::this_thread::yield();
  const uint32_t firstTurn = timeGetTime();
  go.store(true);
  for (std::thread& sender : senders) sender.join();
  EXPECT_NE(results[0], results[1]);

  // The refused one waits for its turn.
  std::atomic<bool> sent{false};
  std::atomic<uint32_t> sentAt{0};
  std::thread waiter([&] {
    EXPECT_TRUE(ThrottleWaitSend());
    sentAt.store(timeGetTime());
    sent.store(true);
  });
  clock_.AdvanceMs(249);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(sent.load()) << "allowed before its turn";
  clock_.AdvanceMs(1);
  EXPECT_TRUE(WaitForFlag(sent));
  waiter.join();
  EXPECT_GE(sentAt.load() - firstTurn, 250u);
  EXPECT_LE(sentAt.load() - firstTurn, 255u);
  // The turn was taken: nobody else goes at the same moment.
  EXPECT_FALSE(ThrottleCheckSend());
}

TEST_F(Throttle, DelayCountsFromTheLastAllowedSend) {
  SetDelay(250);
  ASSERT_TRUE(ThrottleCheckSend());
  clock_.AdvanceMs(249);
  EXPECT_FALSE(ThrottleCheckSend());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(ThrottleCheckSend());
  // A refusal does not move the stamp.
  clock_.AdvanceMs(100);
  EXPECT_FALSE(ThrottleCheckSend());
  clock_.AdvanceMs(150);
  EXPECT_TRUE(ThrottleCheckSend());
}

TEST_F(Throttle, WaitSendEndsOnTheStopFlag) {
  SetDelay(60000);
  ASSERT_TRUE(ThrottleCheckSend());
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    EXPECT_TRUE(ThrottleWaitSend());
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  g_Gateway.stopFlag.store(1);
  clock_.AdvanceMs(1);  // ends the 1 ms pause the waiter is in
  EXPECT_TRUE(WaitForFlag(done));
  waiter.join();
}

TEST_F(Throttle, IntervalElapsedCarriesNoOneMillisecondOvershoot) {
  const uint32_t now = timeGetTime();
  const struct {
    uint32_t interval;
    uint32_t ageMs;
    bool allowed;
    uint32_t expectedStamp;  // relative: now - value
  } cases[] = {
      {1000, 1001, true, 1},     // one millisecond over: stored as now - 1
      {1000, 1002, true, 0},     // more: stored as now
      {1000, 1000, true, 0},     // exactly the interval
      {1000, 999, false, 999},   // too early: stamp kept
      {0, 5, true, 0},           // no interval: now, always allowed
      {1, 2, true, 1},           // the rule holds for the smallest interval too
  };
  for (const auto& c : cases) {
    uint32_t stamp = now - c.ageMs;
    EXPECT_EQ(IntervalElapsed(c.interval, &stamp), c.allowed) << c.interval << "/" << c.ageMs;
    EXPECT_EQ(stamp, now - c.expectedStamp) << c.interval << "/" << c.ageMs;
  }
}

TEST_F(Throttle, IntervalElapsedAcrossTheWrapOfTheMillisecondCount) {
  // Move the count to 10 ms after its wrap; a stamp from before the wrap is 1001 ms old.
  clock_.AdvanceMs(kWrapMs - static_cast<int64_t>(timeGetTime()) + 10);
  ASSERT_EQ(timeGetTime(), 10u);
  uint32_t stamp = 10u - 1001u;
  EXPECT_TRUE(IntervalElapsed(1000, &stamp));
  EXPECT_EQ(stamp, 9u);
  stamp = 10u - 999u;
  EXPECT_FALSE(IntervalElapsed(1000, &stamp));
  EXPECT_EQ(stamp, 10u - 999u);
}

TEST_F(Throttle, WaitIntervalElapsedWaitsForTheInterval) {
  EXPECT_EQ(WaitIntervalElapsed(0, 12345), timeGetTime());
  const uint32_t start = timeGetTime();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] {
    result.store(WaitIntervalElapsed(1000, start));
    done.store(true);
  });
  clock_.AdvanceMs(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(done.load());
  clock_.AdvanceMs(1);
  EXPECT_TRUE(WaitForFlag(done));
  waiter.join();
  EXPECT_EQ(result.load(), start + 1000);
}

TEST_F(Throttle, WaitIntervalElapsedReturnsPromptlyOnTheStopFlag) {
  InstallClock(nullptr);  // real time: the promptness is what is measured
  const uint32_t stamp = timeGetTime();
  std::atomic<bool> done{false};
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] {
    result.store(WaitIntervalElapsed(60000, stamp));
    done.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(done.load());
  const auto stopped = std::chrono::steady_clock::now();
  g_Gateway.stopFlag.store(1);
  ASSERT_TRUE(WaitForFlag(done));
  const auto returned = std::chrono::steady_clock::now();
  waiter.join();
  EXPECT_LT(returned - stopped, std::chrono::milliseconds(50));
  EXPECT_EQ(result.load(), stamp) << "a stopped wait keeps the old stamp";
  // Stopped before it starts: at once.
  EXPECT_EQ(WaitIntervalElapsed(60000, stamp), stamp);
}

// ---- User state --------------------------------------------------------------------------

TEST_F(Throttle, UserStateNameIgnoresCaseAndCountsReferences) {
  UserState* alice = AcquireUserState("Alice");
  ASSERT_NE(alice, nullptr);
  uint32_t count = 0;
  UserState* upper = AcquireUserState("ALICE", &count);
  EXPECT_EQ(upper, alice);
  EXPECT_EQ(alice->referenceCount.load(), 2u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(alice->accountName, "Alice") << "the first caller's spelling";

  EXPECT_EQ(FindUserState("alice"), alice);
  EXPECT_EQ(alice->referenceCount.load(), 2u) << "a lookup takes no reference";
  EXPECT_EQ(FindUserState("Alice2"), nullptr);

  ReleaseUserState(alice);
  ReleaseUserState(upper);
  ReleaseUserState(alice);
  EXPECT_EQ(alice->referenceCount.load(), 0u) << "never below zero";
  ReleaseUserState(nullptr);
  EXPECT_EQ(FindUserState("ALICE"), alice) << "records stay for the program's life";
  EXPECT_FALSE(alice->quotaFile.IsOpen());
  EXPECT_FALSE(alice->creditFile.IsOpen());
}

TEST_F(Throttle, UserStateLongNamesAreKeptAt109Characters) {
  const std::string longName(150, 'q');
  UserState* state = AcquireUserState(longName.c_str());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->accountName, longName.substr(0, 109));
  EXPECT_EQ(FindUserState(longName.substr(0, 109).c_str()), state);
  ReleaseUserState(state);
  EXPECT_EQ(AcquireUserState(nullptr), nullptr);
  EXPECT_EQ(AcquireUserState(""), nullptr);
  EXPECT_EQ(FindUserState(""), nullptr);
}

TEST_F(Throttle, UserPeriodCountersResetAndRoll) {
  UserState* bob = AcquireUserState("period-bob");
  UserState* carol = AcquireUserState("period-carol");
  bob->currentPeriodQueued.store(7);
  carol->currentPeriodQueued.store(3);
  RollUserPeriodCounters();
  EXPECT_EQ(bob->previousPeriodQueued.load(), 7u);
  EXPECT_EQ(carol->previousPeriodQueued.load(), 3u);
  ResetUserPeriodCounters();
  EXPECT_EQ(bob->currentPeriodQueued.load(), 0u);
  EXPECT_EQ(bob->previousPeriodQueued.load(), 7u) << "a reset leaves the last complete count";
  ReleaseUserState(bob);
  ReleaseUserState(carol);
}

TEST_F(Throttle, ConcurrentAcquisitionsMakeOneRecordPerAccount) {
  constexpr int kThreads = 8;
  constexpr int kAccounts = 20;
  std::vector<std::thread> threads;
  std::vector<std::vector<UserState*>> seen(kThreads, std::vector<UserState*>(kAccounts));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int a = 0; a < kAccounts; ++a) {
        // Every thread spells the names differently.
        std::string name = "race-account-" + std::to_string(a);
        if (t % 2 == 1) {
          for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        seen[t][a] = AcquireUserState(name.c_str());
        ReleaseUserState(seen[t][a]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int a = 0; a < kAccounts; ++a) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][a], seen[0][a]);
    EXPECT_EQ(seen[0][a]->referenceCount.load(), 0u);
  }
  // The walk from the head sees every record exactly once.
  std::set<UserState*> walked;
  for (UserState* state = FirstUserState(); state != nullptr; state = state->next) {
    EXPECT_TRUE(walked.insert(state).second);
  }
  for (int a = 0; a < kAccounts; ++a) EXPECT_EQ(walked.count(seen[0][a]), 1u);
}

// ---- Socket activity ---------------------------------------------------------------------

class SocketActivity : public ::testing::Test {
 protected:
  void SetUp() override { InstallClock(&clock_); }
  void TearDown() override { InstallClock(nullptr); }

  ManualClock clock_;
};

TEST_F(SocketActivity, RegisteringTwiceKeepsOneEntryAndRefreshesItsTime) {
  ASSERT_TRUE(RegisterSocketActivity(101));
  const uint32_t first = timeGetTime();
  EXPECT_EQ(GetSocketLastActivity(101), first);
  clock_.AdvanceMs(1500);
  ASSERT_TRUE(RegisterSocketActivity(101));
  EXPECT_EQ(GetSocketLastActivity(101), first + 1500);
  // One removal leaves nothing behind: there was only one entry.
  UnregisterSocketActivity(101);
  EXPECT_EQ(GetSocketLastActivity(101), 0u);
  EXPECT_EQ(GetSocketActivityFlag(101), 0u);
}

TEST_F(SocketActivity, TouchAndFlagChangeOnlyTheirSocket) {
  ASSERT_TRUE(RegisterSocketActivity(201));
  ASSERT_TRUE(RegisterSocketActivity(202));
  const uint32_t registered = timeGetTime();
  clock_.AdvanceMs(40);
  TouchSocketActivity(201);
  FlagSocketActivity(202);
  EXPECT_EQ(GetSocketLastActivity(201), registered + 40);
  EXPECT_EQ(GetSocketLastActivity(202), registered);
  EXPECT_EQ(GetSocketActivityFlag(201), 0u);
  EXPECT_EQ(GetSocketActivityFlag(202), 1u);
  // A later touch does not clear the failed flag.
  TouchSocketActivity(202);
  EXPECT_EQ(GetSocketActivityFlag(202), 1u);
  UnregisterSocketActivity(201);
  EXPECT_EQ(GetSocketLastActivity(202), registered + 40) << "the other entry stays";
  UnregisterSocketActivity(202);
}

TEST_F(SocketActivity, UnknownSocketsGiveZeroAndChangeNothing) {
  TouchSocketActivity(301);
  FlagSocketActivity(301);
  UnregisterSocketActivity(301);
  EXPECT_EQ(GetSocketLastActivity(301), 0u);
  EXPECT_EQ(GetSocketActivityFlag(301), 0u);
  // Nothing was created by the calls above: a new registration starts unflagged.
  ASSERT_TRUE(RegisterSocketActivity(301));
  EXPECT_EQ(GetSocketActivityFlag(301), 0u);
  UnregisterSocketActivity(301);
}

TEST_F(SocketActivity, StoredTimeIsTheRaw32BitCountAndWraps) {
  clock_.AdvanceMs(kWrapMs - static_cast<int64_t>(timeGetTime()) - 5);
  ASSERT_TRUE(RegisterSocketActivity(401));
  EXPECT_EQ(GetSocketLastActivity(401), 0xFFFFFFFBu);
  clock_.AdvanceMs(12);
  TouchSocketActivity(401);
  EXPECT_EQ(GetSocketLastActivity(401), 7u);
  // Readers take the age in unsigned 32-bit arithmetic across the wrap.
  EXPECT_EQ(timeGetTime() - 0xFFFFFFFBu, 12u);
  UnregisterSocketActivity(401);
}

TEST_F(SocketActivity, ManyThreadsRegisterTouchAndUnregister) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round) {
        const int socket = 1000 + t * 10 + round % 5;
        RegisterSocketActivity(socket);
        TouchSocketActivity(socket);
        if (round % 3 == 0) FlagSocketActivity(socket);
        GetSocketLastActivity(socket);
        if (round % 2 == 1) UnregisterSocketActivity(socket);
      }
      for (int k = 0; k < 5; ++k) UnregisterSocketActivity(1000 + t * 10 + k);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(GetSocketLastActivity(1000 + t * 10 + k), 0u);
  }
}

}  // namespace
