// The relay's web listeners on the manual clock: the port keys, a web port another socket
// holds (one event, the failure byte, the dynamic port published and served, the port taken
// over once free and said so), a changed port followed at the next re-check, and the status bytes read
// through the shared-memory reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/base/thread_table.h"
#include "foundation/http/door/door.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"
#include "platform/thread/thread.h"
#include "relay/foundation/relay_main.h"
#include "relay/web/relay_connection.h"
#include "relay/web/relay_listeners.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;

// A value above 65535 is no port: the web port is then 8080, where the gateway and the
// notifications look for the relay, never the number cut to 16 bits.
TEST(RelayListener, PortKeys) {
  RelayTestFolder folder;
  // Cut to 16 bits, 65617 would become 81 and 70000 would become 4464, both of them usable ports,
  // so a wrong setting would pass unnoticed.
  for (const char* text : {"", "0", "text", "65617", "70000"}) {
    folder.Orlix(std::string("WebPort=") + text + "\r\n");
    EXPECT_EQ(ReadRelayWebPort(), 8080) << text;
  }
  // What an excessive number falls back to differs by key: the SSL port turns off with 0, while
  // SMTP returns to 25. The space before 110 is accepted.
  folder.Orlix("WebPort=8081\r\nWebPortSSL=70000\r\nSMTPPort=100000\r\nPOP3Port= 110\r\n");
  EXPECT_EQ(ReadRelayWebPort(), 8081);
  EXPECT_EQ(ReadRelaySslWebPort(), 0);
  EXPECT_EQ(ReadRelaySmtpPort(), 25);
  EXPECT_EQ(ReadRelayPop3Port(), 110);
  // An SMTPPort that is present but empty switches the listener off, whereas a missing key, as in
  // the last file, means 25. POP3 is off unless a valid port is given.
  folder.Orlix("SMTPPort=\r\nPOP3Port=abc\r\n");
  EXPECT_EQ(ReadRelaySmtpPort(), 0);
  EXPECT_EQ(ReadRelayPop3Port(), 0);
  folder.Orlix("");
  EXPECT_EQ(ReadRelaySmtpPort(), 25);
  EXPECT_EQ(ReadRelayPop3Port(), 0);
}

