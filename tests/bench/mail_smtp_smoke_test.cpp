// test-labels: bench-smoke
// A short run of the relay's mail benchmark (one run, 50 messages each way): smtp-source's
// messages are all accepted, the ORLIXOUT files all reach smtp-sink, and both rows are
// printed. No time is judged here.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

TEST(MailSmtpBench, IntakeAndDrainCompleteAndTheRowsArePrinted) {
  int status = -1;
  const std::string output =
      RunAndCapture({"env", "MAIL_BENCH_RUNS=1", "MAIL_BENCH_MESSAGES=50", "MAIL_BENCH_DRAIN=50",
                     "SARVO_BIN_DIR=" + BuildBinDir(), "bash", SourceDir() + "/bench/mail-smtp.sh"},
                    &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mail-smtp intake 50 messages of 10 KB, 20 sessions: "
                                                   "[0-9,]+ messages/s .*machine load [0-9.]+ per core")))
      << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("(^|\n)mail-smtp drain 50 ORLIXOUT files through RelayHost, "
                                                   "one connection each: [0-9,]+ messages/s .*machine load")))
      << output;
}

}  // namespace
