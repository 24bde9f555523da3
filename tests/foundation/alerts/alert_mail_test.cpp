// test-exports
// Alert mail: the SMTP reply reader, the dialogue against a scripted server (plain,
// STARTTLS, implicit TLS, each refusal), the mail files for the relay, the once-a-day
// flags and the date texts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/alerts/alert_mail.h"
#include "foundation/text/date_text.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/files/unique_files.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/posix_regex.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

// Tests alert mail from its smallest part upwards: the reply reader on a socket pair, whole
// ReportEventToEMail calls against a scripted peer that records what it receives, mail files in
// ORLIXOUT when no server is set, then daily flags and date texts. The fixture gives each test its
// own data folder, and SetIni and SetOrlixIni bind a newly named INI file on each call. Clock,
// stop flag, stop check and TLS module belong to the whole process, so TearDown resets them. Tests
// that depend on time install a ManualClock and move it by hand or from a second thread.
constexpr const char* kUserBase64 = "YWxlcnRzQGV4YW1wbGUudGVzdA==";  // alerts@example.test
// Also searched for in the debug log: Base64 is plain text in another form, so a logged login line
// would give the password away.
constexpr const char* kPassBase64 = "czNjcmV0LVBhc3M=";              // s3cret-Pass

// The mail with its one "Message-ID:" line taken out; the identifier (fresh for every mail:
// "<" time "." 16 hex digits "@" the relay's domain ">") goes to ids.
std::string WithoutMessageId(std::string mail, std::vector<std::string>* ids) {
  // The leading line break ties the match to the start of a line, so the same words inside another
  // header or the text do not count. It also means that the identifier cannot be the first line of
  // the mail.
  const size_t at = mail.find("\r\nMessage-ID: ");
  EXPECT_NE(at, std::string::npos) << mail;
  if (at == std::string::npos) return mail;
  // Starts two characters on, past the line break that opens the match; from at itself the search
  // would find that same break and give an empty line.
  const size_t end = mail.find("\r\n", at + 2);
  // "\r\nMessage-ID: " is 14 characters long, so the identifier starts at at + 14 and is end - at
  // - 14 characters long.
  const std::string id = mail.substr(at + 14, end - at - 14);
  EXPECT_TRUE(RegexMatch(id, "<[0-9]+\\.[0-9a-f]{16}@example\\.test>")) << id;
  ids->push_back(id);
  // Removes the break before the line but keeps the one after it, so the neighbouring headers stay
  // separated by exactly one break.
  mail.erase(at, end - at);
  EXPECT_EQ(mail.find("\r\nMessage-ID: "), std::string::npos) << "two identifiers";
  return mail;
}

std::string HostName() {
  // The buffer starts zeroed and gethostname gets one byte less than its size, so even a cut-off
  // name ends in a NUL. The result is what the tests expect after HELO and EHLO, so the fallback
  // has to agree with the sender's own.
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "sarvosms";
  return name;
}

