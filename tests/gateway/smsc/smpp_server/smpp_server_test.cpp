// The SMPP server's connections against a scripted engine: logins with their refusal ladder
// and connection limit, the flag file of a bound client, mailbox delivery with each status
// the client may answer, the delivery window and its cancellation, and the checks that end a
// bound connection (account changed, inactivity). Time moves only when the code looks at it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/user_state.h"
#include "foundation/files/spool_directories.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/thread_table.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/socket/socket_activity.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/smpp_server/smpp_server.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/ini/ini.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"

namespace {

namespace fs = std::filesystem;

// One delivery the engine was asked for.
struct Delivered {
  std::string sender;
  std::string recipient;
  std::string options;
  std::string messageId;
};

// The scripted engine: answers as its members say and records what it was asked.
struct FakeEngine {
  std::mutex lock;
  // Login.
  std::string systemId = "acme";
  std::string password = "secret";
  int bindKind = kSmppBindTransceiver;
  std::vector<int64_t> loginTimes;   // MonotonicMs when each bind arrived
  std::vector<int64_t> rejectTimes;  // ... and when it was refused
  int accepted = 0;
  // Serving: called at every yield; may set *endFlag. Default: the client unbinds.
  std::function<void(int mode, int* endFlag)> onYield = [](int, int* endFlag) { *endFlag = 1; };
  // Deliveries without the window: the statuses to answer, in order (0 when used up).
  std::deque<int> statuses;
  std::vector<Delivered> delivered;
  // The window: entries handed over and not completed yet (a completed entry belongs to the
  // gateway again, which may free it), and how many were handed over in all.
  std::vector<SmppAsyncSlot*> open;
  unsigned handedOver = 0;
  unsigned maxInFlight = 0;
  int linkStatus = 1;

  unsigned InFlight() const { return static_cast<unsigned>(open.size()); }
};

FakeEngine* g_fake = nullptr;

void CopyText(char* out, const std::string& text) {
  std::snprintf(out, 500, "%s", text.c_str());
}

int FakeWaitForLogin(int, void*, int, char* systemId, char* password, unsigned* sequence,
                     int* bindKind, unsigned char* version) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  CopyText(systemId, g_fake->systemId);
  CopyText(password, g_fake->password);
  *sequence = 7;
  *bindKind = g_fake->bindKind;
  *version = 0x34;
  g_fake->loginTimes.push_back(MonotonicMs());
  return 1;
}

// The login of a bind the door has read: the fake takes any whole PDU for the bind it is told.
int FakeTakeLogin(int socket, void*, const char* received, unsigned receivedLength, int, char* systemId,
                  char* password, unsigned* sequence, int* bindKind, unsigned char* version) {
  if (received == nullptr || receivedLength < 16) return 0;
  return FakeWaitForLogin(socket, nullptr, 0, systemId, password, sequence, bindKind, version);
}

// A whole PDU (a bind_transceiver without a body) as a client's first bytes.
const std::string kBindPdu("\0\0\0\x10\0\0\0\x09\0\0\0\0\0\0\0\x01", 16);
bool SendBind(int fd) { return send(fd, kBindPdu.data(), kBindPdu.size(), MSG_NOSIGNAL) == 16; }

int FakeAcceptLogin(int, void*, unsigned, int, unsigned char) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  ++g_fake->accepted;
  return 0;
}

int FakeRejectLogin(int, void*, unsigned, int) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->rejectTimes.push_back(MonotonicMs());
  return 0;
}

int FakeYield(int, void*, int mode, const char*, int* endFlag) {
  g_fake->onYield(mode, endFlag);
  return 0;
}

int FakeSubmit(int, void*, const char*, const char* sender, const char* recipient, unsigned,
               unsigned, const char*, const char*, unsigned, int, const char*,
               const char* messageId, const char* options) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->delivered.push_back({sender, recipient, options, messageId});
  if (g_fake->statuses.empty()) return 0;
  const int status = g_fake->statuses.front();
  g_fake->statuses.pop_front();
  return status;
}

int FakeSubmitNew(int, void*, const char*, const char* sender, const char* recipient, unsigned,
                  unsigned, const char*, const char*, unsigned, int, const char*,
                  const char* messageId, const char* options, SmppAsyncSlot* slot) {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  g_fake->delivered.push_back({sender, recipient, options, messageId});
  g_fake->open.push_back(slot);
  ++g_fake->handedOver;
  g_fake->maxInFlight = std::max(g_fake->maxInFlight, g_fake->InFlight());
  return 0;
}

int FakeCheckLinkStatus(int, void*, const char*) { return g_fake->linkStatus; }

// The engine's answer to an entry: the entry leaves the open list first, since the gateway
// may free it as soon as it is completed.
void Complete(SmppAsyncSlot* slot, int result) {
  {
    std::lock_guard<std::mutex> hold(g_fake->lock);
    auto& entries = g_fake->open;
    entries.erase(std::remove(entries.begin(), entries.end(), slot), entries.end());
  }
  slot->result = result;
  slot->completed.store(1, std::memory_order_release);
}

