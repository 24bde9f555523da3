// The asynchronous receive side of an SMPP link with a window, against a scripted engine:
// how many drain threads a link starts, that they answer received messages only after storing
// them, that the end of the branch stops them all (and gives up on a stuck one without
// freeing what it still uses), and the window's cap by the open-file limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/thread_table.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/frame/open_file_limit.h"
#include "gateway/smsc/smpp/receive/smpp_receive.h"
#include "gateway/smsc/smpp/smpp_link.h"
#include "gateway/smsc/smpp/smpp_link_internal.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/gateway/smsc/smpp/scripted_smpp_engine.h"
#include "tests/support/inbound_entry_state.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kEventWord = "SmppReceiveAsync";
constexpr const char* kThreadName = "ThreadProcessSMPPReceiveAsyncQ";

// Polls on the real clock (the installed clock may stand still); false when it never held.
bool WaitUntil(const std::function<bool()>& condition, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int DrainThreadsInTable() {
  int count = 0;
  for (unsigned number = 1; number <= kThreadTableSize; ++number)
    if (std::string(GetThreadDescription(number)) == kThreadName) ++count;
  return count;
}

size_t FilesUnder(const std::string& folder) {
  size_t count = 0;
  if (!fs::exists(folder)) return 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) ++count;
  return count;
}

// What the scripted engine's receive queue holds and what its drain calls saw.
struct ReceiveScript {
  std::mutex mutex;
  std::condition_variable released;
  std::deque<std::string> queued;  // texts of messages waiting in the engine
  std::vector<int> answers;        // the callback's answers, in drain order
  std::vector<std::string> names;  // the connection names the drains were called with
  std::atomic<int> calls{0};
  std::atomic<int> inside{0};
  bool block = false;  // drains wait here until released
};
ReceiveScript* g_script = nullptr;

// The engine's SMPPReceiveFromAsyncQ: runs the callback for each queued message.
void ScriptReceiveFromAsyncQ(const char* name) {
  ReceiveScript& script = *g_script;
  ++script.inside;
  ++script.calls;
  std::unique_lock<std::mutex> lock(script.mutex);
  script.names.push_back(name != nullptr ? name : "(null)");
  script.released.wait(lock, [&] { return !script.block; });
  while (!script.queued.empty()) {
    const std::string text = script.queued.front();
    script.queued.pop_front();
    lock.unlock();
    const int answer = SMPPReceiveMessageCallback(name, "+15550001", "+15550002", 0, 0, "",
                                                  text.c_str(), 0, 0, "", "");
    lock.lock();
    script.answers.push_back(answer);
  }
  --script.inside;
}

int ScriptConnect(int, const char*, const char*, uint16_t) { return -1; }
int ScriptCheckLinkStatus(int, void*, const char*) { return 0; }

SmppEngine ScriptedEngine() {
  SmppEngine engine;
  engine.setReceiveMessageCallback = ScriptSetCallback;
  engine.connect = ScriptConnect;
  engine.checkLinkStatus = ScriptCheckLinkStatus;
  engine.receiveFromAsyncQ = ScriptReceiveFromAsyncQ;
  return engine;
}

class SmppWindowReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    UseInboundDataFolder(dir_);
    g_script = &script_;
    SetSmppEngineForTest(&engine_);
    // Time stands still: a drain that happens was woken by the event, not by a time-out.
    InstallClock(&clock_);
  }

  void TearDown() override {
    seat_.link.reset();
    {
      std::lock_guard<std::mutex> lock(script_.mutex);
      script_.block = false;
    }
    script_.released.notify_all();
    // Threads left behind by a test end before the script goes away.
    EXPECT_TRUE(WaitUntil([] { return DrainThreadsInTable() == 0; }));
    SetSmppEngineForTest(nullptr);
    g_script = nullptr;
    DrainAccountingKeepAlive();
    CloseInboundEntryState();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
    SMSIniSetFilename(nullptr);
    InstallClock(nullptr);
  }

  void Configure(const std::string& tollanExtra, const std::string& connectionSettings) {
    const std::string path = dir_.File("TOLLAN.INI");
    const std::string connection = kScriptedSmppConnection;
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + connection + "\r\n" + tollanExtra +
                                        "[" + connection + "]\r\n" + "ReceiveSingleConnection=Yes\r\n" + connectionSettings));
    SMSIniSetFilename(path.c_str());
    IniDropCache(path);
    LoadGatewaySettings();
  }

  // The branch start as the connection frame runs it (a transceiver: no receiver thread).
  void StartBranch(const std::string& tollanExtra, const std::string& connectionSettings) {
    Configure(tollanExtra, connectionSettings);
    seat_ = ConnectionSeat();
    seat_.connectionNumber = 1;
    seat_.threadNumber = 1;
    seat_.connectionName = kScriptedSmppConnection;
    seat_.sectionName = kScriptedSmppConnection;
    seat_.kind = &SmppLinkKind();
    seat_.link = SmppLinkKind().open(seat_);
    ASSERT_TRUE(seat_.link);
  }

  void EndBranch() {
    seat_.link.reset();
  }

  void Queue(const std::string& text) {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.queued.push_back(text);
  }

  size_t Answers() {
    std::lock_guard<std::mutex> lock(script_.mutex);
    return script_.answers.size();
  }

  std::string DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

  TempDir dir_;
  ReceiveScript script_;
  SmppEngine engine_ = ScriptedEngine();
  ManualClock clock_;
  ConnectionSeat seat_;
};

