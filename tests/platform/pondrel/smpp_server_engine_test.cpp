// test-exports
// The server side of the SMPP engine module as the gateway loads it, driven on the accepted
// end of a loopback connection while the test plays the client with raw octets: the bind
// answers, the client's PDUs served by yield, the deliver_sm of a mailbox message or receipt
// and its answer (in order, out of order, never), and descriptors reused after a session.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/pondrel.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/test_support.h"

namespace {

// ---- Octets ------------------------------------------------------------------------------

std::string FromHex(std::string hex) {
  std::string clean;
  for (char c : hex) {
    if (c != ' ') clean += c;
  }
  std::string bytes;
  for (size_t i = 0; i + 1 < clean.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(clean.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0x0F];
  }
  return hex;
}

std::string Clean(const std::string& hex) { return ToHex(FromHex(hex)); }

// ---- What the server's callbacks saw ----------------------------------------------------

struct Submitted {
  std::string address, account, sender, recipient, udh, message, receiptId, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

std::mutex seenLock;
std::vector<Submitted> submissions;
std::map<int, int> activity;  // socket -> stamps
std::atomic<int> submitAnswer{0};

int RecordSubmission(const char* address, const char* account, const char* sender,
                     char* recipient, unsigned char pid, unsigned char dcs, const char* udh,
                     const char* message, unsigned flags, int binary, const char* receiptId,
                     char* messageId, const char* extra) {
  std::lock_guard<std::mutex> hold(seenLock);
  submissions.push_back(Submitted{address, account, sender, recipient, udh, message, receiptId,
                                  extra, pid, dcs, flags, binary});
  snprintf(messageId, kSmppMessageIdSize, "Q%zu", submissions.size());
  return submitAnswer.load();
}

void RecordActivity(int socket, int terminate) {
  std::lock_guard<std::mutex> hold(seenLock);
  if (terminate == 0) ++activity[socket];
}

std::vector<Submitted> Submissions() {
  std::lock_guard<std::mutex> hold(seenLock);
  return submissions;
}

int ActivityOf(int socket) {
  std::lock_guard<std::mutex> hold(seenLock);
  return activity[socket];
}

// ---- One client connection --------------------------------------------------------------

// The test's end writes and reads raw octets; the engine runs on the accepted end.
struct ClientLink {
  int client = -1;
  int server = -1;
  std::string peer;

  // clientSocket: a socket made earlier, so that the accepted end gets the lowest number.
  explicit ClientLink(int listener, int clientSocket = -1) {
    client = clientSocket >= 0 ? clientSocket : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(BoundPort(listener));
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
    server = AcceptWithin(listener, 5000, &peer);
  }
  ~ClientLink() {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  void Send(const std::string& hex) const {
    const std::string bytes = FromHex(hex);
    ASSERT_EQ(send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // The next whole PDU the engine wrote, in hex; empty when none came within the limit.
  std::string Read(int limitMs = 5000) const {
    std::string pdu;
    size_t wanted = 4;
    while (pdu.size() < wanted) {
      pollfd watch{client, POLLIN, 0};
      if (poll(&watch, 1, limitMs) <= 0) return "";
      char buffer[4096];
      const ssize_t got = recv(client, buffer, std::min(sizeof(buffer), wanted - pdu.size()), 0);
      if (got <= 0) return "";
      pdu.append(buffer, static_cast<size_t>(got));
      if (pdu.size() == 4) {
        wanted = (static_cast<uint8_t>(pdu[0]) << 24) | (static_cast<uint8_t>(pdu[1]) << 16) |
                 (static_cast<uint8_t>(pdu[2]) << 8) | static_cast<uint8_t>(pdu[3]);
        if (wanted < 16 || wanted > 65536) return ToHex(pdu);
      }
    }
    return ToHex(pdu);
  }

  // Nothing at all written within a short real-time look (only after a call that returned).
  bool Silent() const {
    pollfd watch{client, POLLIN, 0};
    return poll(&watch, 1, 100) == 0;
  }
};

// Client octets.
constexpr const char* kBindTransmitter34 =
    "0000001D 00000002 00000000 00000007 61636D6500 707700 00 34 00 00 00";
constexpr const char* kBindReceiver33 =
    "0000001D 00000001 00000000 00000008 61636D6500 707700 00 33 00 00 00";
constexpr const char* kBindTransceiver34 =
    "0000001D 00000009 00000000 00000009 61636D6500 707700 00 34 00 00 00";
// submit_sm +447700900001 -> 123, service type CMT, validity one day, registered_delivery 1.
constexpr const char* kSubmitSm =
    "00000048 00000004 00000000 0000000A 434D5400 0101 34343737303039303030303100 0001 31323300"
    " 00 00 00 00 3030303030313030303030303030305200 01 00 00 00 05 68656C6C6F";
constexpr const char* kEnquireLink = "00000010 00000015 00000000 0000000B";
constexpr const char* kUnbind = "00000010 00000006 00000000 0000000C";

// Moves the manual clock one second at a time until the call on another thread returned;
// the milliseconds moved by then (0 when it never did).
int64_t AdvanceUntilReturned(ManualClock& manual, const std::atomic<bool>& returned) {
  int64_t moved = 0;
  for (int step = 0; step < 300 && !returned.load(); ++step) {
    manual.AdvanceMs(1000);
    moved += 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter looks again
  }
  return returned.load() ? moved : 0;
}

// ---- Fixture -----------------------------------------------------------------------------

class SmppServerEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadEngine().handle, nullptr) << dlerror();
    engine_ = &LoadEngine();
    {
      std::lock_guard<std::mutex> hold(seenLock);
      submissions.clear();
      activity.clear();
    }
    submitAnswer = 0;
    engine_->serverSetCallback(RecordSubmission);
    engine_->serverSetActivityCallback(RecordActivity);
    listener_ = ListenOnLoopbackV4(8);
    ASSERT_GE(listener_, 0);
    Settings("");
  }
  void TearDown() override {
    InstallClock(nullptr);
    close(listener_);
    engine_->setDebugMode(0);
    if (debugLog_) StopDebugLogForTest();
  }

