// test-labels: bench-smoke
// A short run of the relay's per-minute jobs benchmark over a store of 500 status files: the
// store is built, every job walks it without acting on it (the benchmark checks every file
// afterwards and reports an error otherwise), and the median row is printed with its goal.
// No time is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(RelayStoreJobsBench, JobsWalkTheStoreAndLeaveItWhole) {
  int status = -1;
  const std::string output =
      RunAndCapture({"env", "RELAY_STORE_JOBS_FILES=500", BuildBinDir() + "/relay_store_jobs_bench"}, &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("ERROR OCCURRED"), std::string::npos) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("BM_RelayMinuteJobsOverStore\\S*_median +[0-9.]+ ms .*files=500 .*"
                                                   "goal: within 20 s on the CI machine; the walk yields between files")))
      << output;
}

}  // namespace
