// test-labels: e2e
// The relay's doors against strangers at a small size: ports of 40 connections, ten per
// address, and 100 strangers from ten addresses on each door; a client that logs in gets in
// at least 19 times of 20 on each.
#include "tests/relay/relay_doors.h"

namespace {

TEST_F(RelayDoors, AClientGetsInWhileStrangersHoldEveryDoor) {
  ASSERT_NO_FATAL_FAILURE(StartRelayWith({100, 10,
                                          "MaxWebConnections=40\r\nMaxWebConnectionsPerPeer=10\r\n"
                                          "MaxMailConnections=40\r\nMaxMailConnectionsPerPeer=10\r\n",
                                          20}));
  EveryDoor();
}

}  // namespace