// Copies of the open entries, for loops that complete them.
std::vector<SmppAsyncSlot*> OpenEntries() {
  std::lock_guard<std::mutex> hold(g_fake->lock);
  return g_fake->open;
}

class SmppServer : public ::testing::Test {
 public:
  void SetUp() override { Start("[TOLLAN]\r\nDebug=Yes\r\n"); }

  void Start(const std::string& settings) {
    ResetUserStatesForTest();  // no counts or settings of an earlier test's connections
    InstallClock(&clock_);
    ASSERT_TRUE(UseDataFolder(dir_, settings));
    fs::create_directories(dir_.File("LOGS"));
    ResetDebugLogForTest();
    LoadGatewaySettings();
    ResetFailedLoginTable();
    g_fake = &fake_;
    table_.waitForLogin = FakeWaitForLogin;
    table_.takeLogin = FakeTakeLogin;
    table_.acceptLogin = FakeAcceptLogin;
    table_.rejectLogin = FakeRejectLogin;
    table_.yield = FakeYield;
    table_.submitMessage = FakeSubmit;
    table_.submitMessageNew = FakeSubmitNew;
    table_.checkLinkStatus = FakeCheckLinkStatus;
    SetSmppServerEngineForTest(&table_);
  }

  void TearDown() override {
    // What the test held is given back; the records go with their counts and settings.
    for (UserState* state : held_) ReleaseUserState(state);
    held_.clear();
    ResetUserStatesForTest();
    if (pair_[0] >= 0) {
      UnregisterSocketActivity(pair_[0]);
      close(pair_[0]);
      close(pair_[1]);
    }
    SetSmppServerEngineForTest(nullptr);
    ResetDebugLogForTest();
    PublishGatewayOptions(nullptr);
    InstallClock(nullptr);
    g_fake = nullptr;
  }

  struct Account {
    std::string name = "acme";
    std::string password = "secret";
    bool smpp = true;
    std::string restrict;
    std::string throttle;
    std::string forced;
    Account& Password(std::string v) { password = std::move(v); return *this; }
    Account& Smpp(bool v) { smpp = v; return *this; }
    Account& Restrict(std::string v) { restrict = std::move(v); return *this; }
    Account& Throttle(std::string v) { throttle = std::move(v); return *this; }
    Account& Forced(std::string v) { forced = std::move(v); return *this; }
  };

  void PutAccount(const Account& account) {
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SMSDeleteUser(users, account.name.c_str());
    SmsAccountRecord record;
    record.SetUserName(account.name);
    record.SetPassword(account.password);
    record.SetEnableSmppLogin(account.smpp);
    record.SetRestrictIPAddress(account.restrict);
    record.SetThrottleSpeed(account.throttle);
    record.SetForcedSenderAddress(account.forced);
    EXPECT_TRUE(SMSAddUser(users, record.data()));
    SMSCloseUserFile(users);
  }

  void DeleteAccount(const std::string& name) {
    SmsUserFile* users = nullptr;
    ASSERT_TRUE(SMSOpenUserFile(&users, 1));
    SMSDeleteUser(users, name.c_str());
    SMSCloseUserFile(users);
  }

  // One client connection over loopback (from 127.0.0.1, or the loopback address from),
  // served by the connection thread to its end.
  void RunConnection(const char* from = nullptr) {
    const int listener = ListenOnLoopbackV4(1);
    ASSERT_GE(listener, 0);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (from != nullptr) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, from, &source.sin_addr), 1);
      ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&source), sizeof(source)), 0);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(BoundPort(listener));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int served = AcceptWithin(listener, 5000, nullptr);
    close(listener);
    ASSERT_GE(served, 0);
    ThreadProcessSMPPConnection(served, nullptr);
    close(client);
  }

  // New settings, seen by the next read (the settings cache looks again after 100 ms).
  bool WriteSettings(const std::string& text) {
    const bool written = WriteTextFile(dir_.File("TOLLAN.INI"), text);
    clock_.AdvanceMs(1000);
    return written;
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  std::string Mailbox(const std::string& account = "acme") const {
    char folder[kQuillonPathSize] = "";
    EXPECT_TRUE(GetUserQueueDirectory(folder, account.c_str()));
    fs::create_directories(folder);
    return folder;
  }

  SmsMessageRecord Load(const std::string& path) const {
    SharedFile file;
    SmsMessageRecord record;
    EXPECT_EQ(OpenForReading(path, &file), FileStatus::kOk) << path;
    if (file.IsOpen()) LoadSMSMessage(file.Fd(), &record);
    return record;
  }

  // A reference on the account's record, as a bound connection holds one.
  UserState* Hold(const char* account) {
    UserState* state = AcquireUserState(account);
    if (state != nullptr) held_.push_back(state);
    return state;
  }

  // A bound connection without a thread, over a socket pair, for the delivery tests.
  void UseDeliveryConnection() {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    RegisterSocketActivity(pair_[0]);
    connection_.engine = table_;
    connection_.socket = pair_[0];
    connection_.systemId = "acme";
    connection_.account = Hold("acme");
    mailbox_ = Mailbox();
  }

  std::string Put(const std::string& name, const std::string& text) {
    EXPECT_TRUE(WriteTextFile(mailbox_ + name, text));
    return mailbox_ + name;
  }

  // Waits until the fake engine has taken this many binds in all.
  bool WaitForBinds(int count) {
    return WaitUntil(10000, [&] {
      std::lock_guard<std::mutex> hold(fake_.lock);
      return fake_.accepted == count;
    });
  }

  SteppingClock clock_;
  TempDir dir_;
  FakeEngine fake_;
  SmppServerEngine table_;
  std::vector<UserState*> held_;
  int pair_[2] = {-1, -1};
  SmppServerConnection connection_;
  std::string mailbox_;
};

