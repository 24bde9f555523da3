// The SQL bridge's message-identifier store as the SMPP window uses it: adds in batches of
// 1,000 (AddBegin/AddEnd) and single lookups, on a store already holding 1,000,000 keys
// (VELDRA_BENCH_KEYS=<n> for a quicker run). Loads this build's libveldra.so as the gateway
// does; prints adds/s and gets/s.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/settings/modules/library_binding.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Measures batch adds and random single lookups through entry points taken from the bound SQL
// library. The first benchmark to run builds the shared Store, which makes a temporary data
// folder, binds the library and fills it before any timing starts. Adds continue from the store's
// key counter, so the store keeps growing, and lookups draw from the keys counted so far.
constexpr const char* kConnection = "SMPP - bench";
constexpr int kBatch = 1000;

using AddFunction = int (*)(const char*, const char*, const char*, const char*, const char*,
                            const char*);
using GetFunction = int (*)(const char*, const char*, char*, char*, char*, char*, uint64_t*);
using NameFunction = int (*)(const char*);

// Gives 16 characters: n = 255 becomes "0B000000000000FF". AddBatch passes the text from offset 8,
// here "000000FF", as a second identifier.
std::string KeyOf(long n) {
  char key[32];
  std::snprintf(key, sizeof(key), "0B%014lX", n);
  return key;
}

// A data folder of its own and the module bound over it, filled once for every benchmark.
struct Store {
  std::string folder;
  AddFunction add = nullptr;
  GetFunction get = nullptr;
  NameFunction begin = nullptr;
  NameFunction end = nullptr;
  long keys = 0;  // keys 0 .. keys-1 are stored

  Store() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/sarvo-veldra-bench-XXXXXX";
    folder = mkdtemp(pattern);
    setenv("SARVO_DATA_DIR", folder.c_str(), 1);
    ResetDataDirectoriesForTest();
    const std::string ini = folder + "/TOLLAN.INI";
    if (FILE* file = std::fopen(ini.c_str(), "w")) {
      std::fputs("[TOLLAN]\r\n", file);
      std::fclose(file);
    }
    SMSIniSetFilename(ini.c_str());
    // Leaves the four entry pointers null, which Ready() reports and the benchmarks turn into a
    // skip.
    if (BindSqlLibrary() == nullptr) return;
    add = ModuleEntryAs<AddFunction>(BoundModule::kVeldra, "sqlSMSCMessageIdAdd");
    get = ModuleEntryAs<GetFunction>(BoundModule::kVeldra, "sqlSMSCMessageIdGet2");
    begin = ModuleEntryAs<NameFunction>(BoundModule::kVeldra, "sqlSMSCMessageIdAddBegin");
    end = ModuleEntryAs<NameFunction>(BoundModule::kVeldra, "sqlSMSCMessageIdAddEnd");
    const char* wanted = getenv("VELDRA_BENCH_KEYS");
    // Filling goes by whole batches, so a target of 1,500 ends at 2,000 keys; text that atol reads
    // as 0 fills nothing.
    const long target = wanted != nullptr && *wanted != '\0' ? atol(wanted) : 1000000;
    while (Ready() && keys < target) AddBatch();
  }
  ~Store() {
    // The library is closed before its data folder is removed from under it.
    CloseSqlLibrary();
    std::filesystem::remove_all(folder);
  }

  bool Ready() const {
    return add != nullptr && get != nullptr && begin != nullptr && end != nullptr;
  }

  // One batch of new keys; false when the store refused it.
  bool AddBatch() {
    begin(kConnection);
    bool stored = true;
    for (int i = 0; i < kBatch; ++i, ++keys) {
      const std::string key = KeyOf(keys);
      // &= does not short-circuit: after a refused add the rest of the batch still runs, and one
      // failure keeps stored false.
      stored &= add(kConnection, key.c_str(), key.c_str() + 8, "bench", "+4790000001",
                    "+4790000002") == 1;
    }
    // end stands first in the condition so that it runs even after a refused add and every begin
    // gets its end.
    return end(kConnection) == 1 && stored;
  }
};

Store& SharedStore() {
  static Store store;
  return store;
}

void BM_VeldraMessageIdBatchAdd(benchmark::State& state) {
  Store& store = SharedStore();
  if (!store.Ready()) {
    state.SkipWithError("libveldra.so not bound");
    return;
  }
  for (auto _ : state) {
    if (!store.AddBatch()) {
      state.SkipWithError("batch refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  // kIsRate divides by the elapsed time, wall time here: 50 batches in 0.5 s show as 100,000
  // adds/s.
  state.counters["adds/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch),
                                                benchmark::Counter::kIsRate);
  state.counters["keys"] = static_cast<double>(store.keys);
}
BENCHMARK(BM_VeldraMessageIdBatchAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VeldraMessageIdGet(benchmark::State& state) {
  Store& store = SharedStore();
  if (!store.Ready() || store.keys == 0) {
    state.SkipWithError("libveldra.so not bound");
    return;
  }
  // The fixed seed repeats the same sequence of picks in each run over the same number of keys.
  std::mt19937_64 random(42);
  // Both bounds are inclusive, hence keys - 1; the check for zero keys above keeps the range from
  // becoming 0 to -1.
  std::uniform_int_distribution<long> pick(0, store.keys - 1);
  char localId[256], account[256], sender[256], recipient[256];
  for (auto _ : state) {
    const std::string key = KeyOf(pick(random));
    if (store.get(kConnection, key.c_str(), localId, account, sender, recipient, nullptr) != 1) {
      state.SkipWithError("stored key not found");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["gets/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["keys"] = static_cast<double>(store.keys);
}
BENCHMARK(BM_VeldraMessageIdGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
