// Reading HTTP dates: the usual forms, two-digit years, zones moved to UTC, and the
// substitutes of an invalid date.
#include <string>

#include <gtest/gtest.h>

#include "foundation/http/wire/http_wire.h"
#include "platform/clock/clock.h"
#include "tests/support/stepping_clock.h"

namespace {

// Puts the fields in one fixed form so that a whole record is compared as one string; dayOfWeek is
// not in it and is checked apart.
std::string Shown(const LocalTime& t) {
  char text[40];
  snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
           t.second);
  return text;
}

struct DateCase {
  const char* text;
  // The record is filled even when this is 0: hour 25 becomes 0 while the date and minutes stay.
  // The 1980 row gives 0 with its fields as written, so 0 alone does not mean that a field was
  // changed.
  int result;
  const char* record;
};

TEST(HttpDate, FormsZonesAndSubstitutes) {
  // A zone offset is subtracted to reach UTC: 08:12:31 +0530 gives 02:42:31. 01:00 on 1 Jan 2019
  // at +0200 gives 23:00 on 31 Dec 2018, so the move carries through day, month and year.
  const DateCase cases[] = {
      {"Tuesday, 15-Nov-94 08:12:31 GMT", 1, "1994-11-15 08:12:31"},
      {"Tue, 15 Nov 1994 08:12:31 GMT", 1, "1994-11-15 08:12:31"},
      {"Tue Nov 15 08:12:31 1994", 0, "1980-01-15 00:00:00"},   // no month after the day, no year
      {"15 Nov 1975 08:12:31", 0, "1980-02-02 00:00:00"},
      {"15 Nov 1980 08:12:31", 0, "1980-11-15 08:12:31"},
      {"15 Nov 2010 25:12:31", 0, "2010-11-15 00:12:31"},
      {"15 Nov 2010 08:60:61", 0, "2010-11-15 08:00:00"},
      {"15 nov 05 08:12:31", 1, "2005-11-15 08:12:31"},
      {"Tue, 15 Nov 1994 08:12:31 +0530", 1, "1994-11-15 02:42:31"},
      {"Tue, 15 Nov 1994 08:12:31 -0500", 1, "1994-11-15 13:12:31"},
      {"Tue, 01 Jan 2019 01:00:00 +0200", 1, "2018-12-31 23:00:00"},
  };
  for (const DateCase& c : cases) {
    LocalTime record;
    // A stale year that no row expects, so the parser must overwrite it.
    record.year = 77;
    EXPECT_EQ(ParseHttpDate(c.text, &record), c.result) << c.text;
    EXPECT_EQ(Shown(record), c.record) << c.text;
    EXPECT_EQ(record.dayOfWeek, 0) << c.text;
  }
}

TEST(HttpDate, ADayItsMonthLacksOrAHugeYearGivesTheCurrentTime) {
  SteppingClock clock;
  InstallClock(&clock);
  LocalTime now;
  GetSystemTime(&now);
  for (const char* text : {"31 Feb 2010 10:00:00", "1 Jan 70000 10:00:00", "99 Jan 2010 10:00:00"}) {
    LocalTime record;
    EXPECT_EQ(ParseHttpDate(text, &record), 0) << text;
    // Only the date is compared, so the two clock readings may differ in their time of day.
    EXPECT_EQ(record.year, now.year) << text;
    EXPECT_EQ(record.month, now.month) << text;
    EXPECT_EQ(record.day, now.day) << text;
  }
  // The clock lives on this stack frame and must be taken out before it is destroyed.
  InstallClock(nullptr);
  LocalTime record;
  EXPECT_EQ(ParseHttpDate(nullptr, &record), 0);
  EXPECT_EQ(ParseHttpDate("", &record), 0);
}

}  // namespace
