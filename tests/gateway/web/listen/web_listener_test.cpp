// The web listeners and the door ports they hand their connections to: port settings,
// following a changed port, a port held by another socket, the pooled workers (reuse, nice
// level, their end), the connection limits, running out of descriptors, the liveness probe,
// the bind address, the SSL and device ports, and the program's stop with all three listeners
// open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http/socket/bind_address.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/thread_table.h"
#include "foundation/http/door/door.h"
#include "gateway/web/inbound/inbound_request.h"
#include "gateway/web/listen/web_listener.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/build_paths.h"

namespace {

constexpr int kWaitMs = 10000;

// Connects to host:port (IPv4 or IPv6 literal); the socket or -1.
int ConnectTo(const char* host, unsigned port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  int family = AF_INET;
  if (strchr(host, ':') != nullptr) {
    family = AF_INET6;
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) != 1) return -1;
    length = sizeof(*v6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &v4->sin_addr) != 1) return -1;
    length = sizeof(*v4);
  }
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool CanConnect(const char* host, unsigned port) {
  const int fd = ConnectTo(host, port);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Everything the peer sends until it closes (or 5 s pass).
std::string ReadUntilClosed(int fd) {
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

bool HostHasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// What the test connection handler saw: the thread number and the nice value of each
// connection served.
struct ServedConnections {
  std::mutex lock;
  std::vector<unsigned> threadNumbers;
  std::vector<int> niceValues;
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return threadNumbers.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock);
    threadNumbers.clear();
    niceValues.clear();
  }
};
// Never destroyed: a pooled thread may still note a connection while the program exits.
ServedConnections& g_served = *new ServedConnections;

// Stands in for the request processor: notes the serving thread, answers "ok", closes.
void RecordingHandler(std::unique_ptr<DoorConnection> connection) {
  {
    std::lock_guard<std::mutex> hold(g_served.lock);
    g_served.threadNumbers.push_back(GetThreadNumber());
    g_served.niceValues.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
  }
  send(connection->socket, "ok", 2, MSG_NOSIGNAL);
}

// A request the handlers are given once it is whole.
constexpr char kRequest[] = "GET / HTTP/1.1\r\nHost: t\r\n\r\n";

// Connects to host:port and sends a whole request; the socket or -1.
int ConnectAndAsk(const char* host, unsigned port) {
  const int fd = ConnectTo(host, port);
  if (fd >= 0) send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL);
  return fd;
}
int AskFromLoopback(const char* from, unsigned port) {
  const int fd = ConnectFromLoopback(from, port);
  if (fd >= 0) send(fd, kRequest, sizeof(kRequest) - 1, MSG_NOSIGNAL);
  return fd;
}

// Connections the holding handler is serving, kept open until the test lets them go.
struct HeldConnections {
  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  bool released = false;

  int Held() {
    std::lock_guard<std::mutex> hold(lock);
    return held;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
    changed.notify_all();
  }
};
HeldConnections g_held;

// Stands in for the request processor: holds the connection until released, answers "ok".
void HoldingHandler(std::unique_ptr<DoorConnection> connection) {
  {
    std::unique_lock<std::mutex> hold(g_held.lock);
    ++g_held.held;
    g_held.changed.wait(hold, [] { return g_held.released; });
  }
  send(connection->socket, "ok", 2, MSG_NOSIGNAL);
}

