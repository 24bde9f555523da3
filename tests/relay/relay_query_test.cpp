// Named parameters of request lines and form bodies: where a match counts, the two '+'
// rules, percent escapes, the ends of a value and the size cap.
#include <gtest/gtest.h>

#include <string>

#include "relay/web/relay_query.h"

namespace {

TEST(QueryValue, RequestLineThenBody) {
  struct Case {
    const char* request;
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"GET /x?PhoneNumber=%2B44+7700 HTTP/1.1\r\nHost: a\r\n\r\n", "PhoneNumber", true, "+44 7700"},
      {"POST /x HTTP/1.1\r\nHost: a\r\n\r\nPhoneNumber=+447700", "PhoneNumber", true, "+447700"},
      {"GET /x?XPhoneNumber=1 HTTP/1.1\r\n\r\n", "PhoneNumber", false, ""},
      // A skipped match in the line does not hide a counted one later in it.
      {"GET /x?XPhoneNumber=1&PhoneNumber=2 HTTP/1.1\r\n\r\n", "PhoneNumber", true, "2"},
      // The line wins over the body; any letter case of the name.
      {"GET /x?phonenumber=line HTTP/1.1\r\n\r\nPhoneNumber=body", "PHONENUMBER", true, "line"},
      // In the body any match counts, even inside another name.
      {"POST / HTTP/1.0\r\n\r\nXPhoneNumber=9", "PhoneNumber", true, "9"},
      {"GET /ADMIN\\Code=7/x HTTP/1.0\r\n\r\n", "Code", true, "7/x"},
      {"Code=1 HTTP/1.0\r\n\r\n", "Code", true, "1"},
      {"GET /a/Code=1?b=2 HTTP/1.0\r\n\r\n", "Code", true, "1"},
      {"POST / HTTP/1.0\r\n\r\na=1&Code=x y+z&b=2", "Code", true, "x y+z"},
      {"POST / HTTP/1.0\r\n\r\nCode=abc  \r\n", "Code", true, "abc"},
      {"POST / HTTP/1.0\r\n\r\nCode=%41%4g%4", "Code", true, "A%4g%4"},
      {"POST / HTTP/1.0\n\nCode=lf", "Code", true, "lf"},
      {"GET /?Code= HTTP/1.0\r\n\r\n", "Code", true, ""},
      // Header lines are neither line nor body.
      {"GET / HTTP/1.0\r\nX: Code=h\r\n\r\n", "Code", false, ""},
      {"GET /?Code HTTP/1.0\r\n\r\n", "Code", false, ""},
  };
  for (const Case& c : cases) {
    std::string value = "stale";
    EXPECT_EQ(ParseQueryValue(c.request, c.name, value), c.found) << c.request;
    EXPECT_EQ(value, c.value) << c.request;
  }
}

TEST(QueryValue, CapacityIsCappedAtOneThousand) {
  const std::string request = "POST / HTTP/1.0\r\n\r\nv=" + std::string(1500, 'a');
  std::string value;
  ASSERT_TRUE(ParseQueryValue(request, "v", value, 5000));
  EXPECT_EQ(value.size(), kQueryValueMax);
  ASSERT_TRUE(ParseQueryValue(request, "v", value, 101));
  EXPECT_EQ(value.size(), 101u);
}

}  // namespace
