// The support library's sockets (bound sockets, connects by host text and device name,
// peer address text) and the gateway's socket helpers on top of them. Loopback only.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "foundation/http/socket/socket_options.h"
#include "foundation/http/socket/bind_address.h"
#include "platform/clock/clock.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/counting_clock.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kLoopback = 0x0100007f;  // 127.0.0.1 in network byte order

std::atomic<bool> g_socketStopRequested{false};

// Owns a descriptor for the test's life.
struct Fd {
  int fd;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

sockaddr_storage ParseAddress(const char* text) {
  sockaddr_storage address{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  }
  return address;
}

// Every case runs with its own data folder; connects that should end by themselves run in
// another thread on a standing manual clock, and when one does not, its limit is run out
// so the test fails instead of hanging.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
  }
  void TearDown() override {
    SetSleepStopCheck(nullptr);
    g_socketStopRequested = false;
    InstallClock(nullptr);
  }
  // Connects in another thread; gives 0 or the errno. With untilWaiting it returns once
  // the attempt is waiting on its deadline.
  std::future<int> StartConnect(int fd, std::string host, uint16_t port, bool untilWaiting = false) {
    std::promise<std::thread::id> started;
    std::future<std::thread::id> connector = started.get_future();
    std::future<int> connect =
        std::async(std::launch::async, [fd, host, port, started = std::move(started)]() mutable {
          started.set_value(std::this_thread::get_id());
          const int result = IPV6ConnectToINetServer(fd, host.c_str(), port);
          return result == 0 ? 0 : errno;
        });
    const std::thread::id id = connector.get();
    if (untilWaiting) {
      EXPECT_TRUE(clock_.WaitForReadsBy(id, 2)) << "the connect is not waiting";
    }
    return connect;
  }
  int Finish(std::future<int>& connect) {
    while (connect.wait_for(10s) != std::future_status::ready) clock_.AdvanceMs(21000);
    return connect.get();
  }
  // A listener whose accept queue is full: it drops new SYNs, so a connect to it stays in
  // progress. Returns the listener; filler keeps the queue full.
  int FullListener(Fd* filler) {
    const int listener = ListenOnLoopbackV4(0);
    filler->fd = IPV6OpenSocket(kLoopback, 0);
    if (listener < 0 || ConnectTcpSocket(filler->fd, "127.0.0.1", BoundPort(listener), 5) != 0) {
      ADD_FAILURE() << "cannot fill a listener's queue";
    }
    return listener;
  }

  TempDir dir_;
  CountingClock clock_;
};

TEST_F(Sockets, TextOfPeerAddresses) {
  struct Case {
    const char* address;
    const char* text;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.20.30.40", "10.20.30.40"},
      {"::ffff:192.0.2.1", "192.0.2.1"},  // mapped: plain dotted, compared with IPv4 masks
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},         // the longer run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"}, // one zero group stays
      {"fe80::", "fe80::"},
      {"::1.2.3.4", "::102:304"},
      {"0:0:0:0:ffff:0:0:1", "::ffff:0:0:1"},  // not a mapped address
  };
  for (const Case& c : cases) {
    const sockaddr_storage address = ParseAddress(c.address);
    ASSERT_NE(address.ss_family, 0) << c.address;
    char text[INET6_ADDRSTRLEN] = "junk";
    EXPECT_STREQ(IPV6inet_ntoa(&address, text), c.text) << c.address;
  }
  char text[INET6_ADDRSTRLEN] = "junk";
  EXPECT_STREQ(IPV6inet_ntoa(nullptr, text), "");
  sockaddr_storage unknown{};
  unknown.ss_family = AF_UNIX;
  EXPECT_STREQ(IPV6inet_ntoa(&unknown, text), "");
}

