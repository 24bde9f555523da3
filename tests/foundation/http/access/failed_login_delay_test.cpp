// The per-peer failed-login delay: the key a peer is counted under, the growth and the reset
// per peer, the bound on the peers kept, the once-a-minute report, and the wait on the clock.
#include "foundation/http/access/failed_login_delay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST_F(FailedLoginTable, EachPeerWaitsForItsOwnFailuresAndAGoodLoginResetsOnlyIt) {
  for (int i = 0; i < 3; ++i) DelayFailedLogin("192.0.2.1");
  DelayFailedLogin("192.0.2.2");                     // another peer starts at one second
  DelayFailedLogin("2001:db8:5:6::1");
  DelayFailedLogin("2001:db8:5:6::2");               // same /64: its second failure
  ResetFailedLogins("192.0.2.2");
  DelayFailedLogin("192.0.2.1");                     // not reset by the other peer's login
  ResetFailedLogins("192.0.2.1");
  DelayFailedLogin("192.0.2.1");                     // starts again after its own
  const std::vector<uint32_t> expected = {1000, 2000, 3000, 1000, 1000, 2000, 4000, 1000};
  EXPECT_EQ(RecordedWaits(), expected);
  EXPECT_EQ(FailedLoginCount("192.0.2.2"), 0u);
  EXPECT_EQ(FailedLoginCount("2001:db8:5:6::77"), 2u);
}

TEST_F(FailedLoginTable, TheWaitStopsGrowingAtItsCap) {
  for (unsigned i = 0; i < kMaxFailedLoginDelaySeconds + 5; ++i) DelayFailedLogin("192.0.2.9");
  EXPECT_EQ(RecordedWaits().back(), kMaxFailedLoginDelaySeconds * 1000u);
  EXPECT_EQ(FailedLoginCount("192.0.2.9"), kMaxFailedLoginDelaySeconds + 5);
}

TEST_F(FailedLoginTable, PastTheLimitThePeerWithTheOldestFailureIsForgotten) {
  DelayFailedLogin("10.0.0.1");
  DelayFailedLogin("10.0.0.2");
  DelayFailedLogin("10.0.0.1");  // now the most recent of the two
  for (size_t i = 0; i < kFailedLoginPeerLimit - 2; ++i) {
    DelayFailedLogin("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_EQ(FailedLoginPeerCount(), kFailedLoginPeerLimit);
  DelayFailedLogin("10.2.0.1");  // one more peer
  EXPECT_EQ(FailedLoginPeerCount(), kFailedLoginPeerLimit);
  EXPECT_EQ(FailedLoginCount("10.0.0.2"), 0u);
  EXPECT_EQ(FailedLoginCount("10.0.0.1"), 2u);
  EXPECT_EQ(FailedLoginCount("10.2.0.1"), 1u);
}

TEST_F(FailedLoginTable, AReportIsAllowedOnceAMinutePerPeer) {
  CountingClock clock;
  InstallClock(&clock);
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.1"));
  EXPECT_FALSE(MayReportFailedLogin("192.0.2.1"));
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.2"));
  clock.AdvanceMs(kFailedLoginReportIntervalMs - 1);
  EXPECT_FALSE(MayReportFailedLogin("192.0.2.1"));
  clock.AdvanceMs(1);
  EXPECT_TRUE(MayReportFailedLogin("192.0.2.1"));
  InstallClock(nullptr);
}

TEST_F(FailedLoginTable, TheWaitRunsOnTheInstalledClock) {
  SetFailedLoginSleepForTest(nullptr);
  CountingClock clock;
  InstallClock(&clock);
  CountFailedLogin("192.0.2.1");  // a first failure
  std::atomic<bool> done{false};
  std::thread waiter([&done] {
    DelayFailedLogin("192.0.2.1");  // the second: two seconds
    done = true;
  });
  ASSERT_TRUE(clock.WaitForReadsBy(waiter.get_id(), 2));
  clock.AdvanceMs(1999);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done.load());
  clock.AdvanceMs(1);
  waiter.join();
  EXPECT_TRUE(done.load());
  InstallClock(nullptr);
}
