// test-labels: peers
// test-exports
// The UCP engine against independent peers: every kind of frame it writes decoded by Debian
// kannel's decode_emimsg (one frame without STX and ETX as its argument), which must take
// each as a valid EMI packet and show the field values meant; and the engine against the
// Python SMS centre simulator (tests/peers/ucp-smsc.py), itself checked against kannel's
// bearerbox and smsbox with an "emi" SMS centre pointed at it (started here with their own
// configuration on free ports, never the packaged service).
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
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
#include "tests/support/kannel_peer.h"
#include "tests/support/fake_ucp_centre.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/script_smsc_simulator.h"

namespace {

using brenta::Frame;

// An engine callback that takes nothing: the 0 makes the engine answer the frame with a NACK,
// which is how the first test gets an N frame to decode.
int Refuse(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned, int,
           const char*, const char*) {
  return 0;
}
// The opposite of Refuse: a nonzero return tells the engine that the message was taken, and it
// answers with an ACK.
int Take(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned, int,
         const char*, const char*) {
  return 1;
}

// decode_emimsg's whole output (its log lines included) for one frame.
std::string Decoded(const std::string& frame) {
  // The shell is there for the quoting and for 2>&1, which joins the decoder's log lines to its
  // output. The frame stands between single quotes, so a frame with an apostrophe in it would end
  // the argument early; the frames written here carry text in hex.
  return RunAndCapture({"/bin/sh", "-c", "decode_emimsg '" + frame + "' 2>&1"});
}

// Works in two halves: a live session makes the engine write eight different frames, which the
// fake centre records, and then each recorded text goes through the decoder. Nothing is decoded
// while the session runs.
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
  // The receipt flag is set here and in none of the other three submissions. Each call returns 0
  // only after the centre has accepted the message, so the recorded order is the order of the
  // calls.
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "Hello world",
                          kSmsFlagReceiptRequested, 0, "OurMsgId=A1"),
            0);
  ASSERT_EQ(engine.submit(socket, name.c_str(), "Tollans", "", "447700900002", 0, 0, "", "Named sender", 0, 0, ""),
            0);
  // The header 0504158A0000 is 12 hex digits, so 6 octets. The engine must carry it in the extra
  // services field as type 01, length 06 and the octets, which gives the 01060504158A0000 looked
  // for below.
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0xF5, "0504158A0000",
                          "C0FFEE", 0, 1, ""),
            0);
  // Three Cyrillic letters in UTF-8 with data coding 0x08. They must leave as two octets each,
  // 041F 0440 0438, with the coding itself sent as type 02, length 01, value 08, so 020108.
  ASSERT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0x08, "",
                          "\u041F\u0440\u0438", 0, 0, ""),
            0);
  // The callback belongs to the engine and not to a socket, so it has to be in place before the
  // centre sends anything that will be offered to it.
  engine.setCallback(Take);
  centre.Send(TextDelivery(40, "Incoming"));
  // Incoming frames are handled inside yield, so the test has to keep calling it. With 500 tries
  // of 2 ms it gives up after about a second, and the size check further down reports the failure.
  for (int i = 0; i < 500 && centre.ReceivedOf(brenta::kOpDeliver, true).empty(); ++i) {
    engine.yield(socket, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Swapped only once the answer to the delivery has been seen; any sooner and that delivery could
  // be refused too, leaving no ACK to decode.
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
  // These counts must hold before the table below is built, since it indexes the lists directly.
  // ASSERT leaves the test here instead of reading past an end.
  ASSERT_EQ(login.size(), 1u);
  ASSERT_EQ(alert.size(), 1u);
  ASSERT_EQ(submits.size(), 4u);
  ASSERT_EQ(ack.size(), 1u);
  ASSERT_EQ(nack.size(), 1u);

  // One row for each frame: a label for failures, the text as recorded, and values that must occur
  // somewhere in the decoder's output. They are searched as substrings, in no set order. Password
  // and message text are given in hex because that is how the frame carries them.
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
    // The decoder's exit status is not looked at. The absence of the error text alone would also
    // hold for empty output, so this line proves that a packet was really printed.
    EXPECT_NE(decoded.find("OPERATION"), std::string::npos) << decoded;
    for (const std::string& value : frame.shown) EXPECT_NE(decoded.find(value), std::string::npos) << value << "\n" << decoded;
  }
}