// A loopback socket holding a port, as another program would.
int HoldPort(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // The port counts as held only once the socket listens. On success the caller owns the
  // descriptor and frees the port by closing it; -1 means that nothing is held.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Tells only whether something accepts on the port, not who, so a test must have closed its own
// holder before it takes true as proof of the relay.
bool Connects(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

// Runs a real listener thread against a claimed shared block, while a helper thread moves the
// manual clock 250 ms for about each real millisecond. The relay's re-check intervals thus pass
// quickly, and the tests wait in real time for the effect to show.
class RelayListenerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(block_.Claim("SARVO_ORLIX_ShMem", ProgramDataDirectory()), SharedBlockClaim::kClaimed);
    // Set before a test starts its listener, since the status bytes are written through this
    // pointer.
    g_Gateway.sharedBlock = block_.Data();
    InstallClock(&clock_);
    ticking_ = std::thread([this] {
      while (!done_) {
        clock_.AdvanceMs(250);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  // The order matters: the listeners are told to stop and woken, and the clock keeps running until
  // the workers have ended, since they may be waiting on it. Only then may the clock and the
  // shared block go, because a worker could still use either. The stop flag is cleared last so
  // that the next test's listener doesn't begin in shutdown.
  void TearDown() override {
    SetShutdownFlag();
    WakeRelayListeners();
    for (int i = 0; i < 20000 && GetRunningWorkerCount() > 0; ++i) std::this_thread::sleep_for(1ms);
    done_ = true;
    ticking_.join();
    InstallClock(nullptr);
    g_Gateway.sharedBlock = nullptr;
    block_.Release(true);
    g_Gateway.stopFlag = 0;
  }
  // A status byte as the gateway's status page reads it.
  int Byte(int index) {
    // Opens a new view for each read, as a separate reader would. The -1 for a failed open matches
    // neither 0 nor 1, so a waiting test simply tries again.
    SharedBlockView view;
    if (!view.Open("SARVO_ORLIX_ShMem", ProgramDataDirectory())) return -1;
    return view.Data()[index];
  }
  template <typename Condition>
  bool WaitFor(Condition condition) {
    // Up to 20,000 sleeps of 1 ms, about 20 s of real time; the manual clock would race through
    // any limit set on it.
    for (int i = 0; i < 20000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  RelayTestFolder folder_;
  SharedBlock block_;
  ManualClock clock_;
  std::atomic<bool> done_{false};
  std::thread ticking_;
};

TEST_F(RelayListenerRun, TakenPortFallsBackToTheDynamicPortAndIsTakenOverOnceFree) {
  const uint16_t port = FindFreePort();
  const int holder = HoldPort(port);
  ASSERT_GE(holder, 0);
  folder_.Orlix("IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(BeginThread(ThreadListenForRelayConnections, nullptr));

  const std::string ini = folder_.Data() + "ORLIX.INI";
  // Byte 2 reports a port that could not be opened and byte 1 a web listener on its configured
  // port, so the dynamic port alone leaves byte 1 at 0.
  ASSERT_TRUE(WaitFor([&] { return Byte(2) == 1; }));
  EXPECT_EQ(Byte(1), 0);
  std::string dynamic;
  ASSERT_TRUE(WaitFor([&] {
    // The relay writes this key while the test polls, so a cached copy of the file could hide it.
    IniDropCache(ini);
    dynamic = IniGetString(ini, "ORLIX", "WebPortDynamic", "");
    return !dynamic.empty();
  }));
  EXPECT_TRUE(Connects(static_cast<uint16_t>(std::stoi(dynamic))));

  // From here the port is free, and the relay has to notice by itself at a later re-check.
  close(holder);
  ASSERT_TRUE(WaitFor([&] { return Byte(1) == 1; }));
  EXPECT_EQ(Byte(2), 0);
  EXPECT_EQ(RelayListenerPorts().web.load(), port);
  EXPECT_TRUE(Connects(port));
  // The event log tells both: the port held, then taken.
  const std::string events = ReadTextFile(folder_.Data() + "LOGS/EVENTLOG.LOG");
  // The closing full stop belongs to the search: without it port 4500 would also match a line
  // about 45001.
  const size_t held = events.find("unable to allocate web port " + std::to_string(port) + ".");
  const size_t taken =
      events.find("Sarvo ORLIX server started on port number " + std::to_string(port) + ", which could not be opened before.");
  // Both must be found before they are compared, as npos is the largest value and would make the
  // order meaningless.
  ASSERT_NE(held, std::string::npos) << events;
  ASSERT_NE(taken, std::string::npos) << events;
  EXPECT_LT(held, taken);
}

TEST_F(RelayListenerRun, ChangedPortIsFollowedAtTheNextRecheck) {
  const uint16_t first = FindFreePort();
  folder_.Orlix("IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(first) + "\r\n");
  ASSERT_TRUE(BeginThread(ThreadListenForRelayConnections, nullptr));
  ASSERT_TRUE(WaitFor([&] { return RelayListenerPorts().web.load() == first && Byte(1) == 1; }));
  uint16_t second = FindFreePort();
  while (second == first) second = FindFreePort();
  // Nothing wakes the running listener; it has to read the new port from the file by itself.
  folder_.Orlix("IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(second) + "\r\n");
  // Byte 1 is already 1 from the first port, so the published port number has to be awaited along
  // with it.
  ASSERT_TRUE(WaitFor([&] { return RelayListenerPorts().web.load() == second && Byte(1) == 1; }));
  EXPECT_TRUE(Connects(second));
  EXPECT_FALSE(Connects(first));
}

TEST_F(RelayListenerRun, SslPortThatFailsSetsTheSharedFailureByte) {
  const uint16_t port = FindFreePort();
  const int holder = HoldPort(port);
  ASSERT_GE(holder, 0);
  folder_.Orlix("IPAddress=127.0.0.1\r\nWebPortSSL=" + std::to_string(port) + "\r\n");
  ASSERT_TRUE(BeginThread(ThreadListenForRelaySSLConnections, nullptr));
  // Plain and SSL listeners share byte 2. Byte 1 stays 0 here because the plain web listener was
  // never started.
  ASSERT_TRUE(WaitFor([&] { return Byte(2) == 1; }));
  EXPECT_EQ(Byte(1), 0);
  close(holder);
}

// ---- Connections per peer -------------------------------------------------------------------

// A mail session that holds its connection (and its thread) until the client closes it.
std::atomic<int> g_heldSessions{0};
// Owns the connection, which is released when the function returns. It never answers, and the
// counter lets a test see how many sessions are being served at the moment.
void HoldMailSession(std::unique_ptr<DoorConnection> connection) {
  ++g_heldSessions;
  char block[256];
  while (recv(connection->socket, block, sizeof(block), 0) > 0) {
  }
  --g_heldSessions;
}

// Everything the server sends until it closes (10 s of real time at most).
std::string ReadUntilServerCloses(int fd) {
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string all;
  char block[512];
  for (;;) {
    const ssize_t got = recv(fd, block, sizeof(block), 0);
    // A close gives 0 and a timeout or an error gives -1; both end the loop and return the bytes
    // received so far.
    if (got <= 0) return all;
    all.append(block, static_cast<size_t>(got));
  }
}

TEST(RelayListenerPeers, OneAddressHoldsAtMostItsShareOfEachPort) {
  struct Case {
    const char* name;
    void (*listener)(void*);
    const char* portKey;
    const char* limitLine;
    RelayListenerKind kind;
    const char* refusal;
  };
  const Case cases[] = {
      {"SMTP", ThreadListenSMTPIn, "SMTPPort", "MaxMailConnectionsPerPeer=2\r\n", RelayListenerKind::kSmtp,
       "421 4.7.0 Too many connections"},
      {"POP3", ThreadListenPOP3In, "POP3Port", "MaxMailConnectionsPerPeer=2\r\n", RelayListenerKind::kPop3,
       "-ERR Too many connections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RelayTestFolder folder;
    // A clock that stands still: a connection that sends nothing is held until it closes.
    ManualClock clock;
    InstallClock(&clock);
    // The hooks are set before the listener starts, so the first accepted connection already
    // reaches the holding session.
    g_RelaySmtpConnection = HoldMailSession;
    g_RelayPop3Connection = HoldMailSession;
    const uint16_t port = FindFreePort();
    folder.Orlix("IPAddress=127.0.0.1\r\n" + std::string(c.portKey) + "=" + std::to_string(port) + "\r\n" +
                 c.limitLine);
    ASSERT_TRUE(BeginThread(c.listener, nullptr));
    ASSERT_TRUE(WaitUntil(20000, [&] {
      const int probe = ConnectFromLoopback("127.0.0.3", port);
      if (probe >= 0) close(probe);
      return probe >= 0;
    }));
    // Probes may still be counted for a moment after they close. Waiting for 0 makes the later
    // count of 3 exact.
    ASSERT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(c.kind) == 0; }));

    // 127.0.0.2 holds its two, both being served; its third is answered and closed.
    const int first = ConnectFromLoopback("127.0.0.2", port);
    const int second = ConnectFromLoopback("127.0.0.2", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    for (const int fd : {first, second}) ASSERT_EQ(send(fd, "NOOP\r\n", 6, MSG_NOSIGNAL), 6);
    // Both must be in a session before the third arrives, so that it meets a full share.
    ASSERT_TRUE(WaitUntil(20000, [&] { return g_heldSessions.load() == 2; }));
    const int third = ConnectFromLoopback("127.0.0.2", port);
    ASSERT_GE(third, 0);
    const std::string refused = ReadUntilServerCloses(third);
    close(third);
    EXPECT_EQ(refused.rfind(c.refusal, 0), 0u) << refused;

    // Another address is still served.
    const int other = ConnectFromLoopback("127.0.0.1", port);
    ASSERT_GE(other, 0);
    EXPECT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(c.kind) == 3; }));

    for (const int fd : {first, second, other}) close(fd);
    EXPECT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(c.kind) == 0; }));
    EXPECT_TRUE(WaitUntil(20000, [] { return g_heldSessions.load() == 0; }));
    // Each case starts its own listener, so this one is shut down completely first. The hooks and
    // the clock, a local of this loop, are withdrawn only after the last worker has ended.
    SetShutdownFlag();
    WakeRelayListeners();
    EXPECT_TRUE(WaitUntil(20000, [] { return GetRunningWorkerCount() == 0; }));
    g_Gateway.stopFlag = 0;
    g_RelaySmtpConnection = nullptr;
    g_RelayPop3Connection = nullptr;
    InstallClock(nullptr);
  }
}

// The web port's connections wait in the door: a newcomer of an address that holds its share
// closes that address's oldest waiting connection; only while both of its connections are
// being served is it refused.
std::atomic<int> g_heldRequests{0};
std::atomic<bool> g_releaseRequests{false};

// Keeps a worker busy until the test releases it. The wait uses real time, because the test's
// manual clock stands still and would never end a sleep measured on it.
void HoldRequest(RelayRequest& request) {
  ++g_heldRequests;
  while (!g_releaseRequests.load()) std::this_thread::sleep_for(5ms);
  SendRelayNotFound(request);
}

TEST(RelayListenerPeers, AWebNewcomerClosesItsAddresssOldestWaitingConnection) {
  RelayTestFolder folder;
  ManualClock clock;
  InstallClock(&clock);
  // Both are globals and keep their values between tests, so they are set afresh before any
  // request can arrive.
  g_heldRequests = 0;
  g_releaseRequests = false;
  RelayWebHandlers().mm7 = HoldRequest;
  const uint16_t port = FindFreePort();
  folder.Orlix("IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(port) + "\r\nMaxWebConnectionsPerPeer=2\r\n");
  ASSERT_TRUE(BeginThread(ThreadListenForRelayConnections, nullptr));
  ASSERT_TRUE(WaitUntil(20000, [&] {
    const int probe = ConnectFromLoopback("127.0.0.3", port);
    if (probe >= 0) close(probe);
    return probe >= 0;
  }));
  ASSERT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(RelayListenerKind::kWeb) == 0; }));

  const int first = ConnectFromLoopback("127.0.0.2", port);
  const int second = ConnectFromLoopback("127.0.0.2", port);
  // Both have to be registered before the third connects, or it would not meet a full share and
  // close the oldest.
  ASSERT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(RelayListenerKind::kWeb) == 2; }));
  const int third = ConnectFromLoopback("127.0.0.2", port);
  // The displaced connection is closed without an answer, hence the empty string.
  EXPECT_EQ(ReadUntilServerCloses(first), "") << "the oldest waiting one goes";
  const std::string request = "POST /mm7 HTTP/1.1\r\nHost: relay\r\nContent-Length: 0\r\n\r\n";
  // A complete request moves a connection from waiting to being served. With both held in the
  // handler, the address has no waiting connection left to give up, so the fourth is refused with
  // 503.
  for (const int fd : {second, third}) ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(WaitUntil(20000, [] { return g_heldRequests.load() == 2; }));
  const int fourth = ConnectFromLoopback("127.0.0.2", port);
  EXPECT_EQ(ReadUntilServerCloses(fourth).rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u);
  // Another address is still served.
  const int other = ConnectFromLoopback("127.0.0.1", port);
  // The two held requests and this connection make 3; neither the displaced nor the refused one
  // counts any more.
  EXPECT_TRUE(WaitUntil(20000, [&] { return RelayConnectionsInUse(RelayListenerKind::kWeb) == 3; }));

  // Must come before the wait for the workers below: the handlers loop until they see it, and the
  // worker count would not reach 0.
  g_releaseRequests = true;
  for (const int fd : {first, second, third, fourth, other}) close(fd);
  SetShutdownFlag();
  WakeRelayListeners();
  EXPECT_TRUE(WaitUntil(20000, [] { return GetRunningWorkerCount() == 0; }));
  g_Gateway.stopFlag = 0;
  ResetRelayWebHandlers();
  InstallClock(nullptr);
}

}  // namespace
