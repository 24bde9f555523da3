// Arithmetic on 64-bit file times.
//
// Subtle: one second is 10,000,000 units; the products stay in 64 bits for any span a
// caller uses (about 58,000 years).
#include "foundation/files/file_time_math.h"

namespace {
constexpr uint64_t kUnitsPerMinute = 60 * kFileTimeUnitsPerSecond;
}

void FileTimeAddSeconds(FileTime* time, uint64_t seconds) {
  if (time != nullptr) *time += seconds * kFileTimeUnitsPerSecond;
}

void FileTimeSubtractSeconds(FileTime* time, uint64_t seconds) {
  if (time != nullptr) *time -= seconds * kFileTimeUnitsPerSecond;
}

void FileTimeAddMinutes(FileTime* time, uint64_t minutes) {
  if (time != nullptr) *time += minutes * kUnitsPerMinute;
}

void FileTimeSubtractMinutes(FileTime* time, uint64_t minutes) {
  if (time != nullptr) *time -= minutes * kUnitsPerMinute;
}
