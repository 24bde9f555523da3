// The thread table and thread frame, connection-name encoding and the counted heap blocks.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/state/thread_frame.h"
#include "foundation/base/thread_table.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

class ThreadTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Thread frames install the crash handling, which looks up the private data folder.
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    ResetDataDirectoriesForTest();
    ClearThreadTable();
  }
  void TearDown() override {
    ClearThreadTable();
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
  }

  // Debug log on in a temporary data folder; returns the log's path.
  std::string EnableDebugLog() {
    ResetDebugLogForTest();
    auto options = std::make_shared<GatewayOptions>();
    options->debug = true;
    PublishGatewayOptions(options);
    return dir_.File("LOGS/SMSDEBUG.LOG");
  }

  TempDir dir_;
};

TEST_F(ThreadTable, The4097thSlotGivesZero) {
  for (unsigned expected = 1; expected <= kThreadTableSize; ++expected) {
    ASSERT_EQ(AssignThreadNumber("filler"), expected);
  }
  EXPECT_EQ(AssignThreadNumber("one too many"), 0u);
  EXPECT_EQ(GetThreadNumber(), 0u);  // a thread without a slot shows [0]
}

TEST_F(ThreadTable, SlotIsTheThreadsOwnAndFreedOnRelease) {
  const std::string longName(150, 'n');
  unsigned inside = 0;
  std::string description;
  std::thread worker([&] {
    inside = AssignThreadNumber(longName.c_str());
    description = GetThreadDescription(inside);
    EXPECT_EQ(GetThreadNumber(), inside);
    EXPECT_EQ(ReleaseThreadNumber(), inside);
    EXPECT_EQ(GetThreadNumber(), 0u);
    EXPECT_EQ(ReleaseThreadNumber(), 0u);
  });
  worker.join();
  ASSERT_NE(inside, 0u);
  EXPECT_EQ(description, std::string(kThreadDescriptionMax, 'n'));
  EXPECT_STREQ(GetThreadDescription(inside), "");
  EXPECT_EQ(GetThreadNumber(), 0u);  // the main thread never had one
  EXPECT_EQ(AssignThreadNumber("reused"), inside);  // the freed slot is the first free one
}

TEST_F(ThreadTable, ClearedTableIsNotReportedAsStillOwned) {
  const unsigned number = AssignThreadNumber("main");
  ASSERT_EQ(GetThreadNumber(), number);
  ClearThreadTable();
  EXPECT_EQ(GetThreadNumber(), 0u);
  std::thread other([] { AssignThreadNumber("other"); });  // takes slot 1 again
  other.join();
  EXPECT_EQ(GetThreadNumber(), 0u);
}

TEST_F(ThreadTable, RunningCountNeverGoesBelowZero) {
  DecrementThreadCount();
  EXPECT_EQ(GetRunningWorkerCount(), 0);
  IncrementThreadCount();
  IncrementThreadCount();
  EXPECT_EQ(GetRunningWorkerCount(), 2);
  DecrementThreadCount();
  DecrementThreadCount();
  DecrementThreadCount();
  EXPECT_EQ(GetRunningWorkerCount(), 0);
}

