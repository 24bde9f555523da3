// test-labels: unit tsan
// test-exports
// The door over loopback connections from several 127.0.0.x addresses, with a port of its own
// whose worker records what it was handed: units handed whole and only then (no thread before),
// the full port closing its oldest waiting connection (never one a worker holds), the busy
// time, HTTP heads, bodies charged as they come and held to their rate, refused heads, TLS in
// the door, mail data kept up to its limit, SMPP binds, and the next unit taken by the worker.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/base/thread_table.h"
#include "foundation/http/door/door.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/http/wire/body_memory.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

constexpr int kWaitMs = 10000;

// What the worker was handed, one record per unit.
struct Handed {
  DoorHanded how;
  std::string peer;
  std::string unit;   // the unit's bytes (the whole input for a head or a refusal)
  bool tls = false;
  uint64_t mailDataBytes = 0;
  bool mailDataKept = true;
};

// What the test port's worker does with a unit.
enum class Then { kClose, kHold, kWaitLine, kWaitBody, kWaitRequest };

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Handed> handed;
  Then then = Then::kClose;
  bool released = false;
  int holding = 0;

  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return handed.size();
  }
  Handed At(size_t i) {
    std::lock_guard<std::mutex> hold(lock);
    return handed.at(i);
  }
};
Recorder& g_recorder = *new Recorder;  // a worker may still note a unit at exit

PeerConnectionCounts g_counts;
PeerConnectionLimits g_limits{4, 3};
DoorTimes g_times;
std::mutex g_settingsLock;

PeerConnectionLimits TestLimits() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return g_limits;
}
DoorTimes TestTimes() {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  return g_times;
}
void SetLimits(unsigned total, unsigned perPeer) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  g_limits = {total, perPeer};
}

void ServeRecording(std::unique_ptr<DoorConnection> connection) {
  Handed record;
  record.how = connection->handed;
  record.peer = connection->peer;
  record.tls = connection->tls != nullptr;
  record.mailDataBytes = connection->mailDataBytes;
  record.mailDataKept = connection->mailDataKept;
  Then then;
  {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    then = g_recorder.then;
  }
  const DoorUnit unit = connection->port.firstUnit;
  if (record.how == DoorHanded::kWhole && unit == DoorUnit::kLine) {
    record.unit = DoorTakeLine(*connection);
  } else if (record.how == DoorHanded::kWhole && (unit == DoorUnit::kHttpRequest)) {
    char* request = nullptr;
    unsigned length = 0;
    BodyMemoryCharge charge;
    if (DoorTakeHttpRequest(*connection, &request, &length, &charge)) record.unit.assign(request, length);
    GWfree(request);
  } else if (record.how == DoorHanded::kWhole && unit == DoorUnit::kMailData) {
    record.unit.assign(connection->input.Data(), connection->mailDataEnd);
    connection->input.Consume(connection->mailUnitEnd);
  } else {
    record.unit = std::string(connection->input.View());
  }
  {
    std::unique_lock<std::mutex> hold(g_recorder.lock);
    g_recorder.handed.push_back(record);
    g_recorder.changed.notify_all();
    if (then == Then::kHold) {
      ++g_recorder.holding;
      g_recorder.changed.wait(hold, [] { return g_recorder.released; });
      --g_recorder.holding;
    }
  }
  switch (then) {
    case Then::kWaitLine:
      DoorWaitFor(std::move(connection), DoorUnit::kLine);
      return;
    case Then::kWaitBody:
      DoorWaitFor(std::move(connection), record.how == DoorHanded::kHead ? DoorUnit::kHttpBody : DoorUnit::kHttpRequest);
      return;
    case Then::kWaitRequest:
      DoorWaitFor(std::move(connection), DoorUnit::kHttpRequest);
      return;
    default:
      send(connection->socket, "bye\n", 4, MSG_NOSIGNAL);
      return;  // closed as it goes
  }
}

