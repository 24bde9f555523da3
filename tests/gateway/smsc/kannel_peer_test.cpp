// test-labels: peers
// Debian's kannel as the tests start it (KannelPeer) against the SMS centre simulator: its
// SMPP client binds with the configured account, mtbatch's messages arrive as submit_sm, a
// message from the centre reaches the smsbox's get-url, and a receipt reaches the dlr-url.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/support/kannel_peer.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kEventWaitMs = 30000;

TEST(KannelPeer, SendsReceivesAndReportsThroughTheSimulator) {
  TempDir folder;
  SmscSimulator centre;
  ASSERT_TRUE(centre.Start({"--receipts", "delivered"})) << centre.Error();
  ScriptedHttpPeer catcher([](const ScriptedRequest&) { return HttpAnswer(200, ""); });

  KannelSmppClient link;
  link.id = "sim";
  link.port = centre.Port();
  link.username = "gw";
  link.password = "secret";
  KannelPeer kannel(folder.path());
  const std::string catcherUrl = "http://127.0.0.1:" + std::to_string(catcher.port());
  ASSERT_TRUE(kannel.Start(KannelSmscGroup(link), catcherUrl + "/mo?from=%p&text=%a"))
      << kannel.error();
  const auto bind = centre.WaitForEvent("bind", kEventWaitMs);
  ASSERT_TRUE(bind) << kannel.Logs();
  EXPECT_EQ((*bind)["type"].Str(), "transceiver");
  EXPECT_EQ((*bind)["status"].Int(), 0);

  ASSERT_TRUE(kannel.RunMtbatch("Hello from kannel", {"4790000001", "4790000002"}, "12345",
                                "sim", catcherUrl + "/dlr?to=%P&s=%d"))
      << kannel.error();
  ASSERT_TRUE(centre.WaitForEvents("submit_sm", 2, kEventWaitMs)) << kannel.Logs();
  const auto submits = centre.EventsNamed("submit_sm");
  EXPECT_EQ(submits[0]["text"].Str(), "Hello from kannel");
  EXPECT_EQ(submits[0]["source_addr"].Str(), "12345");

  // The centre's acknowledgements (status 8) and receipts (status 1: delivered) reach the
  // dlr-url, and a message from the centre the get-url.
  ASSERT_TRUE(centre.Send(R"({"cmd":"deliver","source_addr":"4790000009",)"
                          R"("destination_addr":"12345","text":"Hi kannel"})"));
  const auto countOf = [&catcher](const std::string& prefix) {
    int found = 0;
    for (const ScriptedRequest& request : catcher.Requests()) {
      if (request.Target().rfind(prefix, 0) == 0) ++found;
    }
    return found;
  };
  EXPECT_TRUE(WaitUntil(kEventWaitMs, [&] {
    return countOf("/dlr?to=12345&s=1") == 2 && countOf("/dlr?to=12345&s=8") == 2 &&
           countOf("/mo?from=%2B4790000009&text=Hi+kannel") == 1;
  })) << [&catcher] {
    std::string targets;
    for (const ScriptedRequest& request : catcher.Requests()) targets += request.Target() + "\n";
    return targets;
  }();
}

}  // namespace
