// test-exports
// The WSP road of the inbound MMS thread with this build's libteodra.so: a WAP gateway
// without a port whose WSP port refuses (nothing listens there) and a dial-up profile
// (dial-up not offered) are retried with their debug lines and fetch nothing; a modem named by UseModem is taken from
// the module's sharing, reset on every fifth attempt, given back at the end of a pass and to
// its SMS link when the link asks for it.
#include "gateway/wap/inbound_mms.h"

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/stepping_clock.h"

namespace {

using namespace inbound_mms_test;

class InboundMmsRetrieval : public InboundMmsFolder {
 protected:
  void SetUp() override {
    // The first binding of the process decides where the module comes from: this build's.
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    InboundMmsFolder::SetUp();
    ASSERT_NE(BindWapLibrary(), nullptr);
  }

  void TearDown() override {
    // A thread the test started ends (the stop flag set), and the flag is down again.
    if (thread_.joinable()) {
      SetShutdownFlag();
      thread_.join();
    }
    g_Gateway.stopFlag = 0;
    InboundMmsFolder::TearDown();
  }

  // The debug log's lines from the first one holding from on.
  std::string LogFrom(const std::string& from) const {
    const std::string log = ReadDebugLog(data_);
    const size_t at = log.find(from);
    return at == std::string::npos ? "" : log.substr(at);
  }

  std::thread thread_;
};

// The lines in this order within text.
bool InOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    at = text.find(line, at);
    if (at == std::string::npos) return false;
    at += line.size();
  }
  return true;
}

TEST_F(InboundMmsRetrieval, WspRoadsThatCannotBeTakenAreRetriedWithTheirLines) {
  const struct {
    const char* name;
    const char* keys;
    std::vector<std::string> lines;
  } cases[] = {
      // No gateway on 127.0.0.10: its port-unreachable answer ends the WSP connect at once.
      {"gateway without a port, nothing listening", "WAPGatewayIP=127.0.0.10\r\n",
       {"Processing 0000AAAA.Q...", "mm1 - unable to connect to WAP Gateway 127.0.0.10"}},
      {"dial-up profile", "WAPGatewayIP=127.0.0.1:9\r\nUseDial=Yes\r\nDialUpProfile=Operator MMS\r\n",
       {"Processing 0000AAAA.Q...", "Before WSPRasDial - Operator MMS", "After WSPRasDial - failed"}},
  };
  for (const auto& c : cases) {
    SetSettings(c.keys);
    const std::string path = Queue("0000AAAA.Q");
    EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u) << c.name;
    EXPECT_EQ(ReadInboundMmsEntry(ReadTextFile(path)).retryCount, 1u) << c.name;
    EXPECT_TRUE(InOrder(LogFrom("Processing 0000AAAA.Q"), c.lines)) << c.name << "\n" << ReadDebugLog(data_);
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(centre_->Requests().empty());
  EXPECT_EQ(Stored(), 0u);
}

TEST_F(InboundMmsRetrieval, DialUpModemIsSharedResetEveryFifthTryAndGivenBack) {
  SteppingClock clock;  // the pause before a modem reset passes at once
  InstallClock(&clock);
  SetSettings("WAPGatewayIP=127.0.0.1:9\r\nUseDial=Yes\r\nDialUpProfile=Operator MMS\r\nUseModem=COM3\r\n");
  const struct {
    unsigned retryCount;
    bool reset;
  } cases[] = {{4, false}, {5, true}};
  for (const auto& c : cases) {
    const std::string mark = "RetryCount=" + std::to_string(c.retryCount) + "\r\n";
    Queue("0000AAAA.Q", "FirstAttemptTime=20200101000000\r\n" + mark + "LastRetryTime=20200101000000\r\n");
    const size_t before = ReadDebugLog(data_).size();
    ProcessInboundMMSFolder(folder_);
    const std::string log = ReadDebugLog(data_).substr(before);
    EXPECT_TRUE(InOrder(log, {"Before ModemAllocate - COM3", "After ModemAllocate - COM3 - OK",
                              "Before WSPRasDial - Operator MMS", "After WSPRasDial - failed",
                              "Before ModemRelease - COM3", "After ModemRelease - COM3"}))
        << log;
    EXPECT_EQ(log.find("No reset registered for modem COM3") != std::string::npos, c.reset) << c.retryCount;
  }
  // Given back: the modem is free for its SMS link at once.
  auto allocate = ModuleEntryAs<uintptr_t (*)(const char*, unsigned, const volatile int*)>(BoundModule::kTeodra,
                                                                                          "ModemAllocate");
  auto release = ModuleEntryAs<void (*)(uintptr_t)>(BoundModule::kTeodra, "ModemRelease");
  ASSERT_NE(allocate, nullptr);
  ASSERT_NE(release, nullptr);
  const uintptr_t link = allocate("com3", 0, nullptr);
  EXPECT_NE(link, 0u);
  if (link != 0) release(link);  // the module's sharing lives as long as the process
}

TEST_F(InboundMmsRetrieval, HeldModemWantedByItsLinkIsGivenBackAfterThePass) {
  SteppingClock clock;  // the pauses between passes take no real time
  InstallClock(&clock);
  SetSettings("WAPGatewayIP=127.0.0.1:9\r\nUseDial=Yes\r\nDialUpProfile=Operator MMS\r\nUseModem=COM3\r\n");
  Queue("0000AAAA.Q");
  thread_ = std::thread(ThreadProcessInboundMMS, new std::string("COM9"));
  // The thread ends before the clock it reads goes, whatever way the test ends.
  struct StopFirst {
    std::thread& thread;
    ~StopFirst() {
      if (!thread.joinable()) return;
      SetShutdownFlag();
      thread.join();
    }
  } stopFirst{thread_};
  // The thread keeps the modem after its failed dial, for its next attempt.
  EXPECT_TRUE(WaitUntil(10000, [&] {
    return ReadDebugLog(data_).find("After ModemAllocate - COM3 - OK") != std::string::npos;
  }));
  auto allocate = ModuleEntryAs<uintptr_t (*)(const char*, unsigned, const volatile int*)>(BoundModule::kTeodra,
                                                                                          "ModemAllocate");
  auto release = ModuleEntryAs<void (*)(uintptr_t)>(BoundModule::kTeodra, "ModemRelease");
  ASSERT_NE(allocate, nullptr);
  ASSERT_NE(release, nullptr);
  // The SMS link asks for it: the thread gives it back after its pass. The time follows real
  // time from here, so the link's wait is not used up by its own looks while the thread waits
  // for a processor.
  clock.FollowRealTime();
  const uintptr_t link = allocate("COM3", 30, nullptr);
  ASSERT_NE(link, 0u);
  // The thread writes its line after the release that handed the modem over.
  EXPECT_TRUE(WaitUntil(10000, [&] {
    return ReadDebugLog(data_).find("After ModemRelease - COM3") != std::string::npos;
  }));
  const std::string log = ReadDebugLog(data_);
  EXPECT_TRUE(InOrder(log, {"After ModemAllocate - COM3 - OK", "After WSPRasDial - failed", "Before ModemRelease - COM3",
                            "After ModemRelease - COM3"}))
      << log;
  release(link);
  SetShutdownFlag();
  thread_.join();
  EXPECT_FALSE(Exists(folder_ + "MMSINQ.LCK"));  // removed by its holder at the end
}

}  // namespace
