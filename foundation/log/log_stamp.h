// The date and time that starts every line of the activity logs and the event log:
// "<year>-MM-DD HH:MM:SS", appended without stdio.
#pragma once

#include <string>

#include "platform/clock/clock.h"

// The year with leading zeros up to yearWidth digits (the activity logs write it as it is,
// width 0; the event log with four), every other field with two (printf "%02u"), none cut.
void AppendLogStamp(std::string* out, const LocalTime& time, unsigned yearWidth);
