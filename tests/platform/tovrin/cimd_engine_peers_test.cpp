// test-labels: peers
// test-exports
// The CIMD engine against an independent CIMD2 server: Debian kannel's test_cimd2 (package
// kannel-extras), started on a free loopback port with its own user and password. Its log of
// what it received must show the values the engine submitted; a wrong password is refused
// with its code; and a server that sends random bytes makes the link fail, not the engine.
//
// test_cimd2 serves one client and logs no line for the status report request or an
// alphanumeric originator; those are checked against the in-process centre. Deliveries and
// status reports, which test_cimd2 does not send, come from the Python simulator
// (tests/peers/cimd-smsc.py), itself checked against kannel's bearerbox and smsbox with a
// "cimd2" SMS centre pointed at it (started here with their own configuration on free
// ports, never the packaged service).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/kannel_peer.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/script_smsc_simulator.h"
#include "tests/support/test_support.h"
#include "tests/support/tovrin_engine.h"

namespace {

constexpr const char* kTestCimd2 = "/usr/lib/kannel/test/test_cimd2";

// A file that is missing or can't be opened gives an empty string rather than an error, so a check
// on a log that was never written fails on its missing text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counting is a free function with no object behind it, so its answer and its counts live at
// namespace scope. The value is what the callback returns to the engine: with 0 the delivery is
// answered with error 9, with 1 it is taken.
std::atomic<int> takeAnswer{1};
std::atomic<int> extendedCalls{0};
std::atomic<int> receiptCalls{0};
// Counts a call as a receipt only when three signs agree: the receipt flag, an id that holds a
// colon (destination:stamp) and the exact extra text. The flag is tested first, so id and extra
// are turned into strings only for receipts. The count rises before the answer is returned, so a
// refused receipt counts too.
int Counting(const char*, const char*, const char*, unsigned, unsigned, const char*, const char*, unsigned flags, int,
             const char* id, const char* extra) {
  ++extendedCalls;
  if ((flags & kSmsFlagIsReceipt) != 0 && std::string(id).find(':') != std::string::npos &&
      std::string(extra) == "ResolveReceiptID=Yes")
    ++receiptCalls;
  return takeAnswer.load();
}

// Each test gets a new fixture object, and with it a new folder, port and socket. The engine's
// debug mode and the gateway's stop flag outlive the object, which is why TearDown resets them.
class CimdEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, and it applies to the simulator tests too, as
    // they share this fixture. TearDown still runs after it, with engine_ null, hence the check
    // there.
    if (access(kTestCimd2, X_OK) != 0) GTEST_SKIP() << "test_cimd2 (Debian package kannel-extras) is not installed";
    engine_ = &LoadTovrinEngine();
    ASSERT_NE(engine_->handle, nullptr) << dlerror();
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n"));
  }
  void TearDown() override {
    // ServerLog sets socket_ to -1 after closing it, so the descriptor isn't closed a second time
    // here, when its number could already belong to something else.
    if (socket_ >= 0) close(socket_);
    if (engine_ != nullptr) engine_->setDebugMode(0);
    // The flag is global: left raised by the shutdown test, it would still be up when the next
    // test connects.
    g_Gateway.stopFlag.store(0);
    StopDebugLogForTest();
  }

  // Starts test_cimd2 (extra arguments after the usual ones) and connects the engine to it.
  void StartServer(const std::vector<std::string>& extra) {
    PortReservation reservation;
    port_ = reservation.port();
    name_ = "CIMD - 127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> arguments = {"--port", std::to_string(port_), "--user", "u", "--password", "p"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    output_ = dir_.path() + "/test_cimd2.log";
    // The server has to bind the port itself, so the reservation ends here, as late as possible,
    // to leave other processes little time to take it.
    reservation.Release();
    ASSERT_TRUE(server_.Start(kTestCimd2, arguments, {}, output_));
    // The server needs a moment before it listens, so connecting is retried. Each attempt closes
    // the socket of the failed one and opens a fresh one; on success socket_ holds the connected
    // one that the tests go on to use.
    ASSERT_TRUE(WaitUntil(10000, [&] {
      if (socket_ >= 0) close(socket_);
      socket_ = IPV6OpenSocket(0, 0);
      return engine_->connect(name_.c_str(), socket_, "127.0.0.1", port_) == 0;
    }));
  }
  // The server's log once the client has gone and the server has ended.
  std::string ServerLog() {
    // Closing the client side lets the server end, and waiting for that end comes before the read
    // so that the log is complete. Engine calls that need the link must come before this.
    close(socket_);
    socket_ = -1;
    int status = 0;
    server_.Wait(10000, &status);
    return ReadFile(output_);
  }

  const TovrinEngine* engine_ = nullptr;
  TempDir dir_;
  ChildProcess server_;
  unsigned short port_ = 0;
  std::string name_;
  std::string output_;
  int socket_ = -1;
};

