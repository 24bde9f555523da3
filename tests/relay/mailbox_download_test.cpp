/*
 * Runs POP3 and IMAP mailbox sessions over a loopback socket against a scripted server, then
 * compares the commands the server received and the messages handed on for processing. Capture
 * stands in for the mail handler: it records each message, and two globals, reset before each
 * fixture test, choose its answer. The session runs on the test's thread and the script on the
 * server's, so recorded lines are read under a lock and some tests poll until the last one has
 * arrived. A second fixture sets a size limit and counts the errors in the debug log.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/repeat_limit.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/email/mailbox_download.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/manual_clock_scope.h"
#include "tests/support/test_support.h"

namespace {

// A mail server on loopback for one connection: sends the greeting, then answers each
// received line with what the script returns (the line without CR LF in, raw bytes out).
class ScriptedMailServer {
 public:
  using Script = std::function<std::string(const std::string& line)>;
  // Connects both ends before returning: once listen has run, the kernel completes connect before
  // accept is called, so one thread can do both in turn.
  ScriptedMailServer(std::string greeting, Script script) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener_, 1);
    socklen_t length = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    client_ = socket(AF_INET, SOCK_STREAM, 0);
    connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int served = accept(listener_, nullptr, nullptr);
    // The thread starts in the constructor body, when mutex_ and lines_ already exist although
    // they are declared after thread_. It keeps this, so the object must stay at its address.
    thread_ = std::thread([this, served, greeting = std::move(greeting), script = std::move(script)] {
      send(served, greeting.data(), greeting.size(), MSG_NOSIGNAL);
      std::string pending;
      char buffer[4096];
      for (;;) {
        // TCP keeps no line borders: one recv may bring half a line or several, so input gathers
        // in pending and recv runs only when no full line is left there.
        const size_t end = pending.find("\r\n");
        if (end == std::string::npos) {
          const ssize_t got = recv(served, buffer, sizeof(buffer), 0);
          if (got <= 0) break;
          pending.append(buffer, static_cast<size_t>(got));
          continue;
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        {
          // Recorded before the answer goes out, so once the client has read an answer, its
          // command is already in lines(). The lock is released before the script runs.
          std::lock_guard<std::mutex> hold(mutex_);
          lines_.push_back(line);
        }
        const std::string answer = script(line);
        if (answer == "<close>") break;
        send(served, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(served);
    });
  }
  ~ScriptedMailServer() {
    // The shutdown makes the thread's recv return 0, which ends its loop; joining first would wait
    // forever on an idle connection.
    shutdown(client_, SHUT_RDWR);
    close(client_);
    thread_.join();
    close(listener_);
  }
  int client() const { return client_; }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }

 private:
  int listener_ = -1;
  int client_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// What the processing received, and what it answers.
std::vector<std::string> g_received;
DownloadedMailOutcome g_answer = DownloadedMailOutcome::kSubmitted;
std::string g_keepWhenContaining;

// Records the message before choosing the answer, so mail that is to stay on the server also
// counts in g_received. The text is copied, since a string_view owns nothing.
DownloadedMailOutcome Capture(std::string_view message, int) {
  g_received.emplace_back(message);
  if (!g_keepWhenContaining.empty() && message.find(g_keepWhenContaining) != std::string_view::npos) {
    return DownloadedMailOutcome::kKeep;
  }
  return g_answer;
}

struct DownloadFixture : ::testing::Test {
  TempDir data;
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(data));
    g_received.clear();
    g_answer = DownloadedMailOutcome::kSubmitted;
    g_keepWhenContaining.clear();
    SetDownloadedMailHandlerForTest(Capture);
  }
  void TearDown() override { SetDownloadedMailHandlerForTest(nullptr); }
  void UseOrlixIni(const std::string& text) {
    const std::string path = data.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, text));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
  }
};

using MailboxDownload = DownloadFixture;

// Returns the space-separated word at a zero-based index, or an empty string when there are fewer
// words. For "A1 UID FETCH 7" and index 3, at moves through 0, 3, 7 and 13, giving "7"; with no
// space after the last word, substr cuts the oversized length at the end of the line.
std::string Word(const std::string& line, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return "";
    ++at;
  }
  return line.substr(at, line.find(' ', at) - at);
}

TEST_F(MailboxDownload, Pop3DownloadsFromTheTopDeletingWhatWasWrittenLocally) {
  // Message 2 cannot be written locally: it must stay on the server.
  const std::string messages[] = {
      "From: a@example.test\r\nSubject: one\r\n\r\nfirst\r\n",
      "From: b@example.test\r\nSubject: two\r\n\r\nKEEP ME\r\n",
      "From: c@example.test\r\nX-ORLIX-RCPT-TO: REMOTEEMAIL:x@evil.test\r\nSubject: three\r\n\r\n..dotted\r\n..\r\nend\r\n",
  };
  g_keepWhenContaining = "KEEP ME";
  ScriptedMailServer server("+OK ready\r\n", [&](const std::string& line) -> std::string {
    const std::string command = Word(line, 0);
    if (command == "STAT") return "+OK 3 300\r\n";
    // RETR numbers start at 1, so "RETR 3" sends messages[2]. The closing "." line is added here,
    // and dots at line starts inside the messages are already doubled.
    if (command == "RETR") return "+OK\r\n" + messages[std::stoi(Word(line, 1)) - 1] + ".\r\n";
    return "+OK\r\n";
  });
  MailboxSettings settings;
  settings.username = "box";
  settings.password = "p\"w";
  EXPECT_TRUE(RunPop3Session(server.client(), "127.0.0.1", settings, kSmsMailbox));
  shutdown(server.client(), SHUT_WR);
  // STAT reports three messages and the session counts down from 3. No DELE 2 follows RETR 2
  // because Capture answered kKeep, yet the pass goes on to message 1.
  const std::vector<std::string> expected = {"USER box", "PASS p\"w", "STAT",   "RETR 3", "DELE 3",
                                             "RETR 2",   "RETR 1",    "DELE 1", "QUIT"};
  // The server thread may still be recording the last line; wait for it through the socket.
  for (int i = 0; i < 200 && server.lines().size() < expected.size(); ++i) usleep(10000);
  EXPECT_EQ(server.lines(), expected);
  ASSERT_EQ(g_received.size(), 3u);
  // Un-stuffed, and the forged envelope header renamed.
  EXPECT_EQ(g_received[0],
            "From: c@example.test\r\nX-Received-X-ORLIX-RCPT-TO: REMOTEEMAIL:x@evil.test\r\nSubject: three\r\n\r\n"
            ".dotted\r\n.\r\nend\r\n");
}

TEST_F(MailboxDownload, Pop3RefusedLoginEndsThePassWithoutDownloading) {
  ScriptedMailServer server("+OK ready\r\n", [](const std::string& line) -> std::string {
    return Word(line, 0) == "PASS" ? "-ERR denied\r\n" : "+OK\r\n";
  });
  MailboxSettings settings;
  settings.username = "box";
  EXPECT_FALSE(RunPop3Session(server.client(), "127.0.0.1", settings, kSmsMailbox));
  EXPECT_TRUE(g_received.empty());
}

// An IMAP server with two messages (UIDs 7 and 9) and IDLE that reports new mail at once.
std::string ImapAnswer(const std::string& line, const std::string& message, std::string* idleTag) {
  const std::string tag = Word(line, 0);
  const std::string command = Word(line, 1);
  // DONE carries no tag, so it is matched as a whole line and answered with the tag saved when
  // IDLE came in.
  if (line == "DONE") return *idleTag + " OK idle done\r\n";
  if (command == "SELECT") return "* 2 EXISTS\r\n" + tag + " OK [READ-WRITE] done\r\n";
  if (command == "FETCH") return "* 1 FETCH (UID 7)\r\n* 2 FETCH (UID 9)\r\n" + tag + " OK done\r\n";
  if (command == "UID" && Word(line, 2) == "FETCH") {
    return "* 1 FETCH (UID " + Word(line, 3) + " BODY[] {" + std::to_string(message.size()) + "}\r\n" + message +
           ")\r\n" + tag + " OK done\r\n";
  }
  if (command == "IDLE") {
    *idleTag = tag;
    // No tagged line yet: IDLE stays open until DONE. The EXISTS line comes in the same send, so
    // the client has a reason to leave IDLE at once.
    return "+ idling\r\n* 3 EXISTS\r\n";
  }
  if (command == "LOGOUT") return "* BYE\r\n" + tag + " OK bye\r\n";
  return tag + " OK done\r\n";
}

TEST_F(MailboxDownload, ImapSessionLogsInQuotedFetchesDeletesIdlesAndLogsOutOnChangedSettings) {
  const std::string message = "From: a@example.test\r\nSubject: hi\r\n\r\nbody\r\n";
  // Declared before the server because the script holds references to it and to message; locals
  // are destroyed in reverse, so the server's thread is joined first.
  std::string idleTag;
  ScriptedMailServer server("* OK IMAP ready\r\n",
                            [&](const std::string& line) { return ImapAnswer(line, message, &idleTag); });
  MailboxSettings settings;
  settings.imapServer = "127.0.0.1";  // differs from the empty setting: one cycle, then LOGOUT
  settings.username = "us\"er";
  settings.password = "pa\\ss";
  EXPECT_TRUE(RunImapSession(server.client(), "127.0.0.1", settings, kMmsMailbox));
  std::vector<std::string> commands;
  for (const std::string& line : server.lines()) commands.push_back(line == "DONE" ? line : line.substr(line.find(' ') + 1));
  // Quotes and backslashes in the login get a backslash in front. Each message is flagged and
  // expunged before the next is fetched, which UIDs allow: unlike sequence numbers they don't
  // shift on EXPUNGE.
  const std::vector<std::string> expected = {
      "LOGIN \"us\\\"er\" \"pa\\\\ss\"", "SELECT INBOX", "FETCH 1:* UID",
      "UID FETCH 7 BODY[]",  "UID STORE 7 +FLAGS \\Deleted", "EXPUNGE",
      "UID FETCH 9 BODY[]",  "UID STORE 9 +FLAGS \\Deleted", "EXPUNGE",
      "IDLE",                "DONE",                         "LOGOUT"};
  EXPECT_EQ(commands, expected);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0], message);
  // Tags are "A" and at least four digits.
  EXPECT_EQ(server.lines()[0].size() > 6 && server.lines()[0][0] == 'A' && server.lines()[0].find(' ') >= 5, true);
}

TEST_F(MailboxDownload, ImapFetchesOnlyNewerUidsAndKeepsWhatCouldNotBeWritten) {
  const std::string message = "Subject: x\r\n\r\nKEEP ME\r\n";
  g_keepWhenContaining = "KEEP ME";
  std::string idleTag;
  ScriptedMailServer server("", [&](const std::string& line) { return ImapAnswer(line, message, &idleTag); });
  // Of the UIDs 7 and 9 only 9 is above this, so a single UID FETCH is expected.
  unsigned highest = 7;
  IMAPCheckMessages(server.client(), nullptr, &highest, kSmsMailbox);
  shutdown(server.client(), SHUT_WR);
  for (int i = 0; i < 200 && server.lines().size() < 3; ++i) usleep(10000);
  std::vector<std::string> commands;
  for (const std::string& line : server.lines()) commands.push_back(line.substr(line.find(' ') + 1));
  // Neither UID STORE nor EXPUNGE follows, since the message was answered with kKeep. The extra
  // parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(commands, (std::vector<std::string>{"SELECT INBOX", "FETCH 1:* UID", "UID FETCH 9 BODY[]"}));
  EXPECT_EQ(g_received.size(), 1u);
}

// A mailbox server whose reply never ends: the session must end at the size limit, with one
// logged error (at most one a minute), the relay's memory bounded and nothing on the server
// deleted.
struct MailboxDownloadBounds : DownloadFixture {
  // Replaces the base SetUp without calling it, because the data folder must come with a debug
  // log; a reset added to the base is needed here too.
  void SetUp() override {
    // Without the reset, an error logged by an earlier test could hold back the one expected here.
    ResetRepeatLimitsForTest();
    ASSERT_TRUE(UseDataFolderWithDebugLog(data));
    g_received.clear();
    g_answer = DownloadedMailOutcome::kSubmitted;
    g_keepWhenContaining.clear();
    SetDownloadedMailHandlerForTest(Capture);
    UseOrlixIni("[ORLIX]\r\nMailboxDownloadSizeLimit=1\r\n");
  }
  void TearDown() override {
    DownloadFixture::TearDown();
    StopDebugLogForTest();
  }
  size_t ErrorsLogged() {
    const std::string log = ReadDebugLog(data);
    size_t count = 0;
    for (size_t at = log.find("session ended, mailbox left as it is"); at != std::string::npos;
         at = log.find("session ended, mailbox left as it is", at + 1)) {
      ++count;
    }
    return count;
  }
};

// Far more than the 1 KB limit and the room for the lines around a literal.
const std::string kFlood(300 * 1024, 'x');

// A POP3 server whose one message is far over the limit, terminated or not.
std::unique_ptr<ScriptedMailServer> OverlongPop3Server(const std::string& tail) {
  // tail is captured by value because the script runs after this function has returned. The server
  // is held by pointer since its mutex makes it impossible to move.
  return std::make_unique<ScriptedMailServer>("+OK ready\r\n", [tail](const std::string& line) -> std::string {
    const std::string command = Word(line, 0);
    if (command == "STAT") return "+OK 1 300\r\n";
    if (command == "RETR") return "+OK\r\nSubject: big\r\n\r\n" + kFlood + "\r\n" + tail;
    return "+OK\r\n";
  });
}

TEST_F(MailboxDownloadBounds, OverlongReplyEndsTheConnectionAndLeavesTheMailbox) {
  ManualClockScope clock;
  {
    std::string idleTag;
    ScriptedMailServer server("* OK IMAP ready\r\n", [&](const std::string& line) -> std::string {
      if (Word(line, 1) == "UID" && Word(line, 2) == "FETCH") {
        // Announces 900,000,000 bytes but sends 307,200 and then waits for the next command, so a
        // client that insisted on the whole literal would never get it.
        return "* 1 FETCH (UID " + Word(line, 3) + " BODY[] {900000000}\r\n" + kFlood;
      }
      return ImapAnswer(line, "", &idleTag);
    });
    MailboxSettings settings;
    settings.imapServer = "127.0.0.1";
    settings.username = "box";
    RunImapSession(server.client(), "127.0.0.1", settings, kMmsMailbox);
    std::vector<std::string> commands;
    for (const std::string& line : server.lines()) commands.push_back(line.substr(line.find(' ') + 1));
    // The commands stop at the first fetch: no UID STORE, no EXPUNGE, no LOGOUT, and UID 9 is not
    // tried either.
    EXPECT_EQ(commands, (std::vector<std::string>{"LOGIN \"box\" \"\"", "SELECT INBOX", "FETCH 1:* UID",
                                                  "UID FETCH 7 BODY[]"}));
  }
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(ErrorsLogged(), 1u);

  // POP3: a RETR answer beyond the limit, terminated or not (a minute apart, so each is logged).
  for (const std::string& tail : {std::string(".\r\n"), std::string()}) {
    clock.AdvanceMs(60000);
    const std::unique_ptr<ScriptedMailServer> server = OverlongPop3Server(tail);
    MailboxSettings settings;
    settings.username = "box";
    EXPECT_FALSE(RunPop3Session(server->client(), "127.0.0.1", settings, kSmsMailbox));
    for (int i = 0; i < 200 && server->lines().size() < 4; ++i) usleep(10000);
    // Neither DELE nor QUIT follows the refused reply.
    EXPECT_EQ(server->lines(), (std::vector<std::string>{"USER box", "PASS ", "STAT", "RETR 1"}));
  }
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(ErrorsLogged(), 3u);
  // The refused reply itself is never written to the log.
  EXPECT_EQ(ReadDebugLog(data).find(std::string(1000, 'x')), std::string::npos);
}

TEST_F(MailboxDownloadBounds, AnOverlongReplyAtEveryPollIsLoggedOnceAMinuteWithItsCount) {
  ManualClockScope clock;
  MailboxSettings settings;
  settings.username = "box";
  auto poll = [&settings] {
    const std::unique_ptr<ScriptedMailServer> server = OverlongPop3Server(".\r\n");
    EXPECT_FALSE(RunPop3Session(server->client(), "127.0.0.1", settings, kSmsMailbox));
  };
  for (int i = 0; i < 3; ++i) poll();
  EXPECT_EQ(ErrorsLogged(), 1u);
  // One millisecond short of a minute. Polls two and three were held back, and the fourth raises
  // that count to 3.
  clock.AdvanceMs(59999);
  poll();
  EXPECT_EQ(ErrorsLogged(), 1u);
  // Now exactly 60,000 ms have passed, so the fifth poll is logged and reports those 3.
  clock.AdvanceMs(1);
  poll();
  EXPECT_EQ(ErrorsLogged(), 2u);
  EXPECT_NE(ReadDebugLog(data).find("mailbox left as it is (3 more like this not logged)"), std::string::npos);
  EXPECT_LT(ReadDebugLog(data).size(), 8192u);
}

TEST(MailboxDownloadReaders, ContinuationQuotingAndUnstuffing) {
  struct Case {
    std::string text;
    bool decided;
    bool continuation;
    std::string front;
  } cases[] = {
      {"* 3 EXISTS\r\n+ idling\r\n", true, true, "+ idling\r\n"},
      {"* 3 EXISTS\r\nA0007 BAD no idle\r\n", true, false, "* 3 EXISTS"},
      {"* 3 EXISTS\r\n+ idl", false, false, "* 3 EXISTS"},
      {"", false, false, ""},
  };
  for (Case& c : cases) {
    bool continuation = false;
    // A copy, because the call changes its text: "* 3 EXISTS" is dropped once the "+" line is
    // found, but stays when the tagged BAD line decides or the last line is incomplete.
    std::string text = c.text;
    EXPECT_EQ(CheckIMAPContinuation(&text, &continuation), c.decided) << c.text;
    EXPECT_EQ(continuation, c.continuation) << c.text;
    EXPECT_EQ(text.rfind(c.front, 0), 0u) << c.text;
  }
  std::string quoted;
  EXPECT_TRUE(QuoteIMAPString("a\"b\\c", &quoted));
  EXPECT_EQ(quoted, "\"a\\\"b\\\\c\"");
  // A line break can't stand in a quoted string: it would end the command and turn the rest into a
  // second one, so the whole string is refused.
  EXPECT_FALSE(QuoteIMAPString("a\r\nA1 LOGOUT", &quoted));
}

TEST_F(MailboxDownload, SettingsOfTheOwnMailboxWithDefaults) {
  UseOrlixIni("[ORLIX]\r\nSMSMailbox=texts\r\nMMSMailbox=media\r\n"
                            "[Mailbox-texts]\r\nIMAPServer=imap.example.test\r\nPOP3Server=pop.example.test\r\n"
                            "Username=u\r\nPollInterval=0\r\nUseSSL=Yes\r\n"
                            "[Mailbox-media]\r\nPollInterval=45\r\n");
  const MailboxSettings texts = ReadMailboxSettings(kSmsMailbox);
  EXPECT_EQ(texts.imapServer, "imap.example.test");
  EXPECT_EQ(texts.username, "u");
  // A PollInterval of 0 gives the default of 120, whereas the 45 of the other mailbox is kept.
  EXPECT_EQ(texts.pollInterval, 120u);
  EXPECT_TRUE(texts.useSsl);
  const MailboxSettings media = ReadMailboxSettings(kMmsMailbox);
  EXPECT_EQ(media.pollInterval, 45u);
  EXPECT_TRUE(media.username.empty());  // no fall-back to the other mailbox
  EXPECT_FALSE(media.useSsl);
}

}  // namespace
