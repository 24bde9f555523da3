// The VASP queue worker: message types, the branch table and the frame around the branches.
#include "relay/vasp/vasp_worker_state.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/base/thread_table.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/state/gateway_state.h"
#include "relay/vasp/vasp_listener.h"
#include "relay/vasp/vasp_starter.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/mms_octets.h"

namespace {

using namespace vasp_test;

class VaspWorker : public VaspQueueFolder {};

TEST_F(VaspWorker, MessageTypeIsReadFromTheHeadersOnly) {
  struct Case {
    const char* what;
    MmsOctets pdu;
    uint8_t type;
  };
  MmsOctets report;  // m-delivery-ind after the transaction ID
  AppendOctets(&report, {0x8C, 0x86, 0x98});
  AppendZeroText(&report, "tid");
  MmsOctets later;  // the type after a text header
  AppendOctets(&later, {0x98});
  AppendZeroText(&later, "x");
  AppendOctets(&later, {0x8C, 0x87});
  MmsOctets afterBody;  // an 0x8C octet inside the body is no header
  AppendOctets(&afterBody, {0x84, 0xA3, 0x8C, 0x88});
  const Case cases[] = {
      {"report", report, 0x86},
      {"after a text header", later, 0x87},
      {"absent", MmsOctets{0x98, 'a', 0}, 0x80},
      {"only after Content-Type", afterBody, 0x80},
      {"cut after the code", MmsOctets{0x8C}, 0x80},
      {"empty", MmsOctets{}, 0x80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetMMSMessageType(c.pdu.data(), c.pdu.size()), c.type) << c.what;
  }
  EXPECT_EQ(GetMMSMessageType(nullptr, 0), 0x80);
}

void SevenBranch(VaspWorkerState& worker, VaspQueuedFile&, VaspBatch&) { worker.processedCount += 7; }

TEST_F(VaspWorker, BranchesThisBuildCannotSendKeepTheEntryAndCountAConnectionError) {
  InstallVaspBranch(VaspBranchKind::kMM7, nullptr);
  const struct {
    VaspBranchKind kind;
    const char* text;
  } cases[] = {
      {VaspBranchKind::kMM7, "MM7 output is not available in this build"},
  };
  for (const auto& c : cases) {
    VaspWorkerState worker;
    VaspQueuedFile entry;
    entry.ini.text = "[Recipients]\r\nRecip1=+1555\r\n";
    VaspBatch batch{"peer", 0, 1};
    GetVaspBranch(c.kind)(worker, entry, batch);
    EXPECT_EQ(worker.connectErrorCount, 1u) << c.text;
    EXPECT_EQ(worker.processedCount, 0u) << c.text;
    EXPECT_EQ(entry.lastErrorText, c.text);
    EXPECT_FALSE(entry.ini.dirty) << c.text;
  }

  InstallVaspBranch(VaspBranchKind::kMM7, SevenBranch);
  VaspWorkerState worker;
  VaspQueuedFile entry;
  VaspBatch batch;
  GetVaspBranch(VaspBranchKind::kMM7)(worker, entry, batch);
  EXPECT_EQ(worker.processedCount, 7u);
  InstallVaspBranch(VaspBranchKind::kMM7, nullptr);
  GetVaspBranch(VaspBranchKind::kMM7)(worker, entry, batch);
  EXPECT_EQ(worker.connectErrorCount, 1u);
}

TEST_F(VaspWorker, RecipientListedForTwoRoutesIsSentOnce) {
  Route("a", "Protocol=MM7\r\nServer=http://a.example/mm7\r\n");
  Route("b", "Protocol=mm7\r\nServer=b.example\r\n");
  MmsOctets pdu;  // To and Cc in the message's own header
  AppendOctets(&pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(&pdu, "T1");
  AppendOctets(&pdu, {0x8D, 0x92, 0x97});
  AppendZeroText(&pdu, "+15550101/TYPE=PLMN");
  AppendOctets(&pdu, {0x82});
  AppendZeroText(&pdu, "+15550102/TYPE=PLMN");
  AppendOctets(&pdu, {0x84, 0xA3, 0x00});
  Queue("00000001", "[Routing]\r\nMessageID=m1@relay\r\nSenderAddress=+15550001\r\n\r\n[Recipients]\r\n"
                    "Recip1=+15550101/TYPE=VASP:a:b\r\nRecip2=+15550102/TYPE=VASP:b\r\n\r\n",
        std::string(pdu.begin(), pdu.end()));
  Pass("a");
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0].headerRecipients, (std::vector<std::string>{"TO:+15550101", "CC:+15550102"}));
  EXPECT_EQ(Batches()[0].route, "a");
  EXPECT_EQ(Batches()[0].recipients, std::vector<std::string>{"+15550101"});
  EXPECT_EQ(Batches()[0].server, "a.example/mm7");
  EXPECT_EQ(IniValue("00000001", "Recipients", "Recip1"), "");
  EXPECT_EQ(IniValue("00000001", "Recipients", "Recip2"), "+15550102/TYPE=VASP:b");

