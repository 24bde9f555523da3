// test-exports
// The relay's SMTP client: the wire form of message data, the conversation against a scripted
// server (plain, STARTTLS, implicit TLS, each refusal, a kept connection) and the readers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/state/gateway_state_types.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/email/smtp_client.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/scripted_smtp_peer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

// ---- Message data ------------------------------------------------------------------------------

TEST(SmtpClientData, DataIsStuffedWithCrLfAndWithoutEnvelopeLines) {
  // Here wire is the text before the closing "." line, which the encoder does not add: an empty
  // message therefore encodes to an empty string.
  struct Case {
    const char* name;
    std::string in;
    std::string wire;
  };
  // Stuffing adds one dot to a line that begins with one, however many it has, so "..x" goes out
  // as "...x". Envelope lines are dropped by name in either letter case, together with their
  // indented continuations, but just up to the first blank line: the same name in the body is text
  // and stays.
  const std::vector<Case> cases = {
      {"dot lines stuffed, lone dot included", "Subject: a\r\n\r\n.\r\n..x\r\nok.\r\n",
       "Subject: a\r\n\r\n..\r\n...x\r\nok.\r\n"},
      {"bare LF and bare CR become CR LF", "A: 1\n\nx\ry\n", "A: 1\r\n\r\nx\r\ny\r\n"},
      {"last line completed", "A: 1\r\n\r\nbody", "A: 1\r\n\r\nbody\r\n"},
      {"envelope lines and their continuations dropped",
       "X-ORLIXSMTP-RCPT-TO: bcc@x.test\r\nTo: a@x.test\r\nx-orlix-mm4-route-info: u:p\r\n\tmore\r\n"
       "Subject: s\r\n folded\r\n\r\nX-ORLIX-RCPT-TO: body text stays\r\n",
       "To: a@x.test\r\nSubject: s\r\n folded\r\n\r\nX-ORLIX-RCPT-TO: body text stays\r\n"},
      {"short header names are kept", "X: 1\r\nX-ORL\r\n\r\n", "X: 1\r\nX-ORL\r\n\r\n"},
      {"header beginning with a dot stuffed", ".X: 1\r\n\r\n", "..X: 1\r\n\r\n"},
      {"empty message", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeSmtpData(c.in), c.wire);
    // The same bytes in pieces of every size give the same wire form (streaming a file).
    for (size_t size = 1; size < 9; ++size) {
      // The encoder carries its state from one Add to the next, so each piece size needs a fresh
      // one. With pieces of one byte, a CR and its LF arrive in separate calls and must still come
      // out as one line end.
      SmtpDataEncoder encoder;
      std::string out;
      for (size_t at = 0; at < c.in.size(); at += size) encoder.Add(std::string_view(c.in).substr(at, size), &out);
      // Finish settles what is still pending at the end of input: "body" without a line end gets
      // its CR LF here.
      encoder.Finish(&out);
      EXPECT_EQ(out, c.wire) << "pieces of " << size;
    }
  }
  // With false as second argument the envelope lines are kept, while the other encoding rules
  // still apply.
  EXPECT_EQ(EncodeSmtpData("X-ORLIX-A: 1\r\n\r\nb\r\n", false), "X-ORLIX-A: 1\r\n\r\nb\r\n");
  // The inverse of the stuffing takes one dot off each line that begins with one, so ".." becomes
  // "." and "...x" becomes "..x".
  EXPECT_EQ(RemoveDotStuffing("A: 1\r\n\r\n..\r\n...x\r\nok.\r\n"), "A: 1\r\n\r\n.\r\n..x\r\nok.\r\n");
}

// ---- The conversation --------------------------------------------------------------------------