DoorPort MakePort(DoorUnit unit) {
  DoorPort port;
  port.tag = "DoorTest";
  port.firstUnit = unit;
  port.maxUnitBytes = 4096;
  port.counts = &g_counts;
  port.limitsNow = TestLimits;
  port.timesNow = TestTimes;
  port.serve = ServeRecording;
  port.busyAnswer = "busy\n";
  return port;
}

const DoorPort kLinePort = MakePort(DoorUnit::kLine);
const DoorPort kHttpPort = [] {
  DoorPort port = MakePort(DoorUnit::kHttpRequest);
  port.screensHeads = true;
  return port;
}();
const DoorPort kMailPort = MakePort(DoorUnit::kMailData);
const DoorPort kSmppPort = MakePort(DoorUnit::kSmppPdu);
const DoorPort kTlsPort = [] {
  DoorPort port = MakePort(DoorUnit::kHttpRequest);
  port.tls = true;
  return port;
}();

// True once the peer has closed (EOF or reset); what came before is dropped.
bool PeerClosed(int fd, int timeoutMs = kWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[256];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0) return true;
  }
  return false;
}

bool StillOpen(int fd) {
  char byte;
  const ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<size_t>(n);
  }
}

class Door : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\nHttpMaxBodyMemory=1048576\r\nHttpMaxBodyMemoryPerPeer=614400\r\n"));
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    ResetDebugLogForTest();
    listener_ = ListenOnLoopbackV4(256);
    ASSERT_GE(listener_, 0);
    {
      std::lock_guard<std::mutex> hold(g_settingsLock);
      g_limits = {4, 3};
      g_times = DoorTimes();
      g_times.firstUnitMs = 30000;
      g_times.busyFirstUnitMs = 5000;
      g_times.idleMs = 60000;
      g_times.minRate = 1024;
      g_times.rateGraceMs = 10000;
    }
    {
      std::lock_guard<std::mutex> hold(g_recorder.lock);
      g_recorder.handed.clear();
      g_recorder.then = Then::kClose;
      g_recorder.released = false;
    }
    InstallClock(&clock_);
  }

  void TearDown() override {
    for (const int fd : clients_) close(fd);
    {
      std::lock_guard<std::mutex> hold(g_recorder.lock);
      g_recorder.released = true;
      g_recorder.changed.notify_all();
    }
    g_Gateway.stopFlag = 1;
    EXPECT_TRUE(WaitUntil(kWaitMs, [] { return GetRunningWorkerCount() == 0; }));
    g_Gateway.stopFlag = 0;
    StopDoor();
    InstallClock(nullptr);
    if (listener_ >= 0) close(listener_);
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
  }

  static std::string DebugLog() {
    char folder[kQuillonPathSize] = "";
    GetDebugLogDirectory(folder);
    return ReadTextFile(std::string(folder) + "SMSDEBUG.LOG");
  }

  // A connection from the address to the test listener, handed to the door for the port.
  int Connect(const DoorPort& port, const char* from = "127.0.0.1") {
    const int client = ConnectFromLoopback(from, BoundPort(listener_));
    EXPECT_GE(client, 0);
    const int accepted = AcceptWithin(listener_, kWaitMs, nullptr);
    EXPECT_GE(accepted, 0);
    DoorTakeAccepted(port, accepted);
    clients_.push_back(client);
    return client;
  }

  void Then(enum Then then) {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    g_recorder.then = then;
  }

  bool HandedCount(size_t count) { return WaitUntil(kWaitMs, [count] { return g_recorder.Count() >= count; }); }
  bool Waiting(const DoorPort& port, unsigned count) {
    return WaitUntil(kWaitMs, [&port, count] { return DoorWaitingCount(port) == count; });
  }
  // Moves the clock by ms, then gives the door's sweep time to see it.
  void Advance(int64_t ms) {
    clock_.AdvanceMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }

  TempDir dir_;
  ManualClock clock_;
  int listener_ = -1;
  std::vector<int> clients_;
};

