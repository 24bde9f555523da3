#include "gateway/web/submit/submission_seats.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread/thread.h"

namespace {

constexpr unsigned kMostSeats = 1024;

struct Seats {
  std::mutex lock;
  std::condition_variable freed;
  unsigned count = 0;  // 0: not counted yet
  unsigned taken = 0;
  uint32_t waitMs = kSubmissionSeatWaitMs;
};

Seats g_seats;

// Under the lock.
unsigned CountLocked() {
  if (g_seats.count == 0) {
    g_seats.count = std::clamp(ProcessorsOfThisProcess() * kSubmissionSeatsPerProcessor,
                               kFewestSubmissionSeats, kMostSeats);
  }
  return g_seats.count;
}

}  // namespace

SubmissionSeat::SubmissionSeat() {
  std::unique_lock<std::mutex> hold(g_seats.lock);
  const unsigned count = CountLocked();
  held_ = g_seats.freed.wait_for(hold, std::chrono::milliseconds(g_seats.waitMs),
                                 [count] { return g_seats.taken < count; });
  if (held_) ++g_seats.taken;
}

SubmissionSeat::~SubmissionSeat() {
  if (!held_) return;
  {
    std::lock_guard<std::mutex> hold(g_seats.lock);
    --g_seats.taken;
  }
  g_seats.freed.notify_one();
}

unsigned SubmissionSeatCount() {
  std::lock_guard<std::mutex> hold(g_seats.lock);
  return CountLocked();
}

void SetSubmissionSeatsForTest(unsigned seats, uint32_t waitMs) {
  std::lock_guard<std::mutex> hold(g_seats.lock);
  g_seats.count = seats;
  g_seats.waitMs = seats == 0 ? kSubmissionSeatWaitMs : waitMs;
}