// A data folder, the debug log, a shared block, the manual clock and a recording handler;
// listener threads started by a test are stopped and waited for at the end.
class WebListenerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallDebugLogHooks();
    InstallSleepStopCheck();
    SetEventSyslogForTest(false);
    g_Gateway.sharedBlock = sharedBlock_;
    g_WebConnectionHandler = RecordingHandler;
    g_served.Clear();  // the connections of earlier tests (their threads have ended)
    InstallClock(&clock_);
  }

  void TearDown() override {
    StopListeners();
    InstallClock(nullptr);
    g_Gateway.sharedBlock = nullptr;
    StopDebugLogForTest();
  }

  // TOLLAN.INI with the lines, and options with the debug log.
  void UseSettings(const std::string& lines) {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\n" + lines));
    IniDropCache(dir_.File("TOLLAN.INI"));  // the manual clock never lets the cache expire
    PublishGatewayOptions(std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot()));
  }

  // Rewrites TOLLAN.INI while the listeners run (renamed into place, cache dropped).
  void ChangeSettings(const std::string& lines) {
    const std::string ini = dir_.File("TOLLAN.INI");
    ASSERT_TRUE(WriteTextFile(ini + ".new", "[TOLLAN]\r\n" + lines));
    ASSERT_EQ(rename((ini + ".new").c_str(), ini.c_str()), 0);
    IniDropCache(ini);
  }

  void Start(void (*listener)(void*)) { threads_.emplace_back(listener, nullptr); }

  // A fresh round of the limit tests: the plain web port listening on a free port (returned)
  // with the limits' lines read from the settings file, and every connection held by the
  // holding handler until released.
  void StartHoldingListener(const std::string& limits, unsigned* port) {
    clock_.AdvanceMs(60000);  // the event of the round before may be written again
    g_held.released = false;
    g_held.held = 0;
    *port = FindFreePort();
    UseSettings("WebPort=" + std::to_string(*port) + "\r\n" + limits + "Debug=Yes\r\n");
    LoadGatewaySettings();  // the limits come from the settings file
    g_WebConnectionHandler = HoldingHandler;
    Start(ThreadListenForConnections);
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, *port); }));
  }

  void StopListeners() {
    g_Gateway.stopFlag = 1;
    WakeWebListeners();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    // Connection threads are detached: wait until every worker has left.
    EXPECT_TRUE(WaitUntil(kWaitMs, [] { return GetRunningWorkerCount() == 0; }));
    g_Gateway.stopFlag = 0;
  }

  // Moves the manual clock in steps until the condition holds (real time limit).
  template <typename Condition>
  bool AdvanceUntil(int64_t stepMs, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      clock_.AdvanceMs(stepMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  static bool Listening(ListeningSocket& state, unsigned port) {
    return state.socket.load() >= 0 && state.port.load() == port;
  }

  size_t CountInDebugLog(const std::string& needle) {
    const std::string log = ReadDebugLog(dir_);
    size_t count = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++count;
    return count;
  }

  TempDir dir_;
  ManualClock clock_;
  unsigned char sharedBlock_[512] = {};
  std::vector<std::thread> threads_;
};

// ---- Settings ------------------------------------------------------------------------------

TEST(WebListenerSettings, PortsFollowTheirDefaults) {
  struct Case {
    const char* lines;
    unsigned web, ssl, device;
  };
  const Case cases[] = {
      {"", 8800, 0, 8990},
      {"WebPort=0\r\nWebPortSSL=0\r\nSarvosmsModemPort=0\r\n", 8800, 0, 8990},
      {"WebPort=\r\nWebPortSSL=\r\nSarvosmsModemPort=\r\n", 8800, 0, 8990},
      {"WebPort=abc\r\nWebPortSSL=x\r\nSarvosmsModemPort=70000\r\n", 8800, 0, 8990},
      {"WebPort=18800\r\nWebPortSSL=443\r\nSarvosmsModemPort=18990\r\n", 18800, 443, 18990},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(UseDataFolder(dir, std::string("[TOLLAN]\r\n") + c.lines));
    EXPECT_EQ(ReadWebPortSetting(), c.web) << c.lines;
    EXPECT_EQ(ReadSSLWebPortSetting(), c.ssl) << c.lines;
    EXPECT_EQ(ReadDevicePortSetting(), c.device) << c.lines;
  }
}

TEST(WebListenerSettings, DeviceModemIsFoundUpToTheFirstEmptyEntry) {
  struct Case {
    const char* lines;
    bool configured;
  };
  const Case cases[] = {
      {"", false},
      {"Modem1=SMPP - 127.0.0.1:2775\r\n", false},
      {"Modem1=SMPP - a\r\nModem2=sarvosmsmodem - phone\r\n", true},
      {"Modem1=SarvoSMSModem - phone\r\n", true},
      {"Modem1=SMPP - a\r\nModem3=SarvoSMSModem - phone\r\n", false},  // Modem2 ends the list
      {"Modem1=x SarvoSMSModem - phone\r\n", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(UseDataFolder(dir, std::string("[TOLLAN]\r\n") + c.lines));
    EXPECT_EQ(IsDeviceModemConfigured(), c.configured) << c.lines;
  }
}

// ---- The plain listener --------------------------------------------------------------------

TEST_F(WebListenerFixture, FollowsAChangedPortAfterOneAcceptWait) {
  const unsigned first = FindFreePort();
  const unsigned second = FindFreePort();
  ASSERT_NE(first, second);
  UseSettings("WebPort=" + std::to_string(first) + "\r\n");
  Start(ThreadListenForConnections);
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, first); }));
  EXPECT_EQ(GetSharedBlockByte(kShmWebListening), 1);

  const int client = ConnectAndAsk("127.0.0.1", first);
  ASSERT_GE(client, 0);
  EXPECT_EQ(ReadUntilClosed(client), "ok");
  close(client);

  ChangeSettings("WebPort=" + std::to_string(second) + "\r\n");
  clock_.AdvanceMs(15000);  // one accept wait
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, second); }));
  EXPECT_TRUE(CanConnect("127.0.0.1", second));
  EXPECT_FALSE(CanConnect("127.0.0.1", first));
  EXPECT_EQ(CountInDebugLog("Closing web port " + std::to_string(first) + ", opening web port " +
                            std::to_string(second)),
            1u);
  EXPECT_GE(CountInDebugLog("Before accept"), 1u);
  EXPECT_GE(CountInDebugLog("After accept"), 1u);
}