// A body read in chunks: its block grows by half each time, but it is charged no more than
// the end its request announced, so a body within the client's share is never refused for
// the room its block grew ahead.
TEST(DoorBuffer, IsChargedNoMoreThanTheAnnouncedEnd) {
  constexpr unsigned kChunk = 65536;
  constexpr unsigned kBody = 50 * kChunk + 123;
  const std::string chunk(kChunk, 'b');
  DoorBuffer input;
  input.AnnounceEnd(kBody + 1);
  for (unsigned held = 0; held < kBody;) {
    const unsigned count = std::min(kChunk, kBody - held);
    ASSERT_TRUE(input.Append(chunk.data(), count));
    held += count;
    EXPECT_LE(input.ChargedSize(), kBody + 1);
  }
  EXPECT_GT(input.Capacity(), kBody + kChunk) << "the block grew ahead of the body";
  // Past the announced end (a pipelined request behind it) all it holds counts.
  ASSERT_TRUE(input.Append(chunk.data(), 1000));
  EXPECT_EQ(input.ChargedSize(), input.Capacity());
}

TEST_F(Door, AWaitingConnectionCostsNoThreadAndItsUnitIsHandedWhole) {
  SetLimits(200, 200);
  const int threadsBefore = GetRunningWorkerCount();
  std::vector<int> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(Connect(kLinePort));
    SendAll(clients.back(), "COMMAND " + std::to_string(i));
  }
  ASSERT_TRUE(Waiting(kLinePort, 50));
  EXPECT_EQ(GetRunningWorkerCount(), threadsBefore + 1) << "the door's thread alone";
  EXPECT_EQ(g_recorder.Count(), 0u);
  for (int i = 0; i < 50; ++i) SendAll(clients[i], " part\r");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_recorder.Count(), 0u) << "no line end yet";
  for (int i = 0; i < 50; ++i) SendAll(clients[i], "\nNEXT");
  ASSERT_TRUE(HandedCount(50));
  std::vector<std::string> lines;
  for (size_t i = 0; i < 50; ++i) lines.push_back(g_recorder.At(i).unit);
  for (int i = 0; i < 50; ++i) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "COMMAND " + std::to_string(i) + " part"), lines.end()) << i;
  }
  EXPECT_EQ(g_recorder.At(0).how, DoorHanded::kWhole);
}

// A port of 4 and 3 per address: a newcomer closes a connection waiting in the door, the oldest
// of the address that holds the most (of its own address when that one holds its share);
// connections a worker holds are never closed, so with all four held the newcomer is refused.
TEST_F(Door, AFullPortClosesItsOldestWaitingConnectionNeverOneAWorkerHolds) {
  const int first = Connect(kLinePort, "127.0.0.2");
  ASSERT_TRUE(Waiting(kLinePort, 1));
  const int second = Connect(kLinePort, "127.0.0.3");
  ASSERT_TRUE(Waiting(kLinePort, 2));
  const int third = Connect(kLinePort, "127.0.0.4");
  ASSERT_TRUE(Waiting(kLinePort, 3));
  const int fourth = Connect(kLinePort, "127.0.0.4");
  ASSERT_TRUE(Waiting(kLinePort, 4));
  // Every address holds one but 127.0.0.4, which holds two: its oldest goes.
  const int fifth = Connect(kLinePort, "127.0.0.5");
  EXPECT_TRUE(PeerClosed(third));
  ASSERT_TRUE(Waiting(kLinePort, 4));
  EXPECT_TRUE(StillOpen(first) && StillOpen(second) && StillOpen(fourth) && StillOpen(fifth));
  // Now each holds one: the oldest of all goes.
  const int sixth = Connect(kLinePort, "127.0.0.6");
  EXPECT_TRUE(PeerClosed(first));
  ASSERT_TRUE(Waiting(kLinePort, 4));

  // 127.0.0.7 comes three times: while each address holds one, the oldest of all goes; once
  // 127.0.0.7 holds the most, its own oldest goes.
  const int seventh = Connect(kLinePort, "127.0.0.7");
  EXPECT_TRUE(PeerClosed(second));
  ASSERT_TRUE(Waiting(kLinePort, 4));
  const int eighth = Connect(kLinePort, "127.0.0.7");
  EXPECT_TRUE(PeerClosed(fourth));
  ASSERT_TRUE(Waiting(kLinePort, 4));
  const int ninth = Connect(kLinePort, "127.0.0.7");  // 127.0.0.7 holds the most: its oldest goes
  EXPECT_TRUE(PeerClosed(seventh));
  ASSERT_TRUE(Waiting(kLinePort, 4));
  EXPECT_TRUE(StillOpen(fifth) && StillOpen(sixth) && StillOpen(eighth) && StillOpen(ninth));

  // Every place held by a worker: nothing to close, the newcomer is refused.
  Then(Then::kHold);
  for (const int fd : {fifth, sixth, eighth, ninth}) SendAll(fd, "HELO\r\n");
  ASSERT_TRUE(WaitUntil(kWaitMs, [] {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    return g_recorder.holding == 4;
  }));
  const int refused = Connect(kLinePort, "127.0.0.6");
  char answer[16] = {};
  pollfd ready{refused, POLLIN, 0};
  ASSERT_GT(poll(&ready, 1, kWaitMs), 0);
  EXPECT_EQ(std::string(answer, recv(refused, answer, sizeof(answer), 0)), "busy\n");
  EXPECT_TRUE(PeerClosed(refused));
}

