// Numbers and log stamps appended without stdio give the very characters of their printf forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/log/log_stamp.h"
#include "foundation/text/number_text.h"

namespace {

// Uses snprintf as the reference for the append helpers: each value is formatted both ways and the
// texts must be equal. Decimal numbers are tried with several minimum widths, hexadecimal ones
// without padding, and log stamps with the year unpadded and padded to four digits.
TEST(NumberText, DecimalAndHexAsPrintfWritesThem) {
  const uint64_t values[] = {0, 1, 9, 10, 99, 100, 987, 2031, 65535, 4294967295u,
                             UINT64_MAX};
  for (const uint64_t value : values) {
    // The width is a minimum: 987 at width 2 stays 987. Width 25 exceeds the 20 digits of
    // UINT64_MAX, so even that value gets leading zeros.
    for (const unsigned width : {0u, 1u, 2u, 4u, 25u}) {
      SCOPED_TRACE(::testing::Message() << value << " width " << width);
      char printed[64];
      std::snprintf(printed, sizeof(printed), "%0*llu", static_cast<int>(width),
                    static_cast<unsigned long long>(value));
      // The x already in the text shows that the helper appends and does not overwrite.
      std::string text = "x";
      AppendDecimal(&text, value, width);
      EXPECT_EQ(text, std::string("x") + printed);
    }
    char printed[64];
    std::snprintf(printed, sizeof(printed), "%llX", static_cast<unsigned long long>(value));
    std::string text = "x";
    AppendHexUpper(&text, value);
    EXPECT_EQ(text, std::string("x") + printed);
  }
}

TEST(NumberText, LogStampAsPrintfWritesIt) {
  // Year 987 tells the two forms apart, 987 against 0987, and minute 65535 must be written in
  // full.
  const LocalTime times[] = {
      {.year = 2031, .month = 1, .day = 2, .hour = 3, .minute = 4, .second = 5},
      {.year = 2025, .month = 12, .day = 31, .hour = 23, .minute = 59, .second = 59},
      {.year = 987, .month = 10, .day = 10, .hour = 0, .minute = 0, .second = 0},
      {.year = 7, .month = 100, .day = 0, .hour = 123, .minute = 65535, .second = 60},
  };
  for (const LocalTime& t : times) {
    char activity[80];
    std::snprintf(activity, sizeof(activity), "%u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    char event[80];
    std::snprintf(event, sizeof(event), "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    std::string text;
    AppendLogStamp(&text, t, 0);
    EXPECT_EQ(text, activity);
    text.clear();
    AppendLogStamp(&text, t, 4);
    EXPECT_EQ(text, event);
  }
}

}  // namespace
