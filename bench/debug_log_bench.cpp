// Debug log lines from 8 threads at once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Shared by Setup, which fills it before the benchmark threads start, and Teardown, which reads it
// after they have finished, so it needs no lock.
std::string g_folder;

void Setup(const benchmark::State&) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  g_folder = mkdtemp(pattern);
  setenv("SARVO_DATA_DIR", g_folder.c_str(), 1);
  ResetDataDirectoriesForTest();
  GatewayOptions options;
  options.debug = true;
  options.debugMaxSize = 0;
  PublishGatewayOptions(std::make_shared<const GatewayOptions>(options));
  ResetDebugLogForTest();
}

void Teardown(const benchmark::State&) {
  // The log file is closed before its folder is removed.
  CloseDebugLogFile();
  std::filesystem::remove_all(g_folder);
}

void BM_WriteDebugLog(benchmark::State& state) {
  for (auto _ : state) {
    WriteDebugLog("BM_WriteDebugLog", "a typical line of text with a number 12345 in it");
  }
  // Each of the 8 threads reports its own iterations and the library adds them up, so the rate is
  // for all threads together. Real time makes waiting between the threads visible in it.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteDebugLog)->Threads(8)->UseRealTime()->Setup(Setup)->Teardown(Teardown);

}  // namespace

BENCHMARK_MAIN();
