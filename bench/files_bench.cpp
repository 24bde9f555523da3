// Queue file creation with publication, claims of existing files, and the round of one
// message through the pool of spent queue files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/unique_files.h"
#include "platform/files/files.h"
#include "platform/files/queue_file_pool.h"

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

// One message's files on the main road: a pooled file written and published under a new
// queue name, claimed, read and moved back into the pool. The pool starts with state.range(0)
// files in it, as a busy gateway's does.
void BM_PooledQueueFileRound(benchmark::State& state) {
  const std::string folder = MakeFolder();
  const std::string queue = folder + "Q/";
  ::mkdir(queue.c_str(), 0770);
  if (!OpenQueueFilePool(folder + ".queue-pool/")) {
    state.SkipWithError("the pool cannot open here");
    return;
  }
  const std::string text(101, 'x');
  unsigned number = 0;
  const auto nextPath = [&] {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.req", number++);
    return queue + name;
  };
  // A sent file: claimed, then handed to the pool as the queue pass hands it.
  const auto spend = [](const std::string& path) {
    SharedFile claim;
    if (ClaimFile(path, &claim) != FileStatus::kOk) return false;
    char read[256];
    if (::pread(claim.Fd(), read, sizeof read, 0) < 0) return false;
    const FileIdentity claimed = claim.Identity();
    UniqueFd fd = claim.TakeFd();
    return PoolSpentQueueFile(fd, path, &claimed);
  };
  const auto publish = [&](const std::string& path) {
    SharedFile file;
    return CreateNewQueueFileClaimedAtClose(path, &file) == FileStatus::kOk &&
           ::write(file.Fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
           file.Close() == FileStatus::kOk;
  };
  std::vector<std::string> filling;
  for (int64_t i = 0; i < state.range(0); ++i) {
    filling.push_back(nextPath());
    if (!publish(filling.back())) break;
  }
  for (const std::string& path : filling) {
    if (!spend(path)) break;
  }
  if (PooledQueueFileCount() != filling.size()) {
    state.SkipWithError("filling the pool failed");
    return;
  }
  for (auto _ : state) {
    const std::string path = nextPath();
    if (!publish(path) || !spend(path)) {
      state.SkipWithError("the round failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  CloseQueueFilePool();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PooledQueueFileRound)->Arg(1500)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
