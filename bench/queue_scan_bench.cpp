// One full queue scan pass over a folder of 10,000 queue files.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/upkeep/queue_scan.h"

namespace {

void BM_QueueScanPass10000Files(benchmark::State& state) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string folder = std::string(mkdtemp(pattern)) + "/";
  constexpr int kFiles = 10000;
  char name[32];
  for (int i = 0; i < kFiles; ++i) {
    snprintf(name, sizeof(name), "%08X.req", i);
    std::ofstream(folder + name) << "[SMS]\r\nPhoneNumber=+15550000\r\nData=x\r\n";
  }
  for (auto _ : state) {
    int found = 0;
    QueueScanState scan;
    for (int more = QueueScanFirst(&scan, folder.c_str(), true, "*.REQ"); more != 0;
         more = QueueScanNext(&scan)) {
      ++found;
    }
    if (found != kFiles) {
      state.SkipWithError("scan missed files");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
// The floor is on the time of one pass (nanoseconds).
BENCHMARK(BM_QueueScanPass10000Files)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