TEST_F(Door, WhileThePortIsBusyTheFirstUnitHasTheShorterTime) {
  SetLimits(8, 8);  // busy at 6 (75%)
  const int early = Connect(kLinePort);
  ASSERT_TRUE(Waiting(kLinePort, 1));
  Advance(6000);
  EXPECT_TRUE(StillOpen(early)) << "30 s while the port is quiet";
  std::vector<int> more;
  for (int i = 0; i < 5; ++i) more.push_back(Connect(kLinePort));
  ASSERT_TRUE(Waiting(kLinePort, 6));
  Advance(100);
  EXPECT_TRUE(PeerClosed(early)) << "over 5 s once busy";
  EXPECT_TRUE(StillOpen(more[0]));
  // Five left: no longer busy, the quiet time holds again; a sixth makes it busy once more.
  Advance(5000);
  EXPECT_TRUE(StillOpen(more[4]));
  Connect(kLinePort);
  ASSERT_TRUE(Waiting(kLinePort, 6));
  Advance(100);
  EXPECT_TRUE(PeerClosed(more[4]));
}

// The head of a request whose body is to come goes to the worker alone; the body is read once
// the worker lets it through, charged to the memory as it comes (never for the length the head
// announces), and the request then comes whole.
TEST_F(Door, AHeadIsHandedAloneAndItsBodyChargedAsItComes) {
  Then(Then::kWaitBody);
  const int client = Connect(kHttpPort);
  const std::string head = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 300000\r\n\r\n";
  SendAll(client, head + "0123456789");
  ASSERT_TRUE(HandedCount(1));
  EXPECT_EQ(g_recorder.At(0).how, DoorHanded::kHead);
  EXPECT_EQ(g_recorder.At(0).unit, head + "0123456789");
  const std::string body(300000 - 10, 'b');
  SendAll(client, body.substr(0, 100000));
  ASSERT_TRUE(WaitUntil(kWaitMs, [] { return BodyMemoryInUseBy("127.0.0.1") > 0; }));
  EXPECT_LT(BodyMemoryInUseBy("127.0.0.1"), 200000u) << "charged for what came";
  SendAll(client, body.substr(100000));
  ASSERT_TRUE(HandedCount(2));
  EXPECT_EQ(g_recorder.At(1).how, DoorHanded::kWhole);
  EXPECT_EQ(g_recorder.At(1).unit, head + "0123456789" + body);
  EXPECT_TRUE(WaitUntil(kWaitMs, [] { return BodyMemoryInUse() == 0; }));
}

