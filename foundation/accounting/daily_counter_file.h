// The day-slot counter file shared by the statistics and the link counters: 366
// little-endian 32-bit counters (1464 bytes), one per day of one year.
//
// Subtle: a missing file is created by publication (1464 zero bytes under a temporary name,
// then renamed into place), so a reader in the other program never sees a half-made file;
// afterwards the file is only rewritten in place at offset 0, by the one holder of its array.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/files.h"

constexpr unsigned kDailyCounterSlotCount = 366;
constexpr unsigned kDailyCounterBytes = kDailyCounterSlotCount * 4;

// Days in the month; February has 29 in years divisible by 4 (no century rule).
unsigned DaysInCounterMonth(unsigned year, unsigned month);

// Opens the counter file read-write with a shared hold (several holders may have it; a
// removal of unheld files leaves it alone), creating it with zeros when missing (the
// folders too). False when it cannot be opened.
bool OpenDailyCounterFile(const std::string& path, SharedFile* out);

// Reads from offset 0 up to 1464 bytes into counters; missing bytes are zeros. Returns the
// number of bytes read.
unsigned ReadDailyCounters(int fd, uint32_t* counters);
// Reads the whole file at path without creating it; a missing or short file counts zeros.
void ReadDailyCounterFile(const std::string& path, uint32_t* counters);
// Writes the 366 counters to the start of the file. The caller keeps other writers of
// the same descriptor out (the file position is used).
bool WriteDailyCounters(int fd, const uint32_t* counters);
