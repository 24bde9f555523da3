/*
 * Runs the gateway's main loop on a thread of its own under a hand-moved clock, changes the
 * restart value in its settings file meanwhile, and checks whether the loop ends. A second test
 * asks RestartTriggerFired directly for its text order. The loop works on process-wide state, so
 * the thread has to be joined before the clock and the settings file name are put back.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/stop_signals.h"
#include "gateway/main/gateway_main.h"
#include "gateway/main/main_loop.h"
#include "gateway/main/main_state.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

struct TriggerCase {
  const char* changedTo;
  bool stops;
};

class RestartTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(RestartTrigger, LoopStopsOnlyWhenTheTextSortsAfterTheStartValue) {
  TempDir data;
  setenv("SARVO_DATA_DIR", data.path().c_str(), 1);
  ResetDataDirectoriesForTest();
  g_Gateway.stopFlag = 0;
  ManualClock clock;
  clock.SetLocal(2026, 4, 1, 10, 0, 0);
  InstallClock(&clock);
  g_Gateway.tollanIniPath = data.File("TOLLAN.INI");
  ASSERT_TRUE(WriteTextFile(g_Gateway.tollanIniPath,
                            "[TOLLAN]\r\nConfigurationUpdateTriggerRestart=2\r\n"));
  SMSIniSetFilename(g_Gateway.tollanIniPath.c_str());
  // Must come before the loop starts: the value written later is judged against the one remembered
  // here.
  RememberRestartTrigger();
  ASSERT_EQ(g_Gateway.restartTriggerStart, "2");

  std::atomic<bool> ended{false};
  std::thread loop([&] {
    RunMainLoop();
    ended = true;
  });
  // Let the first pass (with its reload wait) run on the manual clock.
  for (int i = 0; i < 20 && !ended; ++i) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(ended);

  ASSERT_TRUE(WriteTextFile(g_Gateway.tollanIniPath,
                            std::string("[TOLLAN]\r\nConfigurationUpdateTriggerRestart=") +
                                GetParam().changedTo + "\r\n"));
  for (int i = 0; i < 60 && !ended; ++i) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ended.load(), GetParam().stops);
  EXPECT_EQ(GetShutdownFlag() != 0, GetParam().stops);

  // In the cases that do not stop, the loop is still running, so the flag ends it. The clock has
  // to keep moving until then, because the loop waits on it.
  SetShutdownFlag();
  while (!ended) {
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  loop.join();
  InstallClock(nullptr);
  // The stop flag and the settings file are the process's: undone for the next test.
  g_Gateway.stopFlag = 0;
  SMSIniSetFilename(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Values, RestartTrigger,
                         ::testing::Values(TriggerCase{"3", true}, TriggerCase{"10", false},
                                           TriggerCase{"2b", true}, TriggerCase{"2", false}),
                         [](const ::testing::TestParamInfo<TriggerCase>& info) {
                           return std::string("To") + info.param.changedTo;
                         });

TEST(RestartTriggerOrder, ComparesTextIgnoringCase) {
  EXPECT_TRUE(RestartTriggerFired("2", "3"));
  // Text order, not number order: "10" sorts before "2" because '1' comes before '2', so a larger
  // number does not fire.
  EXPECT_FALSE(RestartTriggerFired("2", "10"));
  EXPECT_TRUE(RestartTriggerFired("2", "2b"));
  EXPECT_FALSE(RestartTriggerFired("a", "A"));
  EXPECT_TRUE(RestartTriggerFired("", "1"));
  EXPECT_FALSE(RestartTriggerFired("", ""));
}

}  // namespace
