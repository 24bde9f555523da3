// test-labels: stress
// The relay's doors against strangers at the full size, with the default limits: 1,000
// strangers from ten addresses on each door; a client that logs in gets in at least 19 times
// of 20 on each.
#include "tests/relay/relay_doors.h"

namespace {

TEST_F(RelayDoors, AClientGetsInWhileAThousandStrangersHoldEveryDoor) {
  ASSERT_NO_FATAL_FAILURE(StartRelayWith({1000, 10, "", 20, 6000}));
  EveryDoor();
}

}  // namespace
