// test-labels: e2e
// The README's quick start as a newcomer runs it: its commands, taken from the README as they
// stand, run one after another by a shell in a scratch checkout (this tree's programs; the
// package manager, npm and cmake are stand-ins), in a network of its own so the fixed ports
// they name are free. A command the README runs "until Ctrl+C" runs in the background and is
// stopped at the end as Ctrl+C stops it. The first SMS reaches the simulator and its receipt
// the administrator's inbox, the phone's MMS is fetched from the address its notification
// names, and no line of the settings the quick start writes is misread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/packaging/scratch_checkout.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kStepLimitSeconds = 150;  // the gateway binds a new connection within a minute
constexpr int kRunLimitMs = 280000;

struct Command {
  std::string line;
  bool untilCtrlC = false;
};

// The code lines of the README's "Quick start" section, in order.
std::vector<Command> QuickStartCommands() {
  const std::string readme = ReadTextFile(SourceDir() + "/README.md");
  const size_t start = readme.find("\n## Quick start\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
  std::vector<Command> commands;
  size_t at = 0;
  while (at < section.size()) {
    const size_t next = std::min(section.find('\n', at), section.size());
    const std::string line = section.substr(at, next - at);
    at = next + 1;
    if (line.rfind("    ", 0) != 0) continue;
    commands.push_back(Command{line.substr(4), line.find("until Ctrl+C") != std::string::npos});
  }
  return commands;
}

// A shell script that runs each command from its own file, the background ones in process
// groups of their own, and at the end stops those with SIGINT, the last started first.
std::string Driver(const ScratchCheckout& checkout, const std::vector<Command>& commands) {
  std::string script = "set -m\ncd '" + checkout.path() + "'\nbackground=()\n"
                       "stop_all() {\n"
                       "  for ((i = ${#background[@]} - 1; i >= 0; i--)); do\n"
                       "    kill -INT -- -${background[i]} 2>/dev/null; wait ${background[i]}\n"
                       "    echo \"background step ended with status $?\"\n"
                       "  done\n"
                       "}\n";
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::string step = "step-" + std::to_string(i + 1);
    EXPECT_TRUE(WriteTextFile(checkout.File(step + ".sh"), commands[i].line + "\n"));
    if (commands[i].untilCtrlC) {
      script += "bash " + step + ".sh > " + step + ".out 2>&1 &\nbackground+=($!)\n";
    } else {
      script += "timeout " + std::to_string(kStepLimitSeconds) + " bash " + step + ".sh > " + step +
                ".out 2>&1 || { echo \"" + step + " failed with status $?\"; stop_all; exit 1; }\n";
    }
  }
  return script + "stop_all\n";
}

std::string Outputs(const ScratchCheckout& checkout, size_t steps) {
  std::string all;
  for (size_t i = 1; i <= steps; ++i) {
    const std::string step = "step-" + std::to_string(i);
    all += "== " + step + ": " + ReadTextFile(checkout.File(step + ".sh")) + ReadTextFile(checkout.File(step + ".out"));
  }
  return all;
}

TEST(QuickStart, RunsAsTheReadmePrintsIt) {
  const std::vector<Command> commands = QuickStartCommands();
  ASSERT_GE(commands.size(), 10u) << "no quick start in README.md";
  ASSERT_TRUE(commands[0].untilCtrlC && commands[0].line.rfind("./scripts/start-gateway", 0) == 0)
      << "the quick start opens with the start script: " << commands[0].line;

  ScratchCheckout checkout;
  ASSERT_TRUE(checkout.Make(false));
  ASSERT_TRUE(WriteTextFile(checkout.File("driver.sh"), Driver(checkout, commands)));
  ChildProcess driver;
  ASSERT_TRUE(driver.Start(BuildBinDir() + "/in-own-network", {"/bin/bash", checkout.File("driver.sh")},
                           checkout.Environment(), checkout.File("driver.out")));
  int status = -1;
  const bool ended = driver.Wait(kRunLimitMs, &status);
  if (!ended) driver.Signal(SIGKILL);
  const std::string outputs = Outputs(checkout, commands.size());
  ASSERT_TRUE(ended) << outputs;
  ASSERT_EQ(status, 0) << ReadTextFile(checkout.File("driver.out")) << outputs;

  // The first SMS went out with a receipt request; its receipt reached the administrator.
  const std::string simulator = ReadTextFile(checkout.File("smsc.log"));
  EXPECT_NE(simulator.find("\"text\":\"Hello\""), std::string::npos) << simulator;
  EXPECT_NE(outputs.find("MessageID="), std::string::npos) << outputs;
  EXPECT_NE(outputs.find("stat:DELIVRD"), std::string::npos) << outputs;
  // The recipient's phone fetched the stored m-retrieve-conf, and the relay noted it.
  const std::string fetched = ReadTextFile(checkout.File("first.mms"));
  ASSERT_GE(fetched.size(), 2u) << outputs;
  EXPECT_EQ(fetched.substr(0, 2), "\x8C\x84") << "an m-retrieve-conf";
  EXPECT_NE(fetched.find("Hello from MM1"), std::string::npos);
  EXPECT_NE(outputs.find("+447700900456=Delivrd"), std::string::npos) << outputs;

  // Ctrl+C stopped both programs in order, and nothing the quick start set was misread.
  const std::string programs = ReadTextFile(checkout.File("step-1.out"));
  const size_t first = programs.find("Shutdown complete!");
  EXPECT_NE(first, std::string::npos) << programs;
  EXPECT_NE(programs.find("Shutdown complete!", first + 1), std::string::npos) << programs;
  // (The relay may have started before HostName was set and said so: that warning is right.)
  const std::string events = ReadTextFile(checkout.File("data/LOGS/EVENTLOG.LOG"));
  EXPECT_EQ(events.find("TOLLAN.INI"), std::string::npos) << events;
  EXPECT_EQ(events.find("ORLIX.INI line"), std::string::npos) << events;
}

}  // namespace
