// Queue file creation with publication, and claims of existing files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/files/unique_files.h"
#include "platform/files/files.h"

namespace {

std::string MakeFolder() {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  return std::string(mkdtemp(pattern)) + "/";
}

void BM_CreateUniqueQueueFile1KiB(benchmark::State& state) {
  const std::string folder = MakeFolder();
  const std::string payload(1024, 'x');
  for (auto _ : state) {
    char name[300];
    SharedFile file;
    if (!CreateUniqueQueueFile(name, folder.c_str(), "req", &file)) {
      state.SkipWithError("create failed");
      break;
    }
    if (write(file.Fd(), payload.data(), payload.size()) != static_cast<ssize_t>(payload.size())) {
      state.SkipWithError("write failed");
      break;
    }
    file.Close();
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CreateUniqueQueueFile1KiB)->UseRealTime();

void BM_ClaimExistingFile(benchmark::State& state) {
  const std::string folder = MakeFolder();
  const std::string path = folder + "A.REQ";
  SharedFile created;
  CreateNewFile(path, &created);
  created.Close();
  for (auto _ : state) {
    SharedFile claim;
    if (ClaimFile(path, &claim) != FileStatus::kOk) {
      state.SkipWithError("claim failed");
      break;
    }
    claim.Close();
  }
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ClaimExistingFile)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
