// test-labels: peers
// test-exports
// The server side of the SMPP engine against an independent SMPP client, the npm package
// "smpp" through tests/peers/smpp-client.js (SmppClientPeer): bind, a window of submissions
// answered with the callback's ids, deliveries answered with the client's chosen status, a
// receipt with its TLVs, and unbind; and the client's TLS bind trusting only the test's CA.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pondrel/pondrel.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/smpp_client_peer.h"
#include "tests/support/smsc_simulator.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kEventWaitMs = 15000;

std::mutex seenLock;
std::vector<std::string> submittedTexts;

int AcceptEverything(const char*, const char*, const char*, char*, unsigned char, unsigned char,
                     const char*, const char* message, unsigned, int, const char*,
                     char* messageId, const char*) {
  std::lock_guard<std::mutex> hold(seenLock);
  submittedTexts.push_back(message);
  snprintf(messageId, kSmppMessageIdSize, "Q%zu", submittedTexts.size());
  return 0;
}

// One accepted client served by the engine on a thread of its own until it ends.
class EngineServer {
 public:
  explicit EngineServer(const PondrelEngine& engine) : engine_(engine) {
    listener_ = ListenOnLoopbackV4(4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~EngineServer() {
    stop_ = true;
    thread_.join();
    if (socket_ >= 0) close(socket_);
    close(listener_);
  }
  unsigned short Port() const { return BoundPort(listener_); }
  int Socket() const { return socket_.load(); }
  bool Bound() const { return bound_.load(); }
  bool Ended() const { return ended_.load(); }

 private:
  void Serve() {
    socket_ = AcceptWithin(listener_, kEventWaitMs, nullptr);
    if (socket_ < 0) return;
    char systemId[500], password[500];
    unsigned sequence = 0;
    int kind = 0;
    unsigned char version = 0;
    if (engine_.serverWaitForLogin(socket_, nullptr, 120, systemId, password, &sequence, &kind,
                                   &version) == 0) {
      ended_ = true;
      return;
    }
    if (std::string(systemId) == "acme" && std::string(password) == "pw") {
      engine_.serverAcceptLogin(socket_, nullptr, sequence, kind, version);
      bound_ = true;
    } else {
      engine_.serverRejectLogin(socket_, nullptr, sequence, kind);
      ended_ = true;
      return;
    }
    int end = 0;
    while (!stop_ && end == 0) engine_.serverYield(socket_, nullptr, 1, systemId, &end);
    ended_ = end != 0;
  }

  const PondrelEngine& engine_;
  int listener_ = -1;
  std::atomic<int> socket_{-1};
  std::atomic<bool> stop_{false}, bound_{false}, ended_{false};
  std::thread thread_;
};

bool WaitUntilTrue(const std::function<bool()>& done) {
  for (int i = 0; i < kEventWaitMs / 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

class SmppServerEnginePeers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(LoadEngine().handle, nullptr) << dlerror();
    engine_ = &LoadEngine();
    engine_->serverSetCallback(AcceptEverything);
    std::lock_guard<std::mutex> hold(seenLock);
    submittedTexts.clear();
    ASSERT_TRUE(UseDataFolder(dir_));
  }

  const PondrelEngine* engine_ = nullptr;
  TempDir dir_;
};

TEST_F(SmppServerEnginePeers, NpmClientSubmitsAndTakesDeliveries) {
  EngineServer server(*engine_);
  SmppClientPeer client;
  ASSERT_TRUE(client.Start(server.Port())) << client.Error();
  ASSERT_EQ(client.Bind(1, "transceiver", "acme", "pw"), 0) << client.Transcript();
  ASSERT_TRUE(WaitUntilTrue([&] { return server.Bound(); }));

  // Twenty submissions with five in flight, every one answered with the callback's id.
  const auto done = client.Submit(1, R"("destination_addr":"123","text":"hello")", 20, 5);
  ASSERT_TRUE(done) << client.Transcript();
  EXPECT_EQ((*done)["ok"].Int(), 20);
  const auto answers = client.EventsNamed("submit_sm_resp");
  ASSERT_EQ(answers.size(), 20u);
  EXPECT_EQ(answers[0]["message_id"].Str(), "Q1");
  {
    std::lock_guard<std::mutex> hold(seenLock);
    ASSERT_EQ(submittedTexts.size(), 20u);
    EXPECT_EQ(submittedTexts[19], "hello 20");
  }

  // Deliveries: the client's chosen status comes back in each slot.
  const int socket = server.Socket();
  SmppAsyncSlot accepted, throttled, receipt;
  ASSERT_EQ(engine_->serverSubmitNew(socket, nullptr, "acme", "+4790000001", "4790000002", 0, 0,
                                     "", "Hello there", 0, 0, "", "F1", "", &accepted),
            0);
  ASSERT_TRUE(WaitUntilTrue([&] { return accepted.completed.load() != 0; }));
  EXPECT_EQ(accepted.result, 0);
  ASSERT_TRUE(client.SetDeliverAnswer(1, 0x58));
  ASSERT_TRUE(client.WaitForEvent("deliver_sm", kEventWaitMs));
  const size_t before = client.EventCount();
  ASSERT_EQ(engine_->serverSubmitNew(socket, nullptr, "acme", "+4790000001", "4790000002", 0, 0,
                                     "", "Again", 0, 0, "", "F2", "", &throttled),
            0);
  ASSERT_TRUE(WaitUntilTrue([&] { return throttled.completed.load() != 0; }));
  EXPECT_EQ(throttled.result, 0x58);
  ASSERT_TRUE(client.WaitForEvent("deliver_sm", kEventWaitMs, {}, before));
  ASSERT_TRUE(client.SetDeliverAnswer(1, 0));
  const size_t beforeReceipt = client.EventCount();
  ASSERT_EQ(engine_->serverSubmitNew(socket, nullptr, "acme", "4790000002", "+4790000001", 0, 0,
                                     "", "", kSmsFlagIsReceipt | kSmsFlagReceiptDelivered, 0,
                                     "Q7", "F3", "", &receipt),
            0);
  ASSERT_TRUE(WaitUntilTrue([&] { return receipt.completed.load() != 0; }));
  EXPECT_EQ(receipt.result, 0);
  // The client answers before its line about the delivery reaches us.
  ASSERT_TRUE(client.WaitForEvent("deliver_sm", kEventWaitMs, {}, beforeReceipt));

  const auto delivered = client.EventsNamed("deliver_sm");
  ASSERT_EQ(delivered.size(), 3u) << client.Transcript();
  EXPECT_EQ(delivered[0]["source_addr"].Str(), "4790000001");
  EXPECT_EQ(delivered[0]["source_addr_ton"].Int(), 1);
  EXPECT_EQ(delivered[0]["text"].Str(), "Hello there");
  EXPECT_EQ(delivered[2]["esm_class"].Int(), 4);
  EXPECT_EQ(delivered[2]["receipted_message_id"].Str(), "Q7");
  EXPECT_EQ(delivered[2]["message_state"].Int(), 2);
  EXPECT_EQ(delivered[2]["text"].Str(), "id:Q7 stat:DELIVRD");

  ASSERT_TRUE(client.Unbind(1));
  EXPECT_TRUE(client.WaitForEvent("unbind_resp", kEventWaitMs));
  EXPECT_TRUE(WaitUntilTrue([&] { return server.Ended(); }));
}

TEST_F(SmppServerEnginePeers, WrongPasswordIsRefusedWithBindFailed) {
  EngineServer server(*engine_);
  SmppClientPeer client;
  ASSERT_TRUE(client.Start(server.Port())) << client.Error();
  EXPECT_EQ(client.Bind(1, "transmitter", "acme", "wrong"), 0x0D) << client.Transcript();
}

TEST_F(SmppServerEnginePeers, TlsBindTrustsOnlyTheGivenCa) {
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(dir_.path(), &certificates)) << certificates.error;
  SmscSimulator centre;
  ASSERT_TRUE(centre.Start({"--tls-cert", certificates.server.certificate, "--tls-key",
                            certificates.server.key}))
      << centre.Error();

  SmppClientPeer trusting;
  ASSERT_TRUE(trusting.Start(centre.Port(), certificates.caCertificate)) << trusting.Error();
  EXPECT_EQ(trusting.Bind(1, "transceiver", "gw", "secret"), 0) << trusting.Transcript();

  SmppClientPeer other;
  ASSERT_TRUE(other.Start(centre.Port(), certificates.otherCaCertificate)) << other.Error();
  EXPECT_EQ(other.Bind(1, "transceiver", "gw", "secret"), -1);
  EXPECT_FALSE(other.EventsNamed("session_error").empty()) << other.Transcript();
}

}  // namespace
