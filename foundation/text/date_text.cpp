// The date texts of alert mails (see date_text.h).
//
// Subtle: the zone is tm_gmtoff of the moment being formatted, not a cached offset, so a
// date on either side of a daylight-saving change carries the offset then in force.
#include "foundation/text/date_text.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock/clock.h"

namespace {

const char* const kShortWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string FormatRFC822Date(time_t when) {
  tm local{};
  if (localtime_r(&when, &local) == nullptr) return "";
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long absolute = std::labs(offsetMinutes);
  char zone[16];
  std::snprintf(zone, sizeof(zone), "%c%02ld%02ld", offsetMinutes < 0 ? '-' : '+', absolute / 60 % 100,
                absolute % 60);
  char text[64];
  std::snprintf(text, sizeof(text), "%s, %d %s %02d %02d:%02d:%02d %s", kShortWeekdays[local.tm_wday % 7],
                local.tm_mday, kShortMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, zone);
  return text;
}

std::string FormatRFC822Date() { return FormatRFC822Date(CurrentPosixTime()); }

std::string FormatLocalDateText() {
  LocalTime now;
  GetLocalTime(&now);
  char text[100];
  std::snprintf(text, sizeof(text), "%s %d, %d", kMonthNames[(now.month + 11) % 12], now.day, now.year);
  return text;
}

std::string FormatLocalTimeText() {
  LocalTime now;
  GetLocalTime(&now);
  char text[20];
  std::snprintf(text, sizeof(text), "%02d:%02d", now.hour, now.minute);
  return text;
}
