// test-labels: bench-smoke
// A short run of the main-road benchmark (500 messages over HTTP to SMPP, one run per side,
// window 10, 16 clients, with and without a backlog of 500 for a connection that is down):
// both sides complete, print their rows and the ratio, and the gateway loses and
// duplicates nothing. No rate is judged here. The pinned mode with the stores on a
// PostgreSQL server beside SQLite prints a row per store kind with the server's time.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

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

// Pinned on the cores this test may use: the first for both sides, the rest for the tools.
TEST(MainRoadBench, PinnedRunPrintsARowPerStoreKindBesideKannel) {
  if (access("/usr/lib/postgresql/15/bin/initdb", X_OK) != 0) {
    GTEST_SKIP() << "PostgreSQL is not installed";
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  std::string sideCore, toolCores;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (sideCore.empty()) {
      sideCore = std::to_string(cpu);
    } else {
      toolCores += (toolCores.empty() ? "" : ",") + std::to_string(cpu);
    }
  }
  if (toolCores.empty()) GTEST_SKIP() << "one core only: nothing to pin apart";

  int status = -1;
  const std::string output = RunAndCapture(
      {"env", "MAIN_ROAD_RUNS=1", "MAIN_ROAD_WINDOWS=10", "MAIN_ROAD_CLIENTS=16",
       "MAIN_ROAD_BACKLOG=0", "MAIN_ROAD_FLOOR=0", "MAIN_ROAD_STORES=sqlite postgres",
       "MAIN_ROAD_RECEIPTS=1", "MAIN_ROAD_SIDE_CORES=" + sideCore,
       "MAIN_ROAD_TOOL_CORES=" + toolCores, "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
       SourceDir() + "/bench/main-road.sh", "--pinned", "500"},
      &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(
      output, std::regex("(^|\n)main-road 500: pinned, both sides on cores " + sideCore + ",")))
      << output;
  const std::string prefix = "(^|\n)main-road 500 window 10 clients 16: ";
  for (const std::string kind : {"sqlite", "postgres"}) {
    SCOPED_TRACE(kind);
    const std::string storeTime = kind == "postgres" ? ", store server [0-9]+ us CPU/msg" : "";
    EXPECT_TRUE(std::regex_search(
        output, std::regex(prefix + "gateway " + kind + " accept [0-9,]+/s, .*lost 0, "
                           "duplicated 0, refused 0, [0-9]+ us CPU/msg" + storeTime +
                           ", busiest thread [0-9]+%")))
        << output;
    EXPECT_TRUE(std::regex_search(
        output, std::regex(prefix + "ratio [0-9.]+ \\(gateway " + kind + " / kannel, .*"
                           "CPU per message [0-9.]+ of kannel's")))
        << output;
  }
  EXPECT_TRUE(std::regex_search(output, std::regex(prefix + "kannel +accept [0-9,]+/s, ")))
      << output;
}

}  // namespace