// ---- Logins --------------------------------------------------------------------------------

TEST_F(SmppServer, ThrottleSpeedTable) {
  struct Row {
    const char* text;
    bool setsInterval;
    uint32_t intervalMs;
    unsigned limit;
  };
  const Row rows[] = {
      {"10/1/2", true, 100, 2}, {"5", true, 200, 0},  {"abc", false, 0, 0},
      {"0/5/3", false, 0, 3},   {"10 /2", true, 200, 0}, {"", false, 0, 0},
      {"3/0", true, 333, 0},    {"10/1 /2", true, 100, 0},
  };
  for (const Row& row : rows) {
    const ThrottleSpeed speed = ParseThrottleSpeed(row.text);
    EXPECT_EQ(speed.setsInterval, row.setsInterval) << row.text;
    EXPECT_EQ(speed.intervalMs, row.intervalMs) << row.text;
    EXPECT_EQ(speed.connectionLimit, row.limit) << row.text;
  }
}

TEST_F(SmppServer, RefusedLoginsWaitLongerEachTimeAndAnAcceptedOneStartsAgain) {
  PutAccount({});
  fake_.password = "wrong";
  for (int i = 0; i < 3; ++i) RunConnection();
  fake_.password = "secret";
  RunConnection();
  fake_.password = "wrong";
  RunConnection();

  ASSERT_EQ(fake_.loginTimes.size(), 5u);
  ASSERT_EQ(fake_.rejectTimes.size(), 4u);
  EXPECT_EQ(fake_.accepted, 1);
  const int64_t expected[] = {6, 7, 8, 6};
  const size_t refusedLogin[] = {0, 1, 2, 4};
  for (size_t i = 0; i < 4; ++i) {
    const int64_t waited = fake_.rejectTimes[i] - fake_.loginTimes[refusedLogin[i]];
    EXPECT_EQ(waited / 1000, expected[i]) << "refusal " << i << " after " << waited << " ms";
  }
}

TEST_F(SmppServer, AnAcceptedLoginOfAnotherAccountLeavesTheRefusalsCounted) {
  PutAccount({});
  Account own;
  own.name = "own";
  PutAccount(own);
  fake_.password = "wrong";
  for (int i = 0; i < 2; ++i) RunConnection();
  fake_.systemId = "own";
  fake_.password = "secret";
  RunConnection();
  fake_.systemId = "acme";
  fake_.password = "SECRET";  // passwords compare exactly
  RunConnection();

  ASSERT_EQ(fake_.loginTimes.size(), 4u);
  ASSERT_EQ(fake_.rejectTimes.size(), 3u);
  EXPECT_EQ(fake_.accepted, 1);
  const int64_t expected[] = {6, 7, 8};
  const size_t refusedLogin[] = {0, 1, 3};
  for (size_t i = 0; i < 3; ++i) {
    const int64_t waited = fake_.rejectTimes[i] - fake_.loginTimes[refusedLogin[i]];
    EXPECT_EQ(waited / 1000, expected[i]) << "refusal " << i << " after " << waited << " ms";
  }
}

TEST_F(SmppServer, RefusalsOfOnePeerDoNotSlowAnother) {
  PutAccount({});
  fake_.password = "wrong";
  for (int i = 0; i < 3; ++i) RunConnection();
  RunConnection("127.0.0.2");
  ASSERT_EQ(fake_.rejectTimes.size(), 4u);
  const int64_t waited = fake_.rejectTimes[3] - fake_.loginTimes[3];
  EXPECT_EQ(waited / 1000, 6) << waited << " ms";
}

