// test-labels: peers
// Header enrichment against Debian's c-icap with its echo service on a loopback port: an
// unmodified answer (204) keeps the request and its connection, which serves the next
// request; a kept connection the server has closed for idleness is replaced.
#include "relay/content/icap_client.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/base/memory.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_support.h"

namespace {

class IcapClientPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string program = FindOnPath("c-icap");
    ASSERT_FALSE(program.empty()) << "c-icap is missing: run scripts/setup";
    dir_ = new TempDir;
    port_ = FindFreePort();
    const std::string folder = dir_->path();
    const std::string config =
        "PidFile " + folder + "/c-icap.pid\nCommandsSocket " + folder + "/c-icap.ctl\n"
        "Timeout 60\nMaxKeepAliveRequests 100\nKeepAliveTimeout 1\n"
        "StartServers 1\nMaxServers 1\nMinSpareThreads 2\nMaxSpareThreads 4\nThreadsPerChild 4\n"
        "Port 127.0.0.1:" + std::to_string(port_) + "\nTmpDir " + folder + "\nDebugLevel 1\n"
        "ModulesDir /usr/lib/x86_64-linux-gnu/c_icap\nServicesDir /usr/lib/x86_64-linux-gnu/c_icap\n"
        "TemplateDir /usr/share/c_icap/templates/\nLoadMagicFile /etc/c-icap/c-icap.magic\n"
        "ServerLog " + folder + "/server.log\nAccessLog " + folder + "/access.log\n"
        "Service echo srv_echo.so\n";
    ASSERT_TRUE(WriteTextFile(dir_->File("c-icap.conf"), config));
    server_ = new ChildProcess;
    ASSERT_TRUE(server_->Start(program, {"-N", "-f", dir_->File("c-icap.conf")}, {}, dir_->File("out.log")));
    const bool listening = WaitUntil(20000, [] {
      const int probe = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port_);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(probe);
      return ok;
    });
    ASSERT_TRUE(listening) << ReadTextFile(dir_->File("out.log"));
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) {
      server_->Signal(SIGTERM);  // c-icap's main process ends its children on SIGTERM
      int status = 0;
      server_->Wait(20000, &status);
    }
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    RelayOptions options = *RelaySettings();
    options.msisdnIcapServer = "127.0.0.1:" + std::to_string(port_) + "/echo";
    options.msisdnHeader = "X-MSISDN";
    PublishRelayOptions(std::make_shared<const RelayOptions>(options));
  }
  void TearDown() override {
    DrainRelayKeepAlivePools();
    PublishRelayOptions(nullptr);
  }

  // One pass of a phone's request through the server; the request as it came back.
  static bool Pass(const std::string& bytes, std::string* after) {
    char* buffer = static_cast<char*>(GWmalloc(bytes.size() + 1));
    memcpy(buffer, bytes.data(), bytes.size() + 1);
    unsigned header = static_cast<unsigned>(bytes.find("\r\n\r\n") + 4);
    unsigned total = static_cast<unsigned>(bytes.size());
    const bool result = ICAPHeaderPreProcess(&buffer, &header, &total, "192.0.2.7");
    *after = std::string(buffer, total);
    GWfree(buffer);
    return result;
  }

  static TempDir* dir_;
  static ChildProcess* server_;
  static unsigned short port_;
};
TempDir* IcapClientPeer::dir_ = nullptr;
ChildProcess* IcapClientPeer::server_ = nullptr;
unsigned short IcapClientPeer::port_ = 0;

TEST_F(IcapClientPeer, UnmodifiedAnswersKeepTheConnection) {
  const std::string request = "POST /mm1 HTTP/1.1\r\nHost: relay\r\nContent-Length: 4\r\n\r\nbody";
  std::string after;
  ASSERT_TRUE(Pass(request, &after));
  EXPECT_EQ(after, request);
  // The connection went back to the pool and carries the next exchange.
  KeptHttpConnection kept;
  ASSERT_TRUE(GetICAPKeepAlive(&kept)) << "the server's connection was not kept";
  const int first = kept.socket;
  PutICAPKeepAlive(&kept);
  ASSERT_TRUE(Pass(request, &after));
  ASSERT_TRUE(GetICAPKeepAlive(&kept));
  EXPECT_EQ(kept.socket, first) << "a new connection was opened although one was kept";
  PutICAPKeepAlive(&kept);
}

TEST_F(IcapClientPeer, ConnectionClosedForIdlenessIsReplaced) {
  const std::string request = "GET /mms?id=1 HTTP/1.1\r\nHost: relay\r\nX-MSISDN: 447700900999\r\n\r\n";
  std::string after;
  ASSERT_TRUE(Pass(request, &after));
  EXPECT_EQ(after, "GET /mms?id=1 HTTP/1.1\r\nHost: relay\r\n\r\n") << "the phone's own number header stayed";
  // The server's keep-alive limit is 1 s: the pooled connection is closed meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(Pass(request, &after));
}

}  // namespace
