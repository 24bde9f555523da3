// The pool of kept connections: first in, first out, each with the peer it was opened to;
// dead connections closed on the way in and on the way out; the drain at shutdown; many
// threads taking and returning at once; and what makes two peers the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/http/client/http_client.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace {

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A connected pair: the pool holds one end, the test plays the peer with the other.
struct PooledPair {
  int kept = -1;
  int peer = -1;
};

class KeepAlivePool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
  }
  void TearDown() override {
    for (const PooledPair& connection : connections_) {
      if (connection.peer >= 0) close(connection.peer);
    }
    StopDebugLogForTest();
  }

  PooledPair& NewConnection() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    connections_.push_back(PooledPair{ends[0], ends[1]});
    return connections_.back();
  }
  void PeerCloses(PooledPair& connection) {
    close(connection.peer);
    connection.peer = -1;
  }
  std::string Log() const { return ReadDebugLog(dir_); }

  TempDir dir_;
  std::vector<PooledPair> connections_;
};

TEST_F(KeepAlivePool, TakesConnectionsInTheOrderTheyCameBack) {
  connections_.reserve(3);
  KeepAliveSocketPool pool;
  std::vector<int> returned;
  for (int i = 0; i < 3; ++i) {
    returned.push_back(NewConnection().kept);
    KeptHttpConnection back{returned.back(), nullptr, "peer" + std::to_string(i) + ":80"};
    pool.Return(&back);
    EXPECT_EQ(back.socket, -1);
  }
  KeptHttpConnection kept{99, reinterpret_cast<void*>(1), "stale"};
  ASSERT_TRUE(pool.Take(&kept));
  EXPECT_EQ(kept.socket, returned[0]);
  EXPECT_EQ(kept.tls, nullptr);
  // The peer it was opened to travels with it, for its user to compare.
  EXPECT_EQ(kept.target, "peer0:80");
  // Given back, it joins at the tail behind the two still waiting.
  pool.Return(&kept);
  for (int expected : {returned[1], returned[2], returned[0]}) {
    ASSERT_TRUE(pool.Take(&kept));
    EXPECT_EQ(kept.socket, expected);
    pool.Return(&kept);
  }
  pool.Drain();
  EXPECT_FALSE(pool.Take(&kept));
  EXPECT_EQ(kept.socket, -1);
  EXPECT_EQ(kept.tls, nullptr);
  EXPECT_EQ(kept.target, "");
}

TEST_F(KeepAlivePool, DeadConnectionsAreClosedNotHandedOut) {
  connections_.reserve(4);
  KeepAliveSocketPool pool;
  PooledPair& first = NewConnection();
  PooledPair& second = NewConnection();
  PooledPair& third = NewConnection();
  for (const PooledPair* connection : {&first, &second, &third}) {
    KeptHttpConnection back{connection->kept, nullptr, ""};
    pool.Return(&back);
  }
  // Two peers go away while their connections wait in the pool.
  PeerCloses(first);
  PeerCloses(second);
  KeptHttpConnection kept;
  ASSERT_TRUE(pool.Take(&kept));
  EXPECT_EQ(kept.socket, third.kept);
  EXPECT_FALSE(IsOpen(first.kept));
  EXPECT_FALSE(IsOpen(second.kept));
  EXPECT_NE(Log().find("Closing keep-alive socket"), std::string::npos);
  EXPECT_NE(Log().find("Re-using keep-alive socket"), std::string::npos);

  // A connection whose peer has gone is closed when it comes back, never pooled.
  PooledPair& gone = NewConnection();
  PeerCloses(gone);
  KeptHttpConnection back{gone.kept, nullptr, ""};
  pool.Return(&back);
  EXPECT_FALSE(IsOpen(gone.kept));
  EXPECT_FALSE(pool.Take(&kept));
  close(third.kept);
}

TEST_F(KeepAlivePool, UnreadDataStillCountsAsAlive) {
  KeepAliveSocketPool pool;
  PooledPair& connection = NewConnection();
  ASSERT_EQ(write(connection.peer, "late", 4), 4);
  KeptHttpConnection kept{connection.kept, nullptr, ""};
  pool.Return(&kept);
  ASSERT_TRUE(pool.Take(&kept));
  EXPECT_EQ(kept.socket, connection.kept);
  close(kept.socket);
}

