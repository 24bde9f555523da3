// The connections of a port counted per peer: a port full in total and a peer full of its
// share are told apart, an IPv6 peer is one peer across its /64, and a place goes back when
// its slot goes, wherever the slot has moved to.
#include "foundation/http/access/peer_connections.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(PeerConnectionCounts, EachPeerHoldsAtMostItsShareAndThePortAtMostItsTotal) {
  PeerConnectionCounts counts;
  const PeerConnectionLimits limits{5, 2};
  struct Step {
    const char* peer;
    PeerAdmission expected;
  };
  const Step steps[] = {
      {"192.0.2.1", PeerAdmission::kAdmitted},
      {"::ffff:192.0.2.1", PeerAdmission::kAdmitted},  // the same peer through an IPv6 socket
      {"192.0.2.1", PeerAdmission::kPeerFull},
      {"2001:db8:1:2::10", PeerAdmission::kAdmitted},
      {"2001:db8:1:2:ffff::1", PeerAdmission::kAdmitted},  // the same /64
      {"2001:db8:1:2::99", PeerAdmission::kPeerFull},
      {"198.51.100.7", PeerAdmission::kAdmitted},
      {"203.0.113.9", PeerAdmission::kPortFull},  // five in all
  };
  std::vector<PeerConnectionSlot> held;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.peer);
    PeerConnectionSlot slot;
    EXPECT_EQ(counts.Admit(step.peer, limits, &slot), step.expected);
    EXPECT_EQ(slot.Held(), step.expected == PeerAdmission::kAdmitted);
    if (slot.Held()) held.push_back(std::move(slot));
  }
  EXPECT_EQ(counts.InUse(), 5u);
  EXPECT_EQ(counts.InUseBy("192.0.2.1"), 2u);
  EXPECT_EQ(counts.InUseBy("2001:db8:1:2::1"), 2u);
  EXPECT_EQ(counts.InUseBy("203.0.113.9"), 0u);

  // A place moves with its slot and goes back once, when the slot holding it goes.
  PeerConnectionSlot moved = std::move(held[0]);
  held.erase(held.begin());
  EXPECT_EQ(counts.InUse(), 5u);
  moved.Release();
  moved.Release();
  EXPECT_EQ(counts.InUse(), 4u);
  PeerConnectionSlot again;
  EXPECT_EQ(counts.Admit("192.0.2.1", limits, &again), PeerAdmission::kAdmitted);
  held.clear();
  again.Release();
  EXPECT_EQ(counts.InUse(), 0u);
  EXPECT_EQ(counts.InUseBy("192.0.2.1"), 0u);
}

TEST(PeerConnectionCounts, ALimitOfZeroIsNoLimit) {
  PeerConnectionCounts counts;
  std::vector<PeerConnectionSlot> held(50);
  for (PeerConnectionSlot& slot : held) {
    ASSERT_EQ(counts.Admit("192.0.2.1", PeerConnectionLimits{0, 0}, &slot), PeerAdmission::kAdmitted);
  }
  EXPECT_EQ(counts.InUse(), 50u);
  EXPECT_EQ(counts.Admit("192.0.2.1", PeerConnectionLimits{0, 50}, &held[0]), PeerAdmission::kAdmitted)
      << "the slot's own place went back before it was asked again";
  held.clear();
  EXPECT_EQ(counts.InUse(), 0u);
}

}  // namespace
