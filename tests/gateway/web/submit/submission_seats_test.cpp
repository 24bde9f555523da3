// The seats of submission writing: a seat freed goes to a waiting submission, and a
// submission that finds every seat taken for the whole wait goes ahead without one.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/web/submit/submission_seats.h"

namespace {

class SubmissionSeats : public ::testing::Test {
 protected:
  void TearDown() override { SetSubmissionSeatsForTest(0, 0); }
};

TEST_F(SubmissionSeats, AtLeastTheFewestAndCountedFromTheProcessors) {
  SetSubmissionSeatsForTest(0, 0);
  const unsigned counted = SubmissionSeatCount();
  EXPECT_GE(counted, kFewestSubmissionSeats);
  EXPECT_EQ(counted % kSubmissionSeatsPerProcessor, 0u);
}

TEST_F(SubmissionSeats, AFreedSeatGoesToTheSubmissionWaitingForIt) {
  // A wait far longer than the test: the waiter can only be seated by the seat let go.
  SetSubmissionSeatsForTest(2, 600000);
  auto first = std::make_unique<SubmissionSeat>();
  const SubmissionSeat second;
  ASSERT_TRUE(first->Held());
  ASSERT_TRUE(second.Held());

  std::atomic<bool> seated{false};
  std::thread waiter([&] {
    const SubmissionSeat third;
    seated = third.Held();
  });
  first.reset();
  waiter.join();
  EXPECT_TRUE(seated);
}

TEST_F(SubmissionSeats, EverySeatTakenForTheWholeWaitGoesAheadWithoutOne) {
  SetSubmissionSeatsForTest(1, 0);
  const SubmissionSeat taken;
  ASSERT_TRUE(taken.Held());
  {
    const SubmissionSeat unseated;
    EXPECT_FALSE(unseated.Held());
  }
  // Going ahead unseated gives nothing back: the one seat is still the holder's.
  const SubmissionSeat stillTaken;
  EXPECT_FALSE(stillTaken.Held());
}

TEST_F(SubmissionSeats, ManyThreadsNeverHoldMoreThanTheSeats) {
  constexpr unsigned kSeats = 3;
  SetSubmissionSeatsForTest(kSeats, 600000);
  std::atomic<unsigned> inside{0};
  std::atomic<unsigned> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        const SubmissionSeat seat;
        ASSERT_TRUE(seat.Held());
        const unsigned now = ++inside;
        unsigned seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), kSeats);
  EXPECT_GE(most.load(), 1u);
}

}  // namespace
