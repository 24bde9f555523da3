// The relay's connection worker at its doors: a request nothing serves, the operator's and the
// portal's wrong logins, and a form too large to read before a login, are answered from the
// line and headers before the body is read; a body over
// the size cap gets 413, one without room in memory 503; and requests of another site that
// could change something are refused on every path; the site icon is answered as the
// gateway answers it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/http/wire/body_memory.h"
#include "foundation/text/password_scrambler.h"
#include "platform/ini/ini.h"
#include "relay/web/relay_admin_pages.h"
#include "relay/web/signup_pages.h"
#include "tests/relay/relay_operator_logins.h"
#include "tests/support/relay_request_driver.h"

namespace {

std::string FirstLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class RelayConnectionDoors : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallRelayOperatorPages();
    InstallRelayUserPages();
    folder_.Orlix("AdminUser=admin\r\nAdminPassword=" + ScramblePassword(PasswordScrambleKey(), "pw") + "\r\n");
  }
  void SetTollan(const char* key, const char* value) {
    const std::string ini = folder_.Data() + "TOLLAN.INI";
    ASSERT_TRUE(IniWriteString(ini, "TOLLAN", key, value));
  }

  RelayTestFolder folder_;
};

TEST_F(RelayConnectionDoors, RefusalsFromTheHeadNeedNoBody) {
  // Each head announces 10 MB and only its first bytes come before the client stops sending:
  // a worker that waited for the rest of the body would answer nothing.
  const std::string big = "Content-Length: 10000000\r\n\r\nfirst bytes";
  struct Case {
    const char* name;
    std::string head;
    const char* status;
  };
  const Case cases[] = {
      {"a content type nothing here takes", "POST / HTTP/1.1\r\nHost: relay\r\nContent-Type: application/x-stuff\r\n",
       "HTTP/1.0 415 Unsupported Media Type"},
      {"the operator's wrong password",
       "POST /ADMIN/USERS HTTP/1.1\r\nHost: relay\r\nAuthorization: Basic YWRtaW46bm9wZQ==\r\n",  // admin:nope
       "HTTP/1.0 401 Auth Required"},
      {"another site", "POST /SIGNUP HTTP/1.1\r\nHost: relay\r\nSec-Fetch-Site: cross-site\r\n",
       "HTTP/1.0 403 Forbidden"},
      {"the portal's wrong password",
       "POST /USER/EDIT HTTP/1.1\r\nHost: relay\r\nAuthorization: Basic KzQ3OTAwMDAwMDE6bm9wZQ==\r\n",  // +4790000001:nope
       "HTTP/1.0 401 Auth Required"},
      {"a sign-up form larger than may be read before a login",
       "POST /SIGNUP/ACCOUNT HTTP/1.1\r\nHost: relay\r\nContent-Type: application/x-www-form-urlencoded\r\n",
       "HTTP/1.1 413 Request Entity Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = DriveRelayConnection(c.head + big);
    EXPECT_EQ(FirstLine(answer), c.status) << answer;
    EXPECT_EQ(BodyMemoryInUse(), 0u);
  }

  // The operator's good login lets the body in.
  const std::string form = "x=1";
  const std::string answer =
      DriveRelayConnection("POST /ADMIN/USERS HTTP/1.1\r\nHost: relay\r\nAuthorization: Basic " + std::string(kAdminLogin) +
                           "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form);
  EXPECT_EQ(answer.find("401 Auth Required"), std::string::npos) << answer;
  EXPECT_FALSE(answer.empty());
}

TEST_F(RelayConnectionDoors, ABodyTooLargeOrWithoutRoomIsAnsweredNotDropped) {
  SetTollan("HttpMaxBodySize", "100000");
  SetTollan("HttpMaxBodyMemoryPerPeer", "300000");
  const std::string head = "POST /mm7 HTTP/1.1\r\nHost: relay\r\nContent-Length: ";
  EXPECT_EQ(DriveRelayConnection(head + "200000\r\n\r\nabc"),
            "HTTP/1.1 413 Request Entity Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  // Another request of the same client (a socket pair has no address) holds its share: the
  // body is refused once what came passes the room left (it is charged as it comes).
  BodyMemoryCharge held;
  ASSERT_EQ(ChargeBodyMemory("", 250000, &held), BodyMemoryGrant::kGranted);
  EXPECT_EQ(FirstLine(DriveRelayConnection(head + "90000\r\n\r\n" + std::string(90000, 'b'))),
            "HTTP/1.1 503 Service Unavailable");
  held.Release();
  EXPECT_EQ(BodyMemoryInUse(), 0u);
}

TEST_F(RelayConnectionDoors, RequestsOfAnotherSiteThatCouldChangeSomethingAreRefused) {
  struct Case {
    const char* name;
    std::string request;
    bool refused;
  };
  const Case cases[] = {
      {"a sign-up form posted from another site",
       "POST /SIGNUP HTTP/1.1\r\nHost: relay\r\nOrigin: http://evil.example\r\nContent-Length: 3\r\n\r\nx=1", true},
      {"a provider post from a cross-site fetch",
       "POST /mm7 HTTP/1.1\r\nHost: relay\r\nSec-Fetch-Site: cross-site\r\nContent-Length: 3\r\n\r\nx=1", true},
      {"a stored message fetched with a query from another site's link",
       "GET /20150212/10/0000000A.MMS?id=%2B4790000001 HTTP/1.1\r\nHost: relay\r\nReferer: http://evil.example/\r\n\r\n",
       true},
      {"a provider post without browser headers",
       "POST /mm7 HTTP/1.1\r\nHost: relay\r\nContent-Length: 3\r\n\r\nx=1", false},
      {"another site's link to a page without parameters",
       "GET /SIGNUP HTTP/1.1\r\nHost: relay\r\nSec-Fetch-Site: cross-site\r\n\r\n", false},
      {"the relay's own page posting", "POST /SIGNUP HTTP/1.1\r\nHost: relay\r\nOrigin: http://relay\r\n"
                                       "Content-Length: 3\r\n\r\nx=1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = DriveRelayRequest(c.request);
    const bool refused = answer.find("ERROR:  Requests from another site are not allowed.") != std::string::npos;
    EXPECT_EQ(refused, c.refused) << answer;
  }
}

// Browsers ask every page's site for its icon: 204 without a login, as the gateway answers,
// instead of a 404 for a stored message of that name.
TEST_F(RelayConnectionDoors, SiteIconIsNoContentWithoutALogin) {
  for (const std::string target : {"/favicon.ico", "/FAVICON.ICO?v=2"}) {
    const std::string answer = DriveRelayConnection("GET " + target + " HTTP/1.0\r\nHost: relay\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.0 204 No Content\r\nConnection: close\r\nCache-Control: max-age=86400\r\n\r\n") << target;
  }
  EXPECT_EQ(FirstLine(DriveRelayConnection("GET /favicon.icon HTTP/1.0\r\nHost: relay\r\n\r\n")),
            "HTTP/1.0 404 Not Found")
      << "only the icon itself";
}

}  // namespace