// At namespace scope because the callback is a plain function pointer with no context argument
// through which a test could pass its own counter.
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
  // Sets up both failures in advance: a submission to 447700900024 is refused with code 24, and
  // the third submission ends the session. The refused one counts towards the three, so adding a
  // submission below would move the drop.
  ASSERT_TRUE(simulator.Start({"--nack", "447700900024:24", "--drop-after-submits", "3"})) << simulator.Diagnostics();
  const std::string name = "UCP - 127.0.0.1:" + std::to_string(simulator.port());

  const int refused = IPV6OpenSocket(0, 0);
  ASSERT_EQ(engine.connect(refused, name.c_str(), "127.0.0.1", simulator.port()), 0);
  // A positive result is the error code from the centre's NACK, here 7 for the wrong password. The
  // attempt has its own socket, so the real session starts on a fresh connection.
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
  // The damaged frame goes first. The engine has to refuse it and still find the start of the good
  // one behind it.
  simulator.Command(R"({"op": "52", "text": "bad sum", "bad_checksum": true})");
  simulator.Command(R"({"op": "52", "text": "good"})");
  // The inner wait gets a time of 0 so that it only looks and returns; a longer one would hold up
  // the yield calls that produce the two answers it is waiting for.
  ASSERT_TRUE(WaitUntil(10000, [&] {
    engine.yield(socket, nullptr, 0);
    return simulator.WaitFor(AnswerTo(52), 0, 2).has_value();
  })) << simulator.Diagnostics();
  const std::vector<JsonValue> events = simulator.Events();
  std::vector<std::string> answers;
  for (const JsonValue& event : events) {
    if (AnswerTo(52)(event)) answers.push_back(event["ack"].Bool() ? "A" : event["ec"].Str());
  }
  // The order matters: 01 for the bad checksum, then the ACK. The single callback call shows that
  // the damaged message was answered without being offered to the callback.
  EXPECT_EQ(answers, (std::vector<std::string>{"01", "A"}));
  EXPECT_EQ(simulatorCalls.load(), 1);
  EXPECT_NE(engine.checkLinkStatus(socket, name.c_str()), 0);

  // The third submission: the simulator drops the session instead of answering.
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "Dropped", 0, 0, ""), -1);
  // A status of 0 means the link is down. The call that was waiting when the session dropped got
  // -1; a later call on the same link gets -3.
  EXPECT_EQ(engine.checkLinkStatus(socket, name.c_str()), 0);
  EXPECT_EQ(engine.submit(socket, name.c_str(), "447700900001", "", "447700900002", 0, 0, "", "After", 0, 0, ""), -3);
  close(socket);
}