TEST_F(SmppWindowReceive, BranchStartsDrainThreadsForAWindowAndEndStopsThemAll) {
  const struct {
    const char* name;
    std::string tollan;
    std::string connection;
    int expectedThreads;
  } cases[] = {
      {"no window: the side stays ended", "AsyncCallbackThreads=4\r\n", "WindowSize=0\r\n", 0},
      {"window, thread count empty: one", "", "WindowSize=10\r\n", 1},
      {"thread count 1: one", "AsyncCallbackThreads=1\r\n", "WindowSize=10\r\n", 1},
      {"thread count 3: three in all", "AsyncCallbackThreads=3\r\n", "WindowSize=10\r\n", 3},
      {"AsyncReceiveMessages off takes no part", "AsyncReceiveMessages=No\r\n",
       "WindowSize=5\r\n", 1},
      {"AsyncReceiveMessages on changes nothing either", "AsyncReceiveMessages=Yes\r\n",
       "WindowSize=0\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_.calls = 0;
    {
      std::lock_guard<std::mutex> lock(script_.mutex);
      script_.names.clear();
    }
    StartBranch(c.tollan, c.connection);
    if (c.expectedThreads == 0) {
      EXPECT_EQ(DrainThreadsInTable(), 0);
      EXPECT_EQ(SetEventForInterface(kEventWord, kScriptedSmppConnection), 0) << "nobody holds the event";
    } else {
      // The start returns only once a thread has registered.
      EXPECT_GE(DrainThreadsInTable(), 1);
      EXPECT_TRUE(WaitUntil([&] { return DrainThreadsInTable() == c.expectedThreads; }))
          << DrainThreadsInTable();
      // Each registered thread drains once before its first wait.
      EXPECT_TRUE(WaitUntil([&] { return script_.calls >= c.expectedThreads; }));
      std::lock_guard<std::mutex> lock(script_.mutex);
      for (const std::string& name : script_.names) EXPECT_EQ(name, kScriptedSmppConnection);
    }
    EndBranch();
    // Every thread closed its handle of the event before the end returned.
    EXPECT_EQ(SetEventForInterface(kEventWord, kScriptedSmppConnection), 0);
    EXPECT_TRUE(WaitUntil([] { return DrainThreadsInTable() == 0; }));
    EXPECT_EQ(DebugLog().find("did not end in time"), std::string::npos);
  }
}

TEST_F(SmppWindowReceive, EventWakesTheThreadsWhichStoreBeforeAnswering) {
  StartBranch("AsyncCallbackThreads=2\r\n", "WindowSize=10\r\n");
  ASSERT_TRUE(WaitUntil([&] { return script_.calls >= 2 && script_.inside == 0; }));

  // Two rounds, each woken by one set of the event as the engine does on a deliver_sm.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t before = Answers();
    Queue("first " + std::to_string(round));
    Queue("second " + std::to_string(round));
    EXPECT_EQ(SetEventForInterface(kEventWord, kScriptedSmppConnection), 1);
    EXPECT_TRUE(WaitUntil([&] { return Answers() == before + 2; })) << Answers();
  }
  {
    std::lock_guard<std::mutex> lock(script_.mutex);
    for (const int answer : script_.answers) EXPECT_EQ(answer, 0);
  }
  EXPECT_EQ(FilesUnder(dir_.File("SMS-IN")), 4u);

  // A message that cannot be stored is refused, so the SMS centre delivers it again.
  fs::remove_all(dir_.File("SMS-IN"));
  ASSERT_TRUE(WriteTextFile(dir_.File("SMS-IN"), "not a folder"));
  const size_t before = Answers();
  Queue("unstorable");
  EXPECT_EQ(SetEventForInterface(kEventWord, kScriptedSmppConnection), 1);
  ASSERT_TRUE(WaitUntil([&] { return Answers() == before + 1; }));
  std::lock_guard<std::mutex> lock(script_.mutex);
  EXPECT_EQ(script_.answers.back(), 0x08);
}