class SmtpClient : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    const std::string orlix = dir_.File("ORLIX.INI");
    // The two host names differ so that a test can tell which one the client greets with: the
    // outbound server's user says relay.test, the MM4 acknowledgement says mms.relay.test.
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nSMTPHostName=relay.test\r\nHostName=mms.relay.test\r\n"));
    ORLIXIniSetFilename(orlix.c_str());
  }
  // This runs even when an ASSERT has ended the test early, and undoes process-wide state. A
  // test's ManualClock is a local that is gone by now, so its pointer must not stay installed for
  // the next test.
  void TearDown() override {
    InstallClock(nullptr);
    StopTlsModuleForTest();
    StopDebugLogForTest();
    g_Gateway.stopFlag.store(0);
  }
  // The TLS module with the suite's CA trusted and its server certificate for server sessions.
  void StartTls() {
    // A failed ASSERT returns just from the function it stands in. The wrapper makes this function
    // stop as well, and callers of StartTls need the same wrapper.
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    const TestCertificates& certificates = Certificates();
    // The data folder is set up a second time, now naming the server's certificate and key. This
    // has to come before the module starts; the CA is handed over separately as the trusted one.
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nSSLCertificateFile=" + certificates.server.certificate +
                                                    "\r\nSSLKeyFile=" + certificates.server.key + "\r\n"));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
  }
  std::string DebugLog() const { return ReadDebugLog(dir_); }

  TempDir dir_;
};

// The message holds an envelope line and a line with a leading dot, so one delivery shows both
// changes to the data. Its hidden address also differs from the recipient given to SendMessage,
// which is the one that must reach RCPT TO.
const std::string kMessage = "X-ORLIXSMTP-RCPT-TO: hidden@x.test\r\nTo: a@x.test\r\nSubject: hi\r\n\r\n.line\r\n";
// What the server receives before the end line "." (envelope line gone, dot stuffed).
const std::string kWire = "To: a@x.test\r\nSubject: hi\r\n\r\n..line\r\n";

TEST_F(SmtpClient, AuthenticatedDeliveryWithMultiLineEhloLogsNoCredentials) {
  // One entry of the script answers one step of the client, so the three-line EHLO reply is a
  // single string. The final flag is true for a peer that speaks TLS from the first byte.
  ScriptedSmtpPeer peer({"220 peer.test ESMTP",
                         {"250-peer.test\r\n250-AUTH LOGIN\r\n250 SIZE 100000\r\n", "334 VXNlcm5hbWU6",
                          "334 UGFzc3dvcmQ6", "235 ok", "250 sender ok", "250 rcpt ok", "354 go",
                          "250 queued", "221 bye"},
                         false});
  ASSERT_NE(peer.Port(), 0);
  SmtpClientConnection smtp;
  SmtpOutcome outcome;
  // A user name makes this client say EHLO and log in; with an empty name the same kind of user
  // says HELO and goes straight on to MAIL FROM.
  const SmtpClientChoices choices =
      SmtpClientChoicesFor(SmtpClientUser::kOutboundServer, "user@relay.test", "S3cret!", false);
  ASSERT_TRUE(smtp.Open("127.0.0.1", peer.Port(), choices, &outcome)) << outcome.reply;
  outcome = smtp.SendMessage("from@relay.test", {"a@x.test"}, kMessage);
  EXPECT_EQ(outcome.result, SmtpResult::kDelivered);
  smtp.Quit();
  EXPECT_FALSE(smtp.IsOpen());
  // The peer has to be finished before its recorded lines and data are compared.
  ASSERT_TRUE(peer.WaitDone(5000));
  const std::vector<std::string> expected = {"EHLO relay.test", "AUTH LOGIN", "dXNlckByZWxheS50ZXN0",
                                             "UzNjcmV0IQ==", "MAIL FROM:<from@relay.test>",
                                             "RCPT TO:<a@x.test>", "DATA", "\r\n.\r\n", "QUIT"};
  std::vector<std::string> lines = peer.Lines();
  // The count must be right before the loop indexes both lists.
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Entry 7 stands for the end of the data and just holds its place, so that the counts match.
    // The data itself is compared through Data() below.
    if (i != 7) {
      EXPECT_EQ(lines[i], expected[i]);
    }
  }
  EXPECT_EQ(peer.Data(), kWire);
  const std::string log = DebugLog();
  // The log has to show that both prompts were answered, yet hold neither of the base64 lines that
  // carried the name and the password.
  EXPECT_NE(log.find("Username"), std::string::npos);
  EXPECT_NE(log.find("Password"), std::string::npos);
  EXPECT_EQ(log.find("dXNlckByZWxheS50ZXN0"), std::string::npos);
  EXPECT_EQ(log.find("UzNjcmV0IQ=="), std::string::npos);
  EXPECT_NE(log.find("250 queued"), std::string::npos);
}

