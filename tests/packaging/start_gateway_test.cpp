// test-labels: e2e
// scripts/start-gateway over the programs of this tree on a fresh data folder: both programs
// print their start lines, and SIGTERM to the script stops the relay and then the gateway; in a
// scratch checkout with stand-ins for the package manager, npm and cmake, only a first start
// sets up and configures.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "tests/packaging/scratch_checkout.h"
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
  for (const char* port : {"eighty", "0", "65536"}) {
    RunAndCapture({Script(), "--web-port", port}, &status);
    EXPECT_EQ(status, 2) << port;
  }
}

// One start of the script in the scratch checkout with these arguments, until both programs
// are up on these ports and then stopped by SIGTERM; its output.
std::string StartAndStop(const ScratchCheckout& checkout, const std::vector<std::string>& arguments,
                         unsigned short webPort, unsigned short relayPort, const std::string& outputName) {
  std::vector<std::string> environment = checkout.Environment();
  environment.push_back("SARVO_DATA_DIR=" + checkout.File("data"));
  const std::string output = checkout.File(outputName);
  ChildProcess script;
  EXPECT_TRUE(script.Start(checkout.Script("start-gateway"), arguments, environment, output));
  const bool up = WaitUntil(kStartWaitMs, [&] {
    const std::string text = ReadTextFile(output);
    return text.find(", web port " + std::to_string(webPort) + ".") != std::string::npos &&
           text.find("Using web port " + std::to_string(relayPort) + ".") != std::string::npos;
  });
  script.Signal(SIGTERM);
  int status = -1;
  EXPECT_TRUE(script.Wait(kStartWaitMs, &status)) << ReadTextFile(output);
  EXPECT_TRUE(up) << ReadTextFile(output);
  EXPECT_EQ(status, 0) << ReadTextFile(output);
  return ReadTextFile(output);
}

// The first start sets up, configures and writes the ports asked for; a second start with
// nothing changed runs no package manager, no npm and no cmake, and keeps the ports.
TEST(StartGateway, ASecondStartInstallsAndConfiguresNothing) {
  ScratchCheckout checkout;
  ASSERT_TRUE(checkout.Make(false));
  const unsigned short webPort = FindFreePort();
  unsigned short relayPort = FindFreePort();
  while (relayPort == webPort) relayPort = FindFreePort();
  std::filesystem::create_directories(checkout.File("data"));
  ASSERT_TRUE(WriteTextFile(checkout.File("data/ORLIX.INI"), "[ORLIX]\r\nSMTPPort=0\r\n"));

  StartAndStop(checkout, {"--web-port", std::to_string(webPort), "--relay-web-port", std::to_string(relayPort)},
               webPort, relayPort, "first.out");
  const std::string first = checkout.Calls();
  EXPECT_NE(first.find("apt-get install"), std::string::npos) << first;
  EXPECT_NE(first.find("cmake -S"), std::string::npos) << first;
  EXPECT_EQ(IniGetStringUncached(checkout.File("data/TOLLAN.INI"), "TOLLAN", "WebPort", ""), std::to_string(webPort));
  EXPECT_EQ(IniGetStringUncached(checkout.File("data/ORLIX.INI"), "ORLIX", "WebPort", ""), std::to_string(relayPort));
  EXPECT_EQ(IniGetStringUncached(checkout.File("data/ORLIX.INI"), "ORLIX", "SMTPPort", ""), "0");

  ASSERT_TRUE(checkout.ClearCalls());
  const std::string second = StartAndStop(checkout, {}, webPort, relayPort, "second.out");
  EXPECT_EQ(checkout.Calls(), "") << "the second start ran an installer or a configure step";
  EXPECT_EQ(second.find("ninja:"), std::string::npos) << "nothing to build, nothing said\n" << second;
}

}  // namespace