TEST_F(WebListenerFixture, HeldPortIsReportedOnceADayWhileRetriesGoOn) {
  // Another socket holds the port on every address.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  const unsigned port = BoundPort(holder);

  UseSettings("WebPort=" + std::to_string(port) + "\r\n");
  Start(ThreadListenForConnections);
  ASSERT_TRUE(AdvanceUntil(5000, [&] { return CountInDebugLog("Error opening Sarvosms web socket") >= 3; }));
  EXPECT_EQ(GetSharedBlockByte(kShmWebFailed), 1);
  EXPECT_EQ(access(dir_.File("PRIVATE/SOCKET.ERR").c_str(), F_OK), 0);
  EXPECT_GE(CountInDebugLog("Winsock Error "), 3u);
  const std::string events = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
  const std::string report = "Sarvo SMS/MMS Gateway v2015.02.12 not started, unable to allocate web port " +
                             std::to_string(port);
  EXPECT_NE(events.find(report), std::string::npos) << events;
  EXPECT_EQ(events.find(report), events.rfind(report)) << "reported more than once: " << events;

  // Once the port is free the retry opens it, and the event log says so after the report; the
  // failure byte stays set.
  close(holder);
  ASSERT_TRUE(AdvanceUntil(5000, [&] { return Listening(g_Gateway.web, port); }));
  EXPECT_EQ(GetSharedBlockByte(kShmWebListening), 1);
  EXPECT_EQ(GetSharedBlockByte(kShmWebFailed), 1);
  const std::string opened = "Information,SarvoSMS,Sarvo SMS/MMS Gateway v2015.02.12 Web server started on port "
                             "number " + std::to_string(port) + ", which could not be opened before.";
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")).find(opened) != std::string::npos; }))
      << ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
  const std::string after = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
  EXPECT_GT(after.find(opened), after.find(report));
}

TEST_F(WebListenerFixture, BindAddressLimitsWhereTheListenerIsReachable) {
  struct Case {
    const char* setting;
    bool onSecondLoopback;  // 127.0.0.2
    bool onIpv6Loopback;
  };
  const Case cases[] = {
      {"127.0.0.1", false, false},
      {"192.0.2.77", true, true},  // not this host's: any address
      {"", true, true},
  };
  const bool ipv6 = HostHasIpv6Loopback();
  for (const Case& c : cases) {
    const unsigned port = FindFreePort();
    UseSettings("WebPort=" + std::to_string(port) + "\r\nIPAddress=" + c.setting + "\r\n");
    EXPECT_EQ(GetBindIPAddress(), c.onSecondLoopback ? 0u : inet_addr(c.setting)) << c.setting;
    Start(ThreadListenForConnections);
    ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, port); })) << c.setting;
    EXPECT_TRUE(CanConnect("127.0.0.1", port)) << c.setting;
    EXPECT_EQ(CanConnect("127.0.0.2", port), c.onSecondLoopback) << c.setting;
    if (ipv6) {
      EXPECT_EQ(CanConnect("::1", port), c.onIpv6Loopback) << c.setting;
    }
    StopListeners();
  }
}

// ---- The pooled workers ----------------------------------------------------------------------

