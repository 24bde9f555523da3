// The relay's HTTP client against a scripted loopback server: a kept-alive connection saved,
// returned to its purpose's pool and reused, an answer that closes is never kept, and the
// pools hand out live connections only, oldest first.
#include "relay/foundation/relay_http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scripted_http_peer.h"

namespace {

class RelayHttpClient : public ::testing::Test {
 protected:
  void TearDown() override { DrainRelayKeepAlivePools(); }
};

TEST_F(RelayHttpClient, KeptConnectionsGoBackToTheirPoolAndAreReused) {
  ScriptedHttpPeer peer({HttpAnswer(200, "one", "Content-Type: text/plain\r\n"), HttpAnswer(200, "two"),
                         HttpAnswer(200, "three", "Connection: close\r\n")});
  ASSERT_TRUE(peer.ok());
  for (const char* expected : {"one", "two", "three"}) {
    KeptHttpConnection kept;
    GetMmsRoutingKeepAlive(&kept);
    HttpClientResult result;
    ASSERT_TRUE(RelayRetrieveURL(peer.Url("/route?to=1"), "", &result, &kept)) << result.errorText;
    EXPECT_EQ(result.Body(), expected);
    PutMmsRoutingKeepAlive(&kept);
  }
  EXPECT_EQ(peer.ConnectionCount(), 1u);  // one connection carried all three
  KeptHttpConnection kept;
  EXPECT_FALSE(GetMmsRoutingKeepAlive(&kept)) << "the closing answer's connection was kept";
  EXPECT_FALSE(GetSmsAccountingKeepAlive(&kept));
}

// The callback's URL names another server after a reload: the connection pooled for the
// former one never carries a request meant for the new one.
TEST_F(RelayHttpClient, PooledConnectionNeverCarriesARequestToAnotherServer) {
  ScriptedHttpPeer former([](const ScriptedRequest&) { return HttpAnswer(200, "former"); });
  ScriptedHttpPeer current([](const ScriptedRequest&) { return HttpAnswer(200, "current"); });
  ASSERT_TRUE(former.ok() && current.ok());
  struct Call {
    std::string url;
    const char* body;
  } calls[] = {
      {former.Url("/route?to=1"), "former"},
      {current.Url("/route?to=2"), "current"},
      {current.Url("/route?to=3"), "current"},
  };
  for (const Call& call : calls) {
    KeptHttpConnection kept;
    GetMmsRoutingKeepAlive(&kept);
    HttpClientResult result;
    ASSERT_TRUE(RelayRetrieveURL(call.url, "", &result, &kept)) << result.errorText;
    EXPECT_EQ(result.Body(), call.body) << call.url;
    PutMmsRoutingKeepAlive(&kept);
  }
  EXPECT_EQ(former.Requests().size(), 1u);
  EXPECT_EQ(current.Requests().size(), 2u);
  EXPECT_EQ(current.ConnectionCount(), 1u);  // the new server's connection is kept in turn
}

TEST_F(RelayHttpClient, PoolsAreFirstInFirstOutAndDropDeadConnections) {
  int first[2];
  int second[2];
  int dead[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, dead), 0);
  close(dead[1]);
  for (const int socket : {dead[0], first[0], second[0]}) {
    KeptHttpConnection back{socket, nullptr, "icap.example:1344"};
    PutICAPKeepAlive(&back);  // the dead one is closed at once: its peer is gone
  }
  close(second[1]);  // dies while pooled
  KeptHttpConnection kept;
  ASSERT_TRUE(GetICAPKeepAlive(&kept));
  EXPECT_EQ(kept.socket, first[0]);
  EXPECT_FALSE(GetICAPKeepAlive(&kept)) << "a dead connection was handed out";
  close(first[0]);
  close(first[1]);
}

TEST_F(RelayHttpClient, OtherSchemesAreRefused) {
  HttpClientResult result;
  EXPECT_FALSE(RelayRetrieveURL("ftp://127.0.0.1/x", "", &result));
  EXPECT_TRUE(result.answer.empty());
}

}  // namespace

// A push proxy's or modem server's answer is taken as far as it arrives: up to its length
// while the peer keeps the connection, or whatever came before the peer closed.
TEST(RelayHttpResponse, ReadsToTheLengthOrTheClose) {
  const struct {
    const char* sent;
    bool peerCloses;
    const char* read;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"HTTP/1.0 202 Accepted\r\n\r\nno length", true, "HTTP/1.0 202 Accepted\r\n\r\nno length"},
      {"HTTP/1.1 500 Err", true, "HTTP/1.1 500 Err"},  // cut short: the caller judges it
      {"HTTP/1.1 200 OK\ncontent-length: 2\n\nok", false, "HTTP/1.1 200 OK\ncontent-length: 2\n\nok"},
      // An empty body on a kept connection is complete at its header.
      {"HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false, "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ASSERT_EQ(write(pair[1], c.sent, strlen(c.sent)), static_cast<ssize_t>(strlen(c.sent)));
    if (c.peerCloses) close(pair[1]);
    EXPECT_EQ(ReadHTTPResponse(pair[0]), c.read) << c.sent;
    close(pair[0]);
    if (!c.peerCloses) close(pair[1]);
  }
}
