// test-labels: peers
// test-exports
// The relay's SMTP client against an independent server (Debian's aiosmtpd, started once on
// two free loopback ports): a message whose lines begin with dots arrives unchanged after the
// server's own un-stuffing, without its envelope lines, in clear with AUTH LOGIN, over
// STARTTLS and over implicit TLS; a wrong password is refused at AUTH. One test, so the
// server starts once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/quillon/quillon.h"
#include "relay/email/smtp_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// The message as the relay's queue holds it: envelope lines first, bare LF and bare CR line
// ends, lines that begin with dots (one of them a lone dot that would end the data early).
const std::string kQueued =
    "X-ORLIXSMTP-RCPT-TO: hidden@x.test\r\nX-ORLIX-MM4-Route-Info: 127.0.0.1:25:user:secret\r\n"
    "From: a@relay.test\r\nTo: b@x.test\r\nSubject: dots\r\n\r\n"
    "first\n.\n..two\r.three\r\nlast";
const std::string kArrived =
    "From: a@relay.test\r\nTo: b@x.test\r\nSubject: dots\r\n\r\nfirst\r\n.\r\n..two\r\n.three\r\nlast\r\n";

class SmtpClientPeers : public CertificateSuite {
 protected:
  static void SetUpTestSuite() {
    CertificateSuite::SetUpTestSuite();
    int status = 0;
    RunAndCapture({kPython, "-c", "import aiosmtpd"}, &status);
    if (status != 0) return;  // each test reports it
    const TestCertificates& certificates = Certificates();
    outDir_ = new TempDir();
    mkdir(outDir_->File("mail").c_str(), 0700);
    plainPort_ = FindFreePort();
    do tlsPort_ = FindFreePort();
    while (tlsPort_ == plainPort_);
    server_ = new ChildProcess();
    server_->Start(kPython,
                   {"-u", SourceDir() + "/tests/peers/smtp-mail-sink.py", outDir_->File("mail"),
                    std::to_string(plainPort_), std::to_string(tlsPort_), certificates.server.certificate,
                    certificates.server.key, "sender@relay.test", "p4ss:word"},
                   {}, outDir_->File("sink.out"));
    WaitUntil(15000, [] { return LoopbackPortAccepts(plainPort_) && LoopbackPortAccepts(tlsPort_); });
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) StopPeerProcess(server_);
    delete server_;
    delete outDir_;
    server_ = nullptr;
    outDir_ = nullptr;
    CertificateSuite::TearDownTestSuite();
  }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    ASSERT_NE(server_, nullptr) << "python3-aiosmtpd is missing for " << kPython << ": run scripts/setup";
    ASSERT_TRUE(LoopbackPortAccepts(plainPort_)) << ReadTextFile(outDir_->File("sink.out"));
    const TestCertificates& certificates = Certificates();
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nSSLCertificateFile=" + certificates.server.certificate +
                                                    "\r\nSSLKeyFile=" + certificates.server.key + "\r\n"));
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nSMTPHostName=relay.test\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;
  }
  void TearDown() override {
    StopTlsModuleForTest();
    StopDebugLogForTest();
  }

  // Sends kQueued as a file and returns the number the sink gave it (0 on failure).
  int Send(uint16_t port, bool tls, const std::string& password, SmtpOutcome* outcome) {
    const std::string path = dir_.File("queued.RFC");
    EXPECT_TRUE(WriteTextFile(path, kQueued));
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    SmtpClientConnection smtp;
    const SmtpClientChoices choices =
        SmtpClientChoicesFor(SmtpClientUser::kOutboundServer, "sender@relay.test", password, tls);
    if (!smtp.Open("127.0.0.1", port, choices, outcome)) {
      close(fd);
      return 0;
    }
    *outcome = smtp.SendMessageFile("a@relay.test", {"b@x.test"}, fd);
    close(fd);
    smtp.Quit();
    if (outcome->result != SmtpResult::kDelivered) return 0;
    return ++sent_;
  }
  static std::string Mail(int n, const char* ext) {
    return ReadTextFile(outDir_->File("mail/" + std::to_string(n) + ext));
  }

  TempDir dir_;
  static inline TempDir* outDir_ = nullptr;
  static inline ChildProcess* server_ = nullptr;
  static inline unsigned short plainPort_ = 0;
  static inline unsigned short tlsPort_ = 0;
  static inline int sent_ = 0;
};

TEST_F(SmtpClientPeers, MessageArrivesWholeInClearOverStartTlsAndImplicitTlsAndAuthIsChecked) {
  struct Case {
    const char* name;
    bool implicitPort;
    bool tls;
  };
  for (const Case& c : {Case{"clear", false, false}, Case{"STARTTLS", false, true}, Case{"implicit TLS", true, true}}) {
    SCOPED_TRACE(c.name);
    SmtpOutcome outcome;
    const int n = Send(c.implicitPort ? tlsPort_ : plainPort_, c.tls, "p4ss:word", &outcome);
    ASSERT_NE(n, 0) << outcome.reply << ReadDebugLog(dir_);
    ASSERT_TRUE(WaitUntil(5000, [&] { return !Mail(n, ".eml").empty(); }));
    EXPECT_EQ(Mail(n, ".eml"), kArrived);
    EXPECT_EQ(Mail(n, ".env"), "from a@relay.test\nto b@x.test\nauth sender@relay.test\n");
  }
  EXPECT_EQ(ReadDebugLog(dir_).find("p4ss"), std::string::npos);

  // A wrong password is refused at AUTH, a failure to try again later.
  SmtpOutcome outcome;
  EXPECT_EQ(Send(plainPort_, false, "wrong", &outcome), 0);
  EXPECT_EQ(outcome.failedStep, SmtpStep::kAuth);
  EXPECT_EQ(outcome.result, SmtpResult::kTemporary);
  EXPECT_EQ(outcome.reply.substr(0, 3), "535");
}

}  // namespace