TEST_F(WebListenerFixture, APooledWorkerServesTheNextConnectionAndEndsAfterItsWait) {
  const unsigned port = FindFreePort();
  UseSettings("WebPort=" + std::to_string(port) + "\r\n");
  Start(ThreadListenForConnections);
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, port); }));

  for (int connection = 0; connection < 2; ++connection) {
    const int client = ConnectAndAsk("127.0.0.1", port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(ReadUntilClosed(client), "ok");
    close(client);
    // The listener, the door, and the worker that parked once its unit was served (the
    // program's clock moved a little: its short waits for the connection's end run on it).
    ASSERT_TRUE(AdvanceUntil(1, [] { return GetRunningWorkerCount() == 3; }));
  }
  {
    std::lock_guard<std::mutex> hold(g_served.lock);
    ASSERT_EQ(g_served.threadNumbers.size(), 2u);
    EXPECT_NE(g_served.threadNumbers[0], 0u);
    EXPECT_EQ(g_served.threadNumbers[0], g_served.threadNumbers[1]);
    // Both below the rest of the process, and no lower the second time round.
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    EXPECT_EQ(g_served.niceValues[0], std::min(processNice + 15, 19));
    EXPECT_EQ(g_served.niceValues[1], g_served.niceValues[0]);
  }
  // 30 s without work: the parked worker gives up.
  ASSERT_TRUE(AdvanceUntil(1000, [] { return GetRunningWorkerCount() == 2; }));  // the listener, the door
}

// ---- Connection limits ---------------------------------------------------------------------

// True when the peer ends the connection (end of stream or reset) within ms of real time;
// anything it sends first is read past.
bool ClosedWithin(int fd, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) > 0) {
      char block[512];
      const ssize_t got = recv(fd, block, sizeof(block), MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

// Connections whose requests are being served are never closed for a newcomer: with both
// places held by workers the third is refused.
TEST_F(WebListenerFixture, ConnectionsAboveMaxWebConnectionsGetA503AndAreClosed) {
  {
    unsigned port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHoldingListener("MaxWebConnections=2\r\n", &port));
    ASSERT_EQ(MaxWebConnectionsNow(), 2u);

    const int first = ConnectAndAsk("127.0.0.1", port);
    const int second = ConnectAndAsk("127.0.0.1", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return g_held.Held() == 2; }));
    EXPECT_EQ(WebConnectionsInUse(WebListenerKind::kPlain), 2u);

    // The third is answered and closed by the listener; no handler sees it.
    const int third = ConnectTo("127.0.0.1", port);
    ASSERT_GE(third, 0);
    const std::string refused = ReadUntilClosed(third);
    close(third);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n", 0), 0u) << refused;
    EXPECT_EQ(g_held.Held(), 2);

    // Once the two have ended, a new connection is served again.
    g_held.Release();
    EXPECT_EQ(ReadUntilClosed(first), "ok");
    EXPECT_EQ(ReadUntilClosed(second), "ok");
    close(first);
    close(second);
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return WebConnectionsInUse(WebListenerKind::kPlain) == 0; }));
    const int fourth = ConnectAndAsk("127.0.0.1", port);
    ASSERT_GE(fourth, 0);
    EXPECT_EQ(ReadUntilClosed(fourth), "ok");
    close(fourth);
    EXPECT_EQ(g_held.Held(), 3);

    const std::string events = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
    EXPECT_NE(events.find("Web port " + std::to_string(port) +
                          ": 2 connections in use (MaxWebConnections); new connections are refused"),
              std::string::npos)
        << events;
    StopListeners();
    g_WebConnectionHandler = RecordingHandler;
  }
}

