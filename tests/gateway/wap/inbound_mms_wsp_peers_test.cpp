// test-labels: peers
// test-exports
// test-resource-lock: udp9200
// Received MMS fetched over WSP on UDP through Debian's kannel (bearerbox and wapbox) from an
// in-process MMS centre, with this build's libteodra.so: a connection whose WAPGatewayIP is a
// host alone fetches an m-retrieve-conf of 2 KB and one of 300 KB (reassembled from kannel's
// segmented results) and acknowledges each through the gateway; the message handed on is
// the centre's, octet for octet.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/modules/library_binding.h"
#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/mms_services.h"
#include "tests/support/build_paths.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/kannel_wap_peer.h"
#include "tests/support/test_support.h"

namespace {

using namespace inbound_mms_test;

class InboundMmsThroughKannel : public InboundMmsFolder {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    InboundMmsFolder::SetUp();
    ASSERT_NE(BindWapLibrary(), nullptr) << "libteodra.so is built beside the test programs";
    SetRouteInboundMMSRecorder([this](const RoutedInboundMMS& routed) {
      std::lock_guard<std::mutex> lock(routedMutex_);
      routed_.push_back(routed);
    });
  }

  std::mutex routedMutex_;
  std::vector<RoutedInboundMMS> routed_;
};

TEST_F(InboundMmsThroughKannel, FetchesAndAcknowledgesRetrieveConfsOf2KBAnd300KB) {
  KannelWapPeer kannel(data_.path());
  ASSERT_TRUE(kannel.Start()) << kannel.error();
  // A route to an e-mail address hands the fetched message on unchanged.
  SetSettings("WAPGatewayIP=" + kannel.address() + "\r\nMMSRouting=inbox@example.com\r\n");

  const std::vector<size_t> sizes = {2 * 1024, 300 * 1024};
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string conf = RetrieveConfOfSize(sizes[i]);
    ASSERT_EQ(conf.size(), sizes[i]);
    Answer({MmsAnswer(conf)});
    const std::string name = "0000AAA" + std::to_string(i) + ".Q";
    const std::string path = Queue(name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u) << ReadDebugLog(data_) << kannel.Logs();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("m-retrieve-conf of %zu octets fetched and acknowledged through wapbox in %lld ms\n", conf.size(),
                static_cast<long long>(took.count()));
    EXPECT_FALSE(Exists(path));
    std::lock_guard<std::mutex> lock(routedMutex_);
    ASSERT_EQ(routed_.size(), i + 1);
    EXPECT_EQ(routed_[i].route, "inbox@example.com");
    EXPECT_TRUE(std::string(routed_[i].pdu.begin(), routed_[i].pdu.end()) == conf)
        << "the message handed on differs from the centre's (" << routed_[i].pdu.size() << " octets)";
  }

  // wapbox fetched each message from the centre with the handset's identity of the WSP road,
  // and posted each acknowledgement there.
  const std::vector<ScriptedRequest> gets = Requests("GET");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].Target(), "/m1");
  EXPECT_EQ(gets[0].Header("User-Agent"), "SonyEricssonW800i/R1L");
  ASSERT_TRUE(WaitUntil(5000, [&] { return Requests("POST").size() == 2; }));
  EXPECT_EQ(Requests("POST")[1].Target(), "/ack");
  EXPECT_EQ(AckText(1), "Message-type: m-notifyresp-ind\r\nTransaction-id: tid-42\r\nMMS-version: 1.2\r\n"
                        "Status: Retrieved\r\nReport-allowed: Yes\r\n");
}

TEST_F(InboundMmsThroughKannel, StoppedGatewayIsRetriedWithTheConnectLine) {
  KannelWapPeer kannel(data_.path());
  ASSERT_TRUE(kannel.Start()) << kannel.error();
  SetSettings("WAPGatewayIP=" + kannel.address() + "\r\n");
  kannel.Stop();  // nothing listens on the gateway's port any more
  Queue("0000BBBB.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u);
  EXPECT_EQ(ReadInboundMmsEntry(ReadTextFile(folder_ + "0000BBBB.Q")).retryCount, 1u);
  EXPECT_NE(ReadDebugLog(data_).find("mm1 - unable to connect to WAP Gateway 127.0.0.1"), std::string::npos)
      << ReadDebugLog(data_);
}

}  // namespace
