// The stress case of the SMPP submission window, shared by the e2e, stress and ThreadSanitizer
// test programs: many queue files through one link with a window while the simulator answers
// a random mix (accepted, throttled, queue full, rejected, unanswered) and drops the link
// twice; afterwards every file must be in exactly one state and the counters must add up.
//
// Subtle: the files' own retry delay is an hour, so a file with a retry section stays put and
// the end state is stable once the throttle resubmissions are over; the test waits for the
// simulator's submission count to stand still rather than for a fixed time.
#pragma once

#include <cstddef>

class GatewayRun;

struct WindowStressPlan {
  size_t files = 5000;
  unsigned windowSize = 100;
  unsigned seed = 1;
};

// Runs the whole case on run (which must be fresh) with gtest expectations.
void RunWindowStress(GatewayRun& run, const WindowStressPlan& plan);
