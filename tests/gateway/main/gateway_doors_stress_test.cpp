// test-labels: stress
// The gateway's doors against strangers at the full size, with the default limits: 1,000
// strangers from ten addresses on each door; a client with an account gets in at least 19
// times of 20 on each.
#include "tests/gateway/main/gateway_doors.h"

namespace {

TEST_F(GatewayDoors, AClientGetsInWhileAThousandStrangersHoldEveryDoor) {
  ASSERT_NO_FATAL_FAILURE(StartGatewayWith({1000, 10, "", 20, 6000}));
  EveryDoor();
}

}  // namespace