  Pass("b");
  ASSERT_EQ(Batches().size(), 2u);
  EXPECT_EQ(Batches()[1].route, "b");
  EXPECT_EQ(Batches()[1].recipients, std::vector<std::string>{"+15550102"});
  EXPECT_FALSE(Queued("00000001"));  // nothing left: the pair is gone
  EXPECT_FALSE(fs::exists(QueueFolder() + "/00000001.INI"));

  Pass("a");
  Pass("b");
  EXPECT_EQ(Batches().size(), 2u);
}

TEST_F(VaspWorker, UnlistedRecipientGoesToTheRouteTheRoutingTablePicks) {
  Orlix("[Outbound MMS Routing]\r\na=+44*\r\nb=+33*\r\n");
  Route("a", "Protocol=MM7\r\nServer=a.example\r\n");
  Route("b", "Protocol=MM7\r\nServer=b.example\r\n");
  Route("sms", "Protocol=SMS\r\n");
  // One without any route list, one whose only listed route cannot send MMS.
  Queue("00000002", "[Routing]\r\nSenderAddress=+15550001\r\n[Recipients]\r\nRecip1=+447700900001/TYPE=PLMN\r\n"
                    "Recip2=+447700900002/TYPE=VASP:sms\r\n");
  Pass("b");
  EXPECT_TRUE(Batches().empty());
  EXPECT_NE(VASPSkipQFind(&Worker("b").skipList, "00000002.MMS"), nullptr);  // not opened again

  Pass("a");
  ASSERT_EQ(Batches().size(), 1u);
  EXPECT_EQ(Batches()[0].recipients, (std::vector<std::string>{"+447700900001", "+447700900002"}));
  EXPECT_FALSE(Queued("00000002"));
  Pass("b");  // the entry's file is gone, so is its skip-list entry
  EXPECT_EQ(VASPSkipQFind(&Worker("b").skipList, "00000002.MMS"), nullptr);
}

TEST_F(VaspWorker, SenderFormsAndAMessageIdForAnEntryWithoutOne) {
  Route("a", "Protocol=MM7\r\nServer=a.example\r\n");
  const struct {
    const char* stored;
    const char* sent;
    const char* bare;
  } cases[] = {
      {"+15550001", "+15550001/TYPE=PLMN", "+15550001"},
      {"+15550002/type=plmn", "+15550002/type=plmn", "+15550002"},
      {"someone@example.com", "someone@example.com", "someone@example.com"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    Batches().clear();
    Queue("00000003", std::string("[Routing]\r\nSenderAddress=") + c.stored + "\r\n[Recipients]\r\n"
                      "Recip1=+15550101/TYPE=VASP:a\r\n");
    Pass("a");
    ASSERT_EQ(Batches().size(), 1u) << c.stored;
    EXPECT_EQ(Batches()[0].sender, c.sent);
    EXPECT_EQ(Batches()[0].senderBare, c.bare);
    const std::string& id = Batches()[0].messageId;
    ASSERT_EQ(id.size(), 17u + 1u + 13u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), 8u) << id;
    EXPECT_EQ(id.substr(8, 1) + id.substr(17), ".@relay.example") << id;
  }
}

