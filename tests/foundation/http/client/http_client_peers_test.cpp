// test-labels: peers
// test-exports
// The HTTP client against real peers started by the test: posts over TLS and plain to
// nginx, connections kept alive across ten calls (read from nginx's connection numbers), and
// tinyproxy for the plain proxy path and the CONNECT tunnel to nginx over TLS.
#include <unistd.h>

#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "foundation/http/client/http_client.h"
#include "foundation/http/tls/tls_session.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/nginx_peer.h"
#include "tests/support/retrieve_url_call.h"
#include "tests/support/test_certificates.h"
#include "tests/support/test_support.h"
#include "tests/support/tinyproxy_peer.h"
#include "tests/support/tls_test_module.h"

namespace {

// Real peers: the TLS module trusting the test CA, and one nginx serving the test
// certificate for 127.0.0.1 and localhost.
class PeersFixture : public CertificateSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AssertCertificatesMade());
    ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
    std::string error;
    ASSERT_TRUE(StartTlsModuleForTest(Certificates().caCertificate, &error)) << error;
    ASSERT_TRUE(nginx_.Start(Certificates().server.certificate, Certificates().server.key))
        << nginx_.error();
  }

  void TearDown() override {
    DrainAccountingKeepAlive();
    StopTlsModuleForTest();
    StopDebugLogForTest();
  }

  std::string Url(bool tls, const std::string& host, const std::string& pathAndQuery,
                  const std::string& scheme = "") const {
    const std::string chosen = !scheme.empty() ? scheme : (tls ? "https" : "http");
    return chosen + "://" + host + ":" +
           std::to_string(tls ? nginx_.tlsPort() : nginx_.plainPort()) + pathAndQuery;
  }

  std::string DebugLog() const { return ReadDebugLog(data_); }

  // Starts a tinyproxy that allows CONNECT to nginx's TLS port only.
  void StartProxy() {
    proxy_ = std::make_unique<TinyproxyPeer>(proxyFolder_.path());
    ASSERT_TRUE(proxy_->Start({nginx_.tlsPort()})) << proxy_->error();
    proxyAddress_ = proxy_->address();
  }

  // Fetches nginx's hello page at url through the proxy, which must log proxyLine; *line is
  // nginx's one access line for it.
  void FetchHelloThroughProxy(const std::string& url, const std::string& proxyLine,
                              NginxAccessLine* line) {
    RetrieveUrlCall options;
    options.proxy = proxyAddress_.c_str();
    const RetrieveUrlResult result = CallRetrieveURL(url, options);
    ASSERT_TRUE(result.ok) << result.error << "\n" << proxy_->Log();
    EXPECT_EQ(result.body, kNginxHelloBody);
    EXPECT_TRUE(proxy_->WaitForLog(proxyLine)) << proxy_->Log();
    const auto lines = nginx_.WaitForAccessLines(1);
    ASSERT_EQ(lines.size(), 1u);
    *line = lines[0];
  }

  TempDir data_;
  TempDir nginxFolder_;
  NginxPeer nginx_{nginxFolder_.path()};
  TempDir proxyFolder_;
  std::unique_ptr<TinyproxyPeer> proxy_;
  std::string proxyAddress_;
};

class HttpClient : public PeersFixture {};
class KeepAlivePool : public PeersFixture {};