TEST_F(SmppServer, EveryRefusalReasonAnswersWithARefusal) {
  struct Row {
    Account account;
    std::string systemId;
  };
  const Row rows[] = {
      {Account(), "nobody"},                      // no such account
      {Account().Smpp(false), "acme"},         // SMPP not allowed
      {Account().Restrict("10.1.*"), "acme"},  // not from this address
      {Account().Restrict("10.1.*,127.0.0.*"), "acme"},  // accepted
  };
  int expectedRejects = 0;
  for (const Row& row : rows) {
    PutAccount(row.account);
    fake_.systemId = row.systemId;
    RunConnection();
    if (row.account.restrict.find("127") == std::string::npos) ++expectedRejects;
    EXPECT_EQ(static_cast<int>(fake_.rejectTimes.size()), expectedRejects) << row.systemId;
  }
  EXPECT_EQ(fake_.accepted, 1);
  // Every connection gave its reference back.
  EXPECT_EQ(FindUserState("acme")->referenceCount.load(), 0u);
}

TEST_F(SmppServer, TheFifthConnectionOfAnAccountIsRefused) {
  PutAccount({});
  // Four connections of the account are bound.
  for (int i = 0; i < 4; ++i) ASSERT_NE(Hold("acme"), nullptr);
  RunConnection();
  EXPECT_EQ(fake_.accepted, 0);
  EXPECT_EQ(fake_.rejectTimes.size(), 1u);
  EXPECT_NE(DebugLog().find("SMPP Connection rejected, connection count for user acme exceeds maximum of 4"),
            std::string::npos);
  EXPECT_EQ(FindUserState("acme")->referenceCount.load(), 4u);
}

TEST_F(SmppServer, ThrottleSpeedSetsTheIntervalAndTheConnectionLimit) {
  PutAccount(Account().Throttle("10/1/2"));
  ASSERT_NE(Hold("acme"), nullptr);
  RunConnection();  // the second connection: accepted
  EXPECT_EQ(fake_.accepted, 1);
  EXPECT_EQ(FindUserState("acme")->throughputIntervalMs.load(), 100u);
  ASSERT_NE(Hold("acme"), nullptr);
  RunConnection();  // a third while two are bound: refused
  EXPECT_EQ(fake_.accepted, 1);
  EXPECT_NE(DebugLog().find("exceeds maximum of 2"), std::string::npos);
}

