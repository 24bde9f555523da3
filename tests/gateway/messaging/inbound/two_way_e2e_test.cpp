// test-labels: e2e
// The built tollans program with one SMPP connection to the SMS centre simulator: a received
// "help" meets its keyword, and the keyword's reply text leaves through the same link as a
// submission to the sender.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/gateway_run.h"
#include "tests/support/smsc_simulator.h"

namespace {

class TwoWayEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }
};

TEST_F(TwoWayEndToEnd, KeywordReplyTextGoesBackToTheSender) {
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  ASSERT_NO_FATAL_FAILURE(WriteSettings(
      {}, "[2Way-Keywords]\r\nKeyword1=HELP\r\n[2Way-Keyword-HELP]\r\nReplyText=Send STOP to end\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind("receiver")) << Diagnostics();
  ASSERT_TRUE(simulator_.Send(
      R"({"cmd":"deliver","ref":"mo1","source_addr":"15550001","destination_addr":"15550002","text":"help me"})"));
  const auto submit = simulator_.WaitForEvent("submit_sm", kGatewayEventWaitMs, FieldIs("text", "Send STOP to end"));
  ASSERT_TRUE(submit) << Diagnostics();
  EXPECT_NE((*submit)["destination_addr"].Str().find("15550001"), std::string::npos) << submit->Source();
  EXPECT_NE((*submit)["source_addr"].Str().find("15550002"), std::string::npos) << submit->Source();
}

}  // namespace