TEST_F(WebListenerFixture, OneAddressHoldsAtMostMaxWebConnectionsPerPeer) {
  {
    unsigned port = 0;
    ASSERT_NO_FATAL_FAILURE(StartHoldingListener("MaxWebConnections=10\r\nMaxWebConnectionsPerPeer=2\r\n", &port));

    // 127.0.0.2 holds its two (both being served); its third is answered and closed.
    const int first = AskFromLoopback("127.0.0.2", port);
    const int second = AskFromLoopback("127.0.0.2", port);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return g_held.Held() == 2; }));
    const int third = ConnectFromLoopback("127.0.0.2", port);
    ASSERT_GE(third, 0);
    const std::string refused = ReadUntilClosed(third);
    close(third);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n", 0), 0u) << refused;
    EXPECT_EQ(WebConnectionsInUseBy(WebListenerKind::kPlain, "127.0.0.2"), 2u);

    // Another address is still served while 127.0.0.2 holds its share.
    const int other = AskFromLoopback("127.0.0.1", port);
    ASSERT_GE(other, 0);
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return g_held.Held() == 3; }));
    EXPECT_EQ(WebConnectionsInUse(WebListenerKind::kPlain), 3u);

    // Once its connections have ended, the address is served again.
    g_held.Release();
    for (const int fd : {first, second, other}) {
      EXPECT_EQ(ReadUntilClosed(fd), "ok");
      close(fd);
    }
    ASSERT_TRUE(WaitUntil(kWaitMs, [] { return WebConnectionsInUse(WebListenerKind::kPlain) == 0; }));
    const int again = AskFromLoopback("127.0.0.2", port);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ReadUntilClosed(again), "ok");
    close(again);

    const std::string events = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
    EXPECT_NE(events.find("Web port " + std::to_string(port) +
                          ": 2 connections of 127.0.0.2 in use (MaxWebConnectionsPerPeer); new connections are "
                          "refused"),
              std::string::npos)
        << events;
    StopListeners();
    g_WebConnectionHandler = RecordingHandler;
  }
}

TEST_F(WebListenerFixture, OpenFileLimitCapsMaxWebConnections) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct Case {
    const char* setting;
    rlim_t openFiles;
    unsigned limit;
  };
  const Case cases[] = {
      {"", 4000, 1000},  // the default
      {"MaxWebConnections=5000\r\n", 4000, 3000},
      {"MaxWebConnections=5000\r\n", 1024, 768},
      {"MaxWebConnections=5000\r\n", 300, 44},
      {"MaxWebConnections=5000\r\n", 256, 1},
      {"MaxWebConnections=10\r\n", 1024, 10},
      {"MaxWebConnections=0\r\n", 4000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " with " + std::to_string(c.openFiles) + " files");
    if (c.openFiles > saved.rlim_max) continue;
    UseSettings(std::string(c.setting) + "Debug=Yes\r\n");
    LoadGatewaySettings();
    rlimit lowered = saved;
    lowered.rlim_cur = c.openFiles;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const unsigned limit = MaxWebConnectionsNow();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(limit, c.limit);
  }
}

// The highest descriptor number open in this process.
int HighestOpenDescriptor() {
  int highest = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
  }
  return highest;
}