TEST_F(SmppServer, TheFlagFileShowsTheBoundClientUntilItsConnectionEnds) {
  EXPECT_EQ(SmppActiveUserFlagName("::1", 5000, kSmppBindTransceiver, "acme"), ";;1-5000-T-acme.FLG");
  EXPECT_EQ(SmppActiveUserFlagName("127.0.0.1", 1, kSmppBindTransmitter, "a"), "127.0.0.1-1-S-a.FLG");
  EXPECT_EQ(SmppActiveUserFlagName("127.0.0.1", 1, kSmppBindReceiver, "a"), "127.0.0.1-1-R-a.FLG");
  EXPECT_EQ(SmppActiveUserFlagName("127.0.0.1", 1, kSmppBindReceiver, "../x"), "");

  PutAccount({});
  const std::string folder = dir_.File("PRIVATE/SMPPData/ActiveUsers");
  std::vector<std::string> whileBound;
  fake_.onYield = [&](int, int* endFlag) {
    for (const auto& entry : fs::directory_iterator(folder)) whileBound.push_back(entry.path().filename().string());
    *endFlag = 1;
  };
  RunConnection();
  ASSERT_EQ(whileBound.size(), 1u);
  EXPECT_EQ(whileBound[0].rfind("127.0.0.1-", 0), 0u) << whileBound[0];
  EXPECT_NE(whileBound[0].find("-T-acme.FLG"), std::string::npos) << whileBound[0];
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(SmppServer, ATransmitterNeverTouchesTheMailbox) {
  PutAccount({});
  fake_.bindKind = kSmppBindTransmitter;
  const std::string mailbox = Mailbox();
  ASSERT_TRUE(WriteTextFile(mailbox + "A.REQ", "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n"));
  std::vector<int> modes;
  fake_.onYield = [&](int mode, int* endFlag) {
    modes.push_back(mode);
    if (modes.size() == 3) *endFlag = 1;
  };
  RunConnection();
  EXPECT_EQ(modes, (std::vector<int>{2, 2, 2}));
  EXPECT_TRUE(fake_.delivered.empty());
  EXPECT_TRUE(fs::exists(mailbox + "A.REQ"));
}

// ---- Checks of a bound connection --------------------------------------------------------------

TEST_F(SmppServer, AChangedAccountEndsTheConnectionWithItsReason) {
  struct Row {
    std::function<void(SmppServer&)> change;
    const char* text;
  };
  const Row rows[] = {
      {[](SmppServer& t) { t.DeleteAccount("acme"); }, "Connection terminated - user account deleted"},
      {[](SmppServer& t) { t.PutAccount(Account().Smpp(false)); },
       "Connection terminated - SMPP access is not enabled for account"},
      {[](SmppServer& t) { t.PutAccount(Account().Password("other")); },
       "Connection terminated - account password is no longer valid"},
      {[](SmppServer& t) { t.PutAccount(Account().Restrict("10.*")); },
       "Connection terminated - IP address restrictions have changed"},
  };
  ASSERT_TRUE(WriteSettings("[TOLLAN]\r\nDebug=Yes\r\nSMPPServerValidateUserInterval=2\r\n"));
  for (const Row& row : rows) {
    PutAccount({});
    int yields = 0;
    fake_.onYield = [&](int, int* endFlag) {
      if (++yields == 1) row.change(*this);
      clock_.AdvanceMs(500);
      if (yields > 100) *endFlag = 1;  // never reached when the check works
    };
    const size_t before = CountOf(DebugLog(), row.text);
    RunConnection();
    EXPECT_EQ(CountOf(DebugLog(), row.text), before + 1) << row.text;
    EXPECT_LE(yields, 6) << row.text;
  }
}

// The account's throughput interval and forced sender follow its record: set at the bind and
// again at each check of the bound connection, an emptied field included.
TEST_F(SmppServer, ABoundConnectionFollowsTheAccountsThrottleAndForcedSender) {
  ASSERT_TRUE(WriteSettings("[TOLLAN]\r\nDebug=Yes\r\nSMPPServerValidateUserInterval=2\r\n"));
  PutAccount(Account().Throttle("10").Forced("Shop"));
  struct Seen {
    uint32_t intervalMs = 1;
    std::string sender = "(none)";
  } atBind, afterCheck;
  const auto look = [](Seen* seen) {
    UserState* state = FindUserState("acme");
    ASSERT_NE(state, nullptr);
    seen->intervalMs = state->throughputIntervalMs.load();
    std::lock_guard<std::recursive_mutex> hold(state->stateLock);
    seen->sender = state->forcedSender;
  };
  int yields = 0;
  fake_.onYield = [&](int, int* endFlag) {
    if (++yields == 1) {
      look(&atBind);
      PutAccount(Account());  // both fields emptied while bound
    }
    clock_.AdvanceMs(500);
    if (yields == 10) {
      look(&afterCheck);
      *endFlag = 1;
    }
  };
  RunConnection();
  EXPECT_EQ(fake_.accepted, 1);
  EXPECT_EQ(atBind.intervalMs, 100u);
  EXPECT_EQ(atBind.sender, "Shop");
  EXPECT_EQ(afterCheck.intervalMs, 0u);
  EXPECT_EQ(afterCheck.sender, "");
}

TEST_F(SmppServer, AnIdleClientIsDisconnectedUnlessTheLimitIsZero) {
  PutAccount({});
  for (const char* limit : {"2", "0"}) {
    ASSERT_TRUE(WriteSettings(std::string("[TOLLAN]\r\nDebug=Yes\r\nSMPPServerEnquireLink=") + limit + "\r\n"));
    int yields = 0;
    fake_.onYield = [&](int, int* endFlag) {
      clock_.AdvanceMs(1000);
      if (++yields == 10) *endFlag = 1;  // the client unbinds after 10 s
    };
    const size_t before = CountOf(DebugLog(), "Closing inactive connection");
    RunConnection();
    if (std::string(limit) == "2") {
      EXPECT_EQ(CountOf(DebugLog(), "Closing inactive connection"), before + 1);
      EXPECT_LE(yields, 3);
    } else {
      EXPECT_EQ(CountOf(DebugLog(), "Closing inactive connection"), before);
      EXPECT_EQ(yields, 10);
    }
  }
}

// ---- Delivery of the mailbox -------------------------------------------------------------------

TEST_F(SmppServer, TheOptionsTextNamesWhatTheMessageCarries) {
  UseDeliveryConnection();
  SmsMessageRecord message;
  EXPECT_EQ(SmppDeliveryOptionsText(message), "");
  std::snprintf(message.SMPPOptions, sizeof(message.SMPPOptions), "SMPPOption_foo=1");
  std::snprintf(message.ServiceType, sizeof(message.ServiceType), "WAP");
  std::snprintf(message.ModemName, sizeof(message.ModemName), "SMPP - 127.0.0.1:2775");
  std::snprintf(message.RouteName, sizeof(message.RouteName), "north");
  EXPECT_EQ(SmppDeliveryOptionsText(message),
            "SMPPOption_foo=1; ServiceType=WAP; SMSCRouteInfo=north; ModemName=SMPP - 127.0.0.1:2775");
  message.RouteName[0] = '\0';
  message.SMPPOptions[0] = '\0';
  EXPECT_EQ(SmppDeliveryOptionsText(message),
            "ServiceType=WAP; SMSCRouteInfo=SMPP - 127.0.0.1:2775; ModemName=SMPP - 127.0.0.1:2775");
}

TEST_F(SmppServer, EachStatusDecidesTheFileAndItsRetrySection) {
  UseDeliveryConnection();
  struct Row {
    int status;
    bool kept;
    bool flagged;
    uint32_t counted;
  };
  const Row rows[] = {
      {0, false, false, 1}, {88, true, false, 0}, {20, true, false, 0},
      {0x45, false, false, 0}, {kSmppCannotEncode, true, false, 0},
      {static_cast<int>(0xFFFF0001u), true, true, 0},
  };
  for (const Row& row : rows) {
    const uint32_t countedBefore = connection_.account->messageCounter.load();
    const std::string path =
        Put("M.REQ", "[SMS]\r\nSender=111\r\nPhoneNumber=222\r\nData=hello\r\n"
                     "[ErrorDetail]\r\nRetryCount=0\r\nLastRetryTime=20000101000000\r\n");
    fake_.statuses = {row.status};
    EXPECT_TRUE(DeliverMailboxFile(connection_, path) || row.flagged);
    EXPECT_EQ(fs::exists(path), row.kept) << row.status;
    EXPECT_EQ(GetSocketActivityFlag(pair_[0]) != 0, row.flagged) << row.status;
    EXPECT_EQ(connection_.account->messageCounter.load() - countedBefore, row.counted);
    if (row.kept) {
      const std::string text = ReadTextFile(path);
      EXPECT_EQ(CountOf(text, "[ErrorDetail]"), 1u) << text;
      const SmsMessageRecord record = Load(path);
      EXPECT_EQ(record.RetryCount, 1) << row.status;
      EXPECT_NE(record.LastRetryTime.year, 2000) << row.status;
      EXPECT_STREQ(record.Data, "hello");
      fs::remove(path);
    }
  }
  EXPECT_NE(DebugLog().find("SMPP Client failed to respond, terminating connection"), std::string::npos);
  ASSERT_EQ(fake_.delivered.size(), 6u);
  EXPECT_EQ(fake_.delivered[0].messageId, "M");
}

TEST_F(SmppServer, RetriesRecipientsAndSendersDecideWhetherAFileIsOffered) {
  UseDeliveryConnection();
  const std::string worn = Put("A.REQ", "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n"
                                        "[ErrorDetail]\r\nRetryCount=21\r\n");
  const std::string senderOnly = Put("B.REQ", "[SMS]\r\nSender=5551\r\nData=y\r\n");
  const std::string neither = Put("C.REQ", "[SMS]\r\nData=z\r\n");
  const std::string waiting = Put("D.REQ", "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=w\r\n"
                                           "[ErrorDetail]\r\nRetryCount=3\r\nLastRetryTime=29991231235959\r\n");
  EXPECT_TRUE(DeliverMailboxPass(connection_, mailbox_));
  EXPECT_FALSE(fs::exists(worn));
  EXPECT_FALSE(fs::exists(senderOnly));
  EXPECT_FALSE(fs::exists(neither));
  EXPECT_TRUE(fs::exists(waiting));
  ASSERT_EQ(fake_.delivered.size(), 1u);
  EXPECT_EQ(fake_.delivered[0].sender, "5551");
  EXPECT_EQ(fake_.delivered[0].recipient, "1");
}

TEST_F(SmppServer, AWindowOfTenKeepsTheEleventhWaitingUntilOneCompletes) {
  UseDeliveryConnection();
  connection_.windowSize = 10;
  const uint32_t countedBefore = connection_.account->messageCounter.load();
  for (int i = 0; i < 11; ++i) Put("F" + std::to_string(i) + ".REQ", "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n");
  unsigned inFlightWhenWaiting = 0;
  fake_.onYield = [&](int mode, int*) {
    EXPECT_EQ(mode, 0);
    inFlightWhenWaiting = fake_.InFlight();
    Complete(OpenEntries().front(), 0);
  };
  EXPECT_TRUE(DeliverMailboxPass(connection_, mailbox_));
  EXPECT_EQ(inFlightWhenWaiting, 10u);
  EXPECT_EQ(fake_.maxInFlight, 10u);
  ASSERT_EQ(fake_.handedOver, 11u);
  EXPECT_EQ(SmppServerAsyncQDepth(connection_.queue), 10u);
  for (SmppAsyncSlot* slot : OpenEntries()) Complete(slot, 0);
  EXPECT_EQ(CheckSmppServerAsyncQ(connection_.queue, 20), 10u);
  EXPECT_EQ(SmppServerAsyncQDepth(connection_.queue), 0u);
  EXPECT_TRUE(fs::is_empty(mailbox_));
  EXPECT_EQ(connection_.account->messageCounter.load() - countedBefore, 11u);
}

TEST_F(SmppServer, CancellationCompletesEveryEntryOnce) {
  UseDeliveryConnection();
  connection_.windowSize = 10;
  for (int i = 0; i < 3; ++i) Put("G" + std::to_string(i) + ".REQ", "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n");
  EXPECT_TRUE(DeliverMailboxPass(connection_, mailbox_));
  ASSERT_EQ(fake_.handedOver, 3u);
  Complete(OpenEntries()[1], 0);  // answered before the end
  CancelSmppServerAsyncQ(connection_.queue);
  for (SmppAsyncSlot* slot : OpenEntries()) {
    EXPECT_EQ(slot->cancel.load(), 1);
    Complete(slot, kSmppTimeout);  // the engine's end of a cancelled entry
  }
  EXPECT_EQ(CheckSmppServerAsyncQ(connection_.queue, 100), 3u);
  EXPECT_EQ(CheckSmppServerAsyncQ(connection_.queue, 100), 0u);
  EXPECT_EQ(SmppServerAsyncQDepth(connection_.queue), 0u);
  EXPECT_FALSE(fs::exists(mailbox_ + "G1.REQ"));
  for (const char* kept : {"G0.REQ", "G2.REQ"}) {
    ASSERT_TRUE(fs::exists(mailbox_ + kept));
    EXPECT_EQ(Load(mailbox_ + kept).RetryCount, 1) << kept;
  }
}

TEST_F(SmppServer, AClosingConnectionDrainsItsWindowBeforeItLetsGo) {
  PutAccount({});
  ASSERT_TRUE(WriteSettings("[TOLLAN]\r\nDebug=Yes\r\n\r\n[SMPPServerAsyncWindowSize]\r\nacme=5\r\n"));
  const std::string mailbox = Mailbox();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteTextFile(mailbox + "H" + std::to_string(i) + ".REQ",
                              "[SMS]\r\nSender=1\r\nPhoneNumber=2\r\nData=x\r\n"));
  }
  int yields = 0;
  fake_.onYield = [&](int mode, int* endFlag) {
    ++yields;
    if (yields == 1) {
      EXPECT_EQ(fake_.handedOver, 3u);
      *endFlag = 1;  // the client unbinds with three deliveries unanswered
      return;
    }
    EXPECT_EQ(mode, 1);
    for (SmppAsyncSlot* slot : OpenEntries()) {
      if (slot->cancel.load() != 0) Complete(slot, kSmppTimeout);
    }
  };
  RunConnection();
  ASSERT_EQ(fake_.handedOver, 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Load(mailbox + "H" + std::to_string(i) + ".REQ").RetryCount, 1);
  }
}

