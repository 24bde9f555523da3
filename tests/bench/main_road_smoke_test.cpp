// test-labels: bench-smoke
// A short run of the main-road benchmark (500 messages over HTTP to SMPP, one run per side,
// window 10, 16 clients, with and without a backlog of 500 for a connection that is down):
// both sides complete, print their rows and the ratio, and the gateway loses and
// duplicates nothing. No rate is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(MainRoadBench, EveryRowIsPrintedAndNothingIsLostOrSentTwice) {
  int status = -1;
  const std::string output = RunAndCapture(
      {"env", "MAIN_ROAD_RUNS=1", "MAIN_ROAD_WINDOWS=10", "MAIN_ROAD_CLIENTS=16",
       "MAIN_ROAD_BACKLOG=500", "MAIN_ROAD_FLOOR=0", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
       SourceDir() + "/bench/main-road.sh", "500"},
      &status);
  EXPECT_EQ(status, 0) << output;
  for (const std::string row : {"window 10 clients 16", "window 10 clients 16 backlog 500"}) {
    SCOPED_TRACE(row);
    const std::string prefix = "(^|\n)main-road 500 " + row + ": ";
    EXPECT_TRUE(std::regex_search(
        output, std::regex(prefix + "gateway accept [0-9,]+/s, end to end [0-9,]+ msg/s .*"
                                    "lost 0, duplicated 0, refused 0, ")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(prefix + "kannel +accept [0-9,]+/s, ")))
        << output;
    EXPECT_TRUE(std::regex_search(output, std::regex(prefix + "ratio [0-9.]+ "))) << output;
  }
}

}  // namespace