TEST_F(Sockets, HostAndPortTexts) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"phone.local", true, "phone.local", 9},
      {"10.0.0.5:8080", true, "10.0.0.5", 8080},
      {"[::1]:81", true, "::1", 81},
      {"[::1]", true, "::1", 9},
      {"fe80::1", true, "fe80::1", 9},
      {"host:0", true, "host", 0},
      {"host:65535", true, "host", 65535},
      {"host:65536", false, "", 9},
      {"host:8x", false, "", 9},
      {"host:", false, "", 9},
      {":80", false, "", 9},
      {"[::1", false, "", 9},
      {"[::1]x", false, "", 9},
      {"", false, "", 9},
  };
  for (const Case& c : cases) {
    std::string host;
    uint16_t port = 9;
    EXPECT_EQ(SplitHostAndPort(c.text, &host, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

TEST_F(Sockets, DualStackWithoutAddressPlainIpv4WithOne) {
  ASSERT_TRUE(TestIPV6()) << "loopback IPv6 is needed by these tests";
  Fd any(IPV6OpenSocket(0, 0));
  ASSERT_GE(any.fd, 0);
  sockaddr_storage local{};
  socklen_t size = sizeof(local);
  ASSERT_EQ(getsockname(any.fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
  EXPECT_EQ(local.ss_family, AF_INET6);
  int v6Only = -1;
  socklen_t optionSize = sizeof(v6Only);
  ASSERT_EQ(getsockopt(any.fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, &optionSize), 0);
  EXPECT_EQ(v6Only, 0);
  int reuse = -1;
  ASSERT_EQ(getsockopt(any.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &optionSize), 0);
  EXPECT_EQ(reuse, 0) << "no SO_REUSEADDR for port 0";
  EXPECT_NE(fcntl(any.fd, F_GETFD) & FD_CLOEXEC, 0);

  Fd given(IPV6OpenSocket(kLoopback, 0));
  ASSERT_GE(given.fd, 0);
  size = sizeof(local);
  ASSERT_EQ(getsockname(given.fd, reinterpret_cast<sockaddr*>(&local), &size), 0);
  EXPECT_EQ(local.ss_family, AF_INET);
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&local)->sin_addr.s_addr, kLoopback);

  // A chosen port is reusable; taking a port that a listener holds fails with errno.
  const uint16_t port = BoundPort(any.fd);
  ASSERT_EQ(listen(any.fd, 1), 0);
  errno = 0;
  EXPECT_EQ(IPV6OpenSocket(0, port), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  const uint16_t freePort = FindFreePort();
  Fd chosen(IPV6OpenSocket(kLoopback, freePort));
  ASSERT_GE(chosen.fd, 0);
  close(chosen.fd);
  chosen.fd = IPV6OpenSocket(kLoopback, freePort);
  ASSERT_GE(chosen.fd, 0);
  reuse = 0;
  ASSERT_EQ(getsockopt(chosen.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &optionSize), 0);
  EXPECT_EQ(reuse, 1);
}

TEST_F(Sockets, ReachesADualStackListenerByEveryHostForm) {
  Fd listener(IPV6OpenSocket(0, 0));
  ASSERT_GE(listener.fd, 0);
  ASSERT_EQ(listen(listener.fd, 100), 0);
  const uint16_t port = BoundPort(listener.fd);

  struct Case {
    const char* host;
    uint32_t localAddress;
    const char* peers;  // peer texts the listener may see
  };
  const Case cases[] = {
      {"localhost", 0, "::1 127.0.0.1"},
      {"127.0.0.1", 0, "127.0.0.1"},
      {"[::1]", 0, "::1"},
      {"::1", 0, "::1"},
      {"LOCALHOST", kLoopback, "127.0.0.1"},  // an IPv4 socket takes the IPv4 address
      {"127.0.0.1", kLoopback, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    Fd client(IPV6OpenSocket(c.localAddress, 0));
    ASSERT_GE(client.fd, 0);
    EXPECT_EQ(IPV6ConnectToINetServer(client.fd, c.host, port), 0) << c.host;
    std::string peer;
    Fd accepted(AcceptWithin(listener.fd, 5000, &peer));
    ASSERT_GE(accepted.fd, 0) << c.host;
    EXPECT_NE(std::string(c.peers).find(peer), std::string::npos) << c.host << " seen as " << peer;
    EXPECT_EQ(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0) << "left blocking";
    ASSERT_EQ(send(client.fd, "x", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    EXPECT_EQ(recv(accepted.fd, &byte, 1, 0), 1);
  }

  Fd ipv4Only(IPV6OpenSocket(kLoopback, 0));
  EXPECT_EQ(IPV6ConnectToINetServer(ipv4Only.fd, "[::1]", port), -1);
  EXPECT_EQ(IPV6ConnectToINetServer(ipv4Only.fd, nullptr, port), -1);
  EXPECT_EQ(IPV6ConnectToINetServer(-1, "127.0.0.1", port), -1);
}

TEST_F(Sockets, ClosedPortFailsAtOnceAndTheSocketStaysUsable) {
  InstallClock(&clock_);
  // A bound socket that does not listen keeps its port closed for the test's life.
  Fd closed(IPV6OpenSocket(kLoopback, 0));
  const uint16_t closedPort = BoundPort(closed.fd);
  Fd listener(ListenOnLoopbackV4(10));
  ASSERT_GE(listener.fd, 0);

  for (const uint32_t localAddress : {0u, kLoopback}) {
    Fd client(IPV6OpenSocket(localAddress, 0));
    ASSERT_GE(client.fd, 0);
    std::future<int> refused = StartConnect(client.fd, "127.0.0.1", closedPort);
    EXPECT_EQ(Finish(refused), ECONNREFUSED) << "on the standing clock: not the full limit";
    // The same descriptor connects afterwards, still close-on-exec.
    std::future<int> works = StartConnect(client.fd, "127.0.0.1", BoundPort(listener.fd));
    EXPECT_EQ(Finish(works), 0);
    EXPECT_NE(fcntl(client.fd, F_GETFD) & FD_CLOEXEC, 0);
    Fd accepted(AcceptWithin(listener.fd, 5000, nullptr));
    EXPECT_GE(accepted.fd, 0);
  }
}

TEST_F(Sockets, ReplacementKeepsBindAndNoDelay) {
  InstallClock(&clock_);
  Fd closed(IPV6OpenSocket(kLoopback, 0));
  Fd listener(ListenOnLoopbackV4(10));
  const uint16_t chosenPort = FindFreePort();

  Fd client(IPV6OpenSocket(kLoopback, chosenPort));
  ASSERT_GE(client.fd, 0);
  const int on = 1;
  ASSERT_EQ(setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)), 0);
  std::future<int> refused = StartConnect(client.fd, "127.0.0.1", BoundPort(closed.fd));
  EXPECT_EQ(Finish(refused), ECONNREFUSED);
  EXPECT_EQ(BoundPort(client.fd), chosenPort) << "a chosen local port is bound again";
  int noDelay = 0;
  socklen_t size = sizeof(noDelay);
  ASSERT_EQ(getsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_EQ(noDelay, 1);
  std::future<int> works = StartConnect(client.fd, "127.0.0.1", BoundPort(listener.fd));
  EXPECT_EQ(Finish(works), 0);
}

TEST_F(Sockets, UnansweredConnectGivesUpAfterTwentySecondsOnTheClock) {
  InstallClock(&clock_);
  Fd filler(-1);
  Fd listener(FullListener(&filler));
  Fd client(IPV6OpenSocket(kLoopback, 0));
  std::future<int> connect = StartConnect(client.fd, "127.0.0.1", BoundPort(listener.fd), true);
  clock_.AdvanceMs(19000);
  std::this_thread::sleep_for(100ms);
  ASSERT_NE(connect.wait_for(0s), std::future_status::ready) << "ended before its limit";
  clock_.AdvanceMs(1500);
  EXPECT_EQ(connect.wait_for(10s), std::future_status::ready) << "not ended at its limit";
  EXPECT_EQ(Finish(connect), ETIMEDOUT);
  EXPECT_EQ(fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(Sockets, UnansweredConnectEndsAtStopRequest) {
  InstallClock(&clock_);
  Fd filler(-1);
  Fd listener(FullListener(&filler));
  Fd client(IPV6OpenSocket(kLoopback, 0));
  SetSleepStopCheck([] { return g_socketStopRequested.load(); });
  std::future<int> connect = StartConnect(client.fd, "127.0.0.1", BoundPort(listener.fd), true);
  ASSERT_NE(connect.wait_for(0s), std::future_status::ready);
  g_socketStopRequested = true;
  EXPECT_EQ(connect.wait_for(10s), std::future_status::ready) << "the stop was not seen";
  EXPECT_EQ(Finish(connect), ECANCELED);
}

// A connect told to ignore the stop (an alert mail during shutdown) still connects, and one
// that is not answered runs to its own limit instead of ending at the stop.
TEST_F(Sockets, ConnectThatIgnoresTheStopConnectsOrRunsToItsLimit) {
  InstallClock(&clock_);
  Fd filler(-1);
  Fd unanswering(FullListener(&filler));
  Fd answering(ListenOnLoopbackV4(10));
  ASSERT_GE(answering.fd, 0);
  SetSleepStopCheck([] { return g_socketStopRequested.load(); });
  g_socketStopRequested = true;

  Fd client(IPV6OpenSocket(kLoopback, 0));
  EXPECT_EQ(ConnectTcpSocket(client.fd, "127.0.0.1", BoundPort(answering.fd), 20,
                             ConnectStop::kIgnored),
            0);

  Fd waiting(IPV6OpenSocket(kLoopback, 0));
  std::promise<std::thread::id> started;
  std::future<std::thread::id> connector = started.get_future();
  const uint16_t port = BoundPort(unanswering.fd);
  std::future<int> connect = std::async(
      std::launch::async, [fd = waiting.fd, port, started = std::move(started)]() mutable {
        started.set_value(std::this_thread::get_id());
        return ConnectTcpSocket(fd, "127.0.0.1", port, 20, ConnectStop::kIgnored) == 0 ? 0 : errno;
      });
  ASSERT_TRUE(clock_.WaitForReadsBy(connector.get(), 2)) << "the connect is not waiting";
  clock_.AdvanceMs(19000);
  std::this_thread::sleep_for(100ms);
  ASSERT_NE(connect.wait_for(0s), std::future_status::ready) << "ended at the stop";
  clock_.AdvanceMs(1500);
  EXPECT_EQ(Finish(connect), ETIMEDOUT);
}

TEST_F(Sockets, DeviceNameReachesTheListenerNamedInDevicesIni) {
  Fd listener(ListenOnLoopbackV4(10));
  ASSERT_GE(listener.fd, 0);
  const uint16_t port = BoundPort(listener.fd);
  const std::string devices = "[Devices]\r\nPhone1=127.0.0.1:" + std::to_string(port) +
                              "\r\nPhone2=127.0.0.1\r\nBroken=127.0.0.1:http\r\n";
  ASSERT_TRUE(WriteTextFile(PrivateDataDirectory() + "DEVICES.INI", devices));

  struct Case {
    const char* host;
    uint16_t callerPort;
    bool connects;
  };
  const Case cases[] = {
      {"sarvosmsmodem_phone1", 9, true},       // the entry's port replaces the caller's
      {"SarvoSMSModem_PHONE1", 0, true},       // device and prefix in any case
      {"sarvosmsmodem_Phone2", port, true},    // no port in the entry: the caller's
      {"sarvosmsmodem_localhost", port, true}, // no entry: the name is a host name
      {"sarvosmsmodem_broken", port, false},   // an unusable entry is refused
      {"sarvosmsmodem_", port, false},
  };
  for (const Case& c : cases) {
    Fd client(IPV6OpenSocket(0, 0));
    ASSERT_GE(client.fd, 0);
    EXPECT_EQ(IPV6ConnectToINetServer(client.fd, c.host, c.callerPort) == 0, c.connects) << c.host;
    if (c.connects) {
      Fd accepted(AcceptWithin(listener.fd, 5000, nullptr));
      EXPECT_GE(accepted.fd, 0) << c.host;
    }
  }
}

TEST_F(Sockets, BindAddressOnlyWhenThisHostHasIt) {
  struct Case {
    const char* setting;
    uint32_t expected;
  };
  const Case cases[] = {
      {"IPAddress=127.0.0.1", kLoopback},
      {"IPAddress=192.0.2.1", 0},  // documentation address: no host has it
      {"IPAddress=", 0},
      {"IPAddress=localhost", 0},
      {"IPAddress=127.0.0.1.5", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File("TOLLAN.INI"), std::string("[TOLLAN]\r\n") + c.setting + "\r\n"));
    SMSIniSetFilename(dir.File("TOLLAN.INI").c_str());
    EXPECT_EQ(GetBindIPAddress(), c.expected) << c.setting;
  }
}

TEST_F(Sockets, NoDelayFollowsTheSettingAtEachCall) {
  struct Case {
    const char* setting;
    int expected;
  };
  const Case cases[] = {{"", 1}, {"TCPNoDelay=Yes", 1}, {"TCPNoDelay=No", 0}, {"TCPNoDelay=0", 0}};
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(WriteTextFile(dir.File("TOLLAN.INI"), std::string("[TOLLAN]\r\n") + c.setting + "\r\n"));
    SMSIniSetFilename(dir.File("TOLLAN.INI").c_str());
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    SetTCPNoDelay(fd.fd);
    int value = -1;
    socklen_t size = sizeof(value);
    ASSERT_EQ(getsockopt(fd.fd, IPPROTO_TCP, TCP_NODELAY, &value, &size), 0);
    EXPECT_EQ(value != 0 ? 1 : 0, c.expected) << c.setting;
  }
  SetTCPNoDelay(-1);  // a bad socket is no crash
}

TEST_F(Sockets, PeerCloseIsSeenOnlyWhenNothingIsLeftToRead) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  Fd mine(pair[0]);
  Fd peer(pair[1]);
  EXPECT_TRUE(IsSocketConnected(mine.fd)) << "nothing waiting";
  ASSERT_EQ(send(peer.fd, "ab", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(IsSocketConnected(mine.fd)) << "data waiting";
  close(peer.fd);
  peer.fd = -1;
  EXPECT_TRUE(IsSocketConnected(mine.fd)) << "closed, but data still to read";
  char buffer[2];
  ASSERT_EQ(recv(mine.fd, buffer, 2, 0), 2);
  EXPECT_FALSE(IsSocketConnected(mine.fd)) << "closed with nothing left";
  EXPECT_FALSE(IsSocketConnected(-1));

  // The same over TCP.
  Fd listener(IPV6OpenSocket(0, 0));
  ASSERT_EQ(listen(listener.fd, 1), 0);
  Fd client(IPV6OpenSocket(0, 0));
  ASSERT_EQ(IPV6ConnectToINetServer(client.fd, "localhost", BoundPort(listener.fd)), 0);
  Fd accepted(AcceptWithin(listener.fd, 5000, nullptr));
  ASSERT_GE(accepted.fd, 0);
  EXPECT_TRUE(IsSocketConnected(client.fd));
  close(accepted.fd);
  accepted.fd = -1;
  pollfd watch{client.fd, POLLIN, 0};
  ASSERT_EQ(poll(&watch, 1, 5000), 1) << "the peer's close arrives";
  EXPECT_FALSE(IsSocketConnected(client.fd));
}

}  // namespace