// ---- The listener ----------------------------------------------------------------------------

int ConnectToLoopback(unsigned port) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(client);
    return -1;
  }
  return client;
}

// Waits (real time) until every connection thread has ended after the stop. A thread that was
// draining its closing connection when the stop came pauses on the clock before it ends, so
// the clock moves meanwhile.
bool ConnectionThreadsEnd(ManualClock& clock) {
  return WaitUntil(20000, [&clock] {
    clock.AdvanceMs(100);
    return GetRunningWorkerCount() == 0;
  });
}

// Stops the listener thread as the program's stop does, waits for its connection threads and
// gives the fixture's clock back.
void StopListener(std::thread& listener, ManualClock& manual, Clock& fixtureClock) {
  g_Gateway.stopFlag = 1;
  WakeSmppListeners();
  listener.join();
  EXPECT_TRUE(ConnectionThreadsEnd(manual));
  g_Gateway.stopFlag = 0;
  InstallClock(&fixtureClock);
}

// Writes the settings file with the SMPP port and the given lines, and starts the listener
// thread; true once it listens on the port.
bool StartListener(const std::string& ini, unsigned port, const std::string& lines, std::thread* listener) {
  if (!WriteTextFile(ini, "[TOLLAN]\r\nDebug=Yes\r\n" + lines + "SMPPPort=" + std::to_string(port) + "\r\n")) {
    return false;
  }
  IniDropCache(ini);
  *listener = std::thread(ThreadListenForSMPPConnections, nullptr);
  return WaitUntil(10000, [&] { return g_Gateway.smpp.socket.load() >= 0 && g_Gateway.smpp.port.load() == port; });
}

