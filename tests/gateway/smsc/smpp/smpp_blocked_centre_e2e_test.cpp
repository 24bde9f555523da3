// test-labels: e2e
// The built tollans program against a single-threaded SMS centre with 4 KB socket buffers
// that writes receipts to the receiver bind with blocking writes as fast as it can, and stops
// reading for a while in the middle: the link reads on while its answers wait for room, so
// the centre's writes never block for good, and once it reads again every receipt it wrote
// is answered and stored, one at a time and through the window's receive threads alike.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/flooding_smsc.h"
#include "tests/support/gateway_run.h"

namespace {

// Generous: the answers follow the centre's reading within seconds; this only ends a run
// that deadlocked (the link's writes then give up after a minute and the link ends).
constexpr int kAllAnsweredWaitMs = 50000;

class SmppBlockedCentre : public ::testing::TestWithParam<const char*>, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }
};

TEST_P(SmppBlockedCentre, EveryReceiptIsAnsweredOnceTheCentreReadsAgain) {
  FloodPlan plan;
  plan.receipts = 3000;
  plan.pauseAfter = 1000;
  plan.pauseMs = 3000;
  FloodingSmsc centre(plan);
  ASSERT_NE(centre.port(), 0);
  port_ = centre.port();
  // The receipts stay in their files, to be counted.
  ASSERT_NO_FATAL_FAILURE(WriteSettings({{"WindowSize", GetParam()}, {"CommandTimeout", "30"}},
                                        "EnableReceiptProcessing=No\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());

  const bool answered = centre.WaitAllAnswered(kAllAnsweredWaitMs);
  const FloodReport report = centre.Report();
  RecordProperty("ms_from_resumption_to_last_answer", std::to_string(report.lastAnswerMs - report.resumedMs));
  ASSERT_TRUE(answered) << report.written << " written, " << report.answered << " answered" << Diagnostics();
  EXPECT_FALSE(report.writeFailed);
  EXPECT_EQ(report.receivingBinds, 1);
  EXPECT_EQ(report.answeredOk, plan.receipts);
  EXPECT_GE(report.resumedMs, 0);
  EXPECT_EQ(FilesUnder(InboundFolder(), {".rct"}).size(), plan.receipts);
}

INSTANTIATE_TEST_SUITE_P(OneAtATimeAndWindow, SmppBlockedCentre, ::testing::Values("0", "10"));

}  // namespace
