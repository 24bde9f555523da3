// test-labels: peers
// test-exports
// Alert mail against an independent SMTP server: Debian's aiosmtpd, started by the test on a
// free loopback port, prints each message it accepts; the alert must arrive whole, in
// clear and over STARTTLS, with a "." line of the text intact.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/log/event_log.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

class AlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_));
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nDomainName=example.test\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
  }
  void TearDown() override {
    StopTlsModuleForTest();
    StopDebugLogForTest();
  }

  // Starts aiosmtpd (with STARTTLS when a certificate pair is given) and waits until it
  // listens. Its printed messages go to the file Output() reads.
  void StartServer(const CertificatePair* tls) {
    int status = 0;
    RunAndCapture({kPython, "-c", "import aiosmtpd"}, &status);
    ASSERT_EQ(status, 0) << "python3-aiosmtpd is missing for " << kPython << ": run scripts/setup";
    port_ = FindFreePort();
    std::vector<std::string> arguments = {"-u", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_)};
    if (tls != nullptr) {
      arguments.insert(arguments.end(), {"--tlscert", tls->certificate, "--tlskey", tls->key});
    }
    arguments.insert(arguments.end(), {"-c", "aiosmtpd.handlers.Debugging", "stdout"});
    ASSERT_TRUE(server_.Start(kPython, arguments, {}, dir_.File("aiosmtpd.out")));
    ASSERT_TRUE(WaitUntil(15000, [&] { return LoopbackPortAccepts(port_); })) << Output();
  }
  std::string Output() const { return ReadTextFile(dir_.File("aiosmtpd.out")); }

  void Configure(const std::string& more) {
    ASSERT_TRUE(WriteTextFile(dir_.File("TOLLAN.INI"),
                              "[TOLLAN]\r\nAlertEMailRecip=ops@example.test, duty@example.test\r\n"
                              "AlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
                                  std::to_string(port_) + "\r\n" + more));
    // The data folder bound an empty TOLLAN.INI: the cache must not keep its text.
    IniDropCache(dir_.File("TOLLAN.INI"));
    SMSIniSetFilename(dir_.File("TOLLAN.INI").c_str());
  }

  // The message aiosmtpd printed, once it is complete.
  std::string ReceivedMessage() {
    WaitUntil(15000, [&] { return Output().find("END MESSAGE") != std::string::npos; });
    return Output();
  }

  TempDir dir_;
  ChildProcess server_;
  unsigned short port_ = 0;
};

TEST_F(AlertMail, IndependentServerReceivesTheAlertWhole) {
  ASSERT_NO_FATAL_FAILURE(StartServer(nullptr));
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  ReportEventToEMail(kEventError, "Queue stalled\n.\nstill the text");
  const std::string received = ReceivedMessage();
  EXPECT_NE(received.find("From: sarvosms@example.test\n"), std::string::npos) << received;
  EXPECT_NE(received.find("To: ops@example.test, duty@example.test\n"), std::string::npos) << received;
  EXPECT_NE(received.find("X-Mailer: Sarvo SMS/MMS Gateway v2015.02.12\n"), std::string::npos) << received;
  EXPECT_NE(received.find("Subject:  SarvoSMS Alert - ERROR\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\nQueue stalled\n.\nstill the text\n"), std::string::npos) << received;
  EXPECT_NE(received.find(" @ "), std::string::npos) << received;
  EXPECT_EQ(ReadDebugLog(dir_).find("ReportEventToEMail"), std::string::npos);
}

TEST_F(AlertMail, IndependentServerTakesTheAlertOverStartTls) {
  const std::string folder = dir_.File("certs");
  mkdir(folder.c_str(), 0700);
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(folder, &certificates)) << certificates.error;
  std::string error;
  ASSERT_TRUE(StartTlsModuleForTest(certificates.caCertificate, &error)) << error;

  // With a certificate aiosmtpd refuses MAIL FROM before STARTTLS, so a delivery proves TLS.
  ASSERT_NO_FATAL_FAILURE(StartServer(&certificates.server));
  ASSERT_NO_FATAL_FAILURE(Configure("AlertEMailSMTPUseSSL=Yes\r\n"));
  ReportEventToEMail(kEventWarning, "over STARTTLS");
  const std::string received = ReceivedMessage();
  EXPECT_NE(received.find("Subject:  SarvoSMS Alert - Warning\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\n\nover STARTTLS\n"), std::string::npos)
      << received << ReadDebugLog(dir_);
}

}  // namespace
