// Requests of another site: which requests could change something (every method but GET, HEAD
// and OPTIONS, and any GET or HEAD with a query), and which of them name another site.
#include "foundation/http/access/cross_site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrossSite, ChangesFromAnotherSite) {
  struct Case {
    const char* request;
    bool tls;  // the connection's
    bool changing;
    bool crossSiteChange;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", false, false, false},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", false, true, true},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw\r\nReferer: http://gw/menu\r\n\r\n", false, true, false},
      {"get /x?y HTTP/1.1\r\nHost: gw:8800\r\nOrigin: http://evil.example\r\n\r\n", false, true, true},
      {"HEAD /page HTTP/1.1\r\nHost: gw\r\nOrigin: null\r\n\r\n", false, false, false},
      {"HEAD /page?id=1 HTTP/1.1\r\nHost: gw\r\nOrigin: null\r\n\r\n", false, true, true},
      {"OPTIONS / HTTP/1.1\r\nHost: gw\r\nOrigin: http://evil.example\r\n\r\n", false, false, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: https://evil.example\r\n\r\nx=1", true, true, true},
      {"POST /mm7 HTTP/1.1\r\nHost: relay\r\n\r\n<soap/>", false, true, false},  // a machine client
      {"DELETE /x HTTP/1.1\r\nHost: gw\r\nSec-Fetch-Site: cross-site\r\n\r\n", false, true, true},
      // The query of the line only: a "?" in a header is none.
      {"GET /page HTTP/1.1\r\nHost: gw\r\nReferer: http://evil.example/?a\r\n\r\n", false, false, false},
      // Scheme, host and port: the relay's port of the same host is another site, and so is the
      // other scheme; a port left out is the scheme's own.
      {"POST /DLists HTTP/1.1\r\nHost: gw:8800\r\nOrigin: http://gw:8080\r\n\r\nx=1", false, true, true},
      {"POST /DLists HTTP/1.1\r\nHost: gw:8800\r\nOrigin: http://GW:8800\r\n\r\nx=1", false, true, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw:8800\r\nReferer: http://gw:8080/stored/page.html\r\n\r\nx=1", false, true, true},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: https://gw\r\n\r\nx=1", true, true, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: https://gw\r\n\r\nx=1", false, true, true},
      {"POST /DLists HTTP/1.1\r\nHost: gw:443\r\nOrigin: https://gw\r\n\r\nx=1", true, true, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw\r\nOrigin: http://gw:80\r\n\r\nx=1", false, true, false},
      {"POST /DLists HTTP/1.1\r\nHost: gw:8443\r\nOrigin: http://gw:8443\r\n\r\nx=1", true, true, true},
      {"POST /DLists HTTP/1.1\r\nHost: [::1]:8800\r\nOrigin: http://[::1]:8800\r\n\r\nx=1", false, true, false},
      {"POST /DLists HTTP/1.1\r\nHost: [::1]:8800\r\nOrigin: http://[::1]:8801\r\n\r\nx=1", false, true, true},
      // A browser that sends neither Origin nor Referer (a page's no-referrer policy) still says
      // whether the page was of this origin: "same-site" is another port or name of the domain.
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw:8800\r\nSec-Fetch-Site: same-site\r\n\r\n", false, true, true},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw:8800\r\nSec-Fetch-Site: same-origin\r\n\r\n", false, true, false},
      {"GET /?PhoneNumber=1&Text=x HTTP/1.1\r\nHost: gw:8800\r\nSec-Fetch-Site: none\r\n\r\n", false, true, false},
      // What cannot be read as a site is another one.
      {"POST /DLists HTTP/1.1\r\nHost: gw:8800\r\nOrigin: http://gw:88000\r\n\r\nx=1", false, true, true},
      {"POST /DLists HTTP/1.1\r\nHost: gw:8800\r\nOrigin: ftp://gw:8800\r\n\r\nx=1", false, true, true},
      {"POST /DLists HTTP/1.1\r\nOrigin: http://gw\r\n\r\nx=1", false, true, true},  // no Host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(IsStateChangingRequest(c.request), c.changing);
    EXPECT_EQ(IsCrossSiteChange(c.request, c.tls), c.crossSiteChange);
  }
}

}  // namespace
