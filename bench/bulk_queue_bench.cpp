// Bulk expansion: one job of one template and one ".BLK" of 10,000 recipient lines expanded
// into queue files. The folder limit is set high so the pace wait never starts.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/queue/bulk_queue.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr unsigned kLines = 10000;

// True only if the file was created, the whole text was written and the close succeeded. A short
// write counts as failure.
bool Publish(const std::string& path, const std::string& text) {
  SharedFile file;
  if (CreateNewFile(path, &file) != FileStatus::kOk) return false;
  if (write(file.Fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return false;
  }
  return file.Close() == FileStatus::kOk;
}

void BM_BulkExpansion10000Lines(benchmark::State& state) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string data = std::string(mkdtemp(pattern)) + "/";
  setenv("SARVO_DATA_DIR", data.c_str(), 1);
  ResetDataDirectoriesForTest();
  const std::string ini = data + "TOLLAN.INI";
  Publish(ini, "[TOLLAN]\r\n");
  SMSIniSetFilename(ini.c_str());
  auto options = std::make_shared<GatewayOptions>();
  options->maxQDirEntries = 1'000'000;
  PublishGatewayOptions(options);
  InitStatistics();

  std::string list;
  for (unsigned i = 0; i < kLines; ++i) {
    char line[64];
    // The name counts in hexadecimal and the number in decimal: i = 10 gives
    // "BENCH0000000A.req=+447700900010". Up to i = 9999 the recipients stay distinct and equally
    // long, and a line takes 33 characters of the 64.
    std::snprintf(line, sizeof(line), "BENCH%08X.req=+4477009%05u\r\n", i, i);
    list += line;
  }
  const std::string job = data + "BULKQ/BENCH0001/";
  unsigned expanded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Queue files of the previous iteration are removed while the clock is stopped, so each pass
    // starts without a "Q" folder and its cost does not grow with earlier results.
    std::filesystem::remove_all(data + "Q");
    std::filesystem::create_directories(job);
    if (!Publish(job + "M1.REQ", "[SMS]\r\nSender=+4477000\r\nData=Bench text\r\n") ||
        !Publish(job + "R0000001.BLK", list)) {
      state.SkipWithError("job not written");
      break;
    }
    state.ResumeTiming();
    ProcessBulkQueuePass();
    state.PauseTiming();
    // The job folder was created for this iteration, so its absence shows that the single pass
    // finished the job. If it is still there, the run is reported as an error and its lines are
    // not counted.
    if (std::filesystem::exists(job)) {
      state.SkipWithError("job not finished");
      break;
    }
    expanded += kLines;
    // The timer must be running again before the next iteration, which begins by pausing it.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(expanded);
  CloseStatCounters();
  std::filesystem::remove_all(data);
}
BENCHMARK(BM_BulkExpansion10000Lines)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
