// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") from the project's LocalTime records.
//
// Subtle: out-of-range month and weekday fields are mapped (January, Sunday) instead of
// indexing past the name tables, since records may come from files or peers.
#include <time.h>

#include <cstdio>

#include "foundation/http/http_wire.h"
#include "platform/clock/clock.h"

namespace {

constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Local record to UTC record; false when the record is no valid local time.
bool LocalToUtc(const LocalTime& local, LocalTime* utc) {
  if (local.month < 1 || local.month > 12 || local.day < 1 || local.day > 31 || local.hour > 23 ||
      local.minute > 59 || local.second > 60) {
    return false;
  }
  tm fields{};
  fields.tm_year = local.year - 1900;
  fields.tm_mon = local.month - 1;
  fields.tm_mday = local.day;
  fields.tm_hour = local.hour;
  fields.tm_min = local.minute;
  fields.tm_sec = local.second;
  fields.tm_isdst = -1;
  const time_t seconds = mktime(&fields);
  if (seconds == static_cast<time_t>(-1)) return false;
  return FileTimeToUtcTime(PosixTimeToFileTime(seconds), utc);
}

}  // namespace

std::string FormatHttpDate(const LocalTime& utc) {
  const unsigned month = (utc.month >= 1 && utc.month <= 12) ? utc.month - 1u : 0u;
  const unsigned day = utc.dayOfWeek <= 6 ? utc.dayOfWeek : 0u;
  char text[64];
  snprintf(text, sizeof(text), "%s, %02d %s %d %02d:%02d:%02d GMT", kDayNames[day], utc.day,
           kMonthNames[month], utc.year, utc.hour, utc.minute, utc.second);
  return text;
}

std::string FormatHttpDateFromLocal(const LocalTime& local) {
  LocalTime utc;
  if (!LocalToUtc(local, &utc)) GetSystemTime(&utc);
  return FormatHttpDate(utc);
}
