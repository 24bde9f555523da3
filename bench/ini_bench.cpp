// Cached INI reads of an unchanged file, the path every message takes for its settings
// (floor: below 1 µs median).
//
// Subtle: the file is written once before timing starts, so after the first read each
// iteration is a cache hit plus at most one identity look per 100 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"

namespace {

// A settings file the size of a real TOLLAN.INI: 40 sections of 30 keys.
class SettingsFile {
 public:
  SettingsFile() {
    char pattern[] = "/tmp/sarvo-ini-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    folder_ = made != nullptr ? made : "/tmp";
    path_ = folder_ + "/TOLLAN.INI";
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    for (int s = 0; s < 40; ++s) {
      out << "[Section" << s << "]\r\n";
      for (int k = 0; k < 30; ++k) out << "Key" << k << "=Value number " << k << "\r\n";
    }
    out << "[TOLLAN]\r\nDebug=Yes\r\nMaxSMSSegmentLengthText=160\r\nQDir=/srv/spool/\r\n";
  }
  ~SettingsFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

SettingsFile& File() {
  static SettingsFile file;
  return file;
}

void BM_IniCopyStringCached(benchmark::State& state) {
  const std::string& path = File().path();
  char buffer[500];
  for (auto _ : state) {
    benchmark::DoNotOptimize(IniCopyString(path, "tollan", "maxsmssegmentlengthtext", "", buffer, sizeof(buffer)));
  }
}
BENCHMARK(BM_IniCopyStringCached)->ThreadRange(1, 2);
// Many threads reading one file at once, as request handlers do: wall time per read shows
// contention that the time of one thread alone hides.
BENCHMARK(BM_IniCopyStringCached)->Threads(8)->UseRealTime();

void BM_IniGetStringCached(benchmark::State& state) {
  const std::string& path = File().path();
  for (auto _ : state) {
    benchmark::DoNotOptimize(IniGetString(path, "Section20", "Key15", ""));
  }
}
BENCHMARK(BM_IniGetStringCached);

void BM_SMSIniGetProfileStringCached(benchmark::State& state) {
  SMSIniSetFilename(File().path().c_str());
  char buffer[500];
  for (auto _ : state) {
    benchmark::DoNotOptimize(SMSIniGetProfileString("TOLLAN", "QDir", "", buffer, sizeof(buffer)));
  }
}
BENCHMARK(BM_SMSIniGetProfileStringCached)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
