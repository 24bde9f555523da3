// The retry schedule of messages and of connections, and the "[ErrorDetail]" section that
// carries a message's retry state in its own file.
//
// Subtle: every setting is read at each call, first from the connection's own TOLLAN.INI
// section (EncodeConnectionName), and from [TOLLAN] when that gives an empty text, so an edit
// of the settings applies to the next decision. Values are decimal, non-digits counting 0 and
// a value beyond 32 bits held at the largest, and the wait arithmetic is unsigned 32-bit as the
// schedule has always been computed. All times come from the clock seam.
#pragma once

#include <cstdint>
#include <ctime>

#include "foundation/text/timestamp14.h"
#include "platform/clock/clock.h"

// True when a message that failed retryCount times, last at lastRetryTime (local time), may
// be tried now. True at once for a count of 0 or a time of year 0. connection may be null
// ([TOLLAN] only).
bool IsRetryDelayElapsed(int32_t retryCount, const LocalTime* lastRetryTime,
                         const char* connection);
// "RetryMaxAttempts", default 20.
uint32_t GetRetryMaxAttempts(const char* connection);
// True when the creation time of the file open on fd plus "RetryMaxAge" minutes (default
// 1440) is before now (UTC). An unreadable creation time is never too old.
bool IsMessageTooOld(int fd, const char* connection);
// True when minutes is 0, time is null or has year 0, or minutes have passed since time
// (local time).
bool IsTimeElapsed(uint32_t minutes, const LocalTime* time);
// The POSIX time before which a link that failed to connect failedAttempts times in a row
// makes no new attempt.
time_t GetInitRetryTime(uint32_t failedAttempts, const char* connection);

// ---- The retry section ------------------------------------------------------------------
// Rewrites the "[ErrorDetail]" section of the message file open (and claimed) on fd, in
// place: the text is cut at an existing section (only where it starts a line, never inside
// a value such as "Data="), then "[ErrorDetail]\r\nRetryCount=%u\r\n" and "LastRetryTime="
// with the current local time are written there and the file ends after them. The file
// position is left at the new end. newRetryCount is the loaded RetryCount + 1. False (errno
// set, debug line) when the file could not be read or written.
bool WriteRetrySection(int fd, uint32_t newRetryCount);
// The same for a sending thread, which also writes "LastErrorInfo=%s -- %s\r\n" with the
// error text ("ERROR" when null or empty) and the connection name. Both texts are written
// on one line whatever bytes they hold.
bool WriteRetrySectionWithError(int fd, uint32_t newRetryCount, const char* errorText,
                                const char* connection);
