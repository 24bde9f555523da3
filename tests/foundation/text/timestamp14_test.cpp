// The retry-line time stamps: reading with its fall-back for broken text, writing from the
// installed clock.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/text/timestamp14.h"
#include "platform/clock/clock.h"

namespace {

TEST(Timestamp14, ParseTimestamp14) {
  struct Case {
    const char* text;
    LocalTime expected;
  };
  const Case cases[] = {
      {"20240229235958", {2024, 2, 0, 29, 23, 59, 58, 0}},
      {"20240229235958 and more", {2024, 2, 0, 29, 23, 59, 58, 0}},
      {"99999999999999", {9999, 99, 0, 99, 99, 99, 99, 0}},  // no range check
      {"2024022923595", {2000, 1, 0, 1, 0, 0, 0, 0}},
      {"2024022923595x", {2000, 1, 0, 1, 0, 0, 0, 0}},
      {"", {2000, 1, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LocalTime t;
    t.milliseconds = 7;
    t.dayOfWeek = 3;
    ParseTimestamp14(c.text, &t);
    EXPECT_EQ(std::memcmp(&t, &c.expected, sizeof(t)), 0)
        << t.year << "-" << t.month << "-" << t.day << " " << t.hour << ":" << t.minute << ":"
        << t.second;
  }
}

TEST(Timestamp14, FormatTimestamp14) {
  ManualClock clock;
  clock.SetLocal(2026, 3, 14, 10, 30, 0);
  InstallClock(&clock);
  char text[16] = {};
  EXPECT_EQ(FormatTimestamp14(text), 14);
  EXPECT_STREQ(text, "20260314103000");
  InstallClock(nullptr);
}

}  // namespace