TEST_F(WebListenerFixture, OutOfDescriptorsNewConnectionsAreClosedAndTheListenerRests) {
  const unsigned port = FindFreePort();
  UseSettings("WebPort=" + std::to_string(port) + "\r\n");
  Start(ThreadListenForConnections);
  ASSERT_TRUE(WaitUntil(kWaitMs, [&] { return Listening(g_Gateway.web, port); }));

  // The clients' sockets are made first: connecting takes no new descriptor.
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
  auto connectClient = [&](int fd) {
    return connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
  };
  UniqueFd clients[3];
  for (UniqueFd& client : clients) {
    client.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(client.Valid());
  }

  // Every descriptor this process may open is taken (the debug log's first: a log that
  // opens its file later would take the one the listener frees). The clock is called once
  // before: the undefined-behaviour checker's first look at an object's type needs a pipe.
  clock_.AdvanceMs(0);
  WriteDebugLog("Test", "Taking every descriptor");
  ASSERT_GE(CountInDebugLog("Taking every descriptor"), 1u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 4);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<UniqueFd> fillers;
  for (;;) {
    UniqueFd filler(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!filler.Valid()) break;
    fillers.push_back(std::move(filler));
  }
  ASSERT_EQ(errno, EMFILE);

  // The first is taken with the reserved descriptor and closed at once.
  ASSERT_TRUE(connectClient(clients[0].Get()));
  EXPECT_TRUE(ClosedWithin(clients[0].Get(), kWaitMs));
  // Then the listener rests instead of trying again and again.
  ASSERT_TRUE(connectClient(clients[1].Get()));
  EXPECT_FALSE(ClosedWithin(clients[1].Get(), 200));
  EXPECT_TRUE(AdvanceUntil(50, [&] { return ClosedWithin(clients[1].Get(), 1); }));
  // A minute later the event is written again.
  clock_.AdvanceMs(60000);
  ASSERT_TRUE(connectClient(clients[2].Get()));
  EXPECT_TRUE(AdvanceUntil(50, [&] { return ClosedWithin(clients[2].Get(), 1); }));

  fillers.clear();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // With descriptors back, connections are served again.
  const int client = ConnectAndAsk("127.0.0.1", port);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(AdvanceUntil(50, [] { return g_served.Count() == 1; }));
  EXPECT_EQ(ReadUntilClosed(client), "ok");
  close(client);
  const std::string events = ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG"));
  const std::string line = "Web port " + std::to_string(port) +
                           ": no file descriptor left for new connections (Too many open files); they are closed";
  size_t count = 0;
  for (size_t at = events.find(line); at != std::string::npos; at = events.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << events;
}

// ---- Liveness probe ------------------------------------------------------------------------

TEST(WebListenerSocket, IsSocketConnectedLooksWithoutReading) {
  enum class Peer { kIdle, kUnreadData, kClosed };
  struct Case {
    Peer peer;
    bool connected;
  };
  const Case cases[] = {{Peer::kIdle, true}, {Peer::kUnreadData, true}, {Peer::kClosed, false}};
  for (const Case& c : cases) {
    const int listener = ListenOnLoopbackV4(1);
    ASSERT_GE(listener, 0);
    const int client = ConnectTo("127.0.0.1", BoundPort(listener));
    ASSERT_GE(client, 0);
    const int served = AcceptWithin(listener, kWaitMs, nullptr);
    ASSERT_GE(served, 0);
    if (c.peer == Peer::kUnreadData) {
      ASSERT_EQ(send(client, "abc", 3, MSG_NOSIGNAL), 3);
    }
    if (c.peer == Peer::kClosed) close(client);
    if (c.peer != Peer::kIdle) {
      // Let the bytes or the close arrive.
      pollfd look{served, POLLIN, 0};
      ASSERT_EQ(poll(&look, 1, kWaitMs), 1);
    }
    EXPECT_EQ(IsSocketConnected(served), c.connected) << static_cast<int>(c.peer);
    if (c.peer == Peer::kUnreadData) {
      int waiting = 0;
      ASSERT_EQ(ioctl(served, FIONREAD, &waiting), 0);
      EXPECT_EQ(waiting, 3);  // nothing consumed
    }
    if (c.peer != Peer::kClosed) close(client);
    close(served);
    close(listener);
  }
  EXPECT_FALSE(IsSocketConnected(-1));
}

// ---- The SSL and device ports ---------------------------------------------------------------

TEST_F(WebListenerFixture, FailedHandshakeLogsAndClosesWithoutSending) {
  UseSettings("");  // no TLS module bound: the handshake cannot succeed
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  DoorTakeAccepted(kSslWebDoorPort, pair[0]);
  send(pair[1], "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
  EXPECT_EQ(ReadUntilClosed(pair[1]), "");
  close(pair[1]);
  EXPECT_EQ(g_served.Count(), 0u);
  EXPECT_GE(CountInDebugLog("ThreadProcessSSLConnection:"), 1u);
}

TEST_F(WebListenerFixture, DevicePortAnswersNotFoundKeepingTheConnection) {
  struct Case {
    const char* name;
    std::string requests;
    std::string answers;
  };
  const std::string kKeptOpen = "HTTP/1.1 404 Not Found\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n";
  const std::string kClosed11 = "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const std::string kClosed10 = "HTTP/1.0 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  const Case cases[] = {
      {"HTTP/1.0", "GET /INBOUNDSMS/ HTTP/1.0\r\n\r\n", kClosed10},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: a\r\nconnection: CLOSE\r\n\r\n", kClosed11},
      {"two pipelined, then close",
       "GET /a HTTP/1.1\r\nHost: a\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyzGET /c HTTP/1.0\r\n\r\n",
       kKeptOpen + kKeptOpen + kClosed10},
  };
  UseSettings("");
  g_DeviceConnectionHandler = ThreadProcessInboundConnection;
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorTakeAccepted(kDeviceDoorPort, pair[0]);
    ASSERT_EQ(send(pair[1], c.requests.data(), c.requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.requests.size()));
    shutdown(pair[1], SHUT_WR);  // lets the graceful close finish at once
    EXPECT_EQ(ReadUntilClosed(pair[1]), c.answers) << c.name;
    close(pair[1]);
  }
  EXPECT_EQ(CountInDebugLog("Processing connection from "), 3u);
  EXPECT_EQ(CountInDebugLog("Request processing complete"), 3u);
}

TEST_F(WebListenerFixture, DeviceListenerWaitsForADeviceAndSharesAnEqualWebPort) {
  const unsigned webPort = FindFreePort();
  const unsigned devicePort = FindFreePort();
  const std::string web = "WebPort=" + std::to_string(webPort) + "\r\n";
  UseSettings(web + "SarvosmsModemPort=" + std::to_string(webPort) + "\r\n");
  Start(ThreadListenForInboundConnections);
  // No device connection yet: the listener only waits.
  clock_.AdvanceMs(20000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_Gateway.inbound.port.load(), 0u);

  // A device on the web's own port: recorded, no second socket.
  ChangeSettings(web + "SarvosmsModemPort=" + std::to_string(webPort) + "\r\nModem1=SarvoSMSModem - phone\r\n");
  ASSERT_TRUE(AdvanceUntil(5000, [&] { return g_Gateway.inbound.port.load() == webPort; }));
  EXPECT_EQ(g_Gateway.inbound.socket.load(), -1);
  EXPECT_FALSE(CanConnect("127.0.0.1", webPort));

  // Its own port: opened and served by the device thread.
  ChangeSettings(web + "SarvosmsModemPort=" + std::to_string(devicePort) + "\r\nModem1=SarvoSMSModem - phone\r\n");
  ASSERT_TRUE(AdvanceUntil(5000, [&] { return Listening(g_Gateway.inbound, devicePort); }));
  const int client = ConnectTo("127.0.0.1", devicePort);
  ASSERT_GE(client, 0);
  const std::string request = "GET / HTTP/1.0\r\n\r\n";
  send(client, request.data(), request.size(), MSG_NOSIGNAL);
  shutdown(client, SHUT_WR);
  EXPECT_EQ(ReadUntilClosed(client), "HTTP/1.0 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  close(client);
  EXPECT_GE(CountInDebugLog("ThreadListenForInboundConnections:  Before accept"), 1u);
}

// ---- The program ---------------------------------------------------------------------------

TEST(WebListenerProgram, StopsPromptlyOnSigtermWithAllThreeListenersOpen) {
  TempDir dir;
  const unsigned webPort = FindFreePort();
  const unsigned sslPort = FindFreePort();
  const unsigned devicePort = FindFreePort();
  ASSERT_EQ(mkdir(dir.File("PRIVATE").c_str(), 0770), 0);
  ASSERT_EQ(mkdir(dir.File("PRIVATE/SSL").c_str(), 0770), 0);
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(dir.File("PRIVATE/SSL"), &certificates)) << certificates.error;
  ASSERT_TRUE(WriteTextFile(dir.File("TOLLAN.INI"),
                            "[TOLLAN]\r\nWebPort=" + std::to_string(webPort) +
                                "\r\nWebPortSSL=" + std::to_string(sslPort) +
                                "\r\nSarvosmsModemPort=" + std::to_string(devicePort) +
                                "\r\nModem1=SarvoSMSModem - phone\r\nSSLCertificateFile=" +
                                certificates.server.certificate + "\r\nSSLKeyFile=" + certificates.server.key +
                                "\r\nDebug=Yes\r\n"));
  ChildProcess gateway;
  ASSERT_TRUE(gateway.Start(BuildBinDir() + "/tollans", {}, {"SARVO_DATA_DIR=" + dir.path()},
                            dir.File("out")));
  const bool allOpen = WaitUntil(20000, [&] {
    return CanConnect("127.0.0.1", webPort) && CanConnect("127.0.0.1", sslPort) &&
           CanConnect("127.0.0.1", devicePort);
  });
  EXPECT_TRUE(allOpen) << ReadTextFile(dir.File("out"));

  const auto signalled = std::chrono::steady_clock::now();
  gateway.Signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(gateway.Wait(5000, &status)) << "still running 5 s after SIGTERM";
  const auto took = std::chrono::steady_clock::now() - signalled;
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
  const std::string out = ReadTextFile(dir.File("out"));
  EXPECT_NE(out.find("Shutdown complete!"), std::string::npos) << out;
  EXPECT_FALSE(CanConnect("127.0.0.1", webPort));
}

}  // namespace
