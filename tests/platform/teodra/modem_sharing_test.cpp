// The modem arbiter of the WSP module between two threads: a second user waits, marks the
// modem wanted and gets it when the holder releases it; a busy modem with no wait, a stop
// flag and a name in another case behave as one modem.
#include "platform/teodra/core/modem_sharing.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(ModemSharing, ASecondUserWaitsMarksTheModemWantedAndGetsItOnRelease) {
  const uintptr_t first = AllocateSharedModem("COM3", 0, nullptr);
  ASSERT_NE(first, 0u);
  EXPECT_FALSE(SharedModemRequested(first));
  EXPECT_EQ(AllocateSharedModem("com3", 0, nullptr), 0u);  // busy, no wait: the same modem
  EXPECT_TRUE(SharedModemRequested(first));

  std::atomic<uintptr_t> second{0};
  std::thread waiter([&] { second = AllocateSharedModem("Com3", 30, nullptr); });
  while (!SharedModemRequested(first)) std::this_thread::yield();
  ReleaseSharedModem(first);
  waiter.join();
  ASSERT_NE(second.load(), 0u);
  EXPECT_NE(second.load(), first);
  EXPECT_FALSE(SharedModemRequested(second));
  ReleaseSharedModem(second);
  ReleaseSharedModem(second);  // a second release does nothing
}

TEST(ModemSharing, AStopFlagEndsTheWait) {
  const uintptr_t holder = AllocateSharedModem("COM4", 0, nullptr);
  ASSERT_NE(holder, 0u);
  volatile int stop = 1;
  EXPECT_EQ(AllocateSharedModem("COM4", 30, &stop), 0u);
  const uintptr_t other = AllocateSharedModem("COM5", 30, &stop);  // another modem is free
  EXPECT_NE(other, 0u);
  ReleaseSharedModem(other);
  ReleaseSharedModem(holder);
}

}  // namespace
