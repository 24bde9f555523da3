// test-labels: tsan
// The answer-mix stress case of the SMPP submission window on 5,000 files, for the
// ThreadSanitizer tree: there the program itself is built with TSan, so a data race between
// the connection thread, the completion helpers and the receive threads ends it with a
// report (seen in its output and its exit status).
#include <gtest/gtest.h>

#include "tests/support/gateway_run.h"
#include "tests/support/smpp_window_stress.h"

namespace {

class SmppAsyncTsan : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }
};

TEST_F(SmppAsyncTsan, FiveThousandFilesUnderTheAnswerMixEachEndInExactlyOneState) {
  RunWindowStress(*this, WindowStressPlan{5000, 100, 3});
}

}  // namespace
