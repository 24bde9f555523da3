// test-labels: peers
// test-exports
// Alert mail against an independent SMTP server: Debian's aiosmtpd, started by the test on a
// free loopback port, prints each message it accepts; the alert must arrive whole, in
// clear and over STARTTLS, with a "." line of the text intact.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/debug_log.h"
#include "foundation/event_log.h"
#include "foundation/gateway_settings.h"
#include "foundation/gateway_settings_types.h"
#include "foundation/library_binding.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/child_process.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"

namespace {

// Reports one event through ReportEventToEMail to a real aiosmtpd child process and checks the
// text which that server prints. The fixture points the data folder and the relay's INI at a
// temporary directory. A test calls StartServer before Configure, because the port chosen there
// goes into TOLLAN.INI, and reports its event last. The server's output lands in a file that
// ReceivedMessage polls for the closing marker. The TLS test binds and initialises the SSL library
// before any of this.
constexpr const char* kPython = "/usr/bin/python3";

// Probes with a full TCP connect that is closed at once; the server sees a client that leaves
// without sending a message. A failed socket() counts as "not listening", so a polling caller
// simply tries again.
bool PortAccepts(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

class AlertMail : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
    unsetenv("SARVO_PRIVATE_DIR");
    ResetDataDirectoriesForTest();
    ResetDebugLogForTest();
    mkdir(dir_.File("LOGS").c_str(), 0770);
    auto options = std::make_shared<GatewayOptions>();
    // The first test expects an entry to be absent from SMSDEBUG.LOG, which means something only
    // while debug logging is on.
    options->debug = true;
    PublishGatewayOptions(options);
    ASSERT_TRUE(WriteTextFile(dir_.File("ORLIX.INI"), "[ORLIX]\r\nDomainName=example.test\r\n"));
    ORLIXIniSetFilename(dir_.File("ORLIX.INI").c_str());
  }
  void TearDown() override {
    PublishGatewayOptions(nullptr);
    ResetDebugLogForTest();
  }

  // Starts aiosmtpd (with STARTTLS when a certificate pair is given) and waits until it
  // listens. Its printed messages go to the file Output() reads.
  void StartServer(const CertificatePair* tls) {
    // Importing the module first turns a missing package into a clear message instead of a 15
    // second wait for a port that stays closed.
    int status = 0;
    RunAndCapture({kPython, "-c", "import aiosmtpd"}, &status);
    ASSERT_EQ(status, 0) << "python3-aiosmtpd is missing for " << kPython << ": run scripts/setup";
    port_ = FindFreePort();
    // With -u Python does not buffer its output, so a printed message reaches the file while the
    // server still runs. With -n aiosmtpd does not try to switch to another user, which an
    // ordinary account may not do.
    std::vector<std::string> arguments = {"-u", "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:" + std::to_string(port_)};
    if (tls != nullptr) {
      arguments.insert(arguments.end(), {"--tlscert", tls->certificate, "--tlskey", tls->key});
    }
    arguments.insert(arguments.end(), {"-c", "aiosmtpd.handlers.Debugging", "stdout"});
    ASSERT_TRUE(server_.Start(kPython, arguments, {}, dir_.File("aiosmtpd.out")));
    ASSERT_TRUE(WaitUntil(15000, [&] { return PortAccepts(port_); })) << Output();
  }
  std::string Output() const { return ReadTextFile(dir_.File("aiosmtpd.out")); }

  void Configure(const std::string& more) {
    ASSERT_TRUE(WriteTextFile(dir_.File("TOLLAN.INI"),
                              "[TOLLAN]\r\nAlertEMailRecip=ops@example.test, duty@example.test\r\n"
                              "AlertEMailSMTPServer=127.0.0.1\r\nAlertEMailSMTPPort=" +
                                  std::to_string(port_) + "\r\n" + more));
    SMSIniSetFilename(dir_.File("TOLLAN.INI").c_str());
  }

  // The message aiosmtpd printed, once it is complete.
  std::string ReceivedMessage() {
    // The result of the wait is dropped on purpose: after a timeout the partial output is
    // returned, and the caller's checks fail with that text shown.
    WaitUntil(15000, [&] { return Output().find("END MESSAGE") != std::string::npos; });
    return Output();
  }

  TempDir dir_;
  ChildProcess server_;
  unsigned short port_ = 0;
};

TEST_F(AlertMail, IndependentServerReceivesTheAlertWhole) {
  // An ASSERT inside a helper leaves only the helper; this wrapper ends the test too, so Configure
  // cannot run with port_ still 0.
  ASSERT_NO_FATAL_FAILURE(StartServer(nullptr));
  ASSERT_NO_FATAL_FAILURE(Configure(""));
  // Sent as it stands, the "." line would end the SMTP data and cut off the rest. The sender
  // doubles the dot and the server removes the extra one.
  ReportEventToEMail(kEventError, "Queue stalled\n.\nstill the text");
  const std::string received = ReceivedMessage();
  EXPECT_NE(received.find("From: sarvosms@example.test\n"), std::string::npos) << received;
  EXPECT_NE(received.find("To: ops@example.test, duty@example.test\n"), std::string::npos) << received;
  EXPECT_NE(received.find("X-Mailer: Sarvo SMS/MMS Gateway v2015.02.12\n"), std::string::npos) << received;
  EXPECT_NE(received.find("Subject:  SarvoSMS Alert - ERROR\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\nQueue stalled\n.\nstill the text\n"), std::string::npos) << received;
  EXPECT_NE(received.find(" @ "), std::string::npos) << received;
  EXPECT_EQ(ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")).find("ReportEventToEMail"), std::string::npos);
}

TEST_F(AlertMail, IndependentServerTakesTheAlertOverStartTls) {
  const std::string folder = dir_.File("certs");
  mkdir(folder.c_str(), 0700);
  TestCertificates certificates;
  ASSERT_TRUE(MakeTestCertificates(folder, &certificates)) << certificates.error;
  // OpenSSL takes its default trusted certificates from this variable, so it is set before the
  // library is bound and initialised.
  setenv("SSL_CERT_FILE", certificates.caCertificate.c_str(), 1);
  setenv("SARVO_PROGRAM_DIR", SARVO_BIN_DIR, 1);
  ResetDataDirectoriesForTest();
  ASSERT_NE(BindSslLibrary(), nullptr) << "libsekrin.so is missing in " << SARVO_BIN_DIR;
  auto initLib = ModuleEntryAs<int (*)()>(BoundModule::kSekrin, "sslInitLib");
  ASSERT_TRUE(initLib != nullptr && initLib() != 0);
  g_Gateway.sslAvailable = true;

  // With a certificate aiosmtpd refuses MAIL FROM before STARTTLS, so a delivery proves TLS.
  ASSERT_NO_FATAL_FAILURE(StartServer(&certificates.server));
  ASSERT_NO_FATAL_FAILURE(Configure("AlertEMailSMTPUseSSL=Yes\r\n"));
  ReportEventToEMail(kEventWarning, "over STARTTLS");
  const std::string received = ReceivedMessage();
  EXPECT_NE(received.find("Subject:  SarvoSMS Alert - Warning\n"), std::string::npos) << received;
  EXPECT_NE(received.find("\n\nover STARTTLS\n"), std::string::npos)
      << received << ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
}

}  // namespace
