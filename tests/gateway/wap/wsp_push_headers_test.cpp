// The push header encoders: the hex headers the settings ask for, and the binary WSP fields
// of a requester's header lines, as exact octets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "gateway/wap/wsp_push_headers.h"
#include "platform/clock/clock.h"
#include "tests/support/queue_tree.h"
#include "tests/support/wbxml_bytes.h"

namespace {

std::string Encode(const std::string& lines, unsigned versionMinor = 3) {
  std::vector<unsigned char> out;
  WSPEncodeHeaders(lines.c_str(), lines.size(), out, versionMinor);
  return WbxmlHex(out);
}

// Runs the body under a time zone and puts the old one back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;
  std::string old_;
};

TEST(WspHeaders, LinesByTheTable) {
  const std::string realm40(40, 'r');
  struct Case {
    const char* name;
    std::string lines;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"max-age", "Cache-Control: max-age=3600", "88 04 82 02 0E 10"},
      {"max-age short", "cache-control:MAX-AGE= 60", "88 02 82 BC"},
      {"only the first directive", "Cache-Control: no-cache, no-store", "88 80"},
      {"unknown directive", "Cache-Control: bogus", ""},
      {"range with length", "Content-Range: bytes 0-499/1234", "BE 03 00 89 52"},
      {"range unknown length", "Content-Range: bytes 0-499/*", "BE 02 00 80"},
      {"range without slash", "Content-Range: bytes 0-499", ""},
      {"range not bytes", "Content-Range: items 0-1/2", ""},
      {"mms.ua", "X-WAP-Application-ID: x-wap-application:mms.ua", "AF 84"},
      {"hex id", "X-WAP-Application-ID: 0x8002", "AF 02 80 02"},
      {"hex id 0", "X-WAP-Application-ID: 0x0", "AF 00"},
      {"text id", "X-WAP-Application-ID: myapp", "AF 'myapp' 00"},
      {"hex line", "0102FF", "01 02 FF"},
      {"odd hex line", "ABC", "AB"},
      {"basic realm", "WWW-Authenticate: Basic Realm=\"abcde\"", "AD 07 80 'abcde' 00"},
      {"basic long realm", "Proxy-Authenticate: basic realm='" + realm40 + "'",
       "A0 1F 2A 80 '" + realm40 + "' 00"},
      {"basic without realm", "WWW-Authenticate: Basic x y", "AD 05 80 'x y' 00"},
      {"digest dropped", "WWW-Authenticate: Digest realm=\"a\"", ""},
      {"pragma", "Pragma: no-cache", "9F 80"},
      {"pragma other", "Pragma: other", ""},
      {"accept ranges", "Accept-ranges: bytes", "84 81"},
      {"accept ranges none", "Accept-Ranges: none", ""},
      {"content type dropped", "Content-Type: text/plain", ""},
      {"texts", "Content-base: http://a\r\nETag: e1\r\nReferer: r\r\nLocation: l\r\nX-WAP-Content-URI: c\r\n"
                "X-Wap-Initiator-URI: i",
       "8A 'http://a' 00 93 'e1' 00 A4 'r' 00 9C 'l' 00 B0 'c' 00 B1 'i' 00"},
      {"push flag", "Push-flag: 5", "B4 85"},
      {"names compared with their colon", "Push-Flagged: 5", "'Push-Flagged' 00 '5' 00"},
      {"application headers", "X-Foo: bar\nSet-Cookie: a=b\r\nJ-x:1", "'X-Foo' 00 'bar' 00 'Set-Cookie' 00 'a=b' 00 "
                                                                        "'J-x' 00 '1' 00"},
      {"colon-less line", "Hello there", ""},
      {"blank lines and leading blanks", "\r\n\r\n   Pragma: No-Cache\r\n\r\n", "9F 80"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.lines), ExpectedWbxml(c.expected)) << c.name;
  EXPECT_EQ(Encode("Content-Range: bytes 0-499/*", 2), ExpectedWbxml("90 02 00 80"));
}

TEST(WspHeaders, DatesAreReadAsUtcWhateverTheZone) {
  // 1994-11-15 08:12:31 UTC is 784887151 = 0x2EC86D6F.
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    ZoneScope scope(zone);
    EXPECT_EQ(Encode("Date: Tue, 15 Nov 1994 08:12:31 GMT"), ExpectedWbxml("92 04 2E C8 6D 6F")) << zone;
    EXPECT_EQ(Encode("Expires: Tue, 15 Nov 1994 13:42:31 +0530"), ExpectedWbxml("94 04 2E C8 6D 6F")) << zone;
    EXPECT_EQ(Encode("Last-modified: Tuesday, 15-Nov-94 08:12:31 GMT\r\nIf-Modified-Since: 15 Nov 1994 08:12:31"),
              ExpectedWbxml("9D 04 2E C8 6D 6F 97 04 2E C8 6D 6F"))
        << zone;
  }
}

class WspHeadersSettings : public QueueTreeTest {};

std::string Built(const char* contentType, const char* uri = "", const char* flag = "") {
  std::string out = "0106";
  BuildWAPPushHeaders(out, contentType, uri, flag);
  return out.substr(4);
}

TEST_F(WspHeadersSettings, BuildWAPPushHeadersFollowsSettingsAndArguments) {
  EXPECT_EQ(Built("B0"), "01B0");
  EXPECT_EQ(Built("B0", "tel:1", "1"), "0AB0B174656C3A3100B481");
  EXPECT_EQ(Built("03AE81EA", "", "0A"), "06" "03AE81EA" "B48A");
  EXPECT_EQ(Built("B0", "", "abc"), "03B0B480");
  EXPECT_EQ(Built("B0", "", "z"), "03B0B480");
  EXPECT_EQ(Built("B0", "", "f"), "03B0B48F");
  const std::string uri130(130, 'u');
  const std::string long130 = Built("B0", uri130.c_str());
  EXPECT_EQ(long130.substr(0, 8), "8105B0B1");
  EXPECT_EQ(long130.size(), 4u + 2 + 2 + 260 + 2);

  WriteTollan("[TOLLAN]\r\nWAPPushInitiatorURI=tel:1\r\nWAPPushFlag=1\r\n");
  EXPECT_EQ(Built("B0"), "0AB0B174656C3A3100B481");
  EXPECT_EQ(Built("B0", "a", "05"), "06B0B16100B485");  // the arguments win

  ZoneScope scope("Asia/Kolkata");
  clock_.SetLocal(1994, 11, 15, 13, 42, 31);  // 08:12:31 UTC
  WriteTollan("[TOLLAN]\r\nWAPPushIncludeDate=Yes\r\n");
  EXPECT_EQ(Built("B0"), "07B0" "92042EC86D6F");
}

}  // namespace
