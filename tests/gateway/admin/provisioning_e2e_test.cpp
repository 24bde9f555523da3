// test-labels: e2e
// An account provisioned while the built tollans runs works at once: given its receive rights
// by /PROVISION after the start, the receipt of its next message is in its /INBOX and is
// delivered on its SMPP bind, with no restart in between.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/text/password_scrambler.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/smpp_client_peer.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kWaitMs = 30000;

class ProvisioningEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  void TearDown() override { Finish(); }

  // The body of curl's answer to a request on the web port.
  std::string Curl(const std::string& login, const std::string& path, std::vector<std::string> more = {}) {
    std::vector<std::string> command = {"curl", "-s", "--max-time", "20", "-u", login};
    command.insert(command.end(), more.begin(), more.end());
    command.push_back("http://127.0.0.1:" + std::to_string(webPort_) + path);
    return RunAndCapture(command);
  }
};

TEST_F(ProvisioningEndToEnd, AnAccountGivenReceiveRightsWhileRunningGetsItsNextReceipt) {
  ASSERT_FALSE(FindOnPath("curl").empty()) << "curl is missing: run scripts/setup";
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"--receipts", "delivered"}));
  const unsigned short smppPort = FindFreePort();
  ASSERT_NO_FATAL_FAILURE(WriteSettings({}, "SMPPPort=" + std::to_string(smppPort) +
                                                "\r\nAdminUser=admin\r\nAdminPassword=" +
                                                ScramblePassword("qumbesk", "secret") + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartGateway());
  ASSERT_TRUE(WaitForBind()) << Diagnostics();

  // Made without receive rights, then given them: both while the gateway runs.
  const std::string provision = "/PROVISION?Type=SMS&Name=alice";
  EXPECT_EQ(Curl("admin:secret", provision + "&AdminAction=Add&Password=pw&EnableWebLogin=Yes&EnableSmppLogin=Yes"),
            "OK\r\n");
  EXPECT_EQ(Curl("admin:secret", provision + "&AdminAction=Modify&ReceiveEnabled=Yes"), "OK\r\n");

  EXPECT_NE(Curl("alice:pw", "/", {"--data-urlencode", "PhoneNumber=+4790000001", "-d", "Text=Hello", "-d",
                                   "ReceiptRequested=Yes"})
                .find("Message Submitted"),
            std::string::npos)
      << Diagnostics();
  std::string inbox;
  EXPECT_TRUE(WaitUntil(kWaitMs, [&] {
    inbox = Curl("alice:pw", "/INBOX");
    return inbox.find("stat:DELIVRD") != std::string::npos;
  })) << inbox << Diagnostics();

  // The same receipt, from the mailbox, on the account's receiver bind.
  SmppClientPeer client;
  ASSERT_TRUE(client.Start(smppPort)) << client.Error();
  ASSERT_EQ(client.Bind(1, "receiver", "alice", "pw", kWaitMs), 0) << client.Transcript() << Diagnostics();
  ASSERT_TRUE(client.WaitForEvents("deliver_sm", 1, kWaitMs)) << client.Transcript() << Diagnostics();
  const JsonValue delivered = client.EventsNamed("deliver_sm").front();
  EXPECT_NE(delivered["text"].Str().find("stat:DELIVRD"), std::string::npos) << client.Transcript();
  EXPECT_EQ(delivered["esm_class"].Int(), 4) << "a delivery receipt";
  EXPECT_EQ(delivered["source_addr"].Str(), "4790000001") << client.Transcript();
}

}  // namespace