TEST_F(SmppWindowReceive, EndGivesUpOnAStuckThreadWhichStillEndsSafely) {
  Configure("", "WindowSize=10\r\n");
  {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.block = true;
  }
  std::shared_ptr<SmppReceiveAsyncControl> control = StartSmppReceiveAsync(kScriptedSmppConnection, 10);
  ASSERT_NE(control, nullptr);
  // The thread sits in the engine's drain (a callback that takes very long).
  ASSERT_TRUE(WaitUntil([&] { return script_.inside == 1; }));

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    StopSmppReceiveAsync(control);
    stopped = true;
  });
  // The end waits 150 x 100 ms on the program's clock, then goes on without the thread.
  for (int step = 0; step < 100000 && !stopped; ++step) {
    clock_.AdvanceMs(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stopper.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(script_.inside, 1) << "the stuck thread is still in the drain";
  EXPECT_NE(DebugLog().find("did not end in time"), std::string::npos) << DebugLog();

  // Released, it ends on its own and gives back the shared state last (ASan would report a
  // use after free if the seat had freed it).
  control.reset();
  {
    std::lock_guard<std::mutex> lock(script_.mutex);
    script_.block = false;
  }
  script_.released.notify_all();
  EXPECT_TRUE(WaitUntil([] { return DrainThreadsInTable() == 0; }));
  EXPECT_EQ(SetEventForInterface(kEventWord, kScriptedSmppConnection), 0);
}

TEST_F(SmppWindowReceive, ReceiveSideWithoutWindowIsNull) {
  Configure("AsyncCallbackThreads=3\r\n", "");
  EXPECT_EQ(StartSmppReceiveAsync(kScriptedSmppConnection, 0), nullptr);
  StopSmppReceiveAsync(nullptr);  // the end of a branch without the side
  EXPECT_EQ(DrainThreadsInTable(), 0);
}

// ---- The window under the open-file limit ------------------------------------------------------

TEST(SmppWindowReceiveOpenFiles, WindowCapLeavesAReserve) {
  const struct {
    uint64_t limit;
    unsigned expectedCap;
  } cases[] = {
      {0, 1},          // nothing to go on: still a window of one
      {200, 1},        // all of it is the reserve
      {257, 1},
      {300, 44},       // the fixed reserve of 256
      {1024, 768},     // the usual soft limit
      {4096, 3072},    // a quarter kept back
      {1048576, 786432},
      {RLIM_INFINITY, ~0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(WindowCapForOpenFileLimit(c.limit), c.expectedCap);
  }
}

// Puts the soft limit back however the test ends.
class SoftLimitGuard {
 public:
  SoftLimitGuard() { getrlimit(RLIMIT_NOFILE, &saved_); }
  ~SoftLimitGuard() { setrlimit(RLIMIT_NOFILE, &saved_); }
  const rlimit& saved() const { return saved_; }

 private:
  rlimit saved_{};
};

bool SetSoftLimit(rlim_t soft) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = soft;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST_F(SmppWindowReceive, WindowIsCappedByTheSoftLimitWithADebugLine) {
  Configure("", "");
  SoftLimitGuard guard;
  if (guard.saved().rlim_max != RLIM_INFINITY && guard.saved().rlim_max < 1024)
    GTEST_SKIP() << "hard open-file limit below 1024";
  ASSERT_TRUE(SetSoftLimit(1024));
  const struct {
    unsigned window;
    unsigned expected;
  } cases[] = {{0, 0}, {1, 1}, {10, 10}, {768, 768}, {769, 768}, {5000, 768}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(CapWindowByOpenFileLimit(c.window), c.expected);
  }
  const std::string log = DebugLog();
  EXPECT_NE(log.find("WindowSize 5000 reduced to 768 by the open-file limit"), std::string::npos)
      << log;
  EXPECT_NE(log.find("WindowSize 769 reduced to 768 by the open-file limit"), std::string::npos);
  EXPECT_EQ(log.find("WindowSize 10 reduced"), std::string::npos);
}

TEST(SmppWindowReceiveOpenFiles, StartRaisesTheSoftLimitToTheHardLimit) {
  SoftLimitGuard guard;
  const rlim_t hard = guard.saved().rlim_max;
  if (hard != RLIM_INFINITY && hard <= 64) GTEST_SKIP() << "hard open-file limit too low";
  ASSERT_TRUE(SetSoftLimit(64));
  const uint64_t raised = RaiseOpenFileLimit();
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, now.rlim_max);
  EXPECT_EQ(raised, now.rlim_cur);
  // Already at the hard limit: nothing changes.
  EXPECT_EQ(RaiseOpenFileLimit(), raised);
}

}  // namespace
