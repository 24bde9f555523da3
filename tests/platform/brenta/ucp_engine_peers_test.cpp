// test-labels: peers
// test-exports
// The UCP engine against independent peers: every kind of frame it writes decoded by Debian
// kannel's decode_emimsg (one frame without STX and ETX as its argument), which must take
// each as a valid EMI packet and show the field values meant; and the engine against the
// Python SMS centre simulator (tests/peers/ucp-smsc.py).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/brenta/brenta.h"
#include "platform/brenta/codec/frame.h"
#include "platform/gsm7/text_forms.h"
#include "platform/quillon/quillon.h"
#include "tests/support/brenta_engine.h"
#include "tests/support/child_process.h"
#include "tests/support/fake_ucp_centre.h"
#include "tests/support/test_support.h"
#include "tests/support/ucp_simulator.h"

namespace {

using brenta::Frame;

int Refuse(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned, int,
           const char*, const char*) {
  return 0;
}
int Take(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned, int,
         const char*, const char*) {
  return 1;
}

// decode_emimsg's whole output (its log lines included) for one frame.
std::string Decoded(const std::string& frame) {
  return RunAndCapture({"/bin/sh", "-c", "decode_emimsg '" + frame + "' 2>&1"});
}

TEST(UcpEngine, KannelDecodesEveryFrameTheEngineWrites) {
  if (FindOnPath("decode_emimsg").empty()) GTEST_SKIP() << "decode_emimsg (Debian package kannel) is not installed";
  const BrentaEngine& engine = LoadBrentaEngine();
  ASSERT_NE(engine.handle, nullptr) << dlerror();
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  FakeUcpCentre centre;
  const std::string name = "UCP - 127.0.0.1:" + std::to_string(centre.port());
  const int socket = IPV6OpenSocket(0, 0);
  ASSERT_EQ(engine.connect(socket, name.c_str(), "127.0.0.1", centre.port()), 0);
  ASSERT_EQ(engine.bind(socket, name.c_str(), "user", "secret"), 0);
  ASSERT_EQ(engine.enquireLink(socket, name.c_str(), "user"), 0);
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "Hello world",
                          kSmsFlagReceiptRequested, 0, "OurMsgId=A1"),
            0);
  ASSERT_EQ(engine.submit(socket, name.c_str(), "Tollans", "", "447700900002", 0, 0, "", "Named sender", 0, 0, ""),
            0);
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0xF5, "0504158A0000",
                          "C0FFEE", 0, 1, ""),
            0);
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0x08, "",
                          "\u041F\u0440\u0438", 0, 0, ""),
            0);
  engine.setCallback(Take);
  centre.Send(TextDelivery(40, "Incoming"));
  for (int i = 0; i < 500 && centre.ReceivedOf(brenta::kOpDeliver, true).empty(); ++i) {
    engine.yield(socket, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  engine.setCallback(Refuse);
  centre.Send(Notification(41, "447700900002", "151226120001", "0"));
  for (int i = 0; i < 500 && centre.ReceivedOf(brenta::kOpNotification, true).empty(); ++i) {
    engine.yield(socket, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(socket);

  const auto login = centre.ReceivedOf(brenta::kOpSession);
  const auto alert = centre.ReceivedOf(brenta::kOpAlert);
  const auto submits = centre.ReceivedOf(brenta::kOpSubmit);
  const auto ack = centre.ReceivedOf(brenta::kOpDeliver, true);
  const auto nack = centre.ReceivedOf(brenta::kOpNotification, true);
  ASSERT_EQ(login.size(), 1u);
  ASSERT_EQ(alert.size(), 1u);
  ASSERT_EQ(submits.size(), 4u);
  ASSERT_EQ(ack.size(), 1u);
  ASSERT_EQ(nack.size(), 1u);

  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> shown;
  } frames[] = {
      {"login", login[0].text, {"60", "user", gsm7::HexEncode("secret"), "0100"}},
      {"alert", alert[0].text, {"31", "user", "0539"}},
      {"text with a receipt request", submits[0].text, {"51", "447700900002", "447700900001", gsm7::HexEncode("Hello world")}},
      {"alphanumeric sender", submits[1].text, {"51", "5039", submits[1].frame.Get("OAdC")}},
      {"binary with a UDH", submits[2].text, {"51", "C0FFEE", "01060504158A0000"}},
      {"UCS-2", submits[3].text, {"51", "041F04400438", "020108"}},
      {"ACK of a message", ack[0].text, {"52", "A"}},
      {"NACK 04 of a notification", nack[0].text, {"53", "N", "04"}},
  };
  for (const auto& frame : frames) {
    SCOPED_TRACE(std::string(frame.what) + ": " + frame.text);
    const std::string decoded = Decoded(frame.text);
    EXPECT_EQ(decoded.find("Invalid EMI packet"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("OPERATION"), std::string::npos) << decoded;
    for (const std::string& value : frame.shown) EXPECT_NE(decoded.find(value), std::string::npos) << value << "\n" << decoded;
  }
}

std::atomic<int> simulatorCalls{0};
int Count(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned, int,
          const char*, const char*) {
  ++simulatorCalls;
  return 1;
}

TEST(UcpEngine, AgainstTheSimulator) {
  const BrentaEngine& engine = LoadBrentaEngine();
  ASSERT_NE(engine.handle, nullptr) << dlerror();
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  UcpSimulator simulator;
  ASSERT_TRUE(simulator.Start({"--nack", "447700900024:24", "--drop-after-submits", "3"})) << simulator.Diagnostics();
  const std::string name = "UCP - 127.0.0.1:" + std::to_string(simulator.port());

  const int refused = IPV6OpenSocket(0, 0);
  ASSERT_EQ(engine.connect(refused, name.c_str(), "127.0.0.1", simulator.port()), 0);
  EXPECT_EQ(engine.bind(refused, name.c_str(), "user", "wrong"), 7);
  close(refused);

  const int socket = IPV6OpenSocket(0, 0);
  ASSERT_EQ(engine.connect(socket, name.c_str(), "127.0.0.1", simulator.port()), 0);
  ASSERT_EQ(engine.bind(socket, name.c_str(), "user", "secret"), 0) << simulator.Diagnostics();
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "Accepted", 0, 0, ""), 0);
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900024", 0, 0, "", "Refused", 0, 0, ""), 24);
  const auto submitted = simulator.WaitFor(OperationIs(51));
  ASSERT_TRUE(submitted) << simulator.Diagnostics();
  EXPECT_EQ((*submitted)["fields"]["AdC"].Str(), "447700900002");
  EXPECT_EQ((*submitted)["fields"]["Msg"].Str(), gsm7::HexEncode("Accepted"));

  engine.setCallback(Count);
  simulator.Command(R"({"op": "52", "text": "bad sum", "bad_checksum": true})");
  simulator.Command(R"({"op": "52", "text": "good"})");
  ASSERT_TRUE(WaitUntil(10000, [&] {
    engine.yield(socket, nullptr, 0);
    return simulator.WaitFor(AnswerTo(52), 0, 2).has_value();
  })) << simulator.Diagnostics();
  const std::vector<JsonValue> events = simulator.Events();
  std::vector<std::string> answers;
  for (const JsonValue& event : events) {
    if (AnswerTo(52)(event)) answers.push_back(event["ack"].Bool() ? "A" : event["ec"].Str());
  }
  EXPECT_EQ(answers, (std::vector<std::string>{"01", "A"}));
  EXPECT_EQ(simulatorCalls.load(), 1);
  EXPECT_NE(engine.checkLinkStatus(socket, name.c_str()), 0);

  // The third submission: the simulator drops the session instead of answering.
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "Dropped", 0, 0, ""), -1);
  EXPECT_EQ(engine.checkLinkStatus(socket, name.c_str()), 0);
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "After", 0, 0, ""), -3);
  close(socket);
}

}  // namespace