// Moves a manual clock forward in small steps until stopped, so waits of seconds pass in
// milliseconds while a real peer answers in between.
class ClockPump {
 public:
  // The thread starts inside the initializer list and uses the clock until Stop, so the clock must
  // outlive the pump. Declaring the clock first in a test ensures this, as locals are destroyed in
  // reverse order.
  ClockPump(ManualClock* clock, int64_t stepMs) : thread_([this, clock, stepMs] {
      while (!stop_.load()) {
        clock->AdvanceMs(stepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }) {}
  ~ClockPump() { Stop(); }
  // May be called twice: after the first join the thread is no longer joinable, so the
  // destructor's call does nothing more. The destructor needs it because destroying a joinable
  // std::thread ends the program.
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Must stay declared before thread_: members are initialised in declaration order, and the new
  // thread reads this flag at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    SetEventSyslogForTest(false);
    SetOrlixIni("DomainName=example.test\r\n");
    SetIni("");
  }
  void TearDown() override {
    // The tests' ManualClock objects are locals and already gone when TearDown runs, so the
    // pointer to them is dropped before any other step could ask for the time.
    InstallClock(nullptr);
    StopTlsModuleForTest();
    StopDebugLogForTest();
    SetEventSyslogForTest(true);
    SetSleepStopCheck(nullptr);
    // The flag outlives the test object; left at 1 it would cut short the reply waits of the tests
    // that run later in the same process.
    g_Gateway.stopFlag.store(0);
  }
  // A new file name each time: the INI cache may keep a rewritten file's old text a moment.
  void SetIni(const std::string& tollanSection) {
    const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\n" + tlsIniLines_ + tollanSection));
    SMSIniSetFilename(path.c_str());
  }
  void SetOrlixIni(const std::string& orlixSection) {
    const std::string path = dir_.File("ORLIX" + std::to_string(++iniCount_) + ".INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlixSection));
    ORLIXIniSetFilename(path.c_str());
  }
  // Every dialogue that uses these lines has two recipients and therefore expects two RCPT
  // commands. Text in more is appended to the same section and needs its own line breaks.
  std::string ServerLines(uint16_t port, const std::string& more = "") {
    return "AlertEMailRecip=a@x.test, b@y.test\r\nAlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
           std::to_string(port) + "\r\n" + more;
  }
  std::string DebugLog() const { return ReadDebugLog(dir_); }
  std::string EventLog() const { return ReadTextFile(dir_.File("LOGS/EVENTLOG.LOG")); }
  std::vector<std::string> MailFileNames() const {
    std::vector<FolderEntry> entries;
    std::vector<std::string> names;
    // When the search fails the list stays empty, which callers read as "no mail written".
    if (FindFiles(dir_.File("ORLIXOUT/*"), &entries)) {
      for (const FolderEntry& entry : entries) {
        if (!entry.isDirectory) names.push_back(entry.name);
      }
    }
    return names;
  }
  std::vector<std::string> MailFiles() const {
    std::vector<std::string> texts;
    for (const std::string& name : MailFileNames()) texts.push_back(ReadTextFile(dir_.File("ORLIXOUT/" + name)));
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Moves on by one character after a hit, so overlapping hits count as well: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // Binds the TLS module of this build, trusts the test CA and makes serverPair the
  // certificate that server sessions present. False (with a failure) when that cannot be.
  bool StartTlsModule(CertificatePair TestCertificates::*serverPair) {
    const std::string folder = dir_.File("certs");
    mkdir(folder.c_str(), 0700);
    TestCertificates certificates;
    if (!MakeTestCertificates(folder, &certificates)) {
      ADD_FAILURE() << "openssl could not make the test certificates: " << certificates.error;
      return false;
    }
    // The pointer to member picks one pair out of the generated set, for example
    // &TestCertificates::otherName for the test with the wrong name.
    const CertificatePair& pair = certificates.*serverPair;
    tlsIniLines_ = "SSLCertificateFile=" + pair.certificate + "\r\nSSLKeyFile=" + pair.key + "\r\n";
    // Binds the certificate lines now, so they are in the settings before the module starts.
    SetIni("");
    std::string error;
    if (!StartTlsModuleForTest(certificates.caCertificate, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    return true;
  }

  TempDir dir_;
  // One counter serves both INI kinds: SetUp makes ORLIX1.INI and TOLLAN2.INI, and the first
  // SetIni of a test then makes TOLLAN3.INI.
  int iniCount_ = 0;
  // SetIni puts these lines ahead of the caller's, so the certificate settings are still there
  // when a test binds its own server lines after StartTlsModule.
  std::string tlsIniLines_;
};

// ---- WaitForSMTPReply ---------------------------------------------------------------------

struct ReplyCase {
  const char* name;
  std::vector<std::string> pieces;  // written in turn, a moment apart, then the peer closes
  bool positive;
  std::string reply;                // what the reader holds afterwards
};

// A reply is complete at a line with a three-digit code, no hyphen after it and a line break at
// its end. "250-first" alone is therefore not enough, nor is "250 ok" without its break. Among
// complete replies the cases accept codes starting with 0, 2 and 3 and refuse 554. Whatever
// arrived stays in the reply text, also on failure.
TEST_F(AlertMail, ReplyReaderCompletesAtTheFinalLineAndJudgesItsCode) {
  // The case with the NUL gives its length, 9, because a plain literal would end at the NUL and
  // lose the rest of the line.
  const std::vector<ReplyCase> cases = {
      {"multi-line in one piece", {"250-first\r\n250 last\r\n"}, true, "250-first\r\n250 last\r\n"},
      {"multi-line, last line later", {"250-first\r\n", "250 last\r\n"}, true, "250-first\r\n250 last\r\n"},
      {"only a continuation line", {"250-first\r\n"}, false, "250-first\r\n"},
      {"negative code", {"554 no service\r\n"}, false, "554 no service\r\n"},
      {"354 counts as positive", {"354 go ahead\r\n"}, true, "354 go ahead\r\n"},
      {"0xx counts as positive", {"050 note\r\n"}, true, "050 note\r\n"},
      {"final line without a line break", {"250 ok"}, false, "250 ok"},
      {"two-digit code", {"25 ok\r\n"}, false, "25 ok\r\n"},
      {"NUL bytes blanked", {std::string("220 a\0b\r\n", 9)}, true, "220 a b\r\n"},
      {"line split inside the code", {"25", "0 ok\r\n"}, true, "250 ok\r\n"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread writer([&] {
      for (const std::string& piece : c.pieces) {
        send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL);
        // A stream socket keeps no borders between sends, so the pause makes it likely that the
        // reader gets each piece in a read of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      // Closes only the sending direction, which the reader sees as the end of the data. Without
      // it the incomplete cases would last until the 15 second idle limit.
      shutdown(pair[1], SHUT_WR);
    });
    std::string reply;
    EXPECT_EQ(WaitForSMTPReply(pair[0], nullptr, &reply, 15, false), c.positive);
    EXPECT_EQ(reply, c.reply);
    // Joined before the sockets are closed, so the writer cannot send on a descriptor number that
    // has been given to something else.
    writer.join();
    close(pair[0]);
    close(pair[1]);
  }
}

TEST_F(AlertMail, ReplyReaderEndsAfterTheIdleLimit) {
  ManualClock manual;
  InstallClock(&manual);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Starts before the call below, which blocks this thread. At 200 ms a step, the 15 second limit
  // is reached after 75 steps, a fraction of a second in real time.
  ClockPump pump(&manual, 200);
  std::string reply;
  EXPECT_FALSE(WaitForSMTPReply(pair[0], nullptr, &reply, 15, true));  // the peer stays open, silent
  EXPECT_EQ(reply, "");
  pump.Stop();
  close(pair[0]);
  close(pair[1]);
}

TEST_F(AlertMail, StopFlagEndsTheReplyWaitUnlessIgnored) {
  SetShutdownFlag();
  for (bool ignoreStop : {false, true}) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The complete reply is already waiting before the reader starts, so a false result can come
    // only from the stop flag and not from missing data.
    ASSERT_EQ(send(pair[1], "250 ok\r\n", 8, 0), 8);
    std::string reply;
    // The expected result equals the argument: with false the flag wins over the waiting reply,
    // with true the reply is read and accepted.
    EXPECT_EQ(WaitForSMTPReply(pair[0], nullptr, &reply, 15, ignoreStop), ignoreStop);
    close(pair[0]);
    close(pair[1]);
  }
  // The reader must leave the flag as it found it, because the rest of the program still has to
  // see the stop.
  EXPECT_EQ(GetShutdownFlag(), 1);
}

TEST_F(AlertMail, ReplyReaderStopsPastTheSizeCap) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Up to 40 blocks of 65536 bytes make 2621440 bytes, two and a half times the cap. A socket
  // buffer does not normally hold that much, so the sends need a thread of their own. Once the
  // reader's end is closed, send fails and ends the loop, and MSG_NOSIGNAL keeps that failure from
  // raising SIGPIPE.
  std::thread writer([&] {
    const std::string block(65536, 'x');  // never a line break
    for (int i = 0; i < 40; ++i) {
      if (send(pair[1], block.data(), block.size(), MSG_NOSIGNAL) <= 0) break;
    }
  });
  std::string reply;
  EXPECT_FALSE(WaitForSMTPReply(pair[0], nullptr, &reply, 15, false));
  // Together the two bounds allow a single size, 1048576 bytes: the reader fills the reply exactly
  // to the cap and then gives up.
  EXPECT_GT(reply.size(), 1048575u);
  EXPECT_LE(reply.size(), 1048576u);
  close(pair[0]);  // lets the writer finish
  writer.join();
  close(pair[1]);
}

// ---- The SMTP dialogue --------------------------------------------------------------------

TEST_F(AlertMail, PlainDialogueWithLoginSendsTheStuffedMessage) {
  ManualClock manual;
  // A clock that stands still gives the Date header the same second in the mail and in the
  // expectation, and fixes the last line at "January 5, 2026 @ 09:04".
  manual.SetLocal(2026, 1, 5, 9, 4, 3);
  InstallClock(&manual);
  SmtpPeerScript script;
  // The peer uses up one reply for each line it records. The message text goes to Data() instead,
  // so the whole mail costs only the reply to its final ".".
  script.replies = {"250-peer.test\r\n250-AUTH LOGIN\r\n250 HELP",  // HELO
                    "334 VXNlcm5hbWU6",                             // AUTH LOGIN
                    "334 UGFzc3dvcmQ6",                             // user
                    "235 2.7.0 Authentication successful",          // password
                    "250 OK",                                       // MAIL FROM
                    "250 OK",                                       // RCPT a
                    "250 OK",                                       // RCPT b
                    "354 End data with <CR><LF>.<CR><LF>",          // DATA
                    "250 Queued",                                   // .
                    "221 Bye"};                                     // QUIT
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  // The user name and password are what bring in the AUTH LOGIN step; dialogues without them go
  // from HELO straight to MAIL FROM.
  SetIni(ServerLines(peer.Port(), "AlertEMailSMTPUser=alerts@example.test\r\nAlertEMailSMTPPass=s3cret-Pass\r\n"));

  // Mixes the three kinds of line break on purpose; "\n", "\r\n" and a lone "\r" each have to
  // arrive as "\r\n". A dot at the start of a line is doubled, so "." travels as ".." and
  // ".hidden" as "..hidden".
  ReportEventToEMail(kEventError, "Line one\n.\r\n.hidden\rlast");
  ASSERT_TRUE(peer.WaitDone(10000));

  const std::vector<std::string> expected = {"HELO " + HostName(),
                                             "AUTH LOGIN",
                                             kUserBase64,
                                             kPassBase64,
                                             "MAIL FROM:<sarvosms@example.test>",
                                             "RCPT TO:<a@x.test>",
                                             "RCPT TO:<b@y.test>",
                                             "DATA",
                                             ".",
                                             "QUIT"};
  EXPECT_EQ(peer.Lines(), expected);
  std::vector<std::string> ids;
  EXPECT_EQ(WithoutMessageId(peer.Data(), &ids),
            "From: sarvosms@example.test\r\n"
            "To: a@x.test, b@y.test\r\n"
            "Date: " + FormatRFC822Date() + "\r\n"
            "MIME-Version: 1.0\r\n"
            "X-Mailer: Sarvo SMS/MMS Gateway v2015.02.12\r\n"
            "Subject:  SarvoSMS Alert - ERROR\r\n"
            "\r\n"
            "Line one\r\n..\r\n..hidden\r\nlast\r\n"
            "January 5, 2026 @ 09:04\r\n");
  const std::string log = DebugLog();
  // The password must be missing from the log in clear and in Base64, and so must the name of its
  // setting, which would show that the INI line had been logged.
  EXPECT_EQ(log.find("s3cret-Pass"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassBase64), std::string::npos) << log;
  EXPECT_EQ(log.find("AlertEMailSMTPPass"), std::string::npos) << log;
}

// In each case replies and lines have the same length, since the peer answers every recorded line
// once; the greeting comes on top of that. A new case has to keep this balance, with the reply to
// QUIT last.
struct RefusalCase {
  const char* name;
  std::string greeting;
  std::vector<std::string> replies;
  std::string settings;
  std::vector<std::string> lines;  // what the server receives
  std::string logged;
};

// Each step of the dialogue is refused once. The client must skip the remaining steps, still say
// QUIT and log the text that belongs to the step. A refused greeting or HELO is logged with the
// same text as a refused sender.
TEST_F(AlertMail, EachRefusalEndsTheDialogueWithItsText) {
  const std::string helo = "HELO " + HostName();
  const std::string login = "AlertEMailSMTPUser=alerts@example.test\r\nAlertEMailSMTPPass=s3cret-Pass\r\n";
  const std::vector<RefusalCase> cases = {
      {"554 greeting", "554 no service here", {"221 Bye"}, "", {"QUIT"},
       "SMTP Server rejected sender address:  sarvosms@example.test"},
      {"HELO refused", "220 ok", {"501 bad name", "221 Bye"}, "", {helo, "QUIT"},
       "SMTP Server rejected sender address:  sarvosms@example.test"},
      {"password refused", "220 ok", {"250 ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 no", "221 Bye"},
       login, {helo, "AUTH LOGIN", kUserBase64, kPassBase64, "QUIT"},
       "SMTP Authentication failed.  User name and/or password incorrect."},
      {"sender refused", "220 ok", {"250 ok", "553 not you", "221 Bye"}, "",
       {helo, "MAIL FROM:<sarvosms@example.test>", "QUIT"},
       "SMTP Server rejected sender address:  sarvosms@example.test"},
      {"second recipient refused", "220 ok", {"250 ok", "250 ok", "250 ok", "550 no such user", "221 Bye"}, "",
       {helo, "MAIL FROM:<sarvosms@example.test>", "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "QUIT"},
       "SMTP Server rejected recipient address:  b@y.test"},
      {"DATA refused", "220 ok", {"250 ok", "250 ok", "250 ok", "250 ok", "554 no", "221 Bye"}, "",
       {helo, "MAIL FROM:<sarvosms@example.test>", "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA", "QUIT"},
       "SMTP Server rejected message submission"},
      {"message refused", "220 ok", {"250 ok", "250 ok", "250 ok", "250 ok", "354 go", "554 spam", "221 Bye"}, "",
       {helo, "MAIL FROM:<sarvosms@example.test>", "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA", ".",
        "QUIT"},
       "SMTP Server rejected message"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is reset and its file removed for each case, so a text logged by an earlier case
    // cannot satisfy the search below.
    ResetDebugLogForTest();
    unlink(dir_.File("LOGS/SMSDEBUG.LOG").c_str());
    SmtpPeerScript script;
    script.greeting = c.greeting;
    script.replies = c.replies;
    ScriptedSmtpPeer peer(script);
    ASSERT_NE(peer.Port(), 0);
    SetIni(ServerLines(peer.Port(), c.settings));
    ReportEventToEMail(kEventWarning, "refused");
    ASSERT_TRUE(peer.WaitDone(10000));
    EXPECT_EQ(peer.Lines(), c.lines);
    const std::string log = DebugLog();
    // The line break at the end matters: without it "SMTP Server rejected message" would also
    // match the longer "SMTP Server rejected message submission" of the DATA case.
    EXPECT_NE(log.find("ReportEventToEMail:  " + c.logged + "\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassBase64), std::string::npos) << log;
  }
}

TEST_F(AlertMail, UnreachableServerIsLogged) {
  // Nothing listens on this port, so the loopback interface refuses the connection at once and the
  // test does not wait for a timeout.
  const unsigned short port = FindFreePort();
  SetIni(ServerLines(port));
  ReportEventToEMail(kEventError, "nobody listens");
  EXPECT_NE(DebugLog().find("Unable to connect to SMTP server 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << DebugLog();
}

// With the stop check installed as main installs it, every wait of the platform sees the
// stop; the alert's own connect and replies still run to their end.
TEST_F(AlertMail, AlertDuringShutdownIsDeliveredAndTheStopFlagStaysSet) {
  SmtpPeerScript script;
  script.replies = {"250 ok", "250 ok", "250 ok", "250 ok", "354 go", "250 queued", "221 Bye"};
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  SetIni(ServerLines(peer.Port()));
  InstallSleepStopCheck();
  SetShutdownFlag();
  // Makes sure that the stop is really visible to the platform's waits; otherwise the delivery
  // below would prove nothing.
  ASSERT_TRUE(SleepStopRequested());
  ReportEventToEMail(kEventInformation, "service stopping");
  ASSERT_TRUE(peer.WaitDone(10000)) << DebugLog();
  // Seven replies stand for seven lines: HELO, MAIL FROM, two RCPT TO, DATA, "." and QUIT. An
  // equal count shows that the stop cut off no step.
  EXPECT_EQ(peer.Lines().size(), script.replies.size()) << DebugLog();
  EXPECT_NE(peer.Data().find("\r\nservice stopping\r\n"), std::string::npos) << DebugLog();
  EXPECT_EQ(DebugLog().find("Unable to connect"), std::string::npos) << DebugLog();
  EXPECT_EQ(GetShutdownFlag(), 1);
}

TEST_F(AlertMail, StartTlsUpgradesTheDialogue) {
  ASSERT_TRUE(StartTlsModule(&TestCertificates::server));
  SmtpPeerScript script;
  // EHLO comes twice because what a server offers in clear does not count once TLS is up; the
  // client has to ask again inside the encrypted session.
  script.replies = {"250-peer.test\r\n250 STARTTLS",  // EHLO in clear
                    "220 Ready to start TLS",        // STARTTLS
                    "250 peer.test",                 // EHLO inside TLS
                    "250 ok", "250 ok", "250 ok", "354 go", "250 queued", "221 Bye"};
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  SetIni(ServerLines(peer.Port(), "AlertEMailSMTPUseSSL=Yes\r\n"));
  ReportEventToEMail(kEventError, "over TLS");
  ASSERT_TRUE(peer.WaitDone(10000));
  EXPECT_TRUE(peer.TlsStarted()) << peer.TlsError();
  const std::string ehlo = "EHLO " + HostName();
  const std::vector<std::string> expected = {ehlo, "STARTTLS", ehlo, "MAIL FROM:<sarvosms@example.test>",
                                             "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA", ".", "QUIT"};
  EXPECT_EQ(peer.Lines(), expected);
  EXPECT_NE(peer.Data().find("\r\n\r\nover TLS\r\n"), std::string::npos) << peer.Data();
}

TEST_F(AlertMail, SilentServerIsTakenForImplicitTls) {
  ASSERT_TRUE(StartTlsModule(&TestCertificates::server));
  ManualClock manual;
  InstallClock(&manual);
  SmtpPeerScript script;
  script.implicitTls = true;  // says nothing in clear: the 3 s greeting wait runs out
  script.replies = {"250 peer.test", "250 ok", "250 ok", "250 ok", "354 go", "250 queued", "221 Bye"};
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  SetIni(ServerLines(peer.Port(), "AlertEMailSMTPUseSSL=Yes\r\n"));
  // A ClockPump would run on after the handshake, so this loop watches the peer itself. At 100 ms
  // a step the 3 second greeting wait is over after 30 steps. WaitDone(0) also ends the loop when
  // the dialogue finishes without TLS, which lets the join return.
  std::thread pump([&] {
    // Time passes only until the handshake, so no later wait can run out under load.
    while (!peer.TlsStarted() && !peer.WaitDone(0)) {
      manual.AdvanceMs(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ReportEventToEMail(kEventWarning, "implicit");
  ASSERT_TRUE(peer.WaitDone(10000));
  pump.join();
  EXPECT_TRUE(peer.TlsStarted()) << peer.TlsError();
  // There is one EHLO and no STARTTLS here, because the connection is encrypted before the first
  // command.
  const std::vector<std::string> expected = {"EHLO " + HostName(), "MAIL FROM:<sarvosms@example.test>",
                                             "RCPT TO:<a@x.test>", "RCPT TO:<b@y.test>", "DATA", ".", "QUIT"};
  EXPECT_EQ(peer.Lines(), expected);
  EXPECT_NE(peer.Data().find("Subject:  SarvoSMS Alert - Warning\r\n"), std::string::npos) << peer.Data();
}

TEST_F(AlertMail, CertificateForAnotherNameStopsTheDialogue) {
  ASSERT_TRUE(StartTlsModule(&TestCertificates::otherName));
  SmtpPeerScript script;
  // The last two replies are there so that a client which wrongly carried on would get answers and
  // show up in the recorded lines.
  script.replies = {"250-peer.test\r\n250 STARTTLS", "220 Ready to start TLS", "250 peer.test", "250 ok"};
  ScriptedSmtpPeer peer(script);
  ASSERT_NE(peer.Port(), 0);
  SetIni(ServerLines(peer.Port(), "AlertEMailSMTPUseSSL=Yes\r\n"));
  ReportEventToEMail(kEventError, "must not travel");
  ASSERT_TRUE(peer.WaitDone(10000));
  EXPECT_FALSE(peer.TlsStarted());
  // The dialogue must break off right after STARTTLS. There is no second EHLO, no QUIT and above
  // all no MAIL FROM, so the alert does not fall back to travelling in clear.
  const std::vector<std::string> expected = {"EHLO " + HostName(), "STARTTLS"};
  EXPECT_EQ(peer.Lines(), expected);
  const std::string log = DebugLog();
  EXPECT_NE(log.find("SSL Connection failed for SMTP server 127.0.0.1:" + std::to_string(peer.Port()) + " ("),
            std::string::npos)
      << log;
}

// ---- Mail files for the relay ---------------------------------------------------------------

TEST_F(AlertMail, WithoutServerEachRecipientGetsAMailFile) {
  ManualClock manual;
  manual.SetLocal(2026, 1, 5, 9, 4, 3);
  InstallClock(&manual);
  // Recipients without an AlertEMailSMTPServer line select the other route: files in ORLIXOUT in
  // place of an SMTP dialogue.
  SetIni("AlertEMailRecip=a@x.test, b@y.test\r\n");
  ReportEventToEMail(kEventError, "Disk full\n.\nend");

  const std::vector<std::string> names = MailFileNames();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) EXPECT_TRUE(RegexMatch(name, "[0-9A-F]{8}\\.RFC")) << name;
  // This part is the same in both files. Lines that start with a dot are doubled here too, so "."
  // is stored as "..".
  const std::string tail = "Date: " + FormatRFC822Date() +
                           "\r\n"
                           "MIME-Version: 1.0\r\n"
                           "From: sarvosms@example.test\r\n"
                           "Subject:  SarvoSMS Alert - ERROR\r\n"
                           "\r\n"
                           "Disk full\r\n..\r\nend\r\n"
                           "January 5, 2026 @ 09:04\r\n";
  // Each file names only its own recipient, in To and in X-ORLIX-RCPT-TO, whereas the mail sent
  // over SMTP lists both addresses in one To header.
  const std::vector<std::string> expected = {"To: a@x.test\r\nX-ORLIX-RCPT-TO: a@x.test\r\n" + tail,
                                             "To: b@y.test\r\nX-ORLIX-RCPT-TO: b@y.test\r\n" + tail};
  std::vector<std::string> ids;
  std::vector<std::string> mails;
  for (const std::string& mail : MailFiles()) mails.push_back(WithoutMessageId(mail, &ids));
  EXPECT_EQ(mails, expected);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);  // one identifier per mail
}

struct SenderCase {
  const char* orlix;
  const char* tollan;
  const char* from;
};

// The cases fix the order of choice: AlertEMailSender wins, then sarvosms@ with DomainName, then
// with HostName, and with neither set the host part is "sarvosms" as well.
TEST_F(AlertMail, SenderDefaultsToTheRelayDomainOrHostName) {
  const std::vector<SenderCase> cases = {
      {"DomainName=example.test\r\nHostName=gw1\r\n", "", "sarvosms@example.test"},
      {"HostName=gw1\r\n", "", "sarvosms@gw1"},
      {"", "", "sarvosms@sarvosms"},
      {"DomainName=example.test\r\n", "AlertEMailSender=ops@corp.test\r\n", "ops@corp.test"},
  };
  for (const SenderCase& c : cases) {
    SCOPED_TRACE(c.from);
    SetOrlixIni(c.orlix);
    SetIni(std::string("AlertEMailRecip=a@x.test\r\n") + c.tollan);
    ReportEventToEMail(kEventWarning, "sender");
    const std::vector<std::string> mails = MailFiles();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_NE(mails[0].find(std::string("\r\nFrom: ") + c.from + "\r\n"), std::string::npos) << mails[0];
    // Clears the folder, so the next case again finds exactly one mail; the same step ends each
    // round of the switch test below.
    for (const std::string& name : MailFileNames()) unlink(dir_.File("ORLIXOUT/" + name).c_str());
  }
}

struct SwitchCase {
  const char* settings;
  int kind;
  bool mailed;
};

TEST_F(AlertMail, MailSwitchesAndUnsafeAddressesDecideWhetherAMailGoesOut) {
  const std::vector<SwitchCase> cases = {
      {"", kEventError, false},  // no recipients
      {"AlertEMailRecip=a@x.test\r\n", kEventInformation, true},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSendInfo=No\r\n", kEventInformation, false},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSendInfo=No\r\n", kEventError, true},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSendError=No\r\n", kEventError, false},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSendWarning=No\r\n", kEventWarning, false},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSender=ops\x01@corp.test\r\n", kEventError, false},
      {"AlertEMailRecip=a@x.test, b\x0b@y.test\r\n", kEventError, false},
      {"AlertEMailRecip=a@x.test, b\x7F@y.test\r\n", kEventError, false},
      {"AlertEMailRecip=a@x.test\r\nAlertEMailSender=ops\x7F@corp.test\r\n", kEventError, false},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.settings);
    SetIni(c.settings);
    // The event log keeps growing over the cases, so the check compares line counts before and
    // after instead of expecting a fixed number.
    const size_t eventsBefore = Count(EventLog(), "\r\n");
    ReportEvent(c.kind, "switch");
    EXPECT_EQ(Count(EventLog(), "\r\n"), eventsBefore + 1);  // the event log has it either way
    EXPECT_EQ(MailFileNames().size(), c.mailed ? 1u : 0u);
    for (const std::string& name : MailFileNames()) unlink(dir_.File("ORLIXOUT/" + name).c_str());
  }
}

TEST_F(AlertMail, FailedEventLogWriteStillSendsTheMail) {
  // A directory sits where the log file belongs, so opening it for writing fails for every user,
  // while permission bits would not hold back root.
  ASSERT_EQ(mkdir(dir_.File("LOGS/EVENTLOG.LOG").c_str(), 0770), 0);  // fails even for root
  SetIni("AlertEMailRecip=a@x.test\r\n");
  ReportEvent(kEventError, "log is broken");
  const std::vector<std::string> mails = MailFiles();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("\r\n\r\nlog is broken\r\n"), std::string::npos) << mails[0];
  EXPECT_NE(DebugLog().find("Unable to write the event log"), std::string::npos) << DebugLog();
}

// ---- Once a day ---------------------------------------------------------------------------------

TEST_F(AlertMail, OncePerDayReportsAgainOnTheNextDay) {
  ManualClock manual;
  manual.SetLocal(2026, 3, 10, 8, 0, 0);
  InstallClock(&manual);
  SetIni("AlertEMailRecip=a@x.test\r\n");
  ReportEventOncePerDay("SOCKET.ERR", kEventError, "web port 8800 failed");
  manual.AdvanceMs(15 * 3600 * 1000);  // 23:00, still the same day
  ReportEventOncePerDay("SOCKET.ERR", kEventError, "web port 8800 failed");
  EXPECT_EQ(Count(EventLog(), ",Error,SarvoSMS,web port 8800 failed\r\n"), 1u);
  EXPECT_EQ(MailFileNames().size(), 1u);
  EXPECT_TRUE(PathExists(dir_.File("PRIVATE/SOCKET.ERR")));

  // Only 17 hours have passed since the first report, yet it is reported again: the change of
  // calendar date decides, not a span of 24 hours.
  manual.AdvanceMs(2 * 3600 * 1000);  // 01:00 the next day
  ReportEventOncePerDay("SOCKET.ERR", kEventError, "web port 8800 failed");
  EXPECT_EQ(Count(EventLog(), ",Error,SarvoSMS,web port 8800 failed\r\n"), 2u);
  EXPECT_EQ(MailFileNames().size(), 2u);
}

TEST_F(AlertMail, FlagFromYesterdayIsReplaced) {
  ManualClock manual;
  manual.SetLocal(2026, 3, 10, 8, 0, 0);
  InstallClock(&manual);
  const std::string flag = dir_.File("PRIVATE/SMPPSOCKET.ERR");
  // Takes the path of the file and creates the folders above it; the last part stays free for the
  // flag written next.
  ASSERT_TRUE(CreateDirectoryPath(flag));
  ASSERT_TRUE(WriteTextFile(flag, ""));
  // 86400 seconds before 08:00 on 10 March falls on 9 March. The flag is given this time
  // explicitly, as a file just written would carry the real time of the test run.
  const time_t yesterday = CurrentPosixTime() - 86400;
  const timespec stamps[2] = {{yesterday, 0}, {yesterday, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, flag.c_str(), stamps, 0), 0);

  ReportEventOncePerDay("SMPPSOCKET.ERR", kEventError, "SMPP port failed");
  EXPECT_EQ(Count(EventLog(), "SMPP port failed"), 1u);
  FileTime written = 0;
  ASSERT_TRUE(GetFileLastWriteTime(flag, &written));
  // The replaced flag carries the time of the installed clock, which stands still here, so the two
  // values can be compared exactly.
  EXPECT_EQ(FileTimeToPosixTime(written), CurrentPosixTime());
}

TEST_F(AlertMail, QuotaWarningIsKeptInTheAccountFolder) {
  SetIni("AlertEMailRecip=a@x.test\r\n");
  // The account name is turned into lower case for the folder, USERS/alice. The second, identical
  // call finds the flag there and adds neither a log line nor a mail.
  ReportUserQuotaExceeded("Alice", "Account Alice:  message quota exceeded.");
  ReportUserQuotaExceeded("Alice", "Account Alice:  message quota exceeded.");
  EXPECT_TRUE(PathExists(dir_.File("USERS/alice/QUOTA.ERR")));
  EXPECT_EQ(Count(EventLog(), ",Warning,SarvoSMS,Account Alice:  message quota exceeded.\r\n"), 1u);
  const std::vector<std::string> mails = MailFiles();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("Subject:  SarvoSMS Alert - Warning\r\n"), std::string::npos);

  ReportUserQuotaExceeded("../outside", "bad name");  // no flag can land outside USERS
  EXPECT_FALSE(PathExists(dir_.File("outside/QUOTA.ERR")));
  EXPECT_FALSE(PathExists(dir_.File("USERS/../outside/QUOTA.ERR")));
}

// ---- Date texts ---------------------------------------------------------------------------------

struct DateCase {
  // A POSIX TZ text, whose sign runs opposite to the one in the mail header: "IST-5:30" lies east
  // of Greenwich and gives +0530, "NST3:30" lies west and gives -0330.
  const char* zone;
  int year, month, day, hour, minute, second;
  const char* rfc822;
  const char* date;
  const char* time;
};

TEST_F(AlertMail, DateTextsFollowTheZoneInForce) {
  const char* savedZone = getenv("TZ");
  // Copied before the loop, because setenv may invalidate the pointer that getenv returned.
  const std::string restore = savedZone != nullptr ? savedZone : "";
  // The two EST5EDT rows differ only by season: January gives -0500, and July, within the rule
  // from March to November, gives -0400. The half-hour zones check that the minutes of the offset
  // are kept. The day has no leading zero, but the hour has.
  const std::vector<DateCase> cases = {
      {"UTC0", 1994, 11, 6, 8, 49, 37, "Sun, 6 Nov 1994 08:49:37 +0000", "November 6, 1994", "08:49"},
      {"EST5EDT,M3.2.0,M11.1.0", 2026, 1, 5, 9, 4, 3, "Mon, 5 Jan 2026 09:04:03 -0500", "January 5, 2026",
       "09:04"},
      {"EST5EDT,M3.2.0,M11.1.0", 2026, 7, 14, 23, 59, 0, "Tue, 14 Jul 2026 23:59:00 -0400", "July 14, 2026",
       "23:59"},
      {"IST-5:30", 2024, 2, 29, 0, 5, 9, "Thu, 29 Feb 2024 00:05:09 +0530", "February 29, 2024", "00:05"},
      {"NST3:30", 2025, 12, 31, 12, 0, 0, "Wed, 31 Dec 2025 12:00:00 -0330", "December 31, 2025", "12:00"},
  };
  ManualClock manual;
  InstallClock(&manual);
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.rfc822);
    // The zone has to be in force before SetLocal turns the local date and time into an instant;
    // in the other order that instant would belong to the previous row's zone.
    setenv("TZ", c.zone, 1);
    tzset();
    manual.SetLocal(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(FormatRFC822Date(), c.rfc822);
    EXPECT_EQ(FormatLocalDateText(), c.date);
    EXPECT_EQ(FormatLocalTimeText(), c.time);
  }
  // A TZ that was not set before is removed again, so later tests get the system's own zone back.
  if (savedZone != nullptr) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
