// test-labels: bench-smoke
// A short run of the relay's outbound MM7 benchmark (one run, 50 entries): the route's four
// workers drain the queue into the MM7 sink, one SubmitReq per entry, and the row is printed.
// No time is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(Mm7OutBench, QueueDrainsAndTheRowIsPrinted) {
  int status = -1;
  const std::string output =
      RunAndCapture({"env", "MM7_BENCH_RUNS=1", "MM7_BENCH_ENTRIES=50", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
                     SourceDir() + "/bench/mm7-out.sh"},
                    &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mm7-out 50 single-recipient entries, 4 workers, keep-alive: "
                                                   "drained in [0-9.]+ s .*machine load [0-9.]+ per core")))
      << output;
}

}  // namespace