TEST_F(VaspWorker, RoutesWithoutABranchKeepTheEntryAndReportWhy) {
  const struct {
    const char* route;
    const char* lines;
    const char* text;
  } cases[] = {
      {"noserver", "Protocol=MM7\r\n", "Invalid ORLIX route for VASP noserver"},
  };
  for (const auto& c : cases) {
    Route(c.route, c.lines);
    Queue(c.route, std::string("[Routing]\r\nMessageID=m@r\r\n[Recipients]\r\nRecip1=+1555/TYPE=VASP:") + c.route +
                       "\r\n");
    Pass(c.route);
    EXPECT_TRUE(Queued(c.route)) << c.route;
    EXPECT_EQ(IniValue(c.route, "Recipients", "Recip1"), std::string("+1555/TYPE=VASP:") + c.route);
    EXPECT_EQ(IniValue(c.route, "RetryInfo", "RetryCount"), "") << "a connection error is the route's, not the entry's";
    EXPECT_EQ(Worker(c.route).connectErrorCount, 1u);
    EXPECT_EQ(RouteMarker(c.route), c.text);
  }
  EXPECT_TRUE(Batches().empty());
}

TEST_F(VaspWorker, BatchesOfMaxRecipsAndOneRecipientPerDeliveryReport) {
  const struct {
    const char* what;
    const char* maxRecips;
    uint8_t type;
    size_t recipients;
    std::vector<size_t> sizes;
  } cases[] = {
      {"message", "2", 0x80, 5, {2, 2, 1}},
      {"default of MM7", "", 0x80, 5, {5}},
      {"delivery report", "2", 0x86, 3, {1, 1, 1}},
      {"read report", "2", 0x87, 3, {2, 1}},
  };
  for (const auto& c : cases) {
    Batches().clear();
    Route("r", std::string("Protocol=MM7\r\nServer=r.example\r\nMaxRecips=") + c.maxRecips + "\r\n");
    std::string ini = "[Routing]\r\nMessageID=m@r\r\n[Recipients]\r\n";
    for (size_t i = 1; i <= c.recipients; ++i) {
      ini += "Recip" + std::to_string(i) + "=+155501" + std::to_string(i) + "/TYPE=VASP:r\r\n";
    }
    Queue("00000004", ini, Pdu(c.type));
    Pass("r");
    std::vector<size_t> sizes;
    std::vector<std::string> all;
    for (const Batch& batch : Batches()) {
      sizes.push_back(batch.recipients.size());
      all.insert(all.end(), batch.recipients.begin(), batch.recipients.end());
      EXPECT_EQ(batch.type, c.type) << c.what;
    }
    EXPECT_EQ(sizes, c.sizes) << c.what;
    ASSERT_EQ(all.size(), c.recipients) << c.what;
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], "+155501" + std::to_string(i + 1)) << c.what;
    EXPECT_FALSE(Queued("00000004")) << c.what;
  }
}

TEST_F(VaspWorker, EntryWithoutRecipientsIsDeletedWithoutABatch) {
  Route("a", "Protocol=MM7\r\nServer=a.example\r\n");
  Queue("00000005", "[Routing]\r\nMessageID=m@r\r\n[Recipients]\r\n\r\n");
  Pass("a");
  EXPECT_FALSE(Queued("00000005"));
  EXPECT_FALSE(fs::exists(QueueFolder() + "/00000005.INI"));
  EXPECT_TRUE(Batches().empty());
}

