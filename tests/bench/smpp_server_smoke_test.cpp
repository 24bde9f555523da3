// test-labels: bench-smoke
// A short run of the SMPP server benchmark (200 messages, one run per side): every row is
// printed, for intake (gateway, kannel, their ratio, kannel into the gateway) and for
// delivery (window 0 and 100). No figure is judged here: at this size the ratio says little,
// so an exit for a ratio below the floor is accepted, a failed side is not.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

struct ServerBenchMode {
  const char* mode;
  std::vector<std::string> rows;  // patterns after "smpp-server <mode> 200: "
};

class SmppServerBench : public ::testing::TestWithParam<ServerBenchMode> {};

TEST_P(SmppServerBench, EveryRowIsPrinted) {
  const ServerBenchMode& bench = GetParam();
  int status = -1;
  const std::string output = RunAndCapture(
      {"env", "SMPP_BENCH_RUNS=1", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
       SourceDir() + "/bench/smpp-server.sh", bench.mode, "200"},
      &status);
  EXPECT_TRUE(status == 0 || (std::string(bench.mode) == "intake" && status == 1)) << output;
  EXPECT_EQ(output.find("FAILED"), std::string::npos) << output;
  for (const std::string& row : bench.rows) {
    EXPECT_TRUE(std::regex_search(
        output, std::regex("(^|\n)smpp-server " + std::string(bench.mode) + " 200: " + row)))
        << row << " missing:\n" << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SmppServerBench,
    ::testing::Values(
        ServerBenchMode{"intake",
                        {"gateway [0-9,]+ msg/s .*p99 [0-9.]+ ms.*durability: ",
                         "kannel +[0-9,]+ msg/s .*durability: ", "ratio [0-9.]+ ",
                         "kannel into gateway [0-9,]+ msg/s"}},
        ServerBenchMode{"delivery", {"window 0 +[0-9,]+ msg/s", "window 100 [0-9,]+ msg/s"}}),
    [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
