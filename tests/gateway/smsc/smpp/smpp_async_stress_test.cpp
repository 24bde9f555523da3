// test-labels: stress e2e
// The answer-mix stress case of the SMPP submission window on 50,000 files (the link dropped
// twice on the way). Too long for CI, which runs the 5,000-file form; bench/run runs this.
#include <gtest/gtest.h>

#include "tests/support/gateway_run.h"
#include "tests/support/smpp_window_stress.h"

namespace {

class SmppAsyncStress : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }
};

TEST_F(SmppAsyncStress, FiftyThousandFilesUnderTheAnswerMixEachEndInExactlyOneState) {
  RunWindowStress(*this, WindowStressPlan{50000, 100, 2});
}

}  // namespace
