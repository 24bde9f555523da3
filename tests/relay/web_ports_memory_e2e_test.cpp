// test-labels: e2e
// test-resource-lock: memory
// Both built programs on one data folder, each started once: a stranger's burst of 8 parallel
// 60 MB POSTs without a login on each program's web port, and the program's resident memory
// (VmRSS of /proc/<pid>/status) read before and after. Every post is answered from its line
// and headers, none of the bodies is held, and the program ends within 128 MB of where it was.
// The lock keeps other tests that need much memory from running beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_start_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/loopback_sockets.h"

namespace {

constexpr uint64_t kBodyBytes = 60ull * 1024 * 1024;
constexpr int kParallelPosts = 8;
constexpr int64_t kAllowedGrowthKb = 128 * 1024;

bool Accepts(unsigned short port) {
  const int fd = ConnectFromLoopback("127.0.0.1", port);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// One client's POST: the head, then the body while the server reads it, stopping as soon as an
// answer comes (as curl does). The answer's status line, or "" when none came.
std::string PostWithoutLogin(unsigned short port) {
  const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n";
  return SendBodyUntilAnswered(ConnectFromLoopback("127.0.0.1", port), head, kBodyBytes, 'x');
}

// The burst: every post at once; their status lines.
std::vector<std::string> Burst(unsigned short port) {
  std::vector<std::string> statuses(kParallelPosts);
  std::vector<std::thread> clients;
  for (int i = 0; i < kParallelPosts; ++i) {
    clients.emplace_back([&statuses, i, port] { statuses[i] = PostWithoutLogin(port); });
  }
  for (std::thread& client : clients) client.join();
  return statuses;
}

class WebPortsMemory : public ::testing::Test, public GatewayRun {};

TEST_F(WebPortsMemory, ABurstOfLargeBodiesWithoutALoginLeavesResidentMemoryWhereItWas) {
  const unsigned short gatewayPort = FindFreePort();
  unsigned short relayPort = FindFreePort();
  while (relayPort == gatewayPort) relayPort = FindFreePort();
  ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), "[TOLLAN]\r\nWebPort=" + std::to_string(gatewayPort) + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(
      data_, "IPAddress=127.0.0.1\r\nWebPort=" + std::to_string(relayPort) +
                 "\r\nWebPortSSL=0\r\nSMTPPort=0\r\nPOP3Port=0\r\nConvertImages=No\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kGateway));
  ASSERT_NO_FATAL_FAILURE(StartProgram(Program::kRelay));
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] { return Accepts(gatewayPort); })) << Diagnostics();
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
    return ReadTextFile(data_.File("orlix.out")).find("service started") != std::string::npos;
  })) << Diagnostics();
  ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] { return Accepts(relayPort); })) << Diagnostics();

  struct Case {
    const char* name;
    pid_t pid;
    unsigned short port;
    const char* status;  // every post's answer
  };
  const Case cases[] = {
      // The login may be in a form's body, but not in one this large: refused unread.
      {"gateway", gateway_.Pid(), gatewayPort, "HTTP/1.1 413 Request Entity Too Large"},
      // No path here takes a form POST to "/".
      {"relay", relay_.Pid(), relayPort, "HTTP/1.0 415 Unsupported Media Type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t before = ProcessStatusKb(c.pid, "VmRSS");
    ASSERT_GT(before, 0);
    for (const std::string& status : Burst(c.port)) EXPECT_EQ(status, c.status);
    const int64_t after = ProcessStatusKb(c.pid, "VmRSS");
    EXPECT_LT(after - before, kAllowedGrowthKb) << "VmRSS " << before << " kB before, " << after << " kB after";
  }
  StopProgram(Program::kRelay);
  StopProgram(Program::kGateway);
}

}  // namespace
