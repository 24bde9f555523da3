// MSISDN headers: the configured names and line starts, the Nokia and Ericsson forms, the
// prefix conversion, the international form and the header getters.
#include <gtest/gtest.h>

#include <string>

#include "relay/foundation/relay_settings.h"
#include "relay/web/msisdn_header.h"
#include "tests/support/relay_request_driver.h"

namespace {

class Msisdn : public ::testing::Test {
 protected:
  // The cases count on each call of Orlix replacing the settings of the one before; otherwise the
  // Nokia setting would still be on in the Ericsson cases.
  RelayTestFolder folder_;
};

TEST_F(Msisdn, HeaderNamesFormsAndPrefixConversion) {
  struct Case {
    const char* settings;
    const char* names;
    const char* headers;
    const char* number;
  } cases[] = {
      {"", "X-MSISDN", "GET / HTTP/1.1\r\nX-MSISDN: 447700900123\r\n", "447700900123"},
      {"", "X-MSISDN:", "GET / HTTP/1.1\r\nx-msisdn:\t447700900123\r\n", "447700900123"},
      // Only at the start of a line.
      {"", "X-MSISDN", "GET / HTTP/1.1\r\nX-Other-X-MSISDN: 123\r\n", ""},
      {"", "X-MSISDN, X-Second", "GET / HTTP/1.1\r\nX-Second: 555\r\n", "555"},
      {"", ",X-MSISDN", "GET / HTTP/1.1\r\nX-MSISDN: 1\r\n", ""},
      // Without a format a value ends at its first blank.
      {"", "X-MSISDN", "GET / HTTP/1.1\r\nX-MSISDN: 447700900123 extra\r\n", "447700900123"},
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: 10.1.2.3, 447700900123\r\n", "447700900123"},
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: 10.1.2.3\r\n", ""},
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: 10.1.2.3, 10.1.2.4\r\n", ""},
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: x, +447700900123\r\n", ""},
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: x, 4477A9\r\n", ""},
      // A rejected value: the next line of the same name comes before the next name.
      {"MSISDNHeaderNokiaFormat=Yes\r\n", "X-MSISDN, X-Second",
       "G\r\nX-MSISDN: 10.1.2.3\r\nX-Second: a, 999\r\nX-MSISDN: a, 777\r\n", "777"},
      {"MSISDNHeaderEricssonFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: 10.1.2.3 2B343437373030393030313233\r\n",
       "+447700900123"},
      {"MSISDNHeaderEricssonFormat=Yes\r\n", "X-MSISDN", "G\r\nX-MSISDN: 447700900123\r\n", "447700900123"},
      {"MSISDNHeaderPrefixConvert=0:+44,1:+1\r\n", "X-MSISDN", "G\r\nX-MSISDN: 07700900123\r\n", "+447700900123"},
      {"MSISDNHeaderPrefixConvert=0:+44,0:+99\r\n", "X-MSISDN", "G\r\nX-MSISDN: 0123\r\n", "+44123"},
      {"MSISDNHeaderPrefixConvert=nocolon, :+44\r\n", "X-MSISDN", "G\r\nX-MSISDN: 7700900123\r\n", "+447700900123"},
  };
  // The Nokia form takes the number after the comma and rejects it unless it is all digits, so an
  // address or a leading plus gives nothing. The Ericsson form takes hex after a blank: 2B 34 34
  // is "+44"; a value without a blank stays as it is. In the prefix list the first match wins, an
  // entry without a colon is skipped, and an empty prefix fits any number: 7700900123 becomes
  // +447700900123. An empty name ends the list of names.
  for (const Case& c : cases) {
    folder_.Orlix(c.settings);
    EXPECT_EQ(ParseMsisdnHeader(c.headers, c.names, 101), c.number) << c.settings << c.headers;
  }
}

TEST_F(Msisdn, NormalizedByTheDefaultCountryAndItsNationalPrefix) {
  struct Case {
    const char* settings;
    const char* number;
    const char* normalized;
  } cases[] = {
      {"MSISDNHeaderDefaultCountryCode=44\r\n", "07700900123", "+447700900123"},
      {"MSISDNHeaderDefaultCountryCode=44\r\n", "7700900123", "+447700900123"},
      {"MSISDNHeaderDefaultCountryCode=44\r\n", "447700900123", "+447700900123"},
      {"MSISDNHeaderDefaultCountryCode=44\r\n", "00447700900123", "+447700900123"},
      {"MSISDNHeaderDefaultCountryCode=++44\r\n", "07700900123", "+447700900123"},
      {"MSISDNHeaderDefaultCountryCode=44\r\n", "+15551234", "+15551234"},
      {"", "07700900123", "07700900123"},
      {"MSISDNHeaderDefaultCountryCode=39\r\nMSISDNHeaderLocalPrefix39=\r\n", "0612345", "+390612345"},
  };
  // With country code 44 the numbers 07700900123, 7700900123, 447700900123 and 00447700900123 all
  // become +447700900123: the national 0 or the international 00 is dropped, and the code is added
  // only where it is missing. A number with a plus stays as it is, and so does any number when no
  // country is set. For 39 the national prefix is set to nothing, so the leading 0 is part of the
  // number and is kept.
  for (const Case& c : cases) {
    folder_.Orlix(c.settings);
    // The number is changed in place, so each case works on a copy.
    std::string number = c.number;
    NormalizeMSISDN(&number);
    EXPECT_EQ(number, c.normalized) << c.settings << c.number;
  }
}

TEST_F(Msisdn, TrustedOnlyFromListedGateways) {
  struct Case {
    const char* list;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"", "10.0.5.7", false},         {"10.0.*.*", "10.0.5.7", true},       {"10.0.*.*", "10.1.5.7", false},
      {"1.2.3.4,,5.6.7.8", "1.2.3.4", true}, {"1.2.3.4,,5.6.7.8", "5.6.7.8", false}, {" 1.2.3.4 ; 5.6.7.8", "5.6.7.8", true},
      {"*.*.*.*", "203.0.113.9", true},
  };
  for (const Case& c : cases) {
    folder_.Orlix(std::string("MSISDNHeaderGateways=") + c.list + "\r\n");
    EXPECT_EQ(IsMSISDNSourceAllowed(c.peer), c.allowed) << c.list << " " << c.peer;
  }
  folder_.Orlix("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderDefaultCountryCode=44\r\n");
  // The whole path in one call: the configured header is found, its value read and then normalized
  // with the country code. The flag decides alone here; when it is false the header is ignored
  // though it is present.
  EXPECT_EQ(TrustedMsisdn("G\r\nX-MSISDN: 07700900123\r\n", true), "+447700900123");
  EXPECT_EQ(TrustedMsisdn("G\r\nX-MSISDN: 07700900123\r\n", false), "");
}

