// in-own-network, the launcher of the fixed-port tests: the program it runs has a network of
// its own with the loopback up, where a port that a program of the machine holds is free and
// the port's lock neither waits for nor blocks a test outside.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_port_lock.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kPortVariable = "SARVO_OWN_NETWORK_TEST_PORT";

// A UDP socket bound to the port on every address; -1 when the port is taken.
int BindUdp(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

TEST(InOwnNetwork, APortHeldOnTheMachineIsFreeInsideAndItsLockIsNotTaken) {
  // The machine's side: this test holds the port's lock and the port itself, as a test
  // outside (or any other program) would.
  const unsigned short port = FindFreePort();
  const FixedPortLock machineLock(port, 1000);
  ASSERT_TRUE(machineLock.held()) << machineLock.error();
  const int held = BindUdp(port);
  ASSERT_GE(held, 0);

  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ASSERT_GT(length, 0);
  TempDir folder;
  ChildProcess program;
  ASSERT_TRUE(program.Start(BuildBinDir() + "/in-own-network",
                            {std::string(self, static_cast<size_t>(length)),
                             "--gtest_filter=InOwnNetwork.InsideThePortBindsAndLoopbackCarries"},
                            {std::string(kPortVariable) + "=" + std::to_string(port)}, folder.File("out")));
  int status = -1;
  ASSERT_TRUE(program.Wait(60000, &status));
  close(held);
  std::remove(FixedPortLockPath(port).c_str());  // a lock file for a port no test needs again
  const std::string output = ReadTextFile(folder.File("out"));
  if (output.find("in-own-network: no network namespace of its own") != std::string::npos) {
    GTEST_SKIP() << output.substr(0, output.find('\n'));
  }
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// The program's side, run only by the test above through in-own-network.
TEST(InOwnNetwork, InsideThePortBindsAndLoopbackCarries) {
  const char* portText = std::getenv(kPortVariable);
  if (portText == nullptr) GTEST_SKIP() << "run through in-own-network by the test above";
  const auto port = static_cast<unsigned short>(std::atoi(portText));
  ASSERT_TRUE(InOwnNetwork());
  // Outside, the lock is held for the whole run: taking it here would fail after a second.
  const FixedPortLock lock(port, 1000);
  ASSERT_TRUE(lock.held()) << lock.error();
  const int fd = BindUdp(port);
  ASSERT_GE(fd, 0) << "UDP port " << port << " is taken inside";
  timeval limit{.tv_sec = 20, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_port = htons(port);
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(fd, "push", 4, 0, reinterpret_cast<sockaddr*>(&loopback), sizeof(loopback)), 4);
  char received[8] = {};
  EXPECT_EQ(recv(fd, received, sizeof(received), 0), 4);
  EXPECT_EQ(std::string(received), "push");
  close(fd);
}

}  // namespace