TEST_F(ThreadTable, ThreadFrameHoldsCountSlotAndAltStackForTheThreadsLife) {
  unsigned number = 0;
  int countInside = 0;
  std::string description;
  bool altStackInside = false;
  stack_t before{};
  stack_t after{};
  std::thread worker([&] {
    sigaltstack(nullptr, &before);
    {
      ThreadFrame frame("ThreadScanAlerts");
      number = frame.Number();
      countInside = GetRunningWorkerCount();
      description = GetThreadDescription(GetThreadNumber());
      stack_t current{};
      sigaltstack(nullptr, &current);
      altStackInside = (current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= 64 * 1024 &&
                       current.ss_sp != before.ss_sp;
    }
    sigaltstack(nullptr, &after);
  });
  worker.join();
  EXPECT_NE(number, 0u);
  EXPECT_EQ(countInside, 1);
  EXPECT_EQ(description, "ThreadScanAlerts");
  EXPECT_TRUE(altStackInside);
  EXPECT_EQ(after.ss_sp, before.ss_sp);  // the thread's earlier stack (if any) is back
  EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
  EXPECT_EQ(GetRunningWorkerCount(), 0);
  EXPECT_STREQ(GetThreadDescription(number), "");
}

// A stop that waits for the running workers must see a worker its spawner has just started,
// before that thread has run a line; the worker's frame takes over the count (not adding one),
// and a body without a frame still gives it back.
TEST_F(ThreadTable, WorkerCountsFromItsStartUntilItsBodyEnds) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool done = false;
    int countInFrame = -1;
  };
  for (const bool withFrame : {true, false}) {
    Gate gate;
    auto body = [](void* argument) {
      Gate& g = *static_cast<Gate*>(argument);
      std::unique_lock<std::mutex> hold(g.lock);
      g.changed.wait(hold, [&] { return g.open; });
      hold.unlock();
      int count = GetRunningWorkerCount();
      if (g.countInFrame == 0) {  // asked for a frame
        ThreadFrame frame("ThreadProcessConnection");
        count = GetRunningWorkerCount();
      }
      hold.lock();
      g.countInFrame = count;
      g.done = true;
      g.changed.notify_all();
    };
    gate.countInFrame = withFrame ? 0 : -1;
    ASSERT_TRUE(BeginWorkerThread(body, &gate));
    EXPECT_EQ(GetRunningWorkerCount(), 1) << withFrame;  // counted before the thread runs
    {
      std::unique_lock<std::mutex> hold(gate.lock);
      gate.open = true;
      gate.changed.notify_all();
      gate.changed.wait(hold, [&] { return gate.done; });
    }
    EXPECT_EQ(gate.countInFrame, 1) << withFrame;
    // The thread gives its count back after the body returns: wait for it, not on a clock.
    while (GetRunningWorkerCount() != 0) std::this_thread::yield();
    EXPECT_EQ(GetRunningWorkerCount(), 0) << withFrame;
  }
}

TEST_F(ThreadTable, ConnectionNameTable) {
  struct NameCase {
    const char* name;
    const char* encoded;
  };
  const NameCase cases[] = {
      {"SMPP - host:99", "SMPP - host:99"},
      {"COM1", "Modem - COM1"},
      {"Modem [A]", "Modem - Modem \\x5BA\\x5D"},
      {"smpp - lower case prefix", "smpp - lower case prefix"},
      {"HTTP - a", "HTTP - a"},
      {"UCP - a", "UCP - a"},
      {"CIMD - a", "CIMD - a"},
      {"IPModem - a", "IPModem - a"},
      {"SarvoSMSModem - [x]", "SarvoSMSModem - \\x5Bx\\x5D"},
      {"SMPP-nospace", "Modem - SMPP-nospace"},
      {"", "Modem - "},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(EncodeConnectionName(std::string(c.name)), c.encoded) << c.name;
  }
  EXPECT_EQ(DecodeConnectionName(std::string("Modem - Modem \\x5BA\\x5D")), "Modem - Modem [A]");
  EXPECT_EQ(DecodeConnectionName(std::string("a \\x5b \\X5D \\x5")), "a \\x5b \\X5D \\x5");

  // The buffer forms may write over their input, and cut to the buffer's size.
  char buffer[64] = "Modem [A]";
  EncodeConnectionName(buffer, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "Modem - Modem \\x5BA\\x5D");
  DecodeConnectionName(buffer, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "Modem - Modem [A]");
  char small[10];
  EncodeConnectionName("COM1[2]", small, sizeof(small));
  EXPECT_STREQ(small, "Modem - C");
}