  void Settings(const std::string& extra) {
    dirs_.push_back(std::make_unique<TempDir>());
    ASSERT_TRUE(UseDataFolder(*dirs_.back(), "[TOLLAN]\r\n" + extra));
  }

  std::unique_ptr<ClientLink> Connect(int clientSocket = -1) {
    auto link = std::make_unique<ClientLink>(listener_, clientSocket);
    EXPECT_GE(link->server, 0);
    return link;
  }

  // Logged in as acme with the bind's octets and accepted; the bind_*_resp is read.
  std::unique_ptr<ClientLink> Bound(const char* bind = kBindTransceiver34) {
    auto link = Connect();
    link->Send(bind);
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    EXPECT_NE(engine_->serverWaitForLogin(link->server, nullptr, 120, systemId, password,
                                          &sequence, &kind, &version),
              0);
    EXPECT_EQ(engine_->serverAcceptLogin(link->server, nullptr, sequence, kind, version), 0);
    EXPECT_NE(link->Read(), "");
    return link;
  }

  // Yields (mode 0) until the condition holds; false at the limit (real time, generous).
  bool YieldUntil(const ClientLink& link, const std::function<bool()>& done, int* end = nullptr) {
    for (int i = 0; i < 500; ++i) {
      int endFlag = 0;
      engine_->serverYield(link.server, nullptr, 0, "acme", &endFlag);
      if (end != nullptr) *end |= endFlag;
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Deliver(const ClientLink& link, SmppAsyncSlot* slot, const char* data = "hi") {
    return engine_->serverSubmitNew(link.server, nullptr, "acme", "+447700900001", "123", 0, 0,
                                    "", data, 0, 0, "", "F1", "", slot);
  }

  const PondrelEngine* engine_ = nullptr;
  bool debugLog_ = false;
  int listener_ = -1;
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

// ---- Login -------------------------------------------------------------------------------

TEST_F(SmppServerEngine, BindIsReportedAndAnsweredWithItsResponse) {
  const struct {
    const char* bind;
    bool accept;
    int kind;
    unsigned char version;
    const char* answer;
  } cases[] = {
      // SMPP 3.4: the server's system id and sc_interface_version.
      {kBindTransmitter34, true, kSmppBindTransmitter, 0x34,
       "0000001E 80000002 00000000 00000007 536172766F534D5300 0210 0001 34"},
      // SMPP 3.3: no TLV.
      {kBindReceiver33, true, kSmppBindReceiver, 0x33,
       "00000019 80000001 00000000 00000008 536172766F534D5300"},
      // Refused: bind failed, no body.
      {kBindTransceiver34, false, kSmppBindTransceiver, 0x34,
       "00000010 80000009 0000000D 00000009"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    auto link = Connect();
    link->Send(c.bind);
    char systemId[500] = "x", password[500] = "y";
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    ASSERT_NE(engine_->serverWaitForLogin(link->server, nullptr, 120, systemId, password,
                                          &sequence, &kind, &version),
              0);
    EXPECT_STREQ(systemId, "acme");
    EXPECT_STREQ(password, "pw");
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(version, c.version);
    EXPECT_TRUE(link->Silent()) << "nothing is answered before the gateway decides";
    if (c.accept) {
      EXPECT_EQ(engine_->serverAcceptLogin(link->server, nullptr, sequence, kind, version), 0);
    } else {
      EXPECT_EQ(engine_->serverRejectLogin(link->server, nullptr, sequence, kind), 0);
    }
    EXPECT_EQ(link->Read(), Clean(c.answer));
    EXPECT_EQ(engine_->checkLinkStatus(link->server, nullptr, "acme") != 0, c.accept);
  }
}

TEST_F(SmppServerEngine, BindPasswordNeverReachesTheDebugLog) {
  dirs_.push_back(std::make_unique<TempDir>());
  ASSERT_TRUE(UseDataFolderWithDebugLog(*dirs_.back()));
  debugLog_ = true;
  engine_->setDebugMode(1);
  // bind_transceiver of acme with the password "Secret77", then a submission.
  auto link = Bound("00000023 00000009 00000000 00000009 61636D6500 536563726574373700 00 34"
                    " 00 00 00");
  link->Send(kSubmitSm);
  ASSERT_TRUE(YieldUntil(*link, [&] { return !link->Read(0).empty(); }));
  const std::string log = ReadDebugLog(*dirs_.back());
  EXPECT_NE(log.find("bind_transceiver"), std::string::npos) << log;
  EXPECT_NE(log.find("submit_sm_resp"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret77"), std::string::npos) << log;
}

// SMPP 3.4 before a bind: an unknown command gets a generic_nack with ESME_RINVCMDID, any
// other request its own response with ESME_RINVBNDSTS; a response or a stream out of step
// gets nothing. The login ends either way.
TEST_F(SmppServerEngine, AnythingButABindEndsTheLoginAnsweredAsBeforeABind) {
  const struct {
    const char* first;
    const char* answer;  // empty: none
  } cases[] = {
      {kEnquireLink, "00000010 80000015 00000004 0000000B"},
      {kSubmitSm, "00000010 80000004 00000004 0000000A"},
      {kUnbind, "00000010 80000006 00000004 0000000C"},
      // data_sm whose body stops short of its layout: still a request made before a bind.
      {"00000014 00000103 00000000 0000002B 434D5400", "00000010 80000103 00000004 0000002B"},
      // outbind has no response of its own.
      {"00000018 0000000B 00000000 0000002C 61636D6500 707700", "00000010 80000000 00000004 0000002C"},
      // A command id SMPP does not have.
      {"00000010 00000077 00000000 0000002D", "00000010 80000000 00000003 0000002D"},
      // A response is never answered, nor a length below the header's.
      {"00000010 80000004 00000000 0000002E", ""},
      {"00000008 00000002 00000000 00000001", ""},
      // A bind whose password runs past its nine octets.
      {"00000026 00000002 00000000 00000001 61636D6500 70617373776F726431323300 00 34 00 00 00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto link = Connect();
    link->Send(c.first);
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    EXPECT_EQ(engine_->serverWaitForLogin(link->server, nullptr, 120, systemId, password,
                                          &sequence, &kind, &version),
              0);
    if (c.answer[0] == '\0') {
      EXPECT_TRUE(link->Silent());
    } else {
      EXPECT_EQ(link->Read(), Clean(c.answer));
    }
  }
}

TEST_F(SmppServerEngine, ASystemIdLongerThanFifteenIsAnsweredWithInvalidSystemId) {
  const struct {
    const char* bind;
    const char* answer;  // empty: none
  } cases[] = {
      // bind_transmitter of "abcdefghijklmnop" (16 characters).
      {"00000029 00000002 00000000 0000002A 6162636465666768696A6B6C6D6E6F7000 707700 00 34 00 00 00",
       "00000010 80000002 0000000F 0000002A"},
      // bind_receiver whose name runs to the end of the PDU without its zero.
      {"00000025 00000001 00000000 00000005 6162636465666768696A6B6C6D6E6F707172737475", "00000010 80000001 0000000F 00000005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bind);
    auto link = Connect();
    link->Send(c.bind);
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    EXPECT_EQ(engine_->serverWaitForLogin(link->server, nullptr, 120, systemId, password, &sequence, &kind, &version),
              0);
    EXPECT_EQ(link->Read(), Clean(c.answer));
  }
  // Fifteen characters still bind.
  auto link = Connect();
  link->Send("00000028 00000002 00000000 00000003 6162636465666768696A6B6C6D6E6F00 707700 00 34 00 00 00");
  char systemId[500], password[500];
  unsigned sequence = 0;
  int kind = 0;
  unsigned char version = 0;
  ASSERT_NE(engine_->serverWaitForLogin(link->server, nullptr, 120, systemId, password, &sequence, &kind, &version),
            0);
  EXPECT_STREQ(systemId, "abcdefghijklmno");
}

TEST_F(SmppServerEngine, SilentClientEndsTheLoginWhenItsTimeRunsOut) {
  ManualClock manual;
  InstallClock(&manual);
  auto link = Connect();
  std::atomic<bool> returned{false};
  auto waiting = std::async(std::launch::async, [&] {
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    const int result = engine_->serverWaitForLogin(link->server, nullptr, 120, systemId,
                                                   password, &sequence, &kind, &version);
    returned = true;
    return result;
  });
  EXPECT_GE(AdvanceUntilReturned(manual, returned), 120000);
  EXPECT_EQ(waiting.get(), 0);
}

// ---- Serving the client -------------------------------------------------------------------

TEST_F(SmppServerEngine, YieldServesEachClientPduWithItsAnswer) {
  auto link = Bound();
  struct Case {
    const char* request;
    int status;  // the receive callback's answer
    const char* answer;
  };
  const Case cases[] = {
      {kSubmitSm, 0, "00000013 80000004 00000000 0000000A 513100"},
      {kSubmitSm, 0x58, "00000010 80000004 00000058 0000000A"},
      // data_sm with message_payload and registered_delivery 2.
      {"0000002F 00000103 00000000 0000000D 00 0101 34343737303039303030303100 0001 31323300"
       " 00 02 00 0424 0002 6869",
       0, "00000013 80000103 00000000 0000000D 513300"},
      {kEnquireLink, 0, "00000010 80000015 00000000 0000000B"},
      // An unknown command; a second bind.
      {"00000010 00000099 00000000 0000000E", 0, "00000010 80000000 00000003 0000000E"},
      {"0000001D 00000002 00000000 0000000F 61636D6500 707700 00 34 00 00 00", 0,
       "00000010 80000002 00000005 0000000F"},
  };
  int stamps = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    submitAnswer = c.status;
    link->Send(c.request);
    std::string answer;
    ASSERT_TRUE(YieldUntil(*link, [&] { return !(answer = link->Read(0)).empty(); }));
    EXPECT_EQ(answer, Clean(c.answer));
    EXPECT_EQ(ActivityOf(link->server), ++stamps);
  }
  const auto seen = Submissions();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].address, "127.0.0.1");
  EXPECT_EQ(seen[0].account, "acme");
  EXPECT_EQ(seen[0].sender, "+447700900001");
  EXPECT_EQ(seen[0].recipient, "123");
  EXPECT_EQ(seen[0].message, "hello");
  EXPECT_EQ(seen[0].binary, 0);
  EXPECT_EQ(seen[0].flags, kSmsFlagReceiptRequested);
  EXPECT_EQ(seen[0].extra, "ServiceType=CMT;Validity=000001000000000R");
  EXPECT_EQ(seen[2].message, "hi");
  EXPECT_EQ(seen[2].flags, kSmsFlagNonDelReceiptRequested);
  EXPECT_EQ(seen[2].extra, "");

  // unbind: answered, and the connection ends.
  link->Send(kUnbind);
  int end = 0;
  std::string answer;
  ASSERT_TRUE(YieldUntil(*link, [&] { return end != 0; }, &end));
  EXPECT_EQ(link->Read(), Clean("00000010 80000006 00000000 0000000C"));
  EXPECT_EQ(engine_->checkLinkStatus(link->server, nullptr, "acme"), 0);
}

TEST_F(SmppServerEngine, ReceiverMaySubmitNothingAndBadLengthEndsTheLink) {
  auto link = Bound(kBindReceiver33);
  link->Send(kSubmitSm);
  std::string answer;
  ASSERT_TRUE(YieldUntil(*link, [&] { return !(answer = link->Read(0)).empty(); }));
  EXPECT_EQ(answer, Clean("00000010 80000004 00000004 0000000A"));  // invalid bind status
  EXPECT_TRUE(Submissions().empty());

  // A length above 65536 is never read as a PDU.
  link->Send("00010001 00000004 00000000 00000010");
  int end = 0;
  ASSERT_TRUE(YieldUntil(*link, [&] { return end != 0; }, &end));
  EXPECT_TRUE(link->Silent());
}

TEST_F(SmppServerEngine, RouteAndLocalUserComeOnlyFromTheParametersNamedForThem) {
  // submit_sm with TLVs 1400 "x", 1401 "r1", 1402 "bob".
  const std::string submit =
      "00000039 00000004 00000000 00000011 00 0000 3100 0000 3200 00 00 00 00 00 00 00 00 00 01"
      " 41 1400 0002 7800 1401 0003 723100 1402 0004 626F6200";
  const struct {
    const char* options;
    const char* extra;
  } cases[] = {
      {"", ""},
      {"[SMPPOptions]\r\nfoo=0x1400,cstring\r\n", "SMPPOption_foo=x"},
      {"[SMPPOptions]\r\nfoo=0x1400,cstring\r\nSMSCRouteInfo=0x1401,cstring\r\n"
       "RouteToLocalUser=0x1402,cstring\r\n",
       "SMPPOption_foo=x;SMSCRouteInfo=r1;RouteToLocalUser=bob"},
      // Only the exact names choose a route.
      {"[SMPPOptions]\r\nsmscrouteinfo=0x1401,cstring\r\nLocalUser=0x1402,cstring\r\n",
       "SMPPOption_smscrouteinfo=r1;SMPPOption_LocalUser=bob"},
  };
  auto link = Bound();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    Settings(c.options);
    const size_t before = Submissions().size();
    link->Send(submit);
    ASSERT_TRUE(YieldUntil(*link, [&] { return Submissions().size() > before; }));
    EXPECT_EQ(Submissions().back().extra, c.extra);
    EXPECT_EQ(Submissions().back().message, "A");
    link->Read();
  }
}

// ---- Deliveries ----------------------------------------------------------------------------

TEST_F(SmppServerEngine, DeliverSmOctetsForMessagesAndReceipts) {
  const struct {
    const char* bind;
    const char* sender;
    const char* recipient;
    const char* data;
    unsigned flags;
    const char* receiptId;
    const char* deliverSm;  // sequence 1
  } cases[] = {
      {kBindTransceiver34, "+447700900001", "123", "hi", 0, "",
       "00000032 00000005 00000000 00000001 00 0101 34343737303039303030303100 0001 31323300"
       " 00 00 00 00 00 00 00 00 00 02 6869"},
      // A receipt without text gets one; SMPP 3.4 adds receipted_message_id and message_state.
      {kBindTransceiver34, "123", "+447700900001", "", kSmsFlagIsReceipt | kSmsFlagReceiptDelivered,
       "42",
       "0000004E 00000005 00000000 00000001 00 0001 31323300 0101 34343737303039303030303100"
       " 04 00 00 00 00 00 00 00 00 12 69643A3432207374 61743A44454C49565244"
       " 001E 0003 343200 0427 0001 02"},
      {kBindTransceiver34, "123", "+447700900001", "", kSmsFlagIsReceipt | kSmsFlagReceiptFailed,
       "42",
       "0000004E 00000005 00000000 00000001 00 0001 31323300 0101 34343737303039303030303100"
       " 04 00 00 00 00 00 00 00 00 12 69643A3432207374 61743A554E44454C4956"
       " 001E 0003 343200 0427 0001 05"},
      // SMPP 3.3: the text alone.
      {kBindReceiver33, "123", "+447700900001", "", kSmsFlagIsReceipt | kSmsFlagReceiptIntransit,
       "42",
       "00000042 00000005 00000000 00000001 00 0001 31323300 0101 34343737303039303030303100"
       " 04 00 00 00 00 00 00 00 00 12 69643A3432207374 61743A454E524F555445"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deliverSm);
    auto link = Bound(c.bind);
    SmppAsyncSlot slot;
    ASSERT_EQ(engine_->serverSubmitNew(link->server, nullptr, "acme", c.sender, c.recipient, 0,
                                       0, "", c.data, c.flags, 0, c.receiptId, "F1", "", &slot),
              0);
    EXPECT_EQ(link->Read(), Clean(c.deliverSm));
    link->Send("00000011 80000005 00000000 00000001 00");
    ASSERT_TRUE(YieldUntil(*link, [&] { return slot.completed.load() != 0; }));
    EXPECT_EQ(slot.result, 0);
  }
}

TEST_F(SmppServerEngine, DeliverSmCarriesTheServiceTypeAndListedOptions) {
  Settings("[SMPPOptions]\r\nuser_message_reference=yes\r\n");
  auto link = Bound();
  SmppAsyncSlot slot;
  ASSERT_EQ(engine_->serverSubmitNew(link->server, nullptr, "acme", "+447700900001", "123", 0, 0,
                                     "", "hi", 0, 0, "", "F1",
                                     "ServiceType=WAP; SMPPOption_user_message_reference=7; "
                                     "SMPPOption_unlisted=1",
                                     &slot),
            0);
  EXPECT_EQ(link->Read(),
            Clean("0000003B 00000005 00000000 00000001 57415000 0101 34343737303039303030303100"
                  " 0001 31323300 00 00 00 00 00 00 00 00 00 02 6869 0204 0002 0007"));
}

TEST_F(SmppServerEngine, ResponsesOutOfOrderCompleteTheirOwnEntries) {
  auto link = Bound();
  SmppAsyncSlot slots[3];
  for (SmppAsyncSlot& slot : slots) {
    ASSERT_EQ(Deliver(*link, &slot), 0);
    EXPECT_NE(link->Read(), "");
  }
  // Answers for sequences 3, 1, 2 in that order; 2 by a generic_nack.
  link->Send("00000010 80000005 00000058 00000003");
  link->Send("00000011 80000005 00000000 00000001 00");
  link->Send("00000010 80000000 00000045 00000002");
  ASSERT_TRUE(YieldUntil(*link, [&] {
    return slots[0].completed.load() && slots[1].completed.load() && slots[2].completed.load();
  }));
  EXPECT_EQ(slots[0].result, 0);
  EXPECT_EQ(slots[1].result, 0x45);
  EXPECT_EQ(slots[2].result, 0x58);
}

TEST_F(SmppServerEngine, WaitingDeliveryServesTheClientMeanwhile) {
  auto link = Bound();
  auto delivery = std::async(std::launch::async, [&] {
    return engine_->serverSubmit(link->server, nullptr, "acme", "+447700900001", "123", 0, 0, "",
                                 "hi", 0, 0, "", "F1", "");
  });
  EXPECT_NE(link->Read(), "");  // the deliver_sm, sequence 1
  link->Send(kSubmitSm);
  EXPECT_EQ(link->Read(), Clean("00000013 80000004 00000000 0000000A 513100"));
  link->Send(kEnquireLink);
  EXPECT_EQ(link->Read(), Clean("00000010 80000015 00000000 0000000B"));
  link->Send("00000010 80000005 00000014 00000001");
  EXPECT_EQ(delivery.get(), 0x14);
}

TEST_F(SmppServerEngine, UnansweredDeliveriesEndAfterSixtySecondsOnTheClock) {
  ManualClock manual;
  InstallClock(&manual);
  auto link = Bound();

  // Waiting: no answer in 60 s is 0xFFFFFFFF.
  std::atomic<bool> returned{false};
  auto delivery = std::async(std::launch::async, [&] {
    const int result = engine_->serverSubmit(link->server, nullptr, "acme", "+447700900001",
                                             "123", 0, 0, "", "hi", 0, 0, "", "F1", "");
    returned = true;
    return result;
  });
  EXPECT_NE(link->Read(), "");
  EXPECT_GE(AdvanceUntilReturned(manual, returned), 60000);
  EXPECT_EQ(static_cast<unsigned>(delivery.get()), 0xFFFFFFFFu);

  // Windowed: completes with 0xFFFF0000 or above; the late answer changes nothing. A yield
  // waits on the manual clock too, so the clock moves a little while each one runs.
  const auto yield = [&](int mode) {
    std::atomic<bool> done{false};
    int end = 0;
    auto running = std::async(std::launch::async, [&] {
      engine_->serverYield(link->server, nullptr, mode, "acme", &end);
      done = true;
    });
    while (!done.load()) {
      manual.AdvanceMs(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    running.get();
    return end;
  };
  SmppAsyncSlot late;
  ASSERT_EQ(Deliver(*link, &late), 0);
  EXPECT_NE(link->Read(), "");
  manual.AdvanceMs(58000);
  EXPECT_EQ(yield(0), 0);
  EXPECT_EQ(late.completed.load(), 0);
  manual.AdvanceMs(3000);
  EXPECT_EQ(yield(0), 0);
  ASSERT_NE(late.completed.load(), 0);
  EXPECT_GE(static_cast<unsigned>(late.result), 0xFFFF0000u);
  link->Send("00000011 80000005 00000000 00000002 00");
  EXPECT_EQ(yield(1), 0);
  EXPECT_GE(static_cast<unsigned>(late.result), 0xFFFF0000u);
}

TEST_F(SmppServerEngine, CancelledAndBrokenEntriesCompleteOnce) {
  auto link = Bound();
  SmppAsyncSlot cancelled, answered;
  ASSERT_EQ(Deliver(*link, &cancelled), 0);
  ASSERT_EQ(Deliver(*link, &answered), 0);
  cancelled.cancel.store(1);
  answered.cancel.store(1);
  link->Send("00000011 80000005 00000000 00000002 00");  // only the second answered
  int end = 0;
  ASSERT_TRUE(YieldUntil(*link, [&] { return cancelled.completed.load() != 0; }, &end));
  EXPECT_GE(static_cast<unsigned>(cancelled.result), 0xFFFF0000u);
  ASSERT_NE(answered.completed.load(), 0);
  EXPECT_EQ(answered.result, 0);

  // The client goes away with one in flight: it completes, the link reports its end.
  SmppAsyncSlot inFlight;
  ASSERT_EQ(Deliver(*link, &inFlight), 0);
  shutdown(link->client, SHUT_RDWR);
  ASSERT_TRUE(YieldUntil(*link, [&] { return end != 0; }, &end));
  ASSERT_NE(inFlight.completed.load(), 0);
  EXPECT_GE(static_cast<unsigned>(inFlight.result), 0xFFFF0000u);
  SmppAsyncSlot refused;
  EXPECT_NE(Deliver(*link, &refused), 0);
  EXPECT_EQ(refused.completed.load(), 0);
  EXPECT_EQ(engine_->checkLinkStatus(link->server, nullptr, "acme"), 0);
}

// ---- Descriptors ---------------------------------------------------------------------------

TEST_F(SmppServerEngine, EndedSessionNeverWritesToItsReusedDescriptor) {
  for (const char* ending : {"reject", "unbind"}) {
    SCOPED_TRACE(ending);
    auto first = Connect();
    const int number = first->server;
    first->Send(kBindTransceiver34);
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    ASSERT_NE(engine_->serverWaitForLogin(number, nullptr, 120, systemId, password, &sequence,
                                          &kind, &version),
              0);
    if (std::string(ending) == "reject") {
      engine_->serverRejectLogin(number, nullptr, sequence, kind);
    } else {
      engine_->serverAcceptLogin(number, nullptr, sequence, kind, version);
      first->Send(kUnbind);
      int end = 0;
      ASSERT_TRUE(YieldUntil(*first, [&] { return end != 0; }, &end));
    }
    const int nextClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    close(first->server);
    first->server = -1;

    // The next connection gets the same descriptor number; calls of the old connection
    // find nothing to write.
    auto second = Connect(nextClient);
    ASSERT_EQ(second->server, number);
    int end = 0;
    engine_->serverYield(number, nullptr, 0, "acme", &end);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(static_cast<unsigned>(engine_->serverSubmit(number, nullptr, "acme", "1", "2", 0,
                                                          0, "", "hi", 0, 0, "", "F", "")),
              0xFFFFFFFFu);
    SmppAsyncSlot slot;
    EXPECT_NE(Deliver(*second, &slot), 0);
    EXPECT_NE(engine_->serverAcceptLogin(number, nullptr, sequence, kind, version), 0);
    EXPECT_EQ(engine_->checkLinkStatus(number, nullptr, "acme"), 0);
    EXPECT_TRUE(second->Silent());
  }
}

}  // namespace
