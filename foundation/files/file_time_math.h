// Arithmetic on 64-bit file times (100 ns units since 1601): schedules, retry times and ages.
//
// Subtle: the values are unsigned, so subtracting past 1601 wraps; callers only subtract
// spans that are small against the present time.
#pragma once

#include <cstdint>

#include "platform/clock/clock.h"

void FileTimeAddSeconds(FileTime* time, uint64_t seconds);
void FileTimeSubtractSeconds(FileTime* time, uint64_t seconds);
void FileTimeAddMinutes(FileTime* time, uint64_t minutes);
void FileTimeSubtractMinutes(FileTime* time, uint64_t minutes);
