// The MM4 acknowledgement workers against a scripted mail server on loopback: a burst to one
// route over one kept connection, the idle close, a route change, and which files are
// deleted, kept for a retry, or never sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"
#include "relay/email/mail_queue.h"
#include "relay/email/mm4_ack_out.h"
#include "relay/vasp/mem_ini.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/test_support.h"

namespace {

// Leaving `to` empty drops the whole To: line, which the "no To: line" case relies on. The body is
// a single dot on its own line, so sending it as it stands would end the SMTP DATA phase early.
std::string Ack(const std::string& route, const std::string& to, const std::string& id) {
  return "X-ORLIX-MM4-Route-Info: relay.test, " + route + "\r\nFrom: mms@relay.test\r\nSender: mms@relay.test\r\n" +
         (to.empty() ? "" : "To: " + to + "\r\n") + "X-Mms-Message-Type: MM4_forward.RES\r\nX-Mms-Transaction-ID: " +
         id + "\r\n\r\n.\r\n";
}

// Compares whole lines, so a command with other arguments does not add to the count.
int Count(const std::vector<std::string>& lines, const std::string& line) {
  int n = 0;
  for (const std::string& each : lines) n += each == line ? 1 : 0;
  return n;
}

// Time moves only when a test calls AdvanceMs, so the idle limit and the retry delay are checked
// without sleeping.
class Mm4Ack : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.SetLocal(2026, 12, 16, 8, 0, 0);
    InstallClock(&clock_);
    folder_.Orlix("HostName=mms.relay.test\r\n");
  }
  // The installed clock and the stop flag are global. The clock is a member of this fixture, so
  // its pointer must be withdrawn before the fixture is destroyed.
  void TearDown() override {
    InstallClock(nullptr);
    g_Gateway.stopFlag.store(0);
  }

  // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::string Queue(const std::string& text) {
    std::string path;
    EXPECT_TRUE(WriteMailQueueFile(kMailAckFolder, text, &path));
    return path;
  }
  // Lists companion INI files as well as messages, so an empty result means that no retry state is
  // left either. With the error_code overload a folder that cannot be opened gives an empty list,
  // not an exception.
  std::vector<std::string> AckFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Data() + kMailAckFolder, error)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  ManualClock clock_;
  RelayTestFolder folder_;
};

