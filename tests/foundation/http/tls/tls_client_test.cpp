// test-labels: peers
// test-exports
// Outgoing TLS against a real nginx with certificates made by the test: HTTPS fetches with
// the certificate checks on and off, the TLS session calls on their own, and an https URL
// fetched plainly when TLS is not usable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/mime/mime.h"
#include "foundation/http/tls/tls_session.h"
#include "platform/ini/ini.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/retrieve_url_call.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_module.h"

namespace {

// Every test starts with TLS running and the test CA trusted. A test that needs another state
// changes it in its own body, by calling Trust again or stopping the module.
class TlsClient : public CertificateSuite {
 protected:
  void SetUp() override {
    // A fatal failure inside a called function only leaves that function; this wrapper makes SetUp
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    Trust(Certificates().caCertificate);
  }

  void TearDown() override {
    StopTlsModuleForTest();
    StopDebugLogForTest();
  }

  // May be called while the module already runs, as the fetch test does for each case to change
  // the trusted CA.
  void Trust(const std::string& caFile) {
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(caFile, &error)) << error;
  }

  // Rewrites the whole file, so nothing from an earlier case stays. An empty string leaves just
  // the section header, and the defaults apply.
  void WriteSettings(const std::string& lines) {
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), "[TOLLAN]\r\n" + lines));
    // Without this, settings cached from the previous contents could still be in use after the
    // rewrite.
    IniDropCache(data_.File("TOLLAN.INI"));
  }

  // An nginx serving pair on its TLS port, in a folder of its own.
  std::unique_ptr<NginxPeer> StartNginx(const CertificatePair& pair) {
    // The fixture owns the folder, so it outlives the nginx that the test body holds. Through
    // unique_ptr the TempDir itself stays in place when the vector grows.
    folders_.push_back(std::make_unique<TempDir>());
    auto nginx = std::make_unique<NginxPeer>(folders_.back()->path());
    if (!nginx->Start(pair.certificate, pair.key)) {
      // Not fatal here, since a function with a return value can't use ASSERT; callers must check
      // for null before using the server.
      ADD_FAILURE() << nginx->error();
      return nullptr;
    }
    return nginx;
  }

  std::string DebugLog() const { return ReadDebugLog(data_); }

  TempDir data_;
  std::vector<std::unique_ptr<TempDir>> folders_;
};

// One row of the fetch table. serverName is compared only when works is true, so rows that expect
// a failure leave it empty.
struct FetchCase {
  const char* name;
  bool otherNameServed;  // nginx presents the certificate for another name
  bool caTrusted;
  const char* verifySetting;  // [TOLLAN] "SSLVerifyServer", "" for the default
  const char* url;            // "{port}" is nginx's TLS port
  bool works;
  const char* serverName;  // what nginx saw as SNI ("-": none, as for an address)
};

std::string WithPort(std::string text, unsigned short port) {
  const size_t at = text.find("{port}");
  if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
  return text;
}

TEST_F(TlsClient, HttpsFetchChecksTheServerCertificate) {
  std::unique_ptr<NginxPeer> nginx = StartNginx(Certificates().server);
  std::unique_ptr<NginxPeer> otherName = StartNginx(Certificates().otherName);
  ASSERT_TRUE(nginx && otherName);
  const FetchCase cases[] = {
      {"CA trusted", false, true, "", "https://127.0.0.1:{port}/hello.txt", true, "-"},
      {"scheme in capitals", false, true, "", "HTTPS://127.0.0.1:{port}/hello.txt", true, "-"},
      {"host name with SNI", false, true, "", "https://localhost:{port}/hello.txt", true,
       "localhost"},
      {"CA not trusted", false, false, "", "https://127.0.0.1:{port}/hello.txt", false, ""},
      {"certificate for another name", true, true, "", "https://127.0.0.1:{port}/hello.txt",
       false, ""},
      {"checks said Yes", true, true, "SSLVerifyServer=Yes\r\n",
       "https://127.0.0.1:{port}/hello.txt", false, ""},
      {"CA not trusted, checks off", false, false, "SSLVerifyServer=No\r\n",
       "https://127.0.0.1:{port}/hello.txt", true, "-"},
      {"another name, checks off", true, true, "SSLVerifyServer=No\r\n",
       "https://127.0.0.1:{port}/hello.txt", true, "-"},
  };
  for (const FetchCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The untrusted cases load a different CA instead of none, so the module still starts and the
    // failure has to come from checking the certificate.
    Trust(test.caTrusted ? Certificates().caCertificate : Certificates().otherCaCertificate);
    WriteSettings(test.verifySetting);
    NginxPeer& server = test.otherNameServed ? *otherName : *nginx;
    // Both servers live through all the cases and their logs keep growing, so each case counts
    // from where the log stood before its fetch.
    const size_t linesBefore = server.AccessLines().size();
    const RetrieveUrlResult result = CallRetrieveURL(WithPort(test.url, server.tlsPort()));
    if (test.works) {
      EXPECT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.body, kNginxHelloBody);
      // The client can have its answer before nginx has written the log line, hence the wait. The
      // exact count then also catches a request sent twice.
      const auto lines = server.WaitForAccessLines(linesBefore + 1);
      ASSERT_EQ(lines.size(), linesBefore + 1);
      // rfind with position 0 tests for a prefix, so "TLSv1.2" and "TLSv1.3" both pass.
      EXPECT_EQ(lines.back().tlsProtocol.rfind("TLSv1.", 0), 0u) << lines.back().raw;
      EXPECT_EQ(lines.back().uri, "/hello.txt");
      EXPECT_EQ(lines.back().serverName, test.serverName);
    } else {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error.rfind("SSL/TLS Error - ", 0), 0u) << result.error;
      EXPECT_NE(result.error.find("certificate verify failed"), std::string::npos)
          << result.error;
      // The request never went out: nothing reached nginx's log.
      EXPECT_EQ(server.AccessLines().size(), linesBefore);
    }
  }
}