// True when the server has closed the connection (an end of stream waits to be read).
bool ClosedByServer(int fd) {
  char byte = 0;
  return recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
}

TEST_F(SmppServer, TheListenerServesItsPortFollowsAChangeAndWakesAtOnceForTheStop) {
  ManualClock manual;
  InstallClock(&manual);
  PutAccount({});
  const unsigned first = FindFreePort();
  const unsigned second = FindFreePort();
  const std::string ini = dir_.File("TOLLAN.INI");
  const auto setPort = [&](unsigned port) {
    ASSERT_TRUE(WriteTextFile(ini, "[TOLLAN]\r\nDebug=Yes\r\nSMPPPort=" + std::to_string(port) + "\r\n"));
    IniDropCache(ini);
  };
  setPort(first);
  std::thread listener(ThreadListenForSMPPConnections, nullptr);
  const auto listening = [](unsigned port) {
    return g_Gateway.smpp.socket.load() >= 0 && g_Gateway.smpp.port.load() == port;
  };
  ASSERT_TRUE(WaitUntil(10000, [&] { return listening(first); }));

  // A client binds and is served by a thread, which ends when the client unbinds.
  const int client = ConnectToLoopback(first);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(SendBind(client));
  EXPECT_TRUE(WaitForBinds(1));
  close(client);

  // A new port moves the listener after its next wait.
  setPort(second);
  EXPECT_TRUE(WaitUntil(10000, [&] {
    manual.AdvanceMs(1000);
    return listening(second);
  }));
  EXPECT_LT(ConnectToLoopback(first), 0);
  EXPECT_NE(DebugLog().find("Closing SMPP port " + std::to_string(first) + ", opening SMPP port " +
                            std::to_string(second)),
            std::string::npos);

  // The stop: woken, the listener closes its own socket and ends without the clock moving.
  g_Gateway.stopFlag = 1;
  WakeSmppListeners();
  listener.join();
  EXPECT_EQ(g_Gateway.smpp.socket.load(), -1);
  EXPECT_TRUE(ConnectionThreadsEnd(manual));
  g_Gateway.stopFlag = 0;
  InstallClock(&clock_);
}

