// test-labels: bench-smoke
// A short run of the SMPP link benchmark (500 messages, one run per side): both sides
// complete and print their rows and the ratio. No figure is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/child_process.h"

namespace {

class SmppLinkBench : public ::testing::TestWithParam<const char*> {};

TEST_P(SmppLinkBench, BothRowsArePrinted) {
  const std::string mode = GetParam();
  int status = -1;
  const std::string output = RunAndCapture(
      {"env", "SMPP_BENCH_RUNS=1", std::string("SARVO_BIN_DIR=") + SARVO_BIN_DIR, "bash",
       std::string(SARVO_SOURCE_DIR) + "/bench/smpp-link.sh", mode, "500"},
      &status);
  EXPECT_EQ(status, 0) << output;
  const std::string prefix = "(^|\n)smpp-link " + mode + " 500: ";
  for (const char* side : {"gateway", "kannel"}) {
    EXPECT_TRUE(std::regex_search(output, std::regex(prefix + side + " +[0-9,]+ msg/s .*durability: ")))
        << side << " row missing:\n" << output;
  }
  EXPECT_TRUE(std::regex_search(output, std::regex(prefix + "ratio [0-9.]+ "))) << output;
}

INSTANTIATE_TEST_SUITE_P(Modes, SmppLinkBench, ::testing::Values("sync", "mo"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