TEST_F(ThreadTable, GWmallocOfZeroGivesSixtyFourZeroBytes) {
  const unsigned before = GWLiveBlockCount();
  auto* block = static_cast<unsigned char*>(GWmalloc(0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(GWLiveBlockCount(), before + 1);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0) << i;
  EXPECT_NE(GWfree(block), 0);
  EXPECT_EQ(GWLiveBlockCount(), before);
}

TEST_F(ThreadTable, GWfreeOfAForeignPointerReportsErrorAndFreesNothing) {
  const std::string logPath = EnableDebugLog();
  char* block = static_cast<char*>(GWmalloc(100));
  ASSERT_NE(block, nullptr);
  const unsigned live = GWLiveBlockCount();
  int onStack = 0;
  void* fromMalloc = malloc(32);
  EXPECT_EQ(GWfree(&onStack), 0);
  EXPECT_EQ(GWfree(fromMalloc), 0);
  EXPECT_EQ(GWfree(block + 16), 0);  // inside a live block
  EXPECT_EQ(GWrealloc(&onStack, 10), nullptr);
  EXPECT_EQ(GWLiveBlockCount(), live);
  free(fromMalloc);
  EXPECT_NE(GWfree(block), 0);
  EXPECT_EQ(GWfree(block), 0);  // a second free of the same block
  EXPECT_EQ(GWLiveBlockCount(), live - 1);
  EXPECT_NE(GWfree(nullptr), 0);

  const std::string log = ReadTextFile(logPath);
  size_t errors = 0;
  for (size_t at = log.find("GWfree:  Error\r\n"); at != std::string::npos;
       at = log.find("GWfree:  Error\r\n", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 4u);
  EXPECT_NE(log.find("GWrealloc:  Error\r\n"), std::string::npos);
}

TEST_F(ThreadTable, GWreallocZeroesNewBytesAndKeepsOld) {
  const unsigned before = GWLiveBlockCount();
  auto* block = static_cast<unsigned char*>(GWmalloc(10));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 10 + 64);  // the spare bytes belong to the caller too
  auto* grown = static_cast<unsigned char*>(GWrealloc(block, 5000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GWLiveBlockCount(), before + 1);
  for (int i = 0; i < 74; ++i) ASSERT_EQ(grown[i], 0xAB) << i;
  for (int i = 74; i < 5064; ++i) ASSERT_EQ(grown[i], 0) << i;

  auto* shrunk = static_cast<unsigned char*>(GWrealloc(grown, 1));
  ASSERT_NE(shrunk, nullptr);
  EXPECT_EQ(shrunk[0], 0xAB);
  EXPECT_EQ(GWLiveBlockCount(), before + 1);

  // A size that cannot be had: null, the old block still valid and counted.
  EXPECT_EQ(GWrealloc(shrunk, SIZE_MAX - 8), nullptr);
  EXPECT_EQ(shrunk[0], 0xAB);
  EXPECT_EQ(GWLiveBlockCount(), before + 1);
  EXPECT_NE(GWfree(shrunk), 0);
  EXPECT_EQ(GWLiveBlockCount(), before);
  EXPECT_EQ(GWmalloc(SIZE_MAX - 8), nullptr);
}

TEST_F(ThreadTable, Debug2WritesBlockCountsAndSlots) {
  const std::string logPath = EnableDebugLog();
  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  options->debug2 = true;
  PublishGatewayOptions(options);
  void* block = GWmalloc(1);
  const unsigned live = GWLiveBlockCount();
  GWfree(block);
  { ThreadFrame frame("ThreadProcessBulkQ"); }
  const std::string log = ReadTextFile(logPath);
  EXPECT_NE(log.find("GWmalloc:  Memory blocks = " + std::to_string(live) + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("GWfree:  Memory blocks = " + std::to_string(live - 1) + "\r\n"), std::string::npos);
  EXPECT_NE(log.find("AssignThreadNumber:  ThreadProcessBulkQ\r\n"), std::string::npos);
  EXPECT_NE(log.find("ReleaseThreadNumber:  ThreadProcessBulkQ\r\n"), std::string::npos);
}

}  // namespace
