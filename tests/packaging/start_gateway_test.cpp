// test-labels: e2e
// scripts/start-gateway over the programs of this tree on a fresh data folder: both programs
// print their start lines, and SIGTERM to the script stops the relay and then the gateway.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kStartWaitMs = 60000;

std::string Script() { return SourceDir() + "/scripts/start-gateway"; }

TEST(StartGateway, RunsTheRelayBesideTheGatewayAndStopsBothInOrder) {
  TempDir data;
  // Ports of this run's own; the settings files are otherwise the programs' to make.
  ASSERT_TRUE(WriteTextFile(data.File("TOLLAN.INI"), "[TOLLAN]\r\nWebPort=" + std::to_string(FindFreePort()) + "\r\n"));
  ASSERT_TRUE(WriteTextFile(data.File("ORLIX.INI"),
                            "[ORLIX]\r\nWebPort=" + std::to_string(FindFreePort()) + "\r\nSMTPPort=0\r\n"));
  const std::string output = data.File("start-gateway.out");
  ChildProcess script;
  ASSERT_TRUE(script.Start(Script(), {"--programs", BuildBinDir()}, {"SARVO_DATA_DIR=" + data.path()}, output));
  const bool bothUp = WaitUntil(kStartWaitMs, [&] {
    const std::string text = ReadTextFile(output);
    return text.find("Sarvo SMS/MMS Gateway v2015.02.12 running. Data folder " + data.path() + "/") != std::string::npos &&
           text.find("SarvoSMS ORLIX v2015.02.12 service started.") != std::string::npos;
  });
  script.Signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(script.Wait(kStartWaitMs, &status)) << ReadTextFile(output);
  ASSERT_TRUE(bothUp) << ReadTextFile(output);
  EXPECT_EQ(status, 0) << ReadTextFile(output);

  const std::string text = ReadTextFile(output);
  const size_t first = text.find("Shutdown complete!");
  EXPECT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("Shutdown complete!", first + 1), std::string::npos) << "both programs stopped\n" << text;
  // One data folder, and the relay stopped before the gateway.
  const std::string events = ReadTextFile(data.File("LOGS/EVENTLOG.LOG"));
  const size_t relayStopped = events.find("SarvoSMS ORLIX v2015.02.12 service stopped.");
  const size_t gatewayStopped = events.find("Sarvo SMS/MMS Gateway v2015.02.12 service stopped.");
  ASSERT_NE(relayStopped, std::string::npos) << events;
  ASSERT_NE(gatewayStopped, std::string::npos) << events;
  EXPECT_LT(relayStopped, gatewayStopped) << events;
}

TEST(StartGateway, UsageNamesTheGatewayOnlyOption) {
  int status = -1;
  EXPECT_NE(RunAndCapture({Script(), "--help"}, &status).find("--gateway-only"), std::string::npos);
  EXPECT_EQ(status, 0);
  RunAndCapture({Script(), "--frobnicate"}, &status);
  EXPECT_EQ(status, 2);
}

}  // namespace
