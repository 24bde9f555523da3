// test-labels: browser
// The sign-up, user and password-recovery pages as a visitor's browser sees them: this program
// serves the relay's connection worker on a loopback port (no relay program started), plays
// the gateway's URL interface with an in-process HTTP peer that records each query, and has
// headless Chromium (Debian's chromium, driven by puppeteer-core of tests/peers through
// tests/browser/user_pages.mjs) walk the pages. Screenshots go to <build>/browser-shots/.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "relay/web/relay_connection.h"
#include "relay/web/relay_listeners.h"
#include "foundation/http/door/door.h"
#include "tests/relay/browser_tools.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/relay_user_pages_folder.h"
#include "tests/support/scripted_http_peer.h"

namespace {

namespace fs = std::filesystem;

// The relay's connection worker behind a loopback listener, its connections in the door.
class InProcessWebPort {
 public:
  InProcessWebPort() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        DoorTakeAccepted(kRelayWebDoorPort, connection);
      }
    });
  }
  ~InProcessWebPort() {
    if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    if (listener_ >= 0) close(listener_);
    StopDoorForTest();
  }
  unsigned port() const { return port_; }

 private:
  int listener_ = -1;
  unsigned port_ = 0;
  std::thread acceptor_;
};

TEST(UserPagesInBrowser, SignUpPortalAndPasswordRecovery) {
  ASSERT_EQ(access(kChromium, X_OK), 0) << "run scripts/setup (package chromium)";
  ASSERT_TRUE(fs::exists(SourceDir() + "/tests/peers/node_modules/puppeteer-core"))
      << "run scripts/setup (npm package puppeteer-core)";
  RelayUserPagesFolder pages;
  ScriptedHttpPeer gateway([](const ScriptedRequest&) { return HttpAnswer(200, "OK"); });
  pages.GatewayAt(gateway.port());
  pages.relay().Orlix("SystemTitle=Relay\r\nCancelRedirectURL=/PASSWORD\r\nDomainName=mms.example\r\n"
                      "TestMMSURL=http://content.example/test.mms\r\n");
  ASSERT_TRUE(WriteTextFile(pages.ProgramFile("ORLIXUSER/Operators.ini"),
                            "[+44 - Tele A]\r\nCountry=UK\r\nOperator=Tele A\r\nOTA_BEARER=GPRS\r\n"
                            "OTA_GPRS_ACCESSPOINTNAME=@@internet@@\r\nOTA_PROXY=10.0.0.1\r\n"
                            "[+1 - US]\r\nCountry=US\r\nOperator=Far\r\n"
                            "[+4477 - Tele B]\r\nCountry=UK\r\nOperator=Tele B\r\nOTA_BEARER=CSD\r\n"));
  InProcessWebPort web;
  ASSERT_NE(web.port(), 0u);
  const std::string shots = BuildBinDir() + "/../browser-shots";
  fs::create_directories(shots);

  int status = -1;
  const std::string output = RunAndCapture({"/usr/bin/env", "PEERS=" + SourceDir() + "/tests/peers",
                                            std::string("CHROMIUM=") + kChromium,
                                            "RELAY_URL=http://127.0.0.1:" + std::to_string(web.port()),
                                            "GATEWAY_QUEUE=" + pages.File("Q"), "SHOTS=" + shots, "node",
                                            SourceDir() + "/tests/browser/user_pages.mjs"},
                                           &status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;

  // What the gateway was asked to send: settings with the OTA parameters only, the test
  // messages and the recovered login, all to the account's own number.
  std::vector<std::string> queries;
  for (const ScriptedRequest& request : gateway.Requests()) queries.push_back(request.Target());
  EXPECT_EQ(queries, std::vector<std::string>({
                         "/?PhoneNumber=%2B447700900123&OTA_BEARER=GPRS&OTA_PROXY=10.0.0.1&"
                         "OTA_GPRS_ACCESSPOINTNAME=web.example",
                         "/?PhoneNumber=%2B447700900123&Text=browser%20test",
                         "/?PhoneNumber=%2B447700900123&MMSURL=http%3A//content.example/test.mms",
                         "/?PhoneNumber=%2B447700900123&Text=Relay%20Login%20--%20Username%3A%20ann%20%20"
                         "Password%3A%20Changed2",
                     }))
      << output;
}

}  // namespace
