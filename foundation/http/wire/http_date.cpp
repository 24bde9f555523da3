// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT") to and from the project's LocalTime records.
//
// Subtle: out-of-range month and weekday fields are mapped (January, Sunday) instead of
// indexing past the name tables, since records may come from files or peers.
#include <time.h>

#include <strings.h>

#include <cstdio>

#include "foundation/http/wire/http_wire.h"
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The digit run at *at (after skipping to the first digit), at most maxDigits long (0: any);
// the value saturates instead of wrapping.
unsigned long ReadNumber(const char*& at, unsigned maxDigits = 0) {
  while (*at != '\0' && !IsDigit(*at)) ++at;
  unsigned long value = 0;
  unsigned digits = 0;
  while (IsDigit(*at) && (maxDigits == 0 || digits < maxDigits)) {
    if (value < 1000000000ul) value = value * 10 + static_cast<unsigned long>(*at - '0');
    ++at;
    ++digits;
  }
  return value;
}

unsigned ReadMonth(const char*& at) {
  while (*at != '\0' && !IsLetter(*at)) ++at;
  if (*at == '\0') return 1;
  for (unsigned month = 0; month < 12; ++month) {
    if (strncasecmp(at, kMonthNames[month], 3) == 0) return month + 1;
  }
  return 1;  // the position stays at the letters
}

// Moves the record by minutes (negative: back); false when it is no valid date.
bool ShiftMinutes(LocalTime* record, long minutes) {
  const FileTime unit = 60 * kFileTimeUnitsPerSecond;
  FileTime time = UtcTimeToFileTime(*record);
  const uint64_t amount = static_cast<uint64_t>(minutes < 0 ? -minutes : minutes);
  if (minutes < 0) {
    if (time < amount * unit) return false;
    time -= amount * unit;
  } else {
    time += amount * unit;
  }
  return FileTimeToUtcTime(time, record);
}

// True when the record names a real day (timegm would otherwise roll 31 Feb into March).
bool IsRealDate(const LocalTime& record) {
  if (record.month < 1 || record.month > 12 || record.day < 1 || record.day > 31) return false;
  LocalTime back;
  if (!FileTimeToUtcTime(UtcTimeToFileTime(record), &back)) return false;
  return back.year == record.year && back.month == record.month && back.day == record.day;
}

}  // namespace

int ParseHttpDate(const char* text, LocalTime* utc) {
  *utc = LocalTime{};
  if (text == nullptr) text = "";
  const char* at = text;
  unsigned long day = ReadNumber(at);
  if (day == 0) day = 1;
  const unsigned month = ReadMonth(at);
  unsigned long year = ReadNumber(at);
  if (year == 0) year = 1980;
  else if (year < 80) year += 2000;
  else if (year < 100) year += 1900;
  unsigned long hour = ReadNumber(at);
  unsigned long minute = ReadNumber(at);
  unsigned long second = ReadNumber(at);

  // The zone: the record is moved to UTC ("+0200" is two hours ahead of it).
  long zoneMinutes = 0;
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '+' || *at == '-') {
    const bool ahead = *at == '+';
    ++at;
    const unsigned long zoneHours = IsDigit(*at) ? ReadNumber(at, 2) : 0;
    const unsigned long zoneRest = IsDigit(*at) ? ReadNumber(at, 2) : 0;
    zoneMinutes = static_cast<long>(zoneHours * 60 + zoneRest);
    if (ahead) zoneMinutes = -zoneMinutes;
  }

  int result = 1;
  if (hour >= 24) hour = 0, result = 0;
  if (minute >= 60) minute = 0, result = 0;
  if (second >= 60) second = 0, result = 0;
  if (year > 9999 || day > 31) {
    GetSystemTime(utc);
    return 0;
  }
  utc->year = static_cast<uint16_t>(year);
  utc->month = static_cast<uint16_t>(month);
  utc->day = static_cast<uint16_t>(day);
  utc->hour = static_cast<uint16_t>(hour);
  utc->minute = static_cast<uint16_t>(minute);
  utc->second = static_cast<uint16_t>(second);
  if (year <= 1980) {
    if (year < 1980) {
      *utc = LocalTime{};
      utc->year = 1980;
      utc->month = 2;
      utc->day = 2;
    }
    return 0;
  }
  if (!IsRealDate(*utc) || (zoneMinutes != 0 && !ShiftMinutes(utc, zoneMinutes))) {
    GetSystemTime(utc);
    return 0;
  }
  utc->dayOfWeek = 0;
  utc->milliseconds = 0;
  return result;
}
