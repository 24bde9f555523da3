// The test's end of the built programs' clock shift (platform/clock/clock_shift.h): a file of
// one 64-bit count of nanoseconds, mapped here for writing, which the test moves forward while
// the programs it started with Environment() run; each of their reads of the time adds it.
//
// Subtle: the count is stored atomically through this mapping of the file's page, which the
// programs map too, so they never read half of a new value.
#pragma once

#include <cstdint>
#include <string>

class ClockShiftFile {
 public:
  // Creates the file at path holding a shift of 0 and maps it; Valid() says whether it worked.
  explicit ClockShiftFile(const std::string& path);
  ~ClockShiftFile();
  ClockShiftFile(const ClockShiftFile&) = delete;
  ClockShiftFile& operator=(const ClockShiftFile&) = delete;

  bool Valid() const { return shift_ != nullptr; }
  // The variable a program is started with: "SARVO_CLOCK_SHIFT_FILE=<path>".
  std::string Environment() const;
  // Moves the programs' clocks forward by ms.
  void AdvanceMs(int64_t ms);
  int64_t ShiftMs() const;

 private:
  std::string path_;
  int64_t* shift_ = nullptr;
};
