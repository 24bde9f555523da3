// The pool of kept connections: first in, first out; dead connections closed on the way in
// and on the way out; the drain at shutdown; and many threads taking and returning at once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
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
    pool.Return(returned.back(), nullptr);
  }
  int socket = 99;
  void* tls = reinterpret_cast<void*>(1);
  ASSERT_TRUE(pool.Take(&socket, &tls));
  EXPECT_EQ(socket, returned[0]);
  EXPECT_EQ(tls, nullptr);
  // Given back, it joins at the tail behind the two still waiting.
  pool.Return(socket, nullptr);
  for (int expected : {returned[1], returned[2], returned[0]}) {
    ASSERT_TRUE(pool.Take(&socket, &tls));
    EXPECT_EQ(socket, expected);
    pool.Return(socket, nullptr);
  }
  pool.Drain();
  EXPECT_FALSE(pool.Take(&socket, &tls));
  EXPECT_EQ(socket, -1);
  EXPECT_EQ(tls, nullptr);
}

TEST_F(KeepAlivePool, DeadConnectionsAreClosedNotHandedOut) {
  connections_.reserve(4);
  KeepAliveSocketPool pool;
  PooledPair& first = NewConnection();
  PooledPair& second = NewConnection();
  PooledPair& third = NewConnection();
  for (const PooledPair* connection : {&first, &second, &third}) pool.Return(connection->kept, nullptr);
  // Two peers go away while their connections wait in the pool.
  PeerCloses(first);
  PeerCloses(second);
  int socket = -1;
  void* tls = nullptr;
  ASSERT_TRUE(pool.Take(&socket, &tls));
  EXPECT_EQ(socket, third.kept);
  EXPECT_FALSE(IsOpen(first.kept));
  EXPECT_FALSE(IsOpen(second.kept));
  EXPECT_NE(Log().find("Closing keep-alive socket"), std::string::npos);
  EXPECT_NE(Log().find("Re-using keep-alive socket"), std::string::npos);

  // A connection whose peer has gone is closed when it comes back, never pooled.
  PooledPair& gone = NewConnection();
  PeerCloses(gone);
  pool.Return(gone.kept, nullptr);
  EXPECT_FALSE(IsOpen(gone.kept));
  EXPECT_FALSE(pool.Take(&socket, &tls));
  close(third.kept);
}

TEST_F(KeepAlivePool, UnreadDataStillCountsAsAlive) {
  KeepAliveSocketPool pool;
  PooledPair& connection = NewConnection();
  ASSERT_EQ(write(connection.peer, "late", 4), 4);
  pool.Return(connection.kept, nullptr);
  int socket = -1;
  void* tls = nullptr;
  ASSERT_TRUE(pool.Take(&socket, &tls));
  EXPECT_EQ(socket, connection.kept);
  close(socket);
}

TEST_F(KeepAlivePool, DrainClosesEverything) {
  connections_.reserve(5);
  std::vector<int> kept;
  {
    KeepAliveSocketPool pool;
    for (int i = 0; i < 3; ++i) {
      kept.push_back(NewConnection().kept);
      pool.Return(kept.back(), nullptr);
    }
    pool.Drain();
    for (int fd : kept) EXPECT_FALSE(IsOpen(fd));
    int socket = -1;
    void* tls = nullptr;
    EXPECT_FALSE(pool.Take(&socket, &tls));
    // What is left at destruction is closed as well.
    kept.clear();
    for (int i = 0; i < 2; ++i) {
      kept.push_back(NewConnection().kept);
      pool.Return(kept.back(), nullptr);
    }
  }
  for (int fd : kept) EXPECT_FALSE(IsOpen(fd));
}

TEST_F(KeepAlivePool, AccountingPoolKeepsAndDrains) {
  PooledPair& connection = NewConnection();
  ReturnAccountingKeepAlive(connection.kept, nullptr);
  int socket = -1;
  void* tls = nullptr;
  ASSERT_TRUE(GetAccountingKeepAlive(&socket, &tls));
  EXPECT_EQ(socket, connection.kept);
  ReturnAccountingKeepAlive(socket, nullptr);
  DrainAccountingKeepAlive();
  EXPECT_FALSE(IsOpen(connection.kept));
  EXPECT_FALSE(GetAccountingKeepAlive(&socket, &tls));
  EXPECT_EQ(socket, -1);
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
    pool.Return(connections_.back().kept, nullptr);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool] {
      for (int round = 0; round < kRounds; ++round) {
        int socket = -1;
        void* tls = nullptr;
        if (pool.Take(&socket, &tls)) pool.Return(socket, tls);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every connection is in the pool exactly once.
  std::set<int> taken;
  int socket = -1;
  void* tls = nullptr;
  while (pool.Take(&socket, &tls)) EXPECT_TRUE(taken.insert(socket).second) << socket;
  EXPECT_EQ(taken, all);
  for (int fd : taken) close(fd);
}

}  // namespace
