// When a VASP queue entry may be tried again, when it is too old to keep, and how long a
// route's workers hold off after failing to reach the peer.
//
// Subtle: every timing key is read at each call from [ORLIX] of ORLIX.INI and, when empty
// there, from [TOLLAN] of TOLLAN.INI, so a changed value counts at once; a value present in
// either file counts even when it is 0. All times come from the clock seam.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/clock/clock.h"

// True when an entry that failed retryCount times, last at lastAttempt (local calendar
// time), may be tried now: at once for a count of 0 or a year of 0; else once
// RetryDelay x (RetryDelayMultiplier x (count - k), or 1 when the multiplier is 0) seconds
// have passed (k = RetryDelayAfterAttempts - 1; no wait while count <= k), capped by
// RetryDelayMax when that is above 0.
bool IsVASPRetryDelayElapsed(uint32_t retryCount, const LocalTime& lastAttempt);

// True when the creation time of the .MMS open on fd (the file's creation attribute, else
// its last-write time) plus RetryMaxAge minutes lies before now. False when the file's times
// cannot be read.
bool IsVASPMessageTooOld(int mmsFd);

// The time (seconds since 1970) before which a route whose peer could not be reached
// connectErrorCount times in a row is not tried again: now for 0; with InitRetryDelay empty
// in both files, now plus min(InitRetryDelayMax, 20 x count) seconds; otherwise the delay
// formula of IsVASPRetryDelayElapsed on the Init keys (no wait while count <= k).
time_t GetVASPInitRetryTime(uint32_t connectErrorCount);
