// The gateway state: the stop flag (and byte 0 of the shared block) as the stop check of long
// sleeps once installed, and the debug log following each published snapshot's switches.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"

namespace {

class GatewayState : public ::testing::Test {
 protected:
  void TearDown() override {
    SetSleepStopCheck(nullptr);
    g_Gateway.stopFlag.store(0);
    g_Gateway.sharedBlock.store(nullptr);
    StopDebugLogForTest();
  }

  unsigned char sharedBlock_[512] = {};
};

TEST_F(GatewayState, StopFlagOrSharedBlockStopByteEndsLongSleepsOnceInstalled) {
  SetShutdownFlag();
  EXPECT_EQ(GetShutdownFlag(), 1);
  EXPECT_FALSE(SleepStopRequested());  // nothing installed yet: the platform knows no flag

  InstallSleepStopCheck();
  EXPECT_TRUE(SleepStopRequested());
  g_Gateway.stopFlag.store(0);
  EXPECT_FALSE(SleepStopRequested());

  // Another process asks for the stop through the shared block.
  g_Gateway.sharedBlock.store(sharedBlock_);
  SetSharedBlockByte(kShmStopRequest, 1);
  EXPECT_TRUE(SleepStopRequested());
  EXPECT_EQ(GetShutdownFlag(), 0);  // the flag itself is main's to set
}

TEST_F(GatewayState, PublishedSnapshotSwitchesTheDebugLog) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolderWithDebugLog(dir));
  WriteDebugLog("main", "while on");

  PublishGatewayOptions(nullptr);  // the defaults: "Debug" off
  WriteDebugLog("main", "while off");

  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  PublishGatewayOptions(options);
  WriteDebugLog("main", "on again");

  const std::string log = ReadDebugLog(dir);
  EXPECT_NE(log.find("main:  while on\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("while off"), std::string::npos) << log;
  EXPECT_NE(log.find("main:  on again\r\n"), std::string::npos) << log;
}

}  // namespace
