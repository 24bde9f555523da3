// The clock shift of the built programs: a test that runs tollans or orlix names a file in
// SARVO_CLOCK_SHIFT_FILE, and the program's clock then runs ahead of the system clocks by the
// count of nanoseconds in that file's first eight bytes (native byte order), which the test
// moves forward while the program runs. So a test lives through minutes of idle time (queue
// folders tidied, caches past their refresh, idle connections closed) in a second, with the
// program's own timers deciding what happens.
//
// Subtle: the shift moves the program's reads of the time (steady and wall clock alike), not
// the kernel's: files keep their real times, so the program sees them older by the shift, as
// it would after real idle time. Without the variable nothing changes: the system clock stays
// installed and no read of the time costs more.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/clock/clock.h"

inline constexpr char kClockShiftVariable[] = "SARVO_CLOCK_SHIFT_FILE";
// The bytes of a clock shift file that are read: one 64-bit count of nanoseconds.
inline constexpr size_t kClockShiftFileSize = sizeof(int64_t);

// A clock shift file mapped for reading; the mapping lives as long as the object.
class ClockShiftView {
 public:
  ClockShiftView() = default;
  ~ClockShiftView();
  ClockShiftView(const ClockShiftView&) = delete;
  ClockShiftView& operator=(const ClockShiftView&) = delete;

  // Maps the file. False, with the reason in *error, when it cannot be opened or is shorter
  // than kClockShiftFileSize.
  bool Open(const std::string& path, std::string* error);
  // The shift now (0 when not open).
  int64_t ShiftNs() const;

 private:
  void* mapping_ = nullptr;
};

// The system clocks plus the shift of a view (which must outlive the clock).
class ShiftedClock final : public Clock {
 public:
  explicit ShiftedClock(const ClockShiftView& view) : view_(view) {}
  int64_t RealtimeNs() const override { return system_.RealtimeNs() + view_.ShiftNs(); }
  int64_t MonotonicNs() const override { return system_.MonotonicNs() + view_.ShiftNs(); }
  int64_t PollSliceNs() const override { return system_.PollSliceNs(); }

 private:
  SystemClock system_;
  const ClockShiftView& view_;
};

// For the programs at start: when SARVO_CLOCK_SHIFT_FILE is set, maps that file and installs a
// ShiftedClock over it for the rest of the process. False, with the reason written to stderr,
// when the variable names a file that cannot be used (the program should not run on a clock
// other than the one the test asked for); true otherwise.
bool InstallClockShiftFromEnvironment();