TEST_F(HttpClient, FormPostReachesNginxOverTlsAndPlain) {
  struct Case {
    const char* scheme;
    bool tls;
  };
  for (const Case test : {Case{"httpspost", true}, Case{"httppost", false}}) {
    SCOPED_TRACE(test.scheme);
    const size_t before = nginx_.AccessLines().size();
    const RetrieveUrlResult result =
        CallRetrieveURL(Url(test.tls, "127.0.0.1", "/post?a=1&b=2", test.scheme));
    ASSERT_TRUE(result.ok) << result.error << "\n" << nginx_.ErrorLog();
    EXPECT_EQ(result.body, kNginxPostAnswer);
    const auto lines = nginx_.WaitForAccessLines(before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    const NginxAccessLine& line = lines.back();
    EXPECT_EQ(line.method, "POST");
    EXPECT_EQ(line.uri, "/post");  // the query went as the body, not on the request line
    EXPECT_EQ(line.body, "a=1&b=2");
    if (test.tls) {
      EXPECT_EQ(line.tlsProtocol.rfind("TLSv1.", 0), 0u) << line.raw;
    } else {
      EXPECT_EQ(line.tlsProtocol, "-");
    }
  }
}

// Ten calls, each handing its connection back for the next, as the accounting callbacks do.
TEST_F(KeepAlivePool, TenCallsShareOneConnection) {
  struct Case {
    const char* name;
    bool tls;
    bool throughPool;  // else the same keep-alive pointer is passed to every call
  };
  const Case cases[] = {
      {"TLS through the accounting pool", true, true},
      {"plain through the accounting pool", false, true},
      {"TLS through the caller's pointer", true, false},
      {"plain through the caller's pointer", false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const size_t before = nginx_.AccessLines().size();
    KeptHttpConnection kept;
    int& socket = kept.socket;
    void*& tls = kept.tls;
    for (int call = 0; call < 10; ++call) {
      if (test.throughPool) GetAccountingKeepAlive(&kept);
      RetrieveUrlCall options;
      options.keepAlive = &kept;
      const RetrieveUrlResult result =
          CallRetrieveURL(Url(test.tls, "127.0.0.1", "/hello.txt?call=" + std::to_string(call)),
                          options);
      ASSERT_TRUE(result.ok) << result.error;
      EXPECT_EQ(result.body, kNginxHelloBody);
      ASSERT_GE(socket, 0) << "connection not kept after call " << call;
      EXPECT_EQ(tls != nullptr, test.tls);
      if (test.throughPool) ReturnAccountingKeepAlive(&kept);
    }
    const auto lines = nginx_.WaitForAccessLines(before + 10);
    ASSERT_EQ(lines.size(), before + 10);
    std::set<std::string> connections;
    for (size_t i = before; i < lines.size(); ++i) {
      connections.insert(lines[i].connection);
      EXPECT_EQ(lines[i].requestOnConnection, static_cast<int>(i - before + 1)) << lines[i].raw;
    }
    EXPECT_EQ(connections.size(), 1u);
    // The connection ends here so the next case starts a fresh one.
    if (test.throughPool) {
      DrainAccountingKeepAlive();
      EXPECT_FALSE(GetAccountingKeepAlive(&kept));
    } else {
      TlsFreeSession(tls);
      close(socket);
    }
  }
}

TEST_F(HttpClient, PlainRequestGoesThroughTinyproxy) {
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  // "localhost": a host under 127.0.0. would bypass the proxy.
  const std::string target = "localhost:" + std::to_string(nginx_.plainPort());
  NginxAccessLine line;
  ASSERT_NO_FATAL_FAILURE(
      FetchHelloThroughProxy("http://" + target + "/hello.txt", "GET http://" + target + "/hello.txt", &line));
  EXPECT_EQ(line.uri, "/hello.txt");
}

TEST_F(HttpClient, TlsGoesThroughTinyproxyConnect) {
  ASSERT_NO_FATAL_FAILURE(StartProxy());
  const std::string target = "localhost:" + std::to_string(nginx_.tlsPort());
  NginxAccessLine line;
  ASSERT_NO_FATAL_FAILURE(
      FetchHelloThroughProxy("https://" + target + "/hello.txt", "CONNECT " + target, &line));
  EXPECT_EQ(line.tlsProtocol.rfind("TLSv1.", 0), 0u) << line.raw;
  EXPECT_EQ(line.serverName, "localhost");
  // Inside the tunnel the request line is the origin form.
  EXPECT_EQ(DebugLog().find("GET https://"), std::string::npos);

  RetrieveUrlCall options;
  options.proxy = proxyAddress_.c_str();
  const std::string refusedPort = "localhost:" + std::to_string(nginx_.plainPort());
  const RetrieveUrlResult refused =
      CallRetrieveURL("https://" + refusedPort + "/hello.txt", options);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Proxy Server rejected SSL/TLS connection attempt");
}

}  // namespace