// A 5xx reply counts as permanent from MAIL FROM onwards, where it concerns this message. At the
// greeting, HELO or AUTH it concerns the session, so 554, 501 and 535 there stay temporary and the
// message may be tried again.
TEST_F(SmtpClient, EachRefusalFailsItsStepAndOnlyFivesAfterHelloArePermanent) {
  struct Case {
    const char* name;
    std::string greeting;
    std::vector<std::string> replies;  // after the greeting, for HELO onwards
    bool withUser;
    // Open covers the greeting, HELO and AUTH, so a refusal there makes it return false. Refusals
    // from MAIL FROM onwards surface in the outcome of SendMessage.
    bool opens;
    SmtpStep step;
    SmtpResult result;
  };
  const std::vector<Case> cases = {
      {"554 greeting", "554 no service", {}, false, false, SmtpStep::kGreeting, SmtpResult::kTemporary},
      {"HELO refused", "220 hi", {"501 bad name"}, false, false, SmtpStep::kHello, SmtpResult::kTemporary},
      {"535 AUTH", "220 hi", {"250 hi", "334 a", "334 b", "535 bad credentials"}, true, false, SmtpStep::kAuth,
       SmtpResult::kTemporary},
      {"550 MAIL FROM", "220 hi", {"250 hi", "550 no"}, false, true, SmtpStep::kMailFrom, SmtpResult::kPermanent},
      {"452 RCPT TO", "220 hi", {"250 hi", "250 ok", "452 full"}, false, true, SmtpStep::kRcptTo,
       SmtpResult::kTemporary},
      {"550 RCPT TO", "220 hi", {"250 hi", "250 ok", "550 unknown user"}, false, true, SmtpStep::kRcptTo,
       SmtpResult::kPermanent},
      {"554 DATA", "220 hi", {"250 hi", "250 ok", "250 ok", "554 no data"}, false, true, SmtpStep::kData,
       SmtpResult::kPermanent},
      {"451 end of data", "220 hi", {"250 hi", "250 ok", "250 ok", "354 go", "451 later"}, false, true,
       SmtpStep::kEndOfData, SmtpResult::kTemporary},
      {"552 end of data", "220 hi", {"250 hi", "250 ok", "250 ok", "354 go", "552 too big"}, false, true,
       SmtpStep::kEndOfData, SmtpResult::kPermanent},
      {"LF-only replies", "220 hi", {"250-a\n250 b\n", "250 ok\n", "250 ok\n", "354 go\n", "250 done\n"}, false,
       true, SmtpStep::kNone, SmtpResult::kDelivered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSmtpPeer peer({c.greeting, c.replies, false});
    ASSERT_NE(peer.Port(), 0);
    SmtpClientConnection smtp;
    SmtpOutcome outcome;
    const SmtpClientChoices choices =
        SmtpClientChoicesFor(SmtpClientUser::kOutboundServer, c.withUser ? "u" : "", "p", false);
    EXPECT_EQ(smtp.Open("127.0.0.1", peer.Port(), choices, &outcome), c.opens);
    // When Open fails it has already filled the outcome with the step and result checked below;
    // otherwise the outcome of SendMessage replaces it.
    if (c.opens) outcome = smtp.SendMessage("f@relay.test", {"a@x.test"}, "Subject: x\r\n\r\nhi\r\n");
    EXPECT_EQ(outcome.failedStep, c.step);
    EXPECT_EQ(outcome.result, c.result);
    // Close ends the connection without QUIT, for which these scripts hold no reply.
    smtp.Close();
    peer.WaitDone(5000);
  }
}

TEST_F(SmtpClient, KeptConnectionResetsAndSendsTheNextMessage) {
  // Eleven replies match eleven client steps: HELO, four for the first message, RSET, four for the
  // second, RSET. There is no second HELO, because the connection is kept.
  ScriptedSmtpPeer peer({"220 hi",
                         {"250 hi", "250 ok", "250 ok", "354 go", "250 one", "250 reset", "250 ok", "250 ok",
                          "354 go", "250 two", "250 reset"},
                         false});
  SmtpClientConnection smtp;
  SmtpOutcome outcome;
  ASSERT_TRUE(smtp.Open("127.0.0.1", peer.Port(), SmtpClientChoicesFor(SmtpClientUser::kMm4Ack, "", "", false),
                        &outcome));
  EXPECT_EQ(smtp.SendMessage("a@relay.test", {"b@x.test"}, "X-ORLIX-MM4-Route-Info: secret\r\nA: 1\r\n\r\n1").result,
            SmtpResult::kDelivered);
  EXPECT_TRUE(smtp.Reset());
  EXPECT_EQ(smtp.SendMessage("a@relay.test", {"c@x.test"}, "A: 2\r\n\r\n2").result, SmtpResult::kDelivered);
  EXPECT_TRUE(smtp.Reset());
  EXPECT_TRUE(smtp.IsOpen());
  smtp.Close();
  ASSERT_TRUE(peer.WaitDone(5000));
  const std::vector<std::string> lines = peer.Lines();
  // Close adds no QUIT line, so the count stays at eleven. Index 5 is the first RSET, and index 7
  // the second message's RCPT TO, which must name the new recipient.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "HELO mms.relay.test");
  EXPECT_EQ(lines[5], "RSET");
  EXPECT_EQ(lines[7], "RCPT TO:<c@x.test>");
  EXPECT_EQ(peer.Data().find("secret"), std::string::npos);
}

TEST_F(SmtpClient, StartTlsWhenTheServerGreetsAndImplicitTlsWhenItIsSilent) {
  ASSERT_NO_FATAL_FAILURE(StartTls());
  {
    // The reply to the first HELO offers STARTTLS. After "220 go ahead" the client has to greet
    // again inside TLS, hence "250 hi again" before the replies to the message.
    ScriptedSmtpPeer peer({"220 hi", {"250-hi\r\n250 STARTTLS", "220 go ahead", "250 hi again", "250 ok", "250 ok",
                                      "354 go", "250 done", "221 bye"},
                           false});
    SmtpClientConnection smtp;
    SmtpOutcome outcome;
    ASSERT_TRUE(smtp.Open("127.0.0.1", peer.Port(),
                          SmtpClientChoicesFor(SmtpClientUser::kOutboundServer, "", "", true), &outcome))
        << outcome.reply;
    EXPECT_EQ(smtp.SendMessage("a@relay.test", {"b@x.test"}, kMessage).result, SmtpResult::kDelivered);
    smtp.Quit();
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(peer.TlsStarted()) << peer.TlsError();
    const std::vector<std::string> lines = peer.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "HELO relay.test");
    EXPECT_EQ(lines[1], "STARTTLS");
    EXPECT_EQ(lines[2], "HELO relay.test");  // again, inside TLS
  }
  {
    // Silent in plain text: after the 3 s probe (on a manual clock) TLS starts at once and the
    // greeting is read inside it.
    ManualClock clock;
    InstallClock(&clock);
    std::atomic<bool> stop{false};
    // Open blocks this thread while it waits, so another thread has to move the clock. At 100 ms a
    // step, the 3 s probe takes 30 steps, at least 60 ms of real time.
    std::thread pump([&] {
      while (!stop.load()) {
        clock.AdvanceMs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    ScriptedSmtpPeer peer({"220 inside", {"250 hi", "250 ok", "250 ok", "354 go", "250 done"}, true});
    SmtpClientConnection smtp;
    SmtpOutcome outcome;
    const bool opened = smtp.Open("127.0.0.1", peer.Port(),
                                  SmtpClientChoicesFor(SmtpClientUser::kAlert, "", "", true), &outcome);
    // The pump is stopped and joined before the clock is removed and before the ASSERT below:
    // returning from the test with a joinable thread would terminate the process, and the pump
    // uses the local clock.
    stop.store(true);
    pump.join();
    InstallClock(nullptr);
    ASSERT_TRUE(opened) << outcome.reply;
    EXPECT_EQ(smtp.SendMessage("a@relay.test", {"b@x.test"}, kMessage).result, SmtpResult::kDelivered);
    smtp.Close();
    ASSERT_TRUE(peer.WaitDone(5000));
    EXPECT_TRUE(peer.TlsStarted());
    ASSERT_FALSE(peer.Lines().empty());
    EXPECT_EQ(peer.Lines()[0].rfind("EHLO ", 0), 0u);  // the alert mailer says EHLO inside TLS
  }
}

TEST_F(SmtpClient, NoTlsSessionFailsBeforeTheGreeting) {
  ASSERT_NO_FATAL_FAILURE(StartTls());
  // A plain server that refuses STARTTLS: the handshake cannot succeed.
  ScriptedSmtpPeer peer({"220 hi", {"250 hi", "502 no TLS here"}, false});
  SmtpClientConnection smtp;
  SmtpOutcome outcome;
  EXPECT_FALSE(smtp.Open("127.0.0.1", peer.Port(), SmtpClientChoicesFor(SmtpClientUser::kOutboundServer, "", "", true),
                         &outcome));
  // The failure is reported as the TLS step although HELO was accepted and the 502 answered
  // STARTTLS: a client told to use TLS must not carry on in plain text.
  EXPECT_EQ(outcome.failedStep, SmtpStep::kTls);
  EXPECT_FALSE(smtp.IsOpen());
  EXPECT_NE(DebugLog().find("SSL Connection failed for SMTP server (127.0.0.1)"), std::string::npos);
}

// ---- Readers ---------------------------------------------------------------------------------------

// Writes the pieces a moment apart on one end of a socket pair, then closes it.
class PairWriter {
 public:
  explicit PairWriter(std::vector<std::string> pieces, bool close = true) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
    // The thread takes its own copy of the pieces, since the constructor's parameter is gone when
    // it returns. Inside this constructor the name close is the flag, not the system call.
    thread_ = std::thread([this, pieces, close] {
      for (const std::string& piece : pieces) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process.
        send(pair_[1], piece.data(), piece.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Shutting down the sending side lets the reader see the end of the stream, while the
      // descriptor stays valid until the destructor closes it.
      if (close) shutdown(pair_[1], SHUT_WR);
    });
  }
  ~PairWriter() {
    // The thread may still be sending on pair_[1], so it is joined before either descriptor is
    // closed.
    thread_.join();
    close(pair_[0]);
    close(pair_[1]);
  }
  int Socket() const { return pair_[0]; }

 private:
  int pair_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(SmtpClient, LineReaderEndsAtAnyLineEnd) {
  {
    PairWriter writer({"USER a", "b\n"});
    std::string line;
    EXPECT_TRUE(WaitForResponsePOP3(writer.Socket(), nullptr, &line, 10));
    EXPECT_EQ(line, "USER ab\n");
  }
  {
    // The explicit length of 5 keeps the NUL byte, at which a plain literal would end. The reader
    // returns it as a space and hands over the unfinished line although it reports failure.
    PairWriter writer({std::string("NOOP\0", 5)});  // closes without a line end
    std::string line;
    EXPECT_FALSE(WaitForResponsePOP3(writer.Socket(), nullptr, &line, 10));
    EXPECT_EQ(line, "NOOP ");
  }
}

TEST_F(SmtpClient, MultiLineReaderFindsTheTerminatorAndKeepsWhatItMust) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool replyMode;
    bool result;
    std::string text;
  };
  // On success the terminator and the line end before it are cut off: "a\r\nb\r", "\n." and "\r\n"
  // give "a\r\nb". On failure the text is kept as received. A leading "-" ends the reading as an
  // error just in reply mode; in message data it is ordinary text.
  const std::vector<Case> cases = {
      {"split terminator", {"a\r\nb\r", "\n.", "\r\n"}, false, true, "a\r\nb"},
      {"LF form", {"a\nb\n.\n"}, false, true, "a\nb"},
      {"stuffed dot is not the end", {"a\r\n..\r\nb\r\n.\r\n"}, false, true, "a\r\n..\r\nb"},
      {"data beginning with '-'", {"-x\r\n", "y\r\n.\r\n"}, false, true, "-x\r\ny"},
      {"-ERR in reply mode", {"-ERR no such message\r\n"}, true, false, "-ERR no such message\r\n"},
      {"+OK list in reply mode", {"+OK\r\n1 20\r\n.\r\n"}, true, true, "+OK\r\n1 20"},
      {"closed before the end", {"a\r\nb\r\n"}, false, false, "a\r\nb\r\n"},
      {"empty data", {".\r\n"}, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairWriter writer(c.pieces);
    std::string text;
    EXPECT_EQ(WaitForResponseMultiLinePOP3(writer.Socket(), nullptr, &text, 10, c.replyMode), c.result);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(SmtpClient, OverlongDataIsReadToItsEndKeepingTheStart) {
  // Keep limit 1,000: 16 KB more are kept, the rest drains; the terminator in small pieces
  // after it is still found.
  std::string start(1000, 'a');
  std::string body = start + std::string(200000, 'b') + "\r\nlast line";
  // The writer keeps its end open, so the reader can finish successfully by finding the terminator
  // but not by seeing the stream close.
  PairWriter writer({body, "\r", "\n", ".", "\r", "\n"}, false);
  std::string text;
  EXPECT_TRUE(WaitForResponseMultiLinePOP3(writer.Socket(), nullptr, &text, 10, false, 1000));
  EXPECT_EQ(text.substr(0, 1000), start);
  // The bound is 21,480 bytes against the 201,011 of the body, which shows that the middle was
  // dropped.
  EXPECT_LE(text.size(), 1000u + 16384u + 4096u);
  // The last 11 bytes survive as well, without the terminator, so the kept text has the start and
  // the end of the data.
  EXPECT_EQ(text.substr(text.size() - 11), "\r\nlast line");
}

TEST_F(SmtpClient, ReadersEndOnTheIdleClock) {
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> stop{false};
  std::thread pump([&] {
    while (!stop.load()) {
      clock.AdvanceMs(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  PairWriter writer({"partial"}, false);  // stays open and silent
  std::string text;
  // A timeout returns false but leaves the bytes received so far in the text. The pump keeps
  // running through the next read too, which gets no data at all.
  EXPECT_FALSE(WaitForResponseMultiLinePOP3(writer.Socket(), nullptr, &text, 30, false));
  EXPECT_EQ(text, "partial");
  EXPECT_FALSE(WaitForResponsePOP3(writer.Socket(), nullptr, &text, 30));
  // The checks above are EXPECTs, so a failure still reaches this point, where the pump is joined
  // before the clock it advances goes out of scope.
  stop.store(true);
  pump.join();
  InstallClock(nullptr);
  EXPECT_NE(DebugLog().find("WSAGetLastError reports timeout error"), std::string::npos);
}

}  // namespace