// Connections that never bind wait in the door, costing no thread: past the port's limit the
// oldest of them are closed to let newcomers in, and a bind on a waiting one is served at once.
TEST_F(SmppServer, PastThePendingLimitTheOldestWaitingConnectionsGoAndABindIsStillServed) {
  ManualClock manual;
  InstallClock(&manual);
  PutAccount({});
  const unsigned port = FindFreePort();
  const std::string ini = dir_.File("TOLLAN.INI");
  // The port's own limit: no limit per peer here (all clients come from one address).
  std::thread listener;
  ASSERT_TRUE(StartListener(ini, port, "SMPPServerMaxPendingConnectionsPerPeer=0\r\n", &listener));
  const int threadsWithoutClients = GetRunningWorkerCount();

  // 150 clients connect and send nothing: the fifty that came first are closed for the
  // hundred after them, which wait for their binds without a thread each.
  std::vector<int> clients;
  for (int i = 0; i < 150; ++i) {
    clients.push_back(ConnectToLoopback(port));
    ASSERT_GE(clients.back(), 0);
  }
  ASSERT_TRUE(WaitUntil(10000, [&] { return CountOf(DebugLog(), "closed to admit one from") == 50; }));
  ASSERT_TRUE(WaitUntil(10000, [&] {
    size_t closed = 0;
    for (const int fd : clients) closed += ClosedByServer(fd) ? 1 : 0;
    return closed == 50;
  }));
  for (int i = 0; i < 150; ++i) EXPECT_EQ(ClosedByServer(clients[i]), i < 50) << i;
  EXPECT_LE(GetRunningWorkerCount(), threadsWithoutClients + 1) << "the door's thread";

  // A bind on a waiting connection is served at once, and its place is free again.
  ASSERT_TRUE(SendBind(clients[149]));
  EXPECT_TRUE(WaitForBinds(1));
  const int late = ConnectToLoopback(port);
  ASSERT_GE(late, 0);
  ASSERT_TRUE(SendBind(late));
  EXPECT_TRUE(WaitForBinds(2));

  close(late);
  for (int fd : clients) close(fd);
  StopListener(listener, manual, clock_);
}

TEST_F(SmppServer, OnePeerCannotHoldEveryPlaceWaitingForABind) {
  ManualClock manual;
  InstallClock(&manual);
  PutAccount({});
  const unsigned port = FindFreePort();
  const std::string ini = dir_.File("TOLLAN.INI");
  std::thread listener;
  ASSERT_TRUE(StartListener(ini, port, "", &listener));

  // One address opens 15 connections and binds on none: it holds ten waiting places at most
  // (the default "SMPPServerMaxPendingConnectionsPerPeer"); each one past them closes its own
  // oldest.
  std::vector<int> holder;
  for (int i = 0; i < 15; ++i) {
    holder.push_back(ConnectFromLoopback("127.0.0.2", port));
    ASSERT_GE(holder.back(), 0);
  }
  ASSERT_TRUE(WaitUntil(10000, [&] { return CountOf(DebugLog(), "its address holds its share") == 5; }));
  ASSERT_TRUE(WaitUntil(10000, [&] { return ClosedByServer(holder[4]); }));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(ClosedByServer(holder[i]), i < 5) << i;

  // Another address still gets in and binds, and so does the holder.
  const int other = ConnectFromLoopback("127.0.0.1", port);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(SendBind(other));
  EXPECT_TRUE(WaitForBinds(1));
  ASSERT_TRUE(SendBind(holder[14]));
  EXPECT_TRUE(WaitForBinds(2));

  close(other);
  for (int fd : holder) close(fd);
  StopListener(listener, manual, clock_);
}

}  // namespace