// Worker threads: the starter, the lock files, and a worker that dies.
class VaspWorkerThreads : public VaspQueueFolder {
 protected:
  void SetUp() override {
    VaspQueueFolder::SetUp();
    threadsBefore_ = GetRunningWorkerCount();
  }
  void TearDown() override {
    SetShutdownFlag();
    WakeAll("R");
    // Every thread the test started has left before its clock and folder go: a worker that
    // ends without a slot (its lock file could not be made) never counts among the route's
    // running workers, yet it goes on writing its event and debug lines.
    EXPECT_TRUE(WaitFor([this] { return GetRunningWorkerCount() <= threadsBefore_; }));
    g_Gateway.stopFlag.store(0);
    VaspQueueFolder::TearDown();
  }
  // Wakes the route's waiting workers (moving the clock past their short sleeps) until fewer
  // than `alive` run.
  void WakeAll(const char* route, int alive = 1) {
    for (int i = 0; i < 20000 && RunningVaspWorkerCount() >= alive; ++i) {
      SetEventForInterface("VASPOut", route);
      Tick();
    }
  }
  void Tick(int64_t ms = 10) {
    clock_.AdvanceMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool WaitFor(const std::function<bool()>& done, int64_t stepMs = 10) {
    for (int i = 0; i < 20000; ++i) {
      if (done()) return true;
      Tick(stepMs);
    }
    return done();
  }

  int threadsBefore_ = 0;
};

TEST_F(VaspWorkerThreads, EverySlotGetsAWorkerAndADeadOneIsReplaced) {
  // The program folder of an installed relay is not the service user's to write: the locks
  // live in the private data folder.
  const std::string program = dir_.File("program");
  fs::create_directories(program);
  setenv("SARVO_PROGRAM_DIR", program.c_str(), 1);
  Route("R", "Protocol=MM7\r\nServer=r.example\r\nThreadCount=3\r\n");
  Route(".hidden", "Protocol=MM7\r\nServer=h.example\r\n");
  Route("web", "Protocol=Direct\r\n");
  EXPECT_EQ(StartMissingVaspWorkers(), 3u);
  const std::string locks = dir_.File("PRIVATE/VASPLOCK/");
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 3; }));
  for (const char* name : {"R.LCK", "R1.LCK", "R2.LCK"}) EXPECT_TRUE(fs::exists(locks + name)) << name;
  EXPECT_EQ(std::distance(fs::directory_iterator(locks), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::is_empty(program)) << "nothing is written beside the program";
  EXPECT_EQ(StartMissingVaspWorkers(), 0u) << "live workers keep their slots";

  EndVaspWorkerForTest("R", 1);
  WakeAll("R", 3);
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 2; }));
  EXPECT_TRUE(fs::exists(locks + "R1.LCK")) << "a dead worker leaves its lock file";
  EXPECT_EQ(StartMissingVaspWorkers(), 1u);
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 3; }));
  EXPECT_TRUE(fs::exists(locks + "R1.LCK"));

  // Lowering ThreadCount ends the workers above it; they remove their lock files.
  Route("R", "Protocol=MM7\r\nServer=r.example\r\nThreadCount=1\r\n");
  fs::last_write_time(dir_.File("VASPOUT/R/VASP.INI"), fs::file_time_type::clock::now() + std::chrono::seconds(5));
  WakeAll("R", 2);
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 1; }));
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(locks + "R1.LCK") && !fs::exists(locks + "R2.LCK"); }));
  EXPECT_TRUE(fs::exists(locks + "R.LCK"));
}

}  // namespace

