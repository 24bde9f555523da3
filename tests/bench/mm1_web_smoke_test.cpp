// test-labels: bench-smoke
// A short run of the relay's phone web port benchmark (one run of each figure, two seconds):
// orlix takes the 30 KB submissions and serves the stored 50 KB message, and both rows are
// printed with no refused answer. No rate is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(Mm1WebBench, BothRowsArePrintedWithNoRefusal) {
  int status = -1;
  const std::string output =
      RunAndCapture({"env", "MM1_BENCH_RUNS=1", "MM1_BENCH_SECONDS=2", "SARVO_BIN_DIR=" + BuildBinDir(), "bash",
                     SourceDir() + "/bench/mm1-web.sh"},
                    &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mm1-web submissions 30 KB: [0-9,]+ submissions/s, "
                                                   "p99 [0-9.]+ ms .*machine load [0-9.]+ per core")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mm1-web fetches 50 KB: [0-9,]+ fetches/s "))) << output;
  EXPECT_EQ(output.find("refused answers"), std::string::npos) << output;
}

}  // namespace
