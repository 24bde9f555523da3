// The ports tests hand to other programs: below the ephemeral range, never the same one twice,
// never one that another process of the machine was given (a forked child takes a block of its
// own), and a listener started again on another port when its first one is taken.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "tests/support/test_ports.h"

namespace {

TEST(TestPorts, OutsideTheEphemeralRangeFreeAndNeverTwice) {
  unsigned first = 0, last = 0;
  EphemeralPortRange(&first, &last);
  std::set<unsigned short> seen;
  for (int i = 0; i < 250; ++i) {  // more than one block
    const unsigned short port = FindFreePort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(port < first || port > last) << port;
    EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
  }
  // Each is free to bind, as the program it is handed to will.
  PortSquatter holder(*seen.rbegin());
  EXPECT_TRUE(holder.held());
}

TEST(TestPorts, AnotherProcessIsGivenPortsOfAnotherBlock) {
  const unsigned short mine = FindFreePort();
  ASSERT_NE(mine, 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const unsigned short theirs = FindFreePort();
    (void)!write(pipeEnds[1], &theirs, sizeof(theirs));
    _exit(0);
  }
  close(pipeEnds[1]);
  unsigned short theirs = 0;
  ASSERT_EQ(read(pipeEnds[0], &theirs, sizeof(theirs)), static_cast<ssize_t>(sizeof(theirs)));
  close(pipeEnds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_NE(theirs, 0);
  EXPECT_NE(theirs / kTestPortBlockSize, mine / kTestPortBlockSize) << mine << " and " << theirs;
}

TEST(TestPorts, AListenerIsStartedAgainOnAnotherPortWhenItsPortIsInUse) {
  struct Case {
    std::vector<ListenStart> outcomes;  // of the starts, in order
    bool listens;
    size_t starts;
  };
  const Case cases[] = {
      {{ListenStart::kListening}, true, 1},
      {{ListenStart::kAddressInUse, ListenStart::kListening}, true, 2},
      {{ListenStart::kAddressInUse, ListenStart::kFailed}, false, 2},
      {std::vector<ListenStart>(5, ListenStart::kAddressInUse), false, 5},
  };
  for (const Case& c : cases) {
    std::vector<unsigned short> ports;
    const unsigned short taken = FindFreePort();
    const unsigned short port = StartOnFreePort(
        [&](unsigned short tried) {
          ports.push_back(tried);
          return c.outcomes[ports.size() - 1];
        },
        taken);
    ASSERT_EQ(ports.size(), c.starts);
    EXPECT_EQ(ports.front(), taken) << "the first start is on the port given";
    EXPECT_EQ(std::set<unsigned short>(ports.begin(), ports.end()).size(), ports.size()) << "each on another port";
    EXPECT_EQ(port, c.listens ? ports.back() : 0);
  }
}

}  // namespace