TEST_F(CimdEngine, SubmissionsAliveAndLogoutAsTheServerLogsThem) {
  engine_->setDebugMode(1);
  StartServer({"--activity", "1", "--logging", "2"});
  const char* name = name_.c_str();
  ASSERT_EQ(engine_->bind(name, socket_, "u", "p"), 0);
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "OurMsgId=A1", "447700900002", 0, 0, "",
                            "@ \xC2\xA3 \xC3\xA9 \xE2\x82\xAC", kSmsFlagReceiptRequested, 0),
            0);
  // A binary message: the text is given as hex digits with 1 as the last argument, and the header
  // goes in separately. The server must log the same digits, C0FFEE, and the coding 0xF5 as 245.
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "", "447700900003", 0, 0xF5, "0605040B8423F0", "C0FFEE",
                            0, 1),
            0);
  // Three Cyrillic letters in UTF-8 with data coding 8. D0 9F is U+041F, D1 80 is U+0440 and D0 B8
  // is U+0438, so the server must log 041F04400438. The 0x40 comes out as protocol ID 64.
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "", "447700900004", 0x40, 0x08, "",
                            "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0),
            0);
  ASSERT_EQ(engine_->enquireLink(name, socket_, "u"), 0);
  // The program stops: the engine logs out.
  SetShutdownFlag();
  // With the flag up this call returns 0, link down, and the logout has to reach the server before
  // ServerLog closes the socket.
  EXPECT_EQ(engine_->checkLinkStatus(name, socket_), 0);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("RCV: Login user 'u', password 'p'"), std::string::npos) << log;
  // Characters outside plain ASCII travel as underscore sequences, which the server logs
  // undecoded: @ is _Oa, the pound sign _L-, e acute _e' and the euro sign _XXe.
  EXPECT_NE(log.find("RCV: Submit to 447700900002\n    From: 447700900001\n    Text: _Oa _L- _e' _XXe"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Submit to 447700900003\n    From: 447700900001\n    Data coding: 245\n"
                     "    User data header: 0605040B8423F0\n    Text (binary): C0FFEE"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Submit to 447700900004\n    From: 447700900001\n    Data coding: 8\n"
                     "    Text (binary): 041F04400438\n    Protocol ID: 64"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Alive?"), std::string::npos) << log;
  EXPECT_NE(log.find("RCV: Logout"), std::string::npos) << log;
  // The identifier from the server's time stamp is stored for the receipt.
  const std::string debug = ReadDebugLog(dir_);
  EXPECT_EQ(debug.find("could not be stored"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("No time stamp"), std::string::npos) << debug;
  // Parameter 011 carries the password, here "p". The debug log must show it masked, and neither
  // the colon form nor the equals form may reveal it.
  EXPECT_NE(debug.find("011=***"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("011:p"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("011=p"), std::string::npos) << debug;
}

TEST_F(CimdEngine, AWrongPasswordIsRefusedWithItsCode) {
  StartServer({"--activity", "1", "--logging", "2"});
  const int code = engine_->bind(name_.c_str(), socket_, "u", "wrong");
  EXPECT_EQ(code, 100);
  EXPECT_STREQ(engine_->errorText(code), "100: invalid login");
  EXPECT_NE(ServerLog().find("SND: ERROR, invalid login"), std::string::npos);
}

TEST_F(CimdEngine, RandomBytesFailTheLinkWithoutACrash) {
  StartServer({"--spew", "1"});
  const int code = engine_->bind(name_.c_str(), socket_, "u", "p");
  // The bytes are random, so no particular code can be expected, only that the bind doesn't
  // succeed.
  EXPECT_NE(code, 0);
  EXPECT_EQ(engine_->checkLinkStatus(name_.c_str(), socket_), 0);
  server_.Signal(SIGTERM);
}

TEST_F(CimdEngine, AgainstTheSimulatorWithDeliveriesAndARedelivery) {
  CimdSimulator simulator;
  ASSERT_TRUE(simulator.Start()) << simulator.Diagnostics();
  const std::string name = "CIMD - 127.0.0.1:" + std::to_string(simulator.port());
  socket_ = IPV6OpenSocket(0, 0);
  ASSERT_EQ(engine_->connect(name.c_str(), socket_, "127.0.0.1", simulator.port()), 0);
  ASSERT_EQ(engine_->bind(name.c_str(), socket_, "user", "secret"), 0) << simulator.Diagnostics();
  ASSERT_EQ(engine_->submit(name.c_str(), socket_, "447700900001", "OurMsgId=S1", "447700900002", 0, 0, "",
                            "Simulated", kSmsFlagReceiptRequested, 0),
            0);
  const auto submitted = simulator.WaitFor(OperationIs(3));
  ASSERT_TRUE(submitted) << simulator.Diagnostics();
  EXPECT_EQ((*submitted)["parameters"]["021"].Str(), "447700900002");
  EXPECT_EQ((*submitted)["parameters"]["033"].Str(), "Simulated");
  EXPECT_EQ((*submitted)["parameters"]["056"].Str(), "62");
  const auto accepted = simulator.WaitFor([](const JsonValue& event) { return event["event"].Str() == "accepted"; });
  ASSERT_TRUE(accepted);
  const std::string id = (*accepted)["id"].Str();
  // The id has the form destination:stamp. For 447700900002 the colon is at index 12, so the first
  // 12 characters are the destination and the stamp starts at 13. The status report below needs
  // both parts to refer to this submit.
  const size_t colon = id.find(':');

  engine_->setCallbackEx(Counting);
  // Set before the commands go out, so that the first delivery meets a callback that refuses.
  takeAnswer = 0;
  simulator.Command(R"({"op": "20", "text": "Refused first", "redeliver": 0.2})");
  simulator.Command(R"({"op": "23", "destination": ")" + id.substr(0, colon) + R"(", "stamp": ")" +
                    id.substr(colon + 1) + R"(", "status": "4"})");
  // Each round gives the engine a turn to read and answer what has come in, and looks for the
  // answers with a zero timeout so that the loop never blocks itself. The callback starts to
  // accept only after both answers are seen.
  ASSERT_TRUE(WaitUntil(10000, [&] {
    engine_->yield(name.c_str(), socket_, 0);
    return simulator.WaitFor(ResponseTo(23), 0).has_value() && simulator.WaitFor(ResponseTo(20), 0).has_value();
  })) << simulator.Diagnostics();
  takeAnswer = 1;
  ASSERT_TRUE(WaitUntil(10000, [&] {
    engine_->yield(name.c_str(), socket_, 0);
    // The 2 asks for the second answer to operation 20, since the refusal is already among the
    // events.
    return simulator.WaitFor(ResponseTo(20), 0, 2).has_value();
  })) << simulator.Diagnostics();
  std::vector<std::string> codes;
  for (const JsonValue& event : simulator.Events()) {
    if (ResponseTo(20)(event)) codes.push_back(event["error"].Str());
  }
  // An empty error means the message was accepted. The order matters: refusal first, then
  // acceptance.
  EXPECT_EQ(codes, (std::vector<std::string>{"9", ""})) << "refused with 9, then taken when delivered again";
  EXPECT_GE(receiptCalls.load(), 1);
  // Not 0: the link is still up after a refused delivery.
  EXPECT_NE(engine_->checkLinkStatus(name.c_str(), socket_), 0);
}

TEST_F(CimdEngine, SimulatorAgreesWithKannelsCimd2Client) {
  // The sbin folders are often not on an ordinary user's PATH, so the usual install location is
  // the fallback.
  const std::string bearerbox = FindOnPath("bearerbox").empty() ? "/usr/sbin/bearerbox" : FindOnPath("bearerbox");
  const std::string smsbox = FindOnPath("smsbox").empty() ? "/usr/sbin/smsbox" : FindOnPath("smsbox");
  if (access(bearerbox.c_str(), X_OK) != 0 || access(smsbox.c_str(), X_OK) != 0 || FindOnPath("curl").empty())
    GTEST_SKIP() << "kannel's bearerbox and smsbox (Debian package kannel) or curl are not installed";
  CimdSimulator simulator;
  ASSERT_TRUE(simulator.Start()) << simulator.Diagnostics();
  ScriptedHttpPeer listener([](const ScriptedRequest&) { return HttpAnswer(200, ""); });
  ASSERT_TRUE(listener.ok());
  TempDir dir;
  const std::string boxPort = std::to_string(FindFreePort());
  const std::string adminPort = std::to_string(FindFreePort());
  const std::string sendPort = std::to_string(FindFreePort());
  // Both programs read this one file: boxPort joins smsbox to bearerbox, and the smsc group points
  // bearerbox at the simulator. The catch-all service passes each inbound message to the listener,
  // and max-messages = 0 keeps smsbox from sending the listener's answer back as a reply.
  const std::string config =
      "group = core\nadmin-port = " + adminPort + "\nadmin-interface = 127.0.0.1\nadmin-password = secret\n"
      "smsbox-port = " + boxPort + "\nsmsbox-interface = 127.0.0.1\nbox-allow-ip = 127.0.0.1\nlog-level = 0\nlog-file = \"" +
      dir.File("bearerbox.log") + "\"\n\ngroup = smsc\nsmsc = cimd2\nsmsc-id = sim\nhost = 127.0.0.1\nport = " +
      std::to_string(simulator.port()) +
      "\nsmsc-username = user\nsmsc-password = secret\n\ngroup = smsbox\nbearerbox-host = 127.0.0.1\n"
      "bearerbox-port = " + boxPort + "\nsendsms-port = " + sendPort + "\nsendsms-interface = 127.0.0.1\nlog-level = 0\nlog-file = \"" +
      dir.File("smsbox.log") +
      "\"\n\ngroup = sendsms-user\nusername = tester\npassword = pw\n\ngroup = sms-service\nkeyword = default\n"
      "catch-all = yes\nmax-messages = 0\nget-url = \"" + listener.Url("/in") + "?from=%p&to=%P&text=%a\"\n";
  ASSERT_TRUE(WriteTextFile(dir.File("kannel.conf"), config));
  // Declared after the folder, the listener and the simulator, so both process objects are
  // destroyed before the things they use.
  ChildProcess bearer;
  ChildProcess box;
  ASSERT_TRUE(bearer.Start(bearerbox, {dir.File("kannel.conf")}, {}, dir.File("bearerbox.out")));
  const auto diagnostics = [&] {
    return "\n--- bearerbox:\n" + ReadFile(dir.File("bearerbox.log")) + "\n--- smsbox:\n" +
           ReadFile(dir.File("smsbox.log")) + simulator.Diagnostics();
  };
  // Operation 1 is the login, so seeing it proves that bearerbox has started and reached the
  // simulator.
  ASSERT_TRUE(simulator.WaitFor(OperationIs(1), 20000)) << diagnostics();
  // The smsbox once the bearerbox listens (it gives up at once otherwise).
  ASSERT_TRUE(box.Start(smsbox, {dir.File("kannel.conf")}, {}, dir.File("smsbox.out")));
  ASSERT_TRUE(WaitForSmsboxOnBearerbox(dir.File("smsbox.log"))) << diagnostics();

  // A message posted to smsbox arrives at the simulator as a submit.
  const std::string dlrUrl = listener.Url("/dlr") + "?status=%d&from=%p";
  // The report address is itself a query value, so its own ?, & and % must be escaped or they
  // would split the outer URL. "?status=%d" becomes "%3Fstatus%3D%25d"; decoded once by smsbox, it
  // is again the pattern that kannel fills in.
  std::string escapedDlr;
  for (char c : dlrUrl) {
    if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_') {
      escapedDlr += c;
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", static_cast<unsigned char>(c));
      escapedDlr += hex;
    }
  }
  const std::string sendUrl = "http://127.0.0.1:" + sendPort +
                              "/cgi-bin/sendsms?username=tester&password=pw&to=447700900002&from=447700900001"
                              "&text=Hello+kannel&dlr-mask=3&dlr-url=" + escapedDlr;
  // Repeated until smsbox's HTTP port answers; 202 means the message was accepted, and the loop
  // ends at the first one. The mask 3 is 1 + 2, asking for reports on both delivery and failure.
  ASSERT_TRUE(WaitUntil(20000, [&] {
    return RunAndCapture({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", sendUrl}) == "202";
  })) << diagnostics();
  const auto submit = simulator.WaitFor(OperationIs(3), 20000);
  ASSERT_TRUE(submit) << diagnostics();
  EXPECT_EQ((*submit)["parameters"]["021"].Str(), "447700900002");
  EXPECT_EQ((*submit)["parameters"]["023"].Str(), "447700900001");
  EXPECT_EQ((*submit)["parameters"]["033"].Str(), "Hello kannel");
  const auto accepted = simulator.WaitFor([](const JsonValue& event) { return event["event"].Str() == "accepted"; });
  ASSERT_TRUE(accepted) << diagnostics();
  const std::string id = (*accepted)["id"].Str();
  const size_t colon = id.find(':');

  // The simulator's deliver message and status report reach the listener through smsbox.
  simulator.Command(R"({"op": "20", "text": "Hello gateway", "sender": "447700900005", "recipient": "7000"})");
  simulator.Command(R"({"op": "23", "destination": ")" + id.substr(0, colon) + R"(", "stamp": ")" +
                    id.substr(colon + 1) + R"(", "status": "4"})");
  std::string inbound;
  std::string receipt;
  // The two requests may arrive in either order, so each round scans all of them and the wait ends
  // when both are there. rfind with position 0 matches only at the start of the target.
  ASSERT_TRUE(WaitUntil(20000, [&] {
    for (const ScriptedRequest& request : listener.Requests()) {
      if (request.Target().rfind("/in?", 0) == 0) inbound = request.Target();
      if (request.Target().rfind("/dlr?", 0) == 0) receipt = request.Target();
    }
    return !inbound.empty() && !receipt.empty();
  })) << diagnostics();
  EXPECT_NE(inbound.find("from=447700900005"), std::string::npos) << inbound;
  EXPECT_NE(inbound.find("text=Hello+gateway"), std::string::npos) << inbound;
  // The simulator's status 4 must come out as kannel's status 1, delivered.
  EXPECT_NE(receipt.find("status=1"), std::string::npos) << "delivered: " << receipt;
  const auto responses = simulator.WaitFor(ResponseTo(20));
  ASSERT_TRUE(responses) << diagnostics();
  // An empty error shows that kannel accepted the simulator's deliver message.
  EXPECT_EQ((*responses)["error"].Str(), "");
}

}  // namespace
