// The failed-login delay: the key a peer is counted under, the growth per peer and the reset
// of one name only, the pace of the wrong answers for one name from many peers, the verdicts
// that may not overtake an answer still due, the bound on the table and what goes first when
// it is full, the once-a-minute report, the wait on the clock, and the failed tries of one
// peer answered one after another.
#include "foundation/http/access/failed_login_delay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/counting_clock.h"

namespace failed_login_test {

std::vector<uint32_t>& RecordedWaits() {
  static std::vector<uint32_t> waits;
  return waits;
}

void FailAt(const std::string& peer, const std::string& name, FailedLoginPace pace = {}) {
  LoginAttempt attempt(peer);
  attempt.Failed(name, pace);
}

void PassAt(const std::string& peer, const std::string& name) {
  LoginAttempt attempt(peer);
  EXPECT_TRUE(attempt.Passed(name));  // without its connection an attempt is never shut
}

// A connection as a door holds it: the attempt's end, and the client's end that sees whether
// it was shut.
class ClientConnection {
 public:
  ClientConnection() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0); }
  ~ClientConnection() {
    close(ends_[0]);
    close(ends_[1]);
  }
  int Door() const { return ends_[0]; }
  // True when the door's end was shut: the client reads its end at once.
  bool Shut() const {
    char byte = 0;
    return recv(ends_[1], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int ends_[2] = {-1, -1};
};

// A wait that holds until the test lets it go, for the tests that look at what waits behind
// an answer still due.
std::atomic<bool> g_holdWaits{false};
std::atomic<int> g_heldWaits{0};

void HeldWait(uint32_t) {
  g_heldWaits.fetch_add(1);
  while (g_holdWaits.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g_heldWaits.fetch_sub(1);
}

void AwaitHeldWaits(int count) {
  while (g_heldWaits.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace failed_login_test

using namespace failed_login_test;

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
  for (int i = 0; i < 3; ++i) FailAt("192.0.2.1", "alice");
  FailAt("192.0.2.2", "bob");            // another peer starts at one second
  FailAt("2001:db8:5:6::1", "carol");
  FailAt("2001:db8:5:6::2", "dave");     // same /64: its second failure
  PassAt("192.0.2.2", "bob");
  FailAt("192.0.2.1", "alice");          // not reset by the other peer's login
  PassAt("192.0.2.1", "ALICE");          // names without regard to case
  FailAt("192.0.2.1", "erin");           // starts again after its own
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
      PassAt("198.51.100.7", step.name);
    } else {
      FailAt("198.51.100.7", step.name);
    }
    EXPECT_EQ(RecordedWaits(), step.passes ? std::vector<uint32_t>{} : std::vector<uint32_t>{step.waitMs}) << step.name;
    EXPECT_EQ(FailedLoginCount("198.51.100.7"), step.count) << step.name;
  }
}

TEST_F(FailedLoginTable, TheWaitStopsGrowingAtItsCapsAndFollowsTheDoorsPace) {
  for (unsigned i = 0; i < kMaxFailedLoginDelaySeconds + 5; ++i) FailAt("192.0.2.9", "x" + std::to_string(i));
  EXPECT_EQ(RecordedWaits().back(), kMaxFailedLoginDelaySeconds * 1000u);
  EXPECT_EQ(FailedLoginCount("192.0.2.9"), kMaxFailedLoginDelaySeconds + 5);
  RecordedWaits().clear();
  FailAt("192.0.2.10", "y", FailedLoginPace{5, 1});
  FailAt("192.0.2.10", "y", FailedLoginPace{5, 1});
  FailAt("192.0.2.11", "z", FailedLoginPace{0, 5});
  FailAt("192.0.2.11", "z", FailedLoginPace{0, 5});
  EXPECT_EQ(RecordedWaits(), (std::vector<uint32_t>{6000, 7000, 5000, 10000}));
  // One name from ever new peers: a second more each time, up to FailedLoginNameDelay (20 s).
  RecordedWaits().clear();
  for (int i = 0; i < 25; ++i) FailAt("10.9.0." + std::to_string(i), "target");
  std::vector<uint32_t> expected;
  for (uint32_t n = 1; n <= 25; ++n) expected.push_back(std::min(n, 20u) * 1000);
  EXPECT_EQ(RecordedWaits(), expected);
  EXPECT_EQ(FailedLoginNameCount("TARGET"), 25u);
}

TEST_F(FailedLoginTable, FiveThousandAddressesFailingOnceDoNotFlushAGuessersWait) {
  for (int i = 0; i < 9; ++i) FailAt("203.0.113.5", "admin");
  for (int i = 0; i < 5000; ++i) FailAt("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), "n" + std::to_string(i));
  EXPECT_LE(FailedLoginPeerCount(), 4096u);
  EXPECT_EQ(FailedLoginCount("203.0.113.5"), 9u);
  EXPECT_EQ(FailedLoginNameCount("admin"), 9u);
  RecordedWaits().clear();
  FailAt("203.0.113.5", "admin");
  EXPECT_EQ(RecordedWaits(), std::vector<uint32_t>{10000});
  // Among equal waits the oldest failure goes first.
  EXPECT_EQ(FailedLoginCount("10.1.0.0"), 0u);
  EXPECT_EQ(FailedLoginCount("10.1.19.135"), 1u);  // the last of the 5000
}

TEST_F(FailedLoginTable, APeerQuietForAnHourStartsAgain) {
  CountingClock clock;
  InstallClock(&clock);
  FailAt("192.0.2.1", "x");
  FailAt("192.0.2.1", "x");
  clock.AdvanceMs(kFailedLoginForgetMs - 1);
  EXPECT_EQ(FailedLoginCount("192.0.2.1"), 2u);
  EXPECT_EQ(FailedLoginNameCount("x"), 2u);
  clock.AdvanceMs(1);
  EXPECT_EQ(FailedLoginCount("192.0.2.1"), 0u);
  EXPECT_EQ(FailedLoginNameCount("x"), 0u);
  FailAt("192.0.2.1", "x");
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
  ManualClock clock;
  InstallClock(&clock);
  const int64_t start = MonotonicMs();
  std::atomic<int64_t> answeredAt{-1};
  std::thread waiter([&answeredAt] {
    FailAt("192.0.2.1", "x");  // one second
    answeredAt = MonotonicMs();
  });
  while (answeredAt.load() < 0) {
    clock.AdvanceMs(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  waiter.join();
  EXPECT_GE(answeredAt.load() - start, 1000);
  InstallClock(nullptr);
}

TEST_F(FailedLoginTable, ALoginFarBehindTheAnswersDueIsShutUnansweredAndKeepsItsPlace) {
  ManualClock clock;
  InstallClock(&clock);
  SetFailedLoginSleepForTest(HeldWait);
  g_holdWaits = true;
  // Fifteen addresses guessing one name at once: its wrong answers are due 1 + 2 + ... + 15 =
  // 120 s on, each held by its connection.
  std::vector<std::thread> guesses;
  for (int i = 1; i <= 15; ++i) guesses.emplace_back([i] { FailAt("10.9.0." + std::to_string(i), "target"); });
  while (FailedLoginNameCount("target") < 15) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Three fresh addresses' guesses would wait 120 s for their turn, past the 100 s a login is
  // held: each connection is shut at once (this thread is never held), and each still counts.
  for (const char* peer : {"192.0.2.50", "192.0.2.51", "192.0.2.52"}) {
    ClientConnection guess;
    LoginAttempt(peer, guess.Door()).Failed("target");
    EXPECT_TRUE(guess.Shut()) << peer;
    EXPECT_EQ(FailedLoginCount(peer), 1u);
  }
  EXPECT_EQ(FailedLoginNameCount("target"), 18u);
  // The right password from such an address is shut the same way, and lets nobody in.
  ClientConnection right;
  EXPECT_FALSE(LoginAttempt("192.0.2.50", right.Door()).Passed("target"));
  EXPECT_TRUE(right.Shut());
  EXPECT_EQ(FailedLoginCount("192.0.2.50"), 1u);
  // A clean address is never held: its connection stays open.
  ClientConnection clean;
  EXPECT_TRUE(LoginAttempt("198.51.100.9", clean.Door()).Passed("target"));
  EXPECT_FALSE(clean.Shut());

  // The shut ones keep their places among the name's answers (due 136, 153 and 171 s on),
  // even once the held answers are out: 40 s on, a fresh address's guess would wait 131 s for
  // its turn and is shut too, so guessing from more addresses is no faster.
  clock.AdvanceMs(40000);
  g_holdWaits = false;
  for (std::thread& guess : guesses) guess.join();
  SetFailedLoginSleepForTest([](uint32_t ms) { RecordedWaits().push_back(ms); });
  ClientConnection next;
  LoginAttempt("192.0.2.60", next.Door()).Failed("target");
  EXPECT_TRUE(next.Shut());
  // 100 s on, the name's next turn (190 s) is near enough: a guess is held until its answer
  // is due 20 s after that.
  clock.AdvanceMs(60000);
  ClientConnection near;
  LoginAttempt("192.0.2.61", near.Door()).Failed("target");
  EXPECT_FALSE(near.Shut());

  // A shut guess's address waits for its own answer as if it had been given (due 136 s after
  // the start): its right password passes only then.
  ClientConnection later;
  EXPECT_TRUE(LoginAttempt("192.0.2.50", later.Door()).Passed("target"));
  EXPECT_FALSE(later.Shut());
  EXPECT_EQ(RecordedWaits(), (std::vector<uint32_t>{110000, 36000}));
  EXPECT_EQ(FailedLoginCount("192.0.2.50"), 0u);
  InstallClock(nullptr);
}

TEST_F(FailedLoginTable, AnotherPeerIsNotHeldByAGuessersQueue) {
  SetFailedLoginSleepForTest(HeldWait);
  g_holdWaits = true;
  std::vector<std::thread> guesses;
  for (int i = 0; i < 3; ++i) guesses.emplace_back([] { FailAt("203.0.113.5", "admin"); });
  AwaitHeldWaits(1);
  while (FailedLoginCount("203.0.113.5") < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One of the guesser's tries holds its gate, the others queue behind it; another peer's
  // failure at another name and a good login of a clean peer at the guessed name go ahead.
  EXPECT_EQ(g_heldWaits.load(), 1);
  std::thread other([] { FailAt("203.0.113.77", "alice"); });
  AwaitHeldWaits(2);
  PassAt("192.0.2.44", "admin");
  g_holdWaits = false;
  other.join();
  for (std::thread& guess : guesses) guess.join();
  EXPECT_EQ(FailedLoginCount("203.0.113.77"), 1u);
}

TEST_F(FailedLoginTable, AVerdictOfANameUnderAttackWaitsForThePeersAnswersDue) {
  SetFailedLoginSleepForTest(HeldWait);
  g_holdWaits = true;
  std::thread guess([] { FailAt("203.0.113.5", "admin"); });
  AwaitHeldWaits(1);
  // The same peer's right password for the guessed name: no verdict while the wrong answer is
  // due, or a guesser with many connections would learn it at once.
  std::atomic<bool> admitted{false};
  std::thread right([&admitted] {
    PassAt("203.0.113.5", "admin");
    admitted = true;
  });
  // A name of the same peer with no failure, and a clean peer at the guessed name, pass now.
  PassAt("203.0.113.5", "mine");
  PassAt("198.51.100.1", "admin");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(admitted.load());
  g_holdWaits = false;
  right.join();
  guess.join();
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(FailedLoginCount("203.0.113.5"), 0u);  // the good login forgot its name's failure
}

TEST_F(FailedLoginTable, AVerdictWaitsForTheAttemptsOfItsPeerOpenedBeforeIt) {
  // Two connections of one peer judged at once, for a name guessed before: the wrong one is
  // opened first and settles last; the right one may not pass before that failure's answer
  // has gone out.
  SetFailedLoginSleepForTest(HeldWait);
  FailAt("198.51.100.7", "admin");
  g_holdWaits = true;
  auto wrong = std::make_unique<LoginAttempt>("203.0.113.9");
  std::atomic<bool> admitted{false};
  std::thread right([&admitted] {
    PassAt("203.0.113.9", "admin");
    admitted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(admitted.load());
  std::thread settle([&wrong] { wrong->Failed("admin"); });
  AwaitHeldWaits(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(admitted.load());
  g_holdWaits = false;
  settle.join();
  right.join();
  EXPECT_TRUE(admitted.load());
  // An attempt that never settles holds nobody: it counts nothing when it goes.
  { LoginAttempt abandoned("203.0.113.10"); }
  PassAt("203.0.113.10", "admin");
  EXPECT_EQ(FailedLoginCount("203.0.113.10"), 0u);
}

// A busy client's connections log in to a name that never failed: none waits for the others'
// verdicts, however long one of them takes.
TEST_F(FailedLoginTable, AVerdictOfANameWithoutFailuresWaitsForNoOtherAttempt) {
  auto slow = std::make_unique<LoginAttempt>("203.0.113.11");
  std::atomic<bool> admitted{false};
  std::thread next([&admitted] {
    PassAt("203.0.113.11", "busy-account");
    admitted = true;
  });
  for (int i = 0; i < 10000 && !admitted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(admitted.load()) << "held behind an open attempt";
  EXPECT_TRUE(slow->Passed("busy-account"));
  next.join();
}

// The waits move a manual clock while they hold their gates, so the answers' times are what
// guessers with many connections would see.
class FailedLoginGate : public FailedLoginTable {
 protected:
  void SetUp() override {
    FailedLoginTable::SetUp();
    InstallClock(&Clock());
    std::lock_guard<std::mutex> hold(Lock());
    WaitEnds().clear();
    SetFailedLoginSleepForTest([](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Clock().AdvanceMs(ms);
      // The answer goes out as the wait ends: its time is taken here, while the gates are
      // still held, as a connection thread may read the clock only after the next wait moved it.
      std::lock_guard<std::mutex> hold(Lock());
      WaitEnds().push_back(MonotonicMs());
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
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  // The clock's time at the end of each wait, in order.
  static std::vector<int64_t>& WaitEnds() {
    static std::vector<int64_t> ends;
    return ends;
  }
  // The answers in the first minute after start.
  static long AnswersInFirstMinute(int64_t start) {
    std::lock_guard<std::mutex> hold(Lock());
    return std::count_if(WaitEnds().begin(), WaitEnds().end(), [start](int64_t at) { return at - start <= 60000; });
  }
};

TEST_F(FailedLoginGate, TenConnectionsOfOnePeerGetTheirAnswersOneAfterAnother) {
  const int64_t start = MonotonicMs();
  std::vector<std::thread> connections;
  for (int c = 0; c < 10; ++c) {
    connections.emplace_back([start, c] {
      while (MonotonicMs() - start < 60000) FailAt("203.0.113.5", "admin" + std::to_string(c));
    });
  }
  for (std::thread& connection : connections) connection.join();
  // One failure a time: each answer comes at least a second after the one before, and as the
  // k-th failure of the peer waits k seconds, no more than ten fit the first minute.
  ASSERT_FALSE(WaitEnds().empty());
  for (size_t n = 1; n < WaitEnds().size(); ++n) EXPECT_GE(WaitEnds()[n] - WaitEnds()[n - 1], 1000) << "answer " << n;
  EXPECT_GE(AnswersInFirstMinute(start), 1);
  EXPECT_LE(AnswersInFirstMinute(start), 10);
  EXPECT_EQ(FailedLoginCount("203.0.113.5"), WaitEnds().size());
}

TEST_F(FailedLoginGate, OneNameGuessedFromFiftyAddressesGetsAFewAnswersAMinute) {
  const int64_t start = MonotonicMs();
  std::vector<std::thread> guessers;
  for (int a = 1; a <= 50; ++a) {
    guessers.emplace_back([start, a] {
      const std::string peer = "127.0.0." + std::to_string(a);
      while (MonotonicMs() - start < 120000) FailAt(peer, "alice");
    });
  }
  for (std::thread& guesser : guessers) guesser.join();
  RecordProperty("answersInTheFirstMinute", static_cast<int>(AnswersInFirstMinute(start)));
  // The k-th wrong answer for the name comes min(k, 20) seconds after the one before.
  EXPECT_GE(AnswersInFirstMinute(start), 1);
  EXPECT_LE(AnswersInFirstMinute(start), 10);
  for (size_t n = 1; n < WaitEnds().size(); ++n) EXPECT_GE(WaitEnds()[n] - WaitEnds()[n - 1], 1000) << "answer " << n;
  EXPECT_EQ(FailedLoginNameCount("alice"), WaitEnds().size());
}
