// test-labels: peers
// test-exports
// The CIMD engine against an independent CIMD2 server: Debian kannel's test_cimd2 (package
// kannel-extras), started on a free loopback port with its own user and password. Its log of
// what it received must show the values the engine submitted; a wrong password is refused
// with its code; and a server that sends random bytes makes the link fail, not the engine.
//
// test_cimd2 serves one client and logs no line for the status report request or an
// alphanumeric originator; those are checked against the in-process centre.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/quillon.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"
#include "tests/support/tovrin_engine.h"

namespace {

constexpr const char* kTestCimd2 = "/usr/lib/kannel/test/test_cimd2";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CimdEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kTestCimd2, X_OK) != 0) GTEST_SKIP() << "test_cimd2 (Debian package kannel-extras) is not installed";
    engine_ = &LoadTovrinEngine();
    ASSERT_NE(engine_->handle, nullptr) << dlerror();
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nDebug=Yes\r\n"));
  }
  void TearDown() override {
    if (socket_ >= 0) close(socket_);
    if (engine_ != nullptr) engine_->setDebugMode(0);
    g_Gateway.stopFlag.store(0);
    StopDebugLogForTest();
  }

  // Starts test_cimd2 (extra arguments after the usual ones) and connects the engine to it.
  void StartServer(const std::vector<std::string>& extra) {
    PortReservation reservation;
    port_ = reservation.port();
    name_ = "CIMD - 127.0.0.1:" + std::to_string(port_);
    std::vector<std::string> arguments = {"--port", std::to_string(port_), "--user", "u", "--password", "p"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    output_ = dir_.path() + "/test_cimd2.log";
    reservation.Release();
    ASSERT_TRUE(server_.Start(kTestCimd2, arguments, {}, output_));
    ASSERT_TRUE(WaitUntil(10000, [&] {
      if (socket_ >= 0) close(socket_);
      socket_ = IPV6OpenSocket(0, 0);
      return engine_->connect(name_.c_str(), socket_, "127.0.0.1", port_) == 0;
    }));
  }
  // The server's log once the client has gone and the server has ended.
  std::string ServerLog() {
    close(socket_);
    socket_ = -1;
    int status = 0;
    server_.Wait(10000, &status);
    return ReadFile(output_);
  }

  const TovrinEngine* engine_ = nullptr;
  TempDir dir_;
  ChildProcess server_;
  unsigned short port_ = 0;
  std::string name_;
  std::string output_;
  int socket_ = -1;
};

TEST_F(CimdEngine, SubmissionsAliveAndLogoutAsTheServerLogsThem) {
  engine_->setDebugMode(1);
  StartServer({"--activity", "1", "--logging", "2"});
  const char* name = name_.c_str();
  ASSERT_EQ(engine_->bind(name, socket_, "u", "p"), 0);
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "OurMsgId=A1", "447700900002", 0, 0, "",
                            "@ \xC2\xA3 \xC3\xA9 \xE2\x82\xAC", kSmsFlagReceiptRequested, 0),
            0);
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "", "447700900003", 0, 0xF5, "0605040B8423F0", "C0FFEE",
                            0, 1),
            0);
  ASSERT_EQ(engine_->submit(name, socket_, "447700900001", "", "447700900004", 0x40, 0x08, "",
                            "\xD0\x9F\xD1\x80\xD0\xB8", 0, 0),
            0);
  ASSERT_EQ(engine_->enquireLink(name, socket_, "u"), 0);
  // The program stops: the engine logs out.
  SetShutdownFlag();
  EXPECT_EQ(engine_->checkLinkStatus(name, socket_), 0);
  const std::string log = ServerLog();
  EXPECT_NE(log.find("RCV: Login user 'u', password 'p'"), std::string::npos) << log;
  EXPECT_NE(log.find("RCV: Submit to 447700900002\n    From: 447700900001\n    Text: _Oa _L- _e' _XXe"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Submit to 447700900003\n    From: 447700900001\n    Data coding: 245\n"
                     "    User data header: 0605040B8423F0\n    Text (binary): C0FFEE"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Submit to 447700900004\n    From: 447700900001\n    Data coding: 8\n"
                     "    Text (binary): 041F04400438\n    Protocol ID: 64"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("RCV: Alive?"), std::string::npos) << log;
  EXPECT_NE(log.find("RCV: Logout"), std::string::npos) << log;
  // The identifier from the server's time stamp is stored for the receipt.
  const std::string debug = ReadDebugLog(dir_);
  EXPECT_EQ(debug.find("could not be stored"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("No time stamp"), std::string::npos) << debug;
  EXPECT_NE(debug.find("011=***"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("011:p"), std::string::npos) << debug;
  EXPECT_EQ(debug.find("011=p"), std::string::npos) << debug;
}

TEST_F(CimdEngine, AWrongPasswordIsRefusedWithItsCode) {
  StartServer({"--activity", "1", "--logging", "2"});
  const int code = engine_->bind(name_.c_str(), socket_, "u", "wrong");
  EXPECT_EQ(code, 100);
  EXPECT_STREQ(engine_->errorText(code), "100: invalid login");
  EXPECT_NE(ServerLog().find("SND: ERROR, invalid login"), std::string::npos);
}

TEST_F(CimdEngine, RandomBytesFailTheLinkWithoutACrash) {
  StartServer({"--spew", "1"});
  const int code = engine_->bind(name_.c_str(), socket_, "u", "p");
  EXPECT_NE(code, 0);
  EXPECT_EQ(engine_->checkLinkStatus(name_.c_str(), socket_), 0);
  server_.Signal(SIGTERM);
}

}  // namespace
