// The "YYYYMMDDhhmmss" local-time stamps of the retry lines both programs write into their
// queue files ("LastRetryTime=", "FirstAttemptTime=").
//
// Subtle: a stamp that cannot be read is 1 January 2000, not an error, and the readers treat
// a year of 2000 or before as "no time recorded".
#pragma once

#include "platform/clock/clock.h"

// Reads "YYYYMMDDhhmmss" into the record (day of week and milliseconds 0). Text shorter than
// 14 characters, or with a non-digit among them, gives 1 January 2000 00:00:00. Null text
// counts as empty. No range check on the digits.
void ParseTimestamp14(const char* text, LocalTime* time);

// Writes the current local time as "%04d%02d%02d%02d%02d%02d" (out holds at least 15 bytes)
// and returns its length (14).
int FormatTimestamp14(char* out);
