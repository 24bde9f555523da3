// The delay after a failed login, shared by every login of a program (the gateway's URL
// interface, the relay's password recovery and message viewer): the n-th failure in a row
// holds its connection n seconds, at most kMaxFailedLoginDelaySeconds; a login that passes
// resets the count.
//
// Subtle: the count is one for the whole program, so a guessing client slows itself and
// everybody else's failures alike, and needs no table of addresses that could be filled up;
// the wait is on the clock seam, so it ends at once when the program stops.
#pragma once

#include <atomic>
#include <cstdint>

// The failed-login delay never exceeds this many seconds.
constexpr unsigned kMaxFailedLoginDelaySeconds = 100;

// The process-wide count of failed logins (reset by every login that passes).
extern std::atomic<unsigned> g_FailedLoginCount;

// Counts one failure and waits its delay.
void DelayFailedLogin();
// A login passed: the next failure waits one second again.
void ResetFailedLogins();

// The failed-login delay (milliseconds); Sleep on the installed clock unless a test puts
// its own recorder in (null restores Sleep).
using FailedLoginSleepFunction = void (*)(uint32_t ms);
void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep);
