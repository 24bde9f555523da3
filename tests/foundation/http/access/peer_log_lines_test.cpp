// Lines a stranger can repeat at will: one a minute per cause and peer, the next one carrying
// the count held back, an IPv6 peer counted by its /64.
#include "foundation/http/access/peer_log_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/log/repeat_limit.h"
#include "tests/support/manual_clock_scope.h"

TEST(PeerLogLines, OneLineAMinutePerCauseAndPeerWithTheCountHeldBack) {
  ManualClockScope clock;
  ResetRepeatLimitsForTest();
  struct Step {
    const char* cause;
    const char* peer;
    int64_t advanceMs;  // before the line
    bool written;
    const char* note;
  };
  const Step steps[] = {
      {"HTTPGET FAILED", "192.0.2.1", 0, true, ""},
      {"HTTPGET FAILED", "192.0.2.1", 0, false, ""},
      {"HTTPGET FAILED", "192.0.2.1", 59999, false, ""},
      {"HTTPGET FAILED", "192.0.2.2", 0, true, ""},             // another peer
      {"SMTPIN REJECTED", "192.0.2.1", 0, true, ""},            // another cause
      {"HTTPGET FAILED", "2001:db8:1:2::1", 0, true, ""},
      {"HTTPGET FAILED", "2001:db8:1:2::99", 0, false, ""},     // the same /64
      {"HTTPGET FAILED", "192.0.2.1", 1, true, " (2 more like this not logged)"},
      {"HTTPGET FAILED", "192.0.2.1", 60000, true, ""},
  };
  for (const Step& step : steps) {
    clock.AdvanceMs(step.advanceMs);
    std::string note = "unset";
    EXPECT_EQ(MayWritePeerLine(step.cause, step.peer, &note), step.written) << step.cause << " " << step.peer;
    if (step.written) EXPECT_EQ(note, step.note) << step.cause << " " << step.peer;
  }
  ResetRepeatLimitsForTest();
}
