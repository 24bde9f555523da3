#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "tests/support/test_support.h"

namespace {

uint32_t SlotOnDisk(const std::string& path, unsigned slot) {
  const std::string bytes = ReadTextFile(path);
  if (bytes.size() < (slot + 1) * 4) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + slot * 4;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

TEST(RelayCounters, RouteCountersAreLinkCountersUnderTheRelaysPrefix) {
  TempDir dir;
  ASSERT_TRUE(UseDataFolder(dir));
  ManualClock clock;
  clock.SetLocal(2024, 12, 31, 23, 0, 0);
  InstallClock(&clock);
  char privateFolder[kQuillonPathSize];
  GetPrivateDataDirectory(privateFolder);

  std::string path;
  ASSERT_TRUE(BuildRouteCounterPath("vasp:one/two", kLinkCounterFailed, path));
  EXPECT_EQ(path, std::string(privateFolder) + "ORLIXROUTE--vasp-one-two-2024-FAILED.CTR");

  // Many threads counting on one route lose nothing.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 10000; ++i) IncrementRouteCounter("mm4", kLinkCounterSent);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 31 Dec of a leap year is slot 365; the next day counts in the new year's file.
  clock.SetLocal(2025, 1, 1, 0, 0, 1);
  IncrementRouteCounter("mm4", kLinkCounterSent, 5);
  CloseLinkCounters();
  InstallClock(nullptr);

  const std::string folder(privateFolder);
  EXPECT_EQ(SlotOnDisk(folder + "ORLIXROUTE--mm4-2024.CTR", 365), 80000u);
  EXPECT_EQ(SlotOnDisk(folder + "ORLIXROUTE--mm4-2025.CTR", 0), 5u);
}

}  // namespace
