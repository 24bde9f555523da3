// test-labels: bench-smoke
// A short run of the SMPP link benchmark (500 messages, one run per side): both sides
// complete and print their rows and the ratio, for every window size in window mode. No
// figure is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/build_paths.h"

namespace {

struct BenchMode {
  const char* mode;
  std::vector<std::string> rowLabels;  // what follows "smpp-link " on each group of rows
};

class SmppLinkBench : public ::testing::TestWithParam<BenchMode> {};

TEST_P(SmppLinkBench, BothRowsArePrinted) {
  const BenchMode& bench = GetParam();
  int status = -1;
  const std::string output = RunAndCapture(
      {"env", "SMPP_BENCH_RUNS=1", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
       SourceDir() + "/bench/smpp-link.sh", bench.mode, "500"},
      &status);
  EXPECT_EQ(status, 0) << output;
  for (const std::string& label : bench.rowLabels) {
    SCOPED_TRACE(label);
    const std::string prefix = "(^|\n)smpp-link " + label + " 500: ";
    for (const char* side : {"gateway", "kannel"}) {
      EXPECT_TRUE(std::regex_search(output, std::regex(prefix + side + " +[0-9,]+ msg/s .*durability: ")))
          << side << " row missing:\n" << output;
    }
    EXPECT_TRUE(std::regex_search(output, std::regex(prefix + "ratio [0-9.]+ "))) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SmppLinkBench,
                         ::testing::Values(BenchMode{"sync", {"sync"}},
                                           BenchMode{"window", {"window 10", "window 100", "window 1000"}},
                                           BenchMode{"mo", {"mo"}}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
