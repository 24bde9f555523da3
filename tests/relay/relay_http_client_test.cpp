// The relay's HTTP client against a scripted loopback server: a kept-alive connection saved,
// returned to its purpose's pool and reused, an answer that closes is never kept, and the
// pools hand out live connections only, oldest first.
#include "relay/foundation/relay_http_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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
    GetMmsRoutingKeepAlive(&kept.socket, &kept.tls);
    HttpClientResult result;
    ASSERT_TRUE(RelayRetrieveURL(peer.Url("/route?to=1"), "", &result, &kept)) << result.errorText;
    EXPECT_EQ(result.Body(), expected);
    PutMmsRoutingKeepAlive(kept.socket, kept.tls);
  }
  EXPECT_EQ(peer.ConnectionCount(), 1u);  // one connection carried all three
  int socket = -1;
  void* tls = nullptr;
  EXPECT_FALSE(GetMmsRoutingKeepAlive(&socket, &tls)) << "the closing answer's connection was kept";
  EXPECT_FALSE(GetSmsAccountingKeepAlive(&socket, &tls));
}

TEST_F(RelayHttpClient, PoolsAreFirstInFirstOutAndDropDeadConnections) {
  int first[2];
  int second[2];
  int dead[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, dead), 0);
  close(dead[1]);
  PutICAPKeepAlive(dead[0], nullptr);  // closed at once: its peer is gone
  PutICAPKeepAlive(first[0], nullptr);
  PutICAPKeepAlive(second[0], nullptr);
  close(second[1]);  // dies while pooled
  int socket = -1;
  void* tls = nullptr;
  ASSERT_TRUE(GetICAPKeepAlive(&socket, &tls));
  EXPECT_EQ(socket, first[0]);
  EXPECT_FALSE(GetICAPKeepAlive(&socket, &tls)) << "a dead connection was handed out";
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
