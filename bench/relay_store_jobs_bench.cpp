// The relay's per-minute jobs over a store of 100,000 status files on tmpfs: the retention
// purge of old date folders and of expired dynamic links, the notification retries and the
// conversion of undelivered messages to SMS, one after the other as the supervision loop runs
// them. The settings make every job walk every status file without acting on it: three
// notification retries with each pending recipient not yet due, and a fallback SMS route
// whose window the fresh messages have not reached. Goal (printed, not enforced; no peer
// does this job): all of them within 20 s on the CI machine. The walk gives the processor to
// other threads between files, so the figure is the walk's whole time, not the time it holds
// a core. After each run the store is checked: every status file still there, unchanged in
// its recipient state, and no notification or SMS queued.
//
// RELAY_STORE_JOBS_FILES sets another store size (a short run for a smoke check).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/base/settings_source.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/store/store_walk.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_settings.h"

namespace {

int StoreFiles() {
  const char* text = getenv("RELAY_STORE_JOBS_FILES");
  const int files = text != nullptr ? atoi(text) : 0;
  return files > 0 ? files : 100000;
}

std::string& DataFolder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(DataFolder(), ignored);
}

std::string TodayName() {
  LocalTime today;
  GetLocalTime(&today);
  char name[16];
  std::snprintf(name, sizeof name, "%04u%02u%02u", today.year, today.month, today.day);
  return name;
}

// A data folder on tmpfs with the relay's settings and a store of status files spread over
// today's 24 hour folders, each with one pending recipient, written by the relay's own
// writers. Built once for the program and removed at its end; false when it cannot be built.
bool BuildStore() {
  static bool built = false;
  if (built) return true;
  char folder[] = "/dev/shm/relay-store-jobs-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return false;
  DataFolder() = folder;
  atexit(RemoveFolder);
  setenv("SARVO_DATA_DIR", folder, 1);
  const std::string route = DataFolder() + "/VASPOUT/smsroute";
  std::filesystem::create_directories(route);
  std::ofstream(route + "/VASP.INI", std::ios::binary) << "[VASP]\r\nProtocol=SMS\r\n";
  std::ofstream(DataFolder() + "/TOLLAN.INI", std::ios::binary) << "[TOLLAN]\r\n";
  std::ofstream(DataFolder() + "/ORLIX.INI", std::ios::binary)
      << "[ORLIX]\r\nHostName=mms.example\r\nWebPort=8080\r\nDebug=No\r\nVASPConfigDir=" << DataFolder()
      << "\r\nNotifyRetryAttempts=3\r\nUndeliverableRouteToSMS=smsroute\r\nExpireDynamicLinks=60\r\n";
  SMSIniSetFilename((DataFolder() + "/TOLLAN.INI").c_str());
  ORLIXIniSetFilename((DataFolder() + "/ORLIX.INI").c_str());
  LoadGatewaySettings();
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  InstallMessageStoreSteps();
  OpenActivityLog(false);

  const std::string today = TodayName();
  const int files = StoreFiles();
  for (int i = 0; i < files; ++i) {
    char storePath[64];
    std::snprintf(storePath, sizeof storePath, "%s/%02d/%08X", today.c_str(), i % 24, static_cast<unsigned>(i));
    if (i < 24) {
      char hour[8];
      std::snprintf(hour, sizeof hour, "/%02d", i);
      std::filesystem::create_directories(DataFolder() + "/ORLIXDATA/" + today + hour);
    }
    char recipient[32];
    std::snprintf(recipient, sizeof recipient, "+4477%08d", i);
    MessageStatusHeader header;
    header.storePath = storePath;
    header.sender = "+447700900001";
    header.subject = "Bench";
    header.originalMessageId = "MID-BENCH";
    if (!WriteMessageStatusHeader(header) || !SetRecipientStatusPending(storePath, recipient)) return false;
    IniDropCache(MessageStatusIniPath(storePath));
  }
  built = true;
  return true;
}

// The store as the jobs must leave it: every status file with its pending recipient and
// no retry, no scan mark, and nothing queued. The text of the first fault, or empty.
std::string CheckStore() {
  int statuses = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(DataFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    if (path.find("/ORLIXDATA/") == std::string::npos) {
      if (path.find("/Q/") != std::string::npos) return "queued by a job: " + path;
      continue;
    }
    // The INI layer's lock files lie beside the status files.
    if (!path.ends_with(".INI") || entry.path().filename().string().front() == '.') continue;
    const IniReading status(path);
    const auto pending = status.Section("Recipient Status");
    if (pending.size() != 1 || pending[0].second != "Pending" || !status.Section("Retry").empty() ||
        !status.Section("UndeliveredScan").empty()) {
      return "status file changed by a job: " + path;
    }
    ++statuses;
  }
  if (statuses != StoreFiles()) return std::to_string(statuses) + " status files left of " + std::to_string(StoreFiles());
  return {};
}

void BM_RelayMinuteJobsOverStore(benchmark::State& state) {
  if (!BuildStore()) {
    state.SkipWithError("the store could not be built");
    return;
  }
  for (auto _ : state) {
    PurgeOldMessageData();
    ExpireDynamicLinks();
    RetryMMSNotifications();
    ConvertUndeliveredMessagesToSMS();
  }
  state.SetItemsProcessed(state.iterations() * StoreFiles());
  state.counters["files"] = StoreFiles();
  const std::string fault = CheckStore();
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  state.SetLabel("goal: within 20 s on the CI machine; the walk yields between files");
  double load = 0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (getloadavg(&load, 1) == 1 && cores > 0) state.counters["load_per_core"] = load / static_cast<double>(cores);
}
BENCHMARK(BM_RelayMinuteJobsOverStore)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