namespace {

std::mutex g_viewerLock;
std::string g_viewerRoute;
std::atomic<int> g_viewerCalls{0};

std::string ViewerRoute() {
  std::lock_guard<std::mutex> lock(g_viewerLock);
  return g_viewerRoute;
}

void RecordingViewer(int socket, const std::string& peer, const std::string& route) {
  {
    std::lock_guard<std::mutex> lock(g_viewerLock);
    g_viewerRoute = route + " from " + peer;
  }
  const char answer[] = "HTTP/1.0 200 OK\r\n\r\nviewer";
  (void)!write(socket, answer, sizeof(answer) - 1);
  close(socket);
  ++g_viewerCalls;
}

// What a client gets from the port: the bytes until the server closes; "(refused)" when no
// connection could be made.
std::string Fetch(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(socket);
    return "(refused)";
  }
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(socket, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<size_t>(got));
  close(socket);
  return text;
}

// The first port chosen for the route is held by another program, as any program on the
// machine may take a port: the listener says it cannot open it, and the route moves to another.
TEST_F(VaspWorkerThreads, SmsLinkRouteListensOnItsPortAndHandsConnectionsToTheViewer) {
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nAlertEMailRecip=ops@example.test\r\n"));
  struct LogOff {
    ~LogOff() { StopDebugLogForTest(); }
  } logOff;
  const std::string inUse = "Winsock Error " + std::to_string(EADDRINUSE);
  const auto refusals = [&] {
    const std::string log = ReadDebugLog(dir_);
    size_t count = 0;
    for (size_t at = log.find(inUse); at != std::string::npos; at = log.find(inUse, at + 1)) ++count;
    return count;
  };
  InstallSmsLinkViewer(RecordingViewer);
  bool workerStarted = false;
  const auto listenOn = [&](unsigned short port) {
    const size_t before = refusals();
    Route("links", "Protocol=SMS\r\n[MMSSMS]\r\nServerPort=" + std::to_string(port) + "\r\n");
    if (!workerStarted) {
      EXPECT_EQ(StartMissingVaspWorkers(), 1u);
      workerStarted = true;
    }
    ListenStart outcome = ListenStart::kFailed;
    WaitFor([&] {
      if (Fetch(port) != "(refused)") {
        outcome = ListenStart::kListening;
      } else if (refusals() > before) {
        outcome = ListenStart::kAddressInUse;
      }
      return outcome != ListenStart::kFailed;
    }, 500);
    return outcome;
  };
  const uint16_t taken = FindFreePort();
  PortSquatter stranger(taken);
  ASSERT_TRUE(stranger.held());
  const uint16_t first = StartOnFreePort(listenOn, taken);
  ASSERT_NE(first, 0);
  EXPECT_NE(first, taken);
  EXPECT_NE(Fetch(first).find("viewer"), std::string::npos);
  EXPECT_EQ(ViewerRoute(), "links from 127.0.0.1");

  InstallSmsLinkViewer(nullptr);
  EXPECT_EQ(Fetch(first), "") << "without a viewer a connection is closed at once";
  InstallSmsLinkViewer(RecordingViewer);

  // A new port in the route's file: the listener moves there at its next look.
  const uint16_t second = FindFreePort();
  Route("links", "Protocol=SMS\r\n[MMSSMS]\r\nServerPort=" + std::to_string(second) + "\r\n");
  ASSERT_TRUE(WaitFor([&] { return Fetch(second) != "(refused)"; }, 500));
  EXPECT_EQ(Fetch(first), "(refused)");
  EXPECT_EQ(StartMissingVaspWorkers(), 0u);

  EndVaspWorkerForTest("links", 0);
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 0; }, 500));
  EXPECT_EQ(Fetch(second), "(refused)");
  InstallSmsLinkViewer(nullptr);
}

}  // namespace

namespace {

std::atomic<int> g_peerEnd{-1};

// An MM4-like branch: delivers the batch over a connection it keeps open for later entries.
void KeepingBranch(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  if (worker.keepAlive.socket < 0) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    worker.keepAlive.socket = pair[0];
    g_peerEnd = pair[1];
  } else {
    entry.reusedKeepAlive = true;
  }
  FakeBranch(worker, entry, batch);
}