TEST_F(Msisdn, HostProfileAndUserAgentGetters) {
  const std::string request =
      "GET / HTTP/1.1\r\nX-Forwarded-Host: a\r\nHost: host:8080 x\r\n"
      "x-wap-profile: \"http://example.test/ua.xml\"\r\nUser-Agent: Phone Model 1 (blanks kept)\r\n\r\n";
  // The request has both headers, and the forwarded host is the one returned.
  EXPECT_EQ(RelayGetHostHeader(request), "a");
  // The value ends at its first blank, but the port stays.
  EXPECT_EQ(RelayGetHostHeader("GET / HTTP/1.1\r\nHost: host:8080 x\r\n"), "host:8080");
  EXPECT_EQ(GetUAProfHeader(request), "http://example.test/ua.xml");
  EXPECT_EQ(RelayGetUserAgentHeader(request), "Phone Model 1 (blanks kept)");
  // The user agent is the one value here that keeps its blanks; it is cut at 250 characters. The
  // header is also found at the very start of the text and without a line end after it.
  EXPECT_EQ(RelayGetUserAgentHeader("User-Agent: " + std::string(300, 'u')).size(), 250u);
  EXPECT_EQ(RelayGetHostHeader("GET / HTTP/1.1\r\n"), "");
}

}  // namespace
