// The relay's connection worker: keep-alive, requests served in order from one write, the
// dispatch table with its keep-alive column, the fall-back dispatch and its 500 page, the
// peer restriction and the trust of MSISDN headers.
#include <gtest/gtest.h>

#include <string>

#include "relay/web/relay_connection.h"
#include "tests/support/relay_request_driver.h"

namespace {

std::string g_seenPath;

void NoteAndAnswer(RelayRequest& request) {
  g_seenPath = std::string(request.path);
  const std::string answer = std::string(RelayProtocol(request)) + " 200 OK\r\n" + RelayConnectionLine(request) +
                             "Content-Length: 2\r\n\r\nok";
  write(request.socket, answer.data(), answer.size());
}

class RelayWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRelayWebHandlers();  // a page another test installed would answer in place of none
    RelayWebHandlers().admin = NoteAndAnswer;
    RelayWebHandlers().provision = NoteAndAnswer;
    RelayWebHandlers().mm7 = NoteAndAnswer;
    g_seenPath.clear();
  }
  void TearDown() override { ResetRelayWebHandlers(); }
  RelayTestFolder folder_;
};

TEST_F(RelayWorker, KeepAliveFollowsVersionConnectionHeaderAndTableColumn) {
  struct Case {
    const char* request;
    bool keepAlive;
    const char* handlerPath;  // "" when no installed handler answers
  } cases[] = {
      {"GET /mm7 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, "/mm7"},
      {"GET /MM7/x HTTP/1.1\r\n\r\n", true, "/MM7/x"},
      {"GET /mm7 HTTP/1.1\r\nconnection: close\r\n\r\n", false, "/mm7"},
      {"GET /mm7\r\n\r\n", false, "/mm7"},
      {"GET http://relay.example:8080/admin/page HTTP/1.1\r\n\r\n", false, "/admin/page"},
      {"GET /PROVISION?Type=MMS HTTP/1.1\r\n\r\n", false, "/PROVISION?Type=MMS"},
      {"GET /userpages HTTP/1.1\r\n\r\n", false, ""},
      {"GET /nothing-here.txt HTTP/1.1\r\n\r\n", true, ""},
  };
  for (const Case& c : cases) {
    g_seenPath.clear();
    RelayRequest state;
    const std::string answer = DriveRelayRequest(c.request, "127.0.0.1", &state);
    EXPECT_EQ(state.keepAlive, c.keepAlive) << c.request;
    EXPECT_EQ(g_seenPath, c.handlerPath) << c.request;
    EXPECT_NE(answer.find(c.keepAlive ? "Connection: Keep-Alive" : "Connection: close"), std::string::npos)
        << c.request << answer;
  }
}

TEST_F(RelayWorker, KeepAliveSwitchedOffClosesHttp11Too) {
  folder_.Orlix("EnableKeepAlive=No\r\n");
  RelayRequest state;
  DriveRelayRequest("GET /mm7 HTTP/1.1\r\n\r\n", "127.0.0.1", &state);
  EXPECT_FALSE(state.keepAlive);
}

TEST_F(RelayWorker, PostOfAnotherTypeUsesTheFallBackTable) {
  // The provisioning prefix is not in the fall-back table: a form POST is refused as a type
  // nothing here takes (the client's fault, so no 500).
  const std::string refused = DriveRelayRequest(
      "POST /PROVISION?Type=MMS HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_EQ(refused.rfind("HTTP/1.0 415 Unsupported Media Type\r\n", 0), 0u) << refused;
  EXPECT_NE(refused.find("Unknown request:  content type is unknown"), std::string::npos);
  EXPECT_NE(refused.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(g_seenPath, "");
  // MM7 is: a text POST to it reaches its handler.
  DriveRelayRequest("POST /mm7 HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 1\r\n\r\nx");
  EXPECT_EQ(g_seenPath, "/mm7");
  // An MM1 POST without a message type falls back the same way, and is a bad request; so is
  // one to the EAIF prefix with a wrong login, which names no message to log in for.
  for (const char* path : {"/", "/eaif/vasp1=wrong"}) {
    const std::string mm1 = DriveRelayRequest(std::string("POST ") + path +
                                              " HTTP/1.1\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                                              "Content-Length: 2\r\n\r\n\x8D\x92");
    EXPECT_EQ(mm1.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << mm1;
    EXPECT_NE(mm1.find("Unknown request:  the MMS message has no message type"), std::string::npos);
  }
}

TEST_F(RelayWorker, PipelinedRequestsAreAnsweredInOrderAndHandledIsPerRequest) {
  const std::string answer = DriveRelayConnection(
      "GET /missing.txt HTTP/1.1\r\nHost: r\r\n\r\n"
      "POST /mm7 HTTP/1.1\r\nContent-Type: text/xml\r\nContent-Length: 3\r\n\r\nabc"
      "GET /mm7/last HTTP/1.1\r\nConnection: close\r\n\r\n");
  const size_t first = answer.find("404 Not Found");
  const size_t second = answer.find("200 OK");
  const size_t third = answer.find("200 OK", second + 1);
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  ASSERT_NE(third, std::string::npos) << answer;
  EXPECT_LT(first, second);
  EXPECT_EQ(g_seenPath, "/mm7/last");
}

TEST_F(RelayWorker, PeerOutsideTheRestrictionGetsTheRefusalAndNoRequestIsRead) {
  folder_.Orlix("ORLIXIPRestrict=10.1.*.*\r\n");
  const std::string answer = DriveRelayConnection("GET /mm7 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("ERROR:  Connection not allowed from ."), std::string::npos);
  EXPECT_EQ(g_seenPath, "");
}

TEST_F(RelayWorker, MsisdnHeadersAreBelievedOnlyFromListedGateways) {
  const char* request = "GET /mm7 HTTP/1.1\r\nX-MSISDN: 447700900123\r\n\r\n";
  struct Case {
    const char* gateways;
    const char* peer;
    bool trusted;
  } cases[] = {
      {"", "10.0.5.7", false},
      {"10.0.*.*", "10.0.5.7", true},
      {"10.0.*.*", "10.1.5.7", false},
      {"*.*.*.*", "192.0.2.1", true},
      {"1.2.3.4,,5.6.7.8", "5.6.7.8", false},
  };
  for (const Case& c : cases) {
    folder_.Orlix(std::string("MSISDNHeader=X-MSISDN\r\nMSISDNHeaderGateways=") + c.gateways + "\r\n");
    RelayRequest state;
    DriveRelayRequest(request, c.peer, &state);
    EXPECT_EQ(state.icap, c.trusted) << c.gateways << " " << c.peer;
  }
}

}  // namespace
