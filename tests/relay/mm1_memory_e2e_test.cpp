// test-labels: e2e
// test-resource-lock: memory
// The built relay, started once with small body-memory limits: four strangers post MM1 bodies
// of repeated two-octet header fields at once, each from an address of its own and by each
// door that takes them before a login (no account, the EAIF and MM1 prefixes, the internal
// account with a wrong password), while a phone that logs in submits beside them. Every
// stranger is answered, the phone's messages are taken, and the relay's peak resident memory
// stays within the body-memory limit and a margin of its idle level: a stranger's PDU is
// never read into one record per field.
#include "tests/relay/mm1_memory_run.h"

namespace {

constexpr uint64_t kStrangerBodyBytes = 6ull * 1024 * 1024;
constexpr uint64_t kRelayBodyMemory = 32ull * 1024 * 1024;
constexpr uint64_t kRelayBodyMemoryPerPeer = 8ull * 1024 * 1024;
constexpr int64_t kPeakMarginKb = 40 * 1024;

TEST_F(Mm1MemoryRun, StrangersBodiesOfHeaderFieldsCostNoMoreThanTheBodies) {
  ASSERT_NO_FATAL_FAILURE(StartRelay(kRelayBodyMemory, kRelayBodyMemoryPerPeer));
  const std::vector<Mm1StrangerPost> posts = {
      {"127.0.0.2", "/", true},
      {"127.0.0.3", "/eaif/", true},
      {"127.0.0.4", "/mm1/", false},
      {"127.0.0.5", "/localsystem=wrong", true},
  };
  const Burst burst = PostBurst(posts, kStrangerBodyBytes);
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(burst.statuses[i], "HTTP/1.1 200 OK") << posts[i].path << " from " << posts[i].from;
  }
  EXPECT_GT(burst.phoneAccepted, 0) << burst.phoneTries << " tries, last " << burst.phoneStatus;
  EXPECT_EQ(burst.phoneAccepted, burst.phoneTries) << "last " << burst.phoneStatus;
  ASSERT_GT(burst.idleKb, 0);
  EXPECT_LT(burst.peakKb - burst.idleKb, static_cast<int64_t>(kRelayBodyMemory / 1024) + kPeakMarginKb)
      << "VmRSS " << burst.idleKb << " kB idle, VmHWM " << burst.peakKb << " kB over the burst";
  StopProgram(Program::kRelay);
}

}  // namespace
