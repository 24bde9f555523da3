// test-labels: bench-smoke
// A short run of the relay's outbound MM4 benchmark (one run, 50 entries): the route's worker
// drains the queue into smtp-sink over one kept-alive connection, one mail per entry, and the
// row is printed. No time is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(Mm4OutBench, QueueDrainsAndTheRowIsPrinted) {
  int status = -1;
  const std::string output =
      RunAndCapture({"env", "MM4_BENCH_RUNS=1", "MM4_BENCH_ENTRIES=50", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
                     SourceDir() + "/bench/mm4-out.sh"},
                    &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mm4-out 50 single-recipient forwards, 1 worker, keep-alive: "
                                                   "drained in [0-9.]+ s .*machine load [0-9.]+ per core")))
      << output;
}

}  // namespace