// What arrived at the peer's end so far (without waiting); "(closed)" once the worker closed.
std::string PeerReceived() {
  char buffer[256];
  const ssize_t got = recv(g_peerEnd, buffer, sizeof(buffer), MSG_DONTWAIT);
  if (got == 0) return "(closed)";
  return got < 0 ? "" : std::string(buffer, static_cast<size_t>(got));
}

TEST_F(VaspWorkerThreads, IdleWorkerWakesOnItsEventAndSaysQuitToAnIdleMM4Peer) {
  InstallVaspBranch(VaspBranchKind::kMM4, KeepingBranch);
  Route("m4", "Protocol=MM4\r\nServer=mx.example\r\nKeepAliveTimeout=30\r\n");
  Queue("00000030", "[Routing]\r\nMessageID=a@r\r\n[Recipients]\r\nRecip1=+15550101/TYPE=VASP:m4\r\n");
  EXPECT_EQ(StartMissingVaspWorkers(), 1u);
  ASSERT_TRUE(WaitFor([&] { return !Queued("00000030"); }));
  const int64_t idleFrom = clock_.MonotonicNs();

  // A new entry and the route's event: the idle worker takes it without its one-second wait.
  Queue("00000031", "[Routing]\r\nMessageID=b@r\r\n[Recipients]\r\nRecip1=+15550102/TYPE=VASP:m4\r\n");
  SetEventForInterface("VASPOut", "m4");
  bool taken = false;
  for (int i = 0; i < 20000 && !taken; ++i) {
    clock_.AdvanceMs(i < 50 ? 1 : 0);  // 50 ms of the clock at most: short sleeps end, the idle wait does not
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    taken = !Queued("00000031");
  }
  EXPECT_TRUE(taken);
  EXPECT_EQ(Batches().size(), 2u);

  // Idle longer than KeepAliveTimeout: "QUIT", then the connection is closed.
  std::string received;
  ASSERT_TRUE(WaitFor([&] {
    received += PeerReceived();
    return received.find("QUIT") != std::string::npos;
  }, 1000));
  EXPECT_EQ(received, "QUIT\r\n");
  EXPECT_GE(clock_.MonotonicNs() - idleFrom, 30'000'000'000LL);
  const char bye[] = "221 bye\r\n";
  ASSERT_EQ(write(g_peerEnd, bye, sizeof(bye) - 1), static_cast<ssize_t>(sizeof(bye) - 1));
  EXPECT_TRUE(WaitFor([] { return PeerReceived() == "(closed)"; }, 100));
  close(g_peerEnd);

  EndVaspWorkerForTest("m4", 0);
  WakeAll("m4", 1);
  InstallVaspBranch(VaspBranchKind::kMM4, nullptr);
}

// A lock folder the relay cannot write keeps the route's messages queued: the event log says
// which route cannot send, instead of nothing at all.
TEST_F(VaspWorkerThreads, ARouteWhoseLockCannotBeMadeIsNamedInTheEventLog) {
  fs::create_directories(dir_.File("PRIVATE"));
  ASSERT_TRUE(WriteTextFile(dir_.File("PRIVATE/VASPLOCK"), "not a folder"));
  Route("R", "Protocol=MM7\r\nServer=r.example\r\n");
  ResetRepeatLimitsForTest();  // an earlier report in this process, on another test's clock
  const std::string events = dir_.File("LOGS/EVENTLOG.LOG");
  EXPECT_EQ(StartMissingVaspWorkers(), 1u);
  ASSERT_TRUE(WaitFor([&] { return ReadTextFile(events).find("ORLIX Route 'R' cannot send") != std::string::npos; }))
      << ReadTextFile(events);
  EXPECT_NE(ReadTextFile(events).find("PRIVATE/VASPLOCK/R.LCK"), std::string::npos) << ReadTextFile(events);
  ASSERT_TRUE(WaitFor([] { return RunningVaspWorkerCount() == 0; }));
}

}  // namespace
