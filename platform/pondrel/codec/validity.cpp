// SMPP time fields of a submission: relative validity periods and the SMPP time check.
//
// Subtle: the units are carried upwards before they are written, so no field ever needs more
// than its two digits.
#include "platform/pondrel/codec/validity.h"

#include <cstdio>

namespace pondrel {

std::string RelativeValidity(unsigned days, unsigned hours, unsigned minutes) {
  const unsigned long long totalMinutes =
      static_cast<unsigned long long>(days) * 1440 + static_cast<unsigned long long>(hours) * 60 +
      minutes;
  unsigned long long totalDays = totalMinutes / 1440;
  const unsigned hour = static_cast<unsigned>(totalMinutes / 60 % 24);
  const unsigned minute = static_cast<unsigned>(totalMinutes % 60);
  unsigned long long years = 0;
  unsigned long long months = 0;
  if (totalDays > 99) {
    years = totalDays / 365;
    totalDays %= 365;
    months = totalDays / 30;
    totalDays %= 30;
  }
  if (years > 99) years = 99, months = 11, totalDays = 29;
  char text[17];
  snprintf(text, sizeof text, "%02llu%02llu%02llu%02u%02u00000R", years, months, totalDays, hour,
           minute);
  return text;
}

bool IsSmppTime(std::string_view text) {
  if (text.size() != 16) return false;
  for (size_t i = 0; i < 15; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return text[15] == '+' || text[15] == '-' || text[15] == 'R';
}

}  // namespace pondrel
