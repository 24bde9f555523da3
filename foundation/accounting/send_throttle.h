// Send pacing: "MessageThrottleDelay" for the whole gateway (one lock, one stamp), and the
// millisecond interval gates that connections and the SMPP server keep in their own storage.
//
// Subtle: all times are the 32-bit millisecond count (timeGetTime) and every difference is
// taken in unsigned 32-bit arithmetic, so the gates keep working when the count wraps.
#pragma once

#include <cstdint>

// Forgets the last allowed send (start-up).
void ClearSendPacingStamps();
// True when a message may be sent now: always with a delay of 0; else when at least the
// delay has passed since the last allowed send, which then becomes now.
bool ThrottleCheckSend();
// Repeats ThrottleCheckSend, yielding between attempts, until it allows or the stop flag is
// set; true in both cases.
bool ThrottleWaitSend();
// Interval gate on a caller's stamp: interval 0 stores now and allows; otherwise false while
// fewer than intervalMs have passed (stamp kept), else the stamp becomes now (now - 1 when
// exactly intervalMs + 1 passed) and the result is true.
bool IntervalElapsed(uint32_t intervalMs, uint32_t* stamp);
// Waits until IntervalElapsed allows on a copy of the stamp and returns the new stamp; an
// interval of 0 returns now at once; the stop flag ends the wait with the old stamp.
uint32_t WaitIntervalElapsed(uint32_t intervalMs, uint32_t stamp);