TEST(UcpEngine, SimulatorAgreesWithKannelsEmiClient) {
  // The sbin folder is often not on an ordinary user's PATH, hence the fixed fallback; the access
  // check then decides whether the test can run.
  const std::string bearerbox = FindOnPath("bearerbox").empty() ? "/usr/sbin/bearerbox" : FindOnPath("bearerbox");
  const std::string smsbox = FindOnPath("smsbox").empty() ? "/usr/sbin/smsbox" : FindOnPath("smsbox");
  if (access(bearerbox.c_str(), X_OK) != 0 || access(smsbox.c_str(), X_OK) != 0 || FindOnPath("curl").empty())
    GTEST_SKIP() << "kannel's bearerbox and smsbox (Debian package kannel) or curl are not installed";
  UcpSimulator simulator;
  ASSERT_TRUE(simulator.Start()) << simulator.Diagnostics();
  // One listener serves both the inbound message URL and the receipt URL, told apart by path. It
  // answers 200 with an empty body to every request.
  ScriptedHttpPeer listener([](const ScriptedRequest&) { return HttpAnswer(200, ""); });
  ASSERT_TRUE(listener.ok());
  TempDir dir;
  const std::string boxPort = std::to_string(FindFreePort());
  const std::string adminPort = std::to_string(FindFreePort());
  const std::string sendPort = std::to_string(FindFreePort());
  // One file configures both programs, which read their own groups from it. The smsc group points
  // at the simulator's port, and max-messages = 0 keeps smsbox from sending a reply to an inbound
  // message, which would show up as another submission.
  const std::string config =
      "group = core\nadmin-port = " + adminPort + "\nadmin-interface = 127.0.0.1\nadmin-password = secret\n"
      "smsbox-port = " + boxPort + "\nsmsbox-interface = 127.0.0.1\nbox-allow-ip = 127.0.0.1\nlog-level = 0\nlog-file = \"" + dir.File("bearerbox.log") +
      "\"\n\ngroup = smsc\nsmsc = emi\nsmsc-id = sim\nhost = 127.0.0.1\nport = " +
      std::to_string(simulator.port()) +
      "\nsmsc-username = user\nsmsc-password = secret\n\ngroup = smsbox\nbearerbox-host = 127.0.0.1\n"
      "bearerbox-port = " + boxPort + "\nsendsms-port = " + sendPort + "\nsendsms-interface = 127.0.0.1\nlog-level = 0\nlog-file = \"" +
      dir.File("smsbox.log") +
      "\"\n\ngroup = sendsms-user\nusername = tester\npassword = pw\n\ngroup = sms-service\nkeyword = default\n"
      "catch-all = yes\nmax-messages = 0\nget-url = \"" + listener.Url("/in") + "?from=%p&to=%P&text=%a\"\n";
  ASSERT_TRUE(WriteTextFile(dir.File("kannel.conf"), config));
  ChildProcess bearer;
  // Declared after bearer and dir, so it is destroyed before them: smsbox goes first, then
  // bearerbox, and last the folder that holds their logs.
  ChildProcess box;
  ASSERT_TRUE(bearer.Start(bearerbox, {dir.File("kannel.conf")}, {}, dir.File("bearerbox.out")));
  // A lambda, because the logs have to be read at the moment of failure. A string built here would
  // hold only what was written so far.
  const auto diagnostics = [&] {
    return "\n--- bearerbox:\n" + ReadTextFile(dir.File("bearerbox.log")) + "\n--- smsbox:\n" +
           ReadTextFile(dir.File("smsbox.log")) + simulator.Diagnostics();
  };
  // Operation 60 at the simulator shows that bearerbox is running and has opened its session.
  ASSERT_TRUE(simulator.WaitFor(OperationIs(60), 20000)) << diagnostics();
  // The smsbox once the bearerbox listens (it gives up at once otherwise).
  ASSERT_TRUE(box.Start(smsbox, {dir.File("kannel.conf")}, {}, dir.File("smsbox.out")));
  ASSERT_TRUE(WaitForSmsboxOnBearerbox(dir.File("smsbox.log"))) << diagnostics();

  // A message posted to smsbox arrives at the simulator as operation 51.
  const std::string dlrUrl = listener.Url("/dlr") + "?status=%d&from=%p";
  // The receipt URL travels as the value of one query parameter, so its own ?, =, & and % must be
  // escaped. Otherwise smsbox would take &from= as a parameter of the send request. For example,
  // ?status=%d becomes %3Fstatus%3D%25d.
  std::string escapedDlr;
  for (char c : dlrUrl) {
    // The cast matters where char is signed: a negative value other than EOF passed to isalnum is
    // undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_') {
      escapedDlr += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
      escapedDlr += hex;
    }
  }
  const std::string sendUrl = "http://127.0.0.1:" + sendPort +
                              "/cgi-bin/sendsms?username=tester&password=pw&to=447700900002&from=447700900001"
                              "&text=Hello+kannel&dlr-mask=3&dlr-url=" + escapedDlr;
  // Repeated until smsbox reports 202, its code for an accepted message. While nothing listens on
  // the port yet, curl prints 000 and the loop tries again.
  ASSERT_TRUE(WaitUntil(20000, [&] {
    return RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", sendUrl}) == "202";
  })) << diagnostics();
  const auto submit = simulator.WaitFor(OperationIs(51), 20000);
  ASSERT_TRUE(submit) << diagnostics();
  EXPECT_EQ((*submit)["fields"]["AdC"].Str(), "447700900002");
  EXPECT_EQ((*submit)["fields"]["OAdC"].Str(), "447700900001");
  EXPECT_EQ((*submit)["fields"]["Msg"].Str(), gsm7::HexEncode("Hello kannel"));
  // Needed for its id, the recipient and the centre's time stamp joined by a colon. The receipt
  // must repeat both, so it cannot be composed before this event.
  const auto accepted = simulator.WaitFor([](const JsonValue& event) { return event["event"].Str() == "accepted"; });
  ASSERT_TRUE(accepted) << diagnostics();
  const std::string id = (*accepted)["id"].Str();
  const size_t colon = id.find(':');

  // The simulator's operations 52 and 53 reach the listener through smsbox.
  simulator.Command(R"({"op": "52", "text": "Hello gateway", "sender": "447700900005", "recipient": "7000"})");
  // Cuts the id at the colon: the part before it is the recipient and the part after it the time
  // stamp, the pair by which the receipt is matched to the message sent above.
  simulator.Command(R"({"op": "53", "recipient": ")" + id.substr(0, colon) + R"(", "scts": ")" + id.substr(colon + 1) +
                    R"(", "dst": "0"})");
  std::string inbound;
  std::string receipt;
  // The two requests may arrive in either order, so each pass scans the whole list and ends only
  // when both have been found. rfind with position 0 is a prefix test.
  ASSERT_TRUE(WaitUntil(20000, [&] {
    for (const ScriptedRequest& request : listener.Requests()) {
      if (request.Target().rfind("/in?", 0) == 0) inbound = request.Target();
      if (request.Target().rfind("/dlr?", 0) == 0) receipt = request.Target();
    }
    return !inbound.empty() && !receipt.empty();
  })) << diagnostics();
  EXPECT_NE(inbound.find("from=447700900005"), std::string::npos) << inbound;
  EXPECT_NE(inbound.find("text=Hello+gateway"), std::string::npos) << inbound;
  // Destination status 0 in operation 53 has to come out as kannel's delivery status 1, which is
  // also one of the two bits asked for with dlr-mask=3.
  EXPECT_NE(receipt.find("status=1"), std::string::npos) << "delivered: " << receipt;
}

}  // namespace
