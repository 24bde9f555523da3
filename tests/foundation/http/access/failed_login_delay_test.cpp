// The per-peer failed-login delay: the key a peer is counted under, the growth per peer and
// the reset of one name only, the bound on the peers kept, the once-a-minute report with its
// count, the wait on the clock, and the failed tries of one peer answered one after another.
#include "foundation/http/access/failed_login_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/counting_clock.h"

namespace {

std::vector<uint32_t>& RecordedWaits() {
  static std::vector<uint32_t> waits;
  return waits;
}

}  // namespace

class FailedLoginTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFailedLoginTable();
    RecordedWaits().clear();
    SetFailedLoginSleepForTest([](uint32_t ms) { RecordedWaits().push_back(ms); });
  }
  void TearDown() override {
    SetFailedLoginSleepForTest(nullptr);
    ResetFailedLoginTable();
  }
};

TEST(FailedLoginPeerKey, AddressesOfOnePeerShareAKey) {
  struct Row {
    const char* peer;
    const char* key;
  };
  const Row rows[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:10.1.2.3", "10.1.2.3"},                      // IPv4 written as IPv6
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::9", "2001:db8:1:2::/64"},             // same /64, other host
      {"[2001:db8:1:3::1]", "2001:db8:1:3::/64"},           // bracketed
      {"fe80::1%eth0", "fe80::/64"},                        // zone index dropped
      {"::1", "::/64"},
      {"not an address", "not an address"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(FailedLoginPeerKey(row.peer), row.key) << row.peer;
}

TEST_F(FailedLoginTable, EachPeerWaitsForItsOwnFailuresAndAGoodLoginForgetsOnlyItsName) {
  for (int i = 0; i < 3; ++i) DelayFailedLogin("192.0.2.1", "alice");
  DelayFailedLogin("192.0.2.2", "alice");            // another peer starts at one second
  DelayFailedLogin("2001:db8:5:6::1", "alice");
  DelayFailedLogin("2001:db8:5:6::2", "alice");      // same /64: its second failure
  ResetFailedLogins("192.0.2.2", "alice");
  DelayFailedLogin("192.0.2.1", "alice");            // not reset by the other peer's login
  ResetFailedLogins("192.0.2.1", "ALICE");           // names without regard to case
  DelayFailedLogin("192.0.2.1", "alice");            // starts again after its own
  const std::vector<uint32_t> expected = {1000, 2000, 3000, 1000, 1000, 2000, 4000, 1000};
  EXPECT_EQ(RecordedWaits(), expected);
  EXPECT_EQ(FailedLoginCount("192.0.2.2"), 0u);
  EXPECT_EQ(FailedLoginCount("2001:db8:5:6::77"), 2u);
}

TEST_F(FailedLoginTable, AGoodLoginOfAnotherNameForgetsNothingOfTheGuesses) {
  // A guesser tries the administrator, logs in to an account of its own in between, and
  // spreads its guesses over more names than a peer keeps apart.
  struct Step {
    const char* name;
    bool passes;
    unsigned waitMs;  // of a failure
    unsigned count;   // the peer's failures afterwards
  };
  const Step steps[] = {
      {"admin", false, 1000, 1}, {"mine", true, 0, 1},    {"admin", false, 2000, 2}, {"mine", true, 0, 2},
      {"n1", false, 3000, 3},    {"n2", false, 4000, 4},  {"n3", false, 5000, 5},    {"n4", false, 6000, 6},
      {"n5", false, 7000, 7},    {"n6", false, 8000, 8},  {"n7", false, 9000, 9},    {"n8", false, 10000, 10},
      {"n9", false, 11000, 11},  {"n9", true, 0, 11},     // past the names kept apart: stays counted
      {"admin", true, 0, 9},     {"n1", true, 0, 8},      {"admin", false, 9000, 9},
  };
  for (const Step& step : steps) {
    RecordedWaits().clear();
    if (step.passes) {
      ResetFailedLogins("198.51.100.7", step.name);
    } else {
      DelayFailedLogin("198.51.100.7", step.name);
    }
    EXPECT_EQ(RecordedWaits(), step.passes ? std::vector<uint32_t>{} : std::vector<uint32_t>{step.waitMs}) << step.name;
    EXPECT_EQ(FailedLoginCount("198.51.100.7"), step.count) << step.name;
  }
}

TEST_F(FailedLoginTable, TheWaitStopsGrowingAtItsCapAndFollowsTheDoorsPace) {
  for (unsigned i = 0; i < kMaxFailedLoginDelaySeconds + 5; ++i) DelayFailedLogin("192.0.2.9", "x");
  EXPECT_EQ(RecordedWaits().back(), kMaxFailedLoginDelaySeconds * 1000u);
  EXPECT_EQ(FailedLoginCount("192.0.2.9"), kMaxFailedLoginDelaySeconds + 5);
  RecordedWaits().clear();
  DelayFailedLogin("192.0.2.10", "x", FailedLoginPace{5, 1});
  DelayFailedLogin("192.0.2.10", "x", FailedLoginPace{5, 1});
  DelayFailedLogin("192.0.2.11", "x", FailedLoginPace{0, 5});
  DelayFailedLogin("192.0.2.11", "x", FailedLoginPace{0, 5});
  EXPECT_EQ(RecordedWaits(), (std::vector<uint32_t>{6000, 7000, 5000, 10000}));
}

TEST_F(FailedLoginTable, PastTheLimitThePeerWithTheOldestFailureIsForgotten) {
  DelayFailedLogin("10.0.0.1", "x");
  DelayFailedLogin("10.0.0.2", "x");
  DelayFailedLogin("10.0.0.1", "x");  // now the most recent of the two
  for (size_t i = 0; i < kFailedLoginPeerLimit - 2; ++i) {
    DelayFailedLogin("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "x");
  }
  EXPECT_EQ(FailedLoginPeerCount(), kFailedLoginPeerLimit);
  DelayFailedLogin("10.2.0.1", "x");  // one more peer
  EXPECT_EQ(FailedLoginPeerCount(), kFailedLoginPeerLimit);
  EXPECT_EQ(FailedLoginCount("10.0.0.2"), 0u);
  EXPECT_EQ(FailedLoginCount("10.0.0.1"), 2u);
  EXPECT_EQ(FailedLoginCount("10.2.0.1"), 1u);
}

TEST_F(FailedLoginTable, APeerQuietForAnHourStartsAgain) {
  CountingClock clock;
  InstallClock(&clock);
  DelayFailedLogin("192.0.2.1", "x");
  DelayFailedLogin("192.0.2.1", "x");
  clock.AdvanceMs(kFailedLoginForgetMs - 1);
  EXPECT_EQ(FailedLoginCount("192.0.2.1"), 2u);
  clock.AdvanceMs(1);
  EXPECT_EQ(FailedLoginCount("192.0.2.1"), 0u);
  DelayFailedLogin("192.0.2.1", "x");
  EXPECT_EQ(RecordedWaits(), (std::vector<uint32_t>{1000, 2000, 1000}));
  InstallClock(nullptr);
}

TEST_F(FailedLoginTable, AReportIsAllowedOnceAMinutePerPeerWithTheCountHeldBack) {
  CountingClock clock;
  InstallClock(&clock);
  unsigned heldBack = 99;
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.1", &heldBack));
  EXPECT_EQ(heldBack, 0u);
  EXPECT_FALSE(MayReportFailedLogin("192.0.2.1"));
  EXPECT_FALSE(MayReportFailedLogin("192.0.2.1"));
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.2"));
  clock.AdvanceMs(kFailedLoginReportIntervalMs - 1);
  EXPECT_FALSE(MayReportFailedLogin("192.0.2.1"));
  clock.AdvanceMs(1);
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.1", &heldBack));
  EXPECT_EQ(heldBack, 3u);
  InstallClock(nullptr);
}

TEST_F(FailedLoginTable, TheWaitRunsOnTheInstalledClock) {
  SetFailedLoginSleepForTest(nullptr);
  CountingClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  std::thread waiter([&done] {
    DelayFailedLogin("192.0.2.1", "x");  // one second
    done = true;
  });
  // Two reads before the gate, then the sleep's deadline and its first look.
  ASSERT_TRUE(clock.WaitForReadsBy(waiter.get_id(), 4));
  clock.AdvanceMs(999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_TRUE(done.load());
  InstallClock(nullptr);
}

// The waits of a peer's failures move a manual clock while they hold the peer's gate, so the
// answers' times are what a guesser with many connections would see.
class FailedLoginGate : public FailedLoginTable {
 protected:
  void SetUp() override {
    FailedLoginTable::SetUp();
    InstallClock(&Clock());
    WaitEnds().clear();
    SetFailedLoginSleepForTest([](uint32_t ms) {
      // Inside the wait another failure of the same peer would find its gate held.
      EXPECT_EQ(InWait().fetch_add(1), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Clock().AdvanceMs(ms);
      // The answer goes out as the wait ends: its time is taken here, while the gate is still
      // held, as a connection thread may read the clock only after the next wait moved it.
      WaitEnds().push_back(MonotonicMs());
      InWait().fetch_sub(1);
    });
  }
  void TearDown() override {
    InstallClock(nullptr);
    FailedLoginTable::TearDown();
  }
  static ManualClock& Clock() {
    static ManualClock clock;
    return clock;
  }
  static std::atomic<int>& InWait() {
    static std::atomic<int> inWait{0};
    return inWait;
  }
  // The clock's time at the end of each wait, in order (the waits hold the peer's gate).
  static std::vector<int64_t>& WaitEnds() {
    static std::vector<int64_t> ends;
    return ends;
  }
};

TEST_F(FailedLoginGate, TenConnectionsOfOnePeerGetTheirAnswersOneAfterAnother) {
  const int64_t start = MonotonicMs();
  std::vector<std::thread> connections;
  for (int c = 0; c < 10; ++c) {
    connections.emplace_back([start, c] {
      while (MonotonicMs() - start < 60000) DelayFailedLogin("203.0.113.5", "admin" + std::to_string(c));
    });
  }
  for (std::thread& connection : connections) connection.join();
  // One failure a time: each answer comes at least a second after the one before, and as the
  // k-th failure of the peer waits k seconds, no more than ten fit the first minute.
  std::vector<int64_t> answers;  // ms after the start
  for (const int64_t end : WaitEnds()) answers.push_back(end - start);
  ASSERT_FALSE(answers.empty());
  for (size_t n = 1; n < answers.size(); ++n) EXPECT_GE(answers[n] - answers[n - 1], 1000) << "answer " << n;
  const auto inFirstMinute = std::count_if(answers.begin(), answers.end(), [](int64_t at) { return at <= 60000; });
  EXPECT_GE(inFirstMinute, 1);
  EXPECT_LE(inFirstMinute, 10);
  EXPECT_EQ(FailedLoginCount("203.0.113.5"), answers.size());
}

std::atomic<bool> g_holdGuesser{false};
std::atomic<int> g_guessersWaiting{0};

TEST_F(FailedLoginTable, AnotherPeerIsNotHeldByAGuessersQueue) {
  // The guesser's waits (seven seconds each) hang until released; the other peer's pass.
  SetFailedLoginSleepForTest([](uint32_t ms) {
    if (ms != 7000) return;
    g_guessersWaiting.fetch_add(1);
    while (g_holdGuesser.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_guessersWaiting.fetch_sub(1);
  });
  g_holdGuesser = true;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 3; ++i) {
    guesses.emplace_back([] { DelayFailedLogin("203.0.113.5", "admin", FailedLoginPace{7, 0}); });
  }
  while (FailedLoginCount("203.0.113.5") < 3 || g_guessersWaiting.load() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One of the guesser's tries holds its gate, the others queue behind it.
  EXPECT_EQ(g_guessersWaiting.load(), 1);
  DelayFailedLogin("203.0.113.77", "alice");
  EXPECT_EQ(FailedLoginCount("203.0.113.77"), 1u);
  EXPECT_EQ(g_guessersWaiting.load(), 1);
  g_holdGuesser = false;
  for (std::thread& guess : guesses) guess.join();
}
