// Look-ups in a watched folder, as every HTTP submission makes them (the account's credit
// file, distribution lists, page templates), from one thread and from several at once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/files/watched_names.h"

namespace {

// A folder of a few dozen names, made once and left for the process's life.
const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/sarvo-bench-XXXXXX";
    std::string made = std::string(mkdtemp(pattern)) + "/";
    for (int i = 0; i < 40; ++i) {
      const int fd = ::open((made + "name" + std::to_string(i)).c_str(),
                            O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    }
    return made;
  }();
  return folder;
}

void BM_WatchedFolderHasName(benchmark::State& state) {
  const std::string& folder = Folder();
  for (auto _ : state) {
    benchmark::DoNotOptimize(WatchedFolderHasName(folder, "CREDIT.DAT"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WatchedFolderHasName)->ThreadRange(1, 8)->UseRealTime();

void BM_ResolveNameInWatchedFolder(benchmark::State& state) {
  const std::string& folder = Folder();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ResolveNameInWatchedFolder(folder, "NAME20"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveNameInWatchedFolder)->ThreadRange(1, 8)->UseRealTime();

// The same while a second watched folder changes every thousand look-ups of the first thread:
// each change sends every thread through the exclusive lock until the notice is read.
void BM_WatchedFolderHasNameWithChanges(benchmark::State& state) {
  const std::string& folder = Folder();
  static const std::string other = [] {
    char pattern[] = "/tmp/sarvo-bench-XXXXXX";
    return std::string(mkdtemp(pattern)) + "/";
  }();
  const std::string changed = other + "changed";
  long count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WatchedFolderHasName(folder, "CREDIT.DAT"));
    if (state.thread_index() != 0 || ++count % 1000 != 0) continue;
    // Made and removed again, with a look-up between, so that the folder is renewed each time.
    const int fd = ::open(changed.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    benchmark::DoNotOptimize(WatchedFolderHasName(other, "changed"));
    ::unlink(changed.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WatchedFolderHasNameWithChanges)->ThreadRange(1, 8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