TEST_F(TlsClient, CredentialsGoOnlyInsideTheTlsSession) {
  std::unique_ptr<NginxPeer> nginx = StartNginx(Certificates().server);
  ASSERT_TRUE(nginx);
  const std::string password = "Pw9-secret-TLS";
  const RetrieveUrlResult result = CallRetrieveURL(
      "https://alice:" + password + "@127.0.0.1:" + std::to_string(nginx->tlsPort()) +
      "/hello.txt");
  ASSERT_TRUE(result.ok) << result.error;
  const auto lines = nginx->WaitForAccessLines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].remoteUser, "alice");

  const std::string log = DebugLog();
  // Shows that the log was really written; on an empty log the two searches below would pass
  // without proving anything.
  EXPECT_NE(log.find("Using SSL"), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
  const std::string credentials = "alice:" + password;
  // Basic authentication carries "user:password" in Base64, which a search for the bare password
  // would miss.
  EXPECT_EQ(log.find(Base64EncodeString(credentials)), std::string::npos);
}

TEST_F(TlsClient, HttpsUrlGoesPlainWhenTlsIsNotUsable) {
  std::unique_ptr<NginxPeer> nginx = StartNginx(Certificates().server);
  ASSERT_TRUE(nginx);
  // SetUp has already started the module, so it is stopped here. The fetch then goes to nginx's
  // plain port, because no handshake is expected despite the https scheme.
  StopTlsModuleForTest();
  const RetrieveUrlResult result = CallRetrieveURL(
      "https://127.0.0.1:" + std::to_string(nginx->plainPort()) + "/hello.txt");
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.body, kNginxHelloBody);
  const auto lines = nginx->WaitForAccessLines(1);
  ASSERT_EQ(lines.size(), 1u);
  // nginx logs an empty variable as "-", so this connection had no TLS protocol.
  EXPECT_EQ(lines[0].tlsProtocol, "-");
}

// Returns a connected socket that the caller must close, or -1 when the connection fails.
int ConnectToLoopback(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(TlsClient, SessionCallsSpeakHttpWithNginx) {
  std::unique_ptr<NginxPeer> nginx = StartNginx(Certificates().server);
  ASSERT_TRUE(nginx);
  EXPECT_FALSE(TlsActive(nullptr));

  const int fd = ConnectToLoopback(nginx->tlsPort());
  ASSERT_GE(fd, 0);
  std::string message;
  void* session = TlsInitSession(fd, "localhost", true, &message);
  ASSERT_NE(session, nullptr) << message;
  EXPECT_TRUE(TlsActive(session));

  // "Connection: close" makes nginx end the connection after the answer, and that end is what
  // stops the read loop below.
  const std::string request =
      "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(TlsSend(session, request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  std::string answer;
  char buffer[7];  // small reads leave decrypted bytes waiting in the session
  bool sawPending = false;
  for (;;) {
    // Decrypted bytes held in the session don't make the socket readable, so polling while some
    // are pending could time out with data at hand. If a record holds 200 bytes, the first read
    // takes 7 and leaves 193 pending, and the next reads skip the poll.
    if (TlsDataPending(session) == 0) {
      pollfd waiting{fd, POLLIN, 0};
      ASSERT_GT(poll(&waiting, 1, 10000), 0);
    } else {
      sawPending = true;
    }
    const int got = TlsRecv(session, buffer, sizeof(buffer));
    ASSERT_GE(got, 0);
    // Zero marks the end of the answer; a negative result has already failed the test above.
    if (got == 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  EXPECT_NE(answer.find(kNginxHelloBody), std::string::npos);
  EXPECT_TRUE(sawPending);
  TlsFreeSession(session);
  // F_GETFD gives -1 on a closed descriptor, so this has to run before the close below.
  EXPECT_NE(fcntl(fd, F_GETFD), -1);  // the socket stays its owner's to close
  close(fd);

  // Without the TLS-usable flag no session starts.
  StopTlsModuleForTest();
  const int second = ConnectToLoopback(nginx->tlsPort());
  // A refused start gives no session to free, leaving just the socket to close.
  EXPECT_EQ(TlsInitSession(second, "localhost", true, &message), nullptr);
  EXPECT_FALSE(message.empty());
  close(second);
}

}  // namespace
