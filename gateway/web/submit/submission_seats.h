// Seats for the writing of submissions: at most a few web threads write queue files and
// answer at once, and the rest wait their turn asleep.
//
// Why: every web connection has its own thread, and 64 busy clients kept 64 threads runnable
// on two cores. A link woken for an answer or a file then waited behind them for a processor,
// and sent at half the rate the web side accepted. Asleep on a seat, the waiting threads
// leave the processors to the links, and the work is the same. Eight seats a processor: 16
// clients on two cores never wait, and 64 send as fast as 16 (4 and 16 a processor did as
// well; without a limit, 64 clients sent at about 0.6 of that).
//
// Subtle: a seat is waited for only a short while (kSubmissionSeatWaitMs). A submission held
// up elsewhere (a slow disk, an accounting call to another server) therefore delays the
// others by at most that wait; past it, the thread goes ahead without a seat.
#pragma once

#include <cstdint>

// How long a submission waits for a seat before it goes ahead without one.
inline constexpr uint32_t kSubmissionSeatWaitMs = 20;

// Seats for each processor this process may run on, and the fewest in all.
inline constexpr unsigned kSubmissionSeatsPerProcessor = 8;
inline constexpr unsigned kFewestSubmissionSeats = 8;

// One submission's seat, from construction (a wait of at most kSubmissionSeatWaitMs) to
// destruction.
class SubmissionSeat {
 public:
  SubmissionSeat();
  ~SubmissionSeat();
  SubmissionSeat(const SubmissionSeat&) = delete;
  SubmissionSeat& operator=(const SubmissionSeat&) = delete;

  // False when the wait ended without a seat.
  bool Held() const { return held_; }

 private:
  bool held_ = false;
};

// Seats in all: kSubmissionSeatsPerProcessor for each processor of the process's affinity,
// at least kFewestSubmissionSeats. Counted at the first seat.
unsigned SubmissionSeatCount();

// Tests: the number of seats and the wait from now on (seats 0: counted again from the
// processors, with the wait of kSubmissionSeatWaitMs). Only while no seat is held.
void SetSubmissionSeatsForTest(unsigned seats, uint32_t waitMs);
