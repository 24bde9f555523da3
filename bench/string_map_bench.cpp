// The routing dictionary: 1,000,000 distinct queue-file keys added, then each looked up.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/text/string_map.h"

namespace {

// Measures a full fill of the string map and full passes of lookups over it, on one key list
// shared by both benchmarks. The map calls take no handle, so both work on the same state behind
// them and each brackets its work with StringMapInit and StringMapTerm.
constexpr int kKeyCount = 1000000;

const std::vector<std::string>& Keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> made;
    made.reserve(kKeyCount);
    char key[64];
    for (int i = 0; i < kKeyCount; ++i) {
      // Eight fixed hex digits keep the keys equal in length and distinct: i = 255 ends in
      // "/000000FF.req".
      snprintf(key, sizeof(key), "RT_-_SMPP - A-1_-_/%08X.req", static_cast<unsigned>(i));
      made.emplace_back(key);
    }
    return made;
  }();
  return keys;
}

void BM_StringMapAdd(benchmark::State& state) {
  const auto& keys = Keys();
  for (auto _ : state) {
    // Init and term stay off the clock, so the time covers the adds alone.
    state.PauseTiming();
    StringMapInit();
    state.ResumeTiming();
    for (const std::string& key : keys) StringMapAdd(key.c_str(), "SMPP - A:1\tSMPP - B:2");
    state.PauseTiming();
    StringMapTerm();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_StringMapAdd)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StringMapLookup(benchmark::State& state) {
  const auto& keys = Keys();
  StringMapInit();
  for (const std::string& key : keys) StringMapAdd(key.c_str(), "SMPP - A:1\tSMPP - B:2");
  std::string value;
  size_t found = 0;
  for (auto _ : state) {
    for (const std::string& key : keys) found += StringMapLookup(key.c_str(), value) ? 1 : 0;
  }
  // Using the sum keeps the compiler from dropping the lookups.
  benchmark::DoNotOptimize(found);
  StringMapTerm();
  state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_StringMapLookup)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