TEST_F(Mm4Ack, BurstToOneRouteSharesOneConnectionThenIdleQuit) {
  // Four replies cover EHLO and the login, five cover each message (MAIL, RCPT, DATA, end of data,
  // RSET), and the last answers QUIT: 4 + 5 + 5 + 1 = 15. A second login would throw the script
  // out of step.
  ScriptedSmtpPeer peer({.replies = {"250 hello", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok",
                                     "250 ok", "250 ok", "354 go", "250 queued", "250 reset",
                                     "250 ok", "250 ok", "354 go", "250 queued", "250 reset", "221 bye"}});
  const std::string route = "127.0.0.1:" + std::to_string(peer.Port()) + ", peeruser, peersecret";
  const std::string first = Queue(Ack(route, "mm4@peer.test", "one"));
  struct stat info {};
  ASSERT_EQ(stat(first.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // the route line holds a password
  Queue(Ack(route, "mm4@peer.test", "two"));

  Mm4AckWorker worker;
  RouteMm4AckPass(&worker);
  EXPECT_TRUE(AckFiles().empty());
  EXPECT_TRUE(worker.connection.IsOpen());

  // 30 s and then 31 s make 61 s of idle time, so the limit is tested as lying above 30 s and no
  // higher than 61 s. The close happens inside a pass, even one that finds no file to send.
  clock_.AdvanceMs(30'000);
  RouteMm4AckPass(&worker);
  EXPECT_TRUE(worker.connection.IsOpen());  // not idle long enough yet
  clock_.AdvanceMs(31'000);
  RouteMm4AckPass(&worker);
  EXPECT_FALSE(worker.connection.IsOpen());
  // Wait for the script to end before reading the lines, as QUIT has to be the last of them.
  ASSERT_TRUE(peer.WaitDone(5000));

  const std::vector<std::string> lines = peer.Lines();
  EXPECT_EQ(lines.front(), "EHLO mms.relay.test");
  EXPECT_EQ(Count(lines, "AUTH LOGIN"), 1);
  EXPECT_EQ(Count(lines, "RCPT TO:<mm4@peer.test>"), 2);
  EXPECT_EQ(Count(lines, "RSET"), 2);
  EXPECT_EQ(lines.back(), "QUIT");
  const std::string data = peer.Data();
  EXPECT_EQ(Count(lines, "DATA"), 2);
  // The peer keeps the last message; which file goes first is the folder listing's order.
  EXPECT_TRUE(data.find("X-Mms-Transaction-ID: two") != std::string::npos ||
              data.find("X-Mms-Transaction-ID: one") != std::string::npos)
      << data;
  EXPECT_NE(data.find("\r\n..\r\n"), std::string::npos);  // a lone dot line is stuffed
  // The route header is for the relay only and is taken out before sending, and the password goes
  // with it.
  EXPECT_EQ(data.find("Route-Info"), std::string::npos);
  EXPECT_EQ(data.find("peersecret"), std::string::npos);
}

// The server and port are the same for both files and only the user differs, so a kept connection
// has to be matched on the login too.
TEST_F(Mm4Ack, AnotherUserOnTheSameServerEndsTheKeptConnection) {
  ScriptedSmtpPeer peer({.replies = {"250 hello", "334 u", "334 p", "235 ok", "250 ok", "250 ok", "354 go",
                                     "250 queued", "250 reset", "221 bye"}});
  const std::string server = "127.0.0.1:" + std::to_string(peer.Port());
  Mm4AckWorker worker;
  Queue(Ack(server + ", userA, pw", "a@peer.test", "a"));
  RouteMm4AckPass(&worker);
  ASSERT_TRUE(worker.connection.IsOpen());

  // The scripted peer takes one connection only, so the new one would never be greeted: with
  // the stop flag up the waits end at once and the file waits for a later pass.
  const std::string second = Queue(Ack(server + ", userB, pw", "b@peer.test", "b"));
  g_Gateway.stopFlag.store(1);
  RouteMm4AckFile(&worker, second);
  g_Gateway.stopFlag.store(0);
  ASSERT_TRUE(peer.WaitDone(5000));
  EXPECT_EQ(peer.Lines().back(), "QUIT");
  // Only userA's message reached the MAIL command.
  EXPECT_EQ(Count(peer.Lines(), "MAIL FROM:<mms@relay.test>"), 1);
  EXPECT_TRUE(PathExists(second));
  const std::string ini = ReadTextFile(CompanionIniPath(second));
  // An attempt cut short by the stop flag still counts as a failed one, recorded in the INI beside
  // the message.
  EXPECT_EQ(MemIniGetString("Routing", "RetryCount", "", 64, &ini), "1");
}

TEST_F(Mm4Ack, DeletedUnsentRefusedOrKeptForRetry) {
  // The route in this case names no user, so the script has no login replies: EHLO, MAIL, the
  // refused RCPT, then QUIT.
  ScriptedSmtpPeer refusing({.replies = {"250 hello", "250 ok", "550 unknown", "221 bye"}});
  struct Case {
    const char* name;
    std::string text;
    bool kept;
  };
  // The first case also points at port 1, where no server is expected, yet its file is deleted, so
  // a missing To: line outweighs a failed connection. The kept case moves the clock and stands
  // last. Another kept case after it would start a minute later and fail the FirstAttemptTime
  // check.
  const std::vector<Case> cases = {
      {"no To: line", Ack("127.0.0.1:1", "", "x"), false},
      {"route without a server", "X-ORLIX-MM4-Route-Info: relay.test\r\nTo: a@peer.test\r\n\r\nx\r\n", false},
      {"refused recipient", Ack("127.0.0.1:" + std::to_string(refusing.Port()), "a@peer.test", "x"), false},
      {"server not reachable", Ack("127.0.0.1:1", "a@peer.test", "x"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Queue(c.text);
    // A new worker for each case, so no connection or idle state carries over from the one before.
    Mm4AckWorker worker;
    RouteMm4AckPass(&worker);
    EXPECT_EQ(PathExists(path), c.kept);
    const std::string ini = ReadTextFile(CompanionIniPath(path));
    EXPECT_EQ(MemIniGetString("Routing", "RetryCount", "", 64, &ini), c.kept ? "1" : "");
    if (!c.kept) continue;
    // Due again after one minute, not before.
    clock_.AdvanceMs(50'000);
    RouteMm4AckPass(&worker);
    std::string again = ReadTextFile(CompanionIniPath(path));
    EXPECT_EQ(MemIniGetString("Routing", "RetryCount", "", 64, &again), "1");
    // 50 s + 10 s = 60 s since the first attempt, the moment at which the second one falls due.
    clock_.AdvanceMs(10'000);
    RouteMm4AckPass(&worker);
    again = ReadTextFile(CompanionIniPath(path));
    EXPECT_EQ(MemIniGetString("Routing", "RetryCount", "", 64, &again), "2");
    // The second attempt ran at 08:01:00, but the time of the first attempt must survive it.
    EXPECT_EQ(MemIniGetString("Routing", "FirstAttemptTime", "", 64, &again), "20261216080000");
    // Removes only the message and leaves its INI behind for the next pass to find.
    std::filesystem::remove(path);
    RouteMm4AckPass(&worker);
    EXPECT_TRUE(AckFiles().empty());  // the orphaned INI goes too
  }
  ASSERT_TRUE(refusing.WaitDone(5000));
  EXPECT_EQ(refusing.Lines().back(), "QUIT");
}

}  // namespace