TEST_F(KeepAlivePool, DrainClosesEverything) {
  connections_.reserve(5);
  std::vector<int> kept;
  {
    KeepAliveSocketPool pool;
    for (int i = 0; i < 3; ++i) {
      kept.push_back(NewConnection().kept);
      KeptHttpConnection back{kept.back(), nullptr, ""};
      pool.Return(&back);
    }
    pool.Drain();
    for (int fd : kept) EXPECT_FALSE(IsOpen(fd));
    KeptHttpConnection taken;
    EXPECT_FALSE(pool.Take(&taken));
    // What is left at destruction is closed as well.
    kept.clear();
    for (int i = 0; i < 2; ++i) {
      kept.push_back(NewConnection().kept);
      KeptHttpConnection back{kept.back(), nullptr, ""};
      pool.Return(&back);
    }
  }
  for (int fd : kept) EXPECT_FALSE(IsOpen(fd));
}

TEST_F(KeepAlivePool, AccountingPoolKeepsAndDrains) {
  PooledPair& connection = NewConnection();
  KeptHttpConnection kept{connection.kept, nullptr, ""};
  ReturnAccountingKeepAlive(&kept);
  ASSERT_TRUE(GetAccountingKeepAlive(&kept));
  EXPECT_EQ(kept.socket, connection.kept);
  ReturnAccountingKeepAlive(&kept);
  DrainAccountingKeepAlive();
  EXPECT_FALSE(IsOpen(connection.kept));
  EXPECT_FALSE(GetAccountingKeepAlive(&kept));
  EXPECT_EQ(kept.socket, -1);
}

TEST_F(KeepAlivePool, ThreadsTakingAndReturningLoseNothing) {
  constexpr int kConnections = 16;
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  connections_.reserve(kConnections);
  KeepAliveSocketPool pool;
  std::set<int> all;
  for (int i = 0; i < kConnections; ++i) {
    all.insert(NewConnection().kept);
    KeptHttpConnection back{connections_.back().kept, nullptr, "peer:80"};
    pool.Return(&back);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool] {
      for (int round = 0; round < kRounds; ++round) {
        KeptHttpConnection kept;
        if (pool.Take(&kept)) pool.Return(&kept);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every connection is in the pool exactly once.
  std::set<int> taken;
  KeptHttpConnection kept;
  while (pool.Take(&kept)) EXPECT_TRUE(taken.insert(kept.socket).second) << kept.socket;
  EXPECT_EQ(taken, all);
  for (int fd : taken) close(fd);
}

// A kept connection's peer, each part named.
KeptConnectionPeer KeptPeer(std::string_view host, uint16_t port, bool tls = false, bool verified = false,
                        std::string_view via = {}, std::string_view account = {}) {
  KeptConnectionPeer peer;
  peer.host = host;
  peer.port = port;
  peer.tls = tls;
  peer.verified = verified;
  peer.via = via;
  peer.account = account;
  return peer;
}

// A kept connection serves one peer: only the host's case may differ.
TEST(KeptConnectionTarget, AnyChangeButTheHostsCaseIsAnotherPeer) {
  const KeptConnectionPeer base = KeptPeer("mmsc.example", 8080, true, true);
  const std::string target = KeptConnectionTarget(base);
  KeptConnectionPeer sameHost = base;
  sameHost.host = "MMSC.Example";
  EXPECT_EQ(KeptConnectionTarget(sameHost), target);
  struct Row {
    const char* name;
    KeptConnectionPeer peer;
  } rows[] = {
      {"host", KeptPeer("mmsc2.example", 8080, true, true)},
      {"port", KeptPeer("mmsc.example", 8081, true, true)},
      {"plain", KeptPeer("mmsc.example", 8080)},
      {"unverified", KeptPeer("mmsc.example", 8080, true)},
      {"through a proxy", KeptPeer("mmsc.example", 8080, true, true, "proxy:3128")},
      {"logged in", KeptPeer("mmsc.example", 8080, true, true, {}, "relay")},
  };
  for (const Row& row : rows) EXPECT_NE(KeptConnectionTarget(row.peer), target) << row.name;
}

}  // namespace
