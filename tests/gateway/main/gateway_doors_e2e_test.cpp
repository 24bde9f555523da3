// test-labels: e2e
// The gateway's doors against strangers at a small size: ports of 40 connections (of those
// waiting for a bind on the SMPP ports), ten per address, and 100 strangers from ten
// addresses on each door; a client with an account gets in at least 19 times of 20 on each.
#include "tests/gateway/main/gateway_doors.h"

namespace {

TEST_F(GatewayDoors, AClientGetsInWhileStrangersHoldEveryDoor) {
  ASSERT_NO_FATAL_FAILURE(StartGatewayWith({100, 10,
                                            "MaxWebConnections=40\r\nMaxWebConnectionsPerPeer=10\r\n"
                                            "SMPPServerMaxPendingConnections=40\r\n"
                                            "SMPPServerMaxPendingConnectionsPerPeer=10\r\n",
                                            20}));
  EveryDoor();
}

}  // namespace