TEST_F(Door, ABodyBelowItsRateIsClosedOnceItsGraceIsOver) {
  Then(Then::kWaitBody);
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
  const int slow = Connect(kHttpPort, "127.0.0.2");
  const int steady = Connect(kHttpPort, "127.0.0.3");
  SendAll(slow, head);
  SendAll(steady, head);
  ASSERT_TRUE(HandedCount(2));
  ASSERT_TRUE(Waiting(kHttpPort, 2));
  for (int second = 1; second <= 12; ++second) {
    SendAll(steady, std::string(2048, 's'));
    if (second % 5 == 0) SendAll(slow, "x");  // a byte every five seconds
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Advance(1000);
    if (second == 9) {
      EXPECT_TRUE(StillOpen(slow)) << "within its grace";
    }
  }
  EXPECT_TRUE(PeerClosed(slow));
  EXPECT_TRUE(StillOpen(steady));
}

TEST_F(Door, HeadsItCannotServeAreHandedForTheirRefusal) {
  struct Case {
    const char* name;
    std::string request;
    DoorHanded how;
  };
  const Case cases[] = {
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcde", DoorHanded::kBadRequest},
      {"a length of -1", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", DoorHanded::kBadRequest},
      {"a chunk size that is no number",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", DoorHanded::kBadRequest},
      {"a chunk without its line end",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n", DoorHanded::kBadRequest},
      {"a whole chunked request", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       DoorHanded::kWhole},
      {"a body no memory could hold", "POST / HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n", DoorHanded::kTooLarge},
      {"a head over 64 KiB", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'h'), DoorHanded::kTooLarge},
      {"a whole request", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n", DoorHanded::kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = g_recorder.Count();
    SendAll(Connect(kHttpPort, "127.0.0.2"), c.request);
    ASSERT_TRUE(HandedCount(before + 1));
    EXPECT_EQ(g_recorder.At(before).how, c.how);
  }
}

TEST_F(Door, TheTlsHandshakeIsTheDoorsAndASilentOneEndsAtItsTime) {
  ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(Certificates().caCertificate, &error)) << error;
  ASSERT_TRUE(WriteTextFile(dir_.File("TOLLAN.INI"), "[TOLLAN]\r\nSSLCertificateFile=" + Certificates().server.certificate +
                                                        "\r\nSSLKeyFile=" + Certificates().server.key + "\r\n"));
  IniDropCache(dir_.File("TOLLAN.INI"));
  const int silent = Connect(kTlsPort, "127.0.0.2");
  const int client = Connect(kTlsPort, "127.0.0.3");
  std::string message;
  void* session = TlsInitSession(client, "127.0.0.1", true, &message);
  ASSERT_NE(session, nullptr) << message << "\n" << DebugLog();
  const std::string request = "GET /tls HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_EQ(TlsSend(session, request.data(), static_cast<int>(request.size())), static_cast<int>(request.size()));
  ASSERT_TRUE(HandedCount(1));
  EXPECT_TRUE(g_recorder.At(0).tls);
  EXPECT_EQ(g_recorder.At(0).unit, request);
  TlsFreeSession(session);
  EXPECT_TRUE(StillOpen(silent));
  Advance(30000);
  EXPECT_TRUE(PeerClosed(silent));
  EXPECT_EQ(g_recorder.Count(), 1u) << "no worker for a handshake that never came";
  StopTlsModuleForTest();
}

// Message data is read to its terminating line, however it is cut into reads; past the keep
// limit it is counted, not kept.
TEST_F(Door, MailDataIsReadToItsEndAndKeptUpToItsLimit) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string data;
    uint64_t bytes;
    bool kept;
  };
  const std::string big(200000, 'm');
  const Case cases[] = {
      {"one piece", {"Subject: a\r\n\r\nhello\r\n.\r\n"}, "Subject: a\r\n\r\nhello", 19, true},
      {"the end cut in three", {"line\r", "\n.", "\r\n"}, "line", 4, true},
      {"nothing at all", {".\r\n"}, "", 0, true},
      {"past the keep limit", {big.substr(0, 100000), big.substr(100000), "\r\n.\r\n"}, "", 200000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = g_recorder.Count();
    const int client = Connect(kMailPort, "127.0.0.2");
    for (const std::string& piece : c.pieces) {
      SendAll(client, piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(HandedCount(before + 1));
    const Handed handed = g_recorder.At(before);
    EXPECT_EQ(handed.mailDataBytes, c.bytes);
    EXPECT_EQ(handed.mailDataKept, c.kept);
    if (c.kept) {
      EXPECT_EQ(handed.unit, c.data);
    }
  }
}

TEST_F(Door, AnSmppPduIsHandedWholeAndAnImpossibleLengthCloses) {
  const std::string bind = std::string("\x00\x00\x00\x14\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01" "ab\0\0", 20);
  const int client = Connect(kSmppPort);
  SendAll(client, bind.substr(0, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SendAll(client, bind.substr(3));
  ASSERT_TRUE(HandedCount(1));
  EXPECT_EQ(g_recorder.At(0).unit, bind);
  const int wrong = Connect(kSmppPort);
  SendAll(wrong, std::string("\x7f\x00\x00\x00", 4));
  EXPECT_TRUE(PeerClosed(wrong));
  EXPECT_EQ(g_recorder.Count(), 1u);
}

// A worker that has served a unit takes the next one itself when it is already there (or
// comes within its wait), and learns of a peer that went.
TEST_F(Door, TheNextUnitIsTakenByTheWorkerWhenItIsAlreadyThere) {
  std::promise<std::unique_ptr<DoorConnection>> taken;
  static std::promise<std::unique_ptr<DoorConnection>>* g_taken = nullptr;
  g_taken = &taken;
  DoorPort port = kLinePort;
  port.serve = [](std::unique_ptr<DoorConnection> connection) { g_taken->set_value(std::move(connection)); };
  const int client = Connect(port);
  SendAll(client, "ONE\r\nTWO\r\nTHR");
  std::unique_ptr<DoorConnection> connection = taken.get_future().get();
  EXPECT_EQ(DoorTakeLine(*connection), "ONE");
  bool closed = false;
  EXPECT_TRUE(DoorNextUnitReady(*connection, DoorUnit::kLine, 0, &closed));
  EXPECT_EQ(DoorTakeLine(*connection), "TWO");
  EXPECT_FALSE(DoorNextUnitReady(*connection, DoorUnit::kLine, 0, &closed));
  EXPECT_FALSE(closed);
  std::thread([client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send(client, "EE\r\n", 4, MSG_NOSIGNAL);
  }).join();
  EXPECT_TRUE(DoorNextUnitReady(*connection, DoorUnit::kLine, 5000, &closed));
  EXPECT_EQ(DoorTakeLine(*connection), "THREE");
  shutdown(client, SHUT_WR);
  EXPECT_FALSE(DoorNextUnitReady(*connection, DoorUnit::kLine, 5000, &closed));
  EXPECT_TRUE(closed);
}

// A worker still serving when the door stops ends once it has served instead of parking for a
// unit that can no longer come (a test's clock stands still: it would park for good).
TEST_F(Door, AWorkerServingWhenTheDoorStopsEndsInsteadOfParking) {
  const int threadsBefore = GetRunningWorkerCount();
  Then(Then::kHold);
  const int client = Connect(kLinePort);
  SendAll(client, "QUIT\r\n");
  ASSERT_TRUE(HandedCount(1));
  StopDoor();
  {
    std::lock_guard<std::mutex> hold(g_recorder.lock);
    g_recorder.released = true;
    g_recorder.changed.notify_all();
  }
  EXPECT_TRUE(PeerClosed(client));
  EXPECT_TRUE(WaitUntil(kWaitMs, [threadsBefore] { return GetRunningWorkerCount() == threadsBefore; }))
      << GetRunningWorkerCount() - threadsBefore << " threads left";
}

}  // namespace
