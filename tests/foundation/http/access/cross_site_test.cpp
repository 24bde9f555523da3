// Requests of another site: which requests could change something (every method but GET, HEAD
// and OPTIONS, and any GET or HEAD with a query), and which of them name another site.
#include "foundation/http/access/cross_site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrossSite, ChangesFromAnotherSite) {
  struct Case {
    const char* request;
    bool changing;
    bool crossSiteChange;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", false, false},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", true, true},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw\r\nReferer: http://gw/menu\r\n\r\n", true, false},
      {"get /x?y HTTP/1.1\r\nHost: gw:8800\r\nOrigin: http://evil.example\r\n\r\n", true, true},
      {"HEAD /page HTTP/1.1\r\nHost: gw\r\nOrigin: null\r\n\r\n", false, false},
      {"HEAD /page?id=1 HTTP/1.1\r\nHost: gw\r\nOrigin: null\r\n\r\n", true, true},
      {"OPTIONS / HTTP/1.1\r\nHost: gw\r\nOrigin: http://evil.example\r\n\r\n", false, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: https://evil.example\r\n\r\nx=1", true, true},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: https://gw\r\n\r\nx=1", true, false},
      {"POST /mm7 HTTP/1.1\r\nHost: relay\r\n\r\n<soap/>", true, false},  // a machine client
      {"DELETE /x HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", true, true},
      // The query of the line only: a "?" in a header is none.
      {"GET /page HTTP/1.1\r\nHost: gw\r\nReferer: http://evil.example/?a\r\n\r\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(IsStateChangingRequest(c.request), c.changing);
    EXPECT_EQ(IsCrossSiteChange(c.request), c.crossSiteChange);
  }
}

}  // namespace
