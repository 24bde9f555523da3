// test-labels: stress
// test-resource-lock: memory
// The full-size run of mm1_memory_e2e_test.cpp, with the body-memory limits at their defaults:
// three strangers post 50 MB MM1 bodies of repeated header fields from three addresses while
// a phone that logs in submits beside them, and the relay's peak resident memory stays within
// 320 MB of its idle level.
#include <cstdio>

#include "tests/relay/mm1_memory_run.h"

namespace {

constexpr uint64_t kFullBodyBytes = 50ull * 1000 * 1000;
constexpr int64_t kFullGrowthKb = 320 * 1000;

TEST_F(Mm1MemoryRun, ThreeFiftyMegabyteBodiesOfHeaderFieldsFromThreeAddresses) {
  ASSERT_NO_FATAL_FAILURE(StartRelay(268435456, 67108864));
  const std::vector<Mm1StrangerPost> posts = {
      {"127.0.0.2", "/", true},
      {"127.0.0.3", "/eaif/", false},
      {"127.0.0.4", "/localsystem=wrong", true},
  };
  const Burst burst = PostBurst(posts, kFullBodyBytes);
  for (size_t i = 0; i < posts.size(); ++i) {
    EXPECT_EQ(burst.statuses[i], "HTTP/1.1 200 OK") << posts[i].path << " from " << posts[i].from;
  }
  EXPECT_EQ(burst.phoneAccepted, burst.phoneTries) << "last " << burst.phoneStatus;
  EXPECT_LT(burst.peakKb - burst.idleKb, kFullGrowthKb)
      << "VmRSS " << burst.idleKb << " kB idle, VmHWM " << burst.peakKb << " kB over the burst";
  printf("relay resident memory: %lld kB idle, %lld kB at the peak of the burst\n", static_cast<long long>(burst.idleKb),
         static_cast<long long>(burst.peakKb));
  StopProgram(Program::kRelay);
}

}  // namespace
