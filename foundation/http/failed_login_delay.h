// The failed-login delay that both programs' login checks share: each failure waits one
// second more than the last (at most kMaxFailedLoginDelaySeconds) before its answer goes out.
//
// Subtle: the delay holds only the failing connection's thread, but its length grows with one
// counter shared by every connection of the program, so a guessing client slows itself and
// everybody else's failures alike; only a check that passes may reset it.
#pragma once

#include <atomic>
#include <cstdint>

// The failed-login delay never exceeds this many seconds.
constexpr unsigned kMaxFailedLoginDelaySeconds = 100;

// The process-wide count of failed logins.
extern std::atomic<unsigned> g_FailedLoginCount;

// Counts one failure and waits its delay (on the installed clock, ending early on the stop
// flag).
void DelayFailedLogin();

// The wait (milliseconds); Sleep on the installed clock unless a test puts its own recorder
// in (null restores Sleep).
using FailedLoginSleepFunction = void (*)(uint32_t ms);
void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep);
