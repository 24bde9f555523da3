// The relay's delivery of 10,000 one-recipient messages of 30 KB through DeliverMMSMessage
// into a data folder on tmpfs: each stores the m-retrieve-conf and its status file and writes
// one gateway queue file with the notification. With one delivering thread and with eight.
// Goals (printed, not enforced; no peer does this job): 300 messages per second on one core,
// 1,000 per second with 8 threads. After each run every file is checked whole: a stored
// message, a status file with its pending recipient and notification, a complete queue file,
// and no temporary left behind.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr int kMessages = 10000;
constexpr size_t kImageBytes = 30 * 1024;

std::string& DataFolder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(DataFolder(), ignored);
}

// A data folder on tmpfs with the relay's settings, bound once for the program and removed
// at its end.
void BindFolder() {
  if (!DataFolder().empty()) return;
  char folder[] = "/dev/shm/relay-delivery-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  DataFolder() = folder;
  atexit(RemoveFolder);
  setenv("SARVO_DATA_DIR", folder, 1);
  std::ofstream(DataFolder() + "/TOLLAN.INI", std::ios::binary) << "[TOLLAN]\r\n";
  std::ofstream(DataFolder() + "/ORLIX.INI", std::ios::binary)
      << "[ORLIX]\r\nHostName=mms.example\r\nWebPort=8080\r\nDebug=No\r\n";
  SMSIniSetFilename((DataFolder() + "/TOLLAN.INI").c_str());
  ORLIXIniSetFilename((DataFolder() + "/ORLIX.INI").c_str());
  LoadGatewaySettings();
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  InstallMessageStoreSteps();
  OpenActivityLog(false);  // the activity lines go to the log only
}

// An m-send-req with a text part and a 30 KB image part.
const std::vector<unsigned char>& Message() {
  static const std::vector<unsigned char> pdu = [] {
    std::vector<unsigned char> bytes = {0x8C, 0x80, 0x98, 'T', '1', 0x00, 0x8D, 0x92, 0x96, 'B', 'e', 'n', 'c', 'h', 0x00,
                                        0x86, 0x80, 0x84, 0xB3, 0x02};
    const std::string text = "A picture for you";
    bytes.insert(bytes.end(), {0x01, static_cast<unsigned char>(text.size()), 0x83});
    bytes.insert(bytes.end(), text.begin(), text.end());
    // Data length as a uintvar of three octets (30,720 < 2^21).
    bytes.insert(bytes.end(), {0x01, static_cast<unsigned char>(0x80 | (kImageBytes >> 14)),
                               static_cast<unsigned char>(0x80 | ((kImageBytes >> 7) & 0x7F)),
                               static_cast<unsigned char>(kImageBytes & 0x7F), 0x9E});
    for (size_t i = 0; i < kImageBytes; ++i) bytes.push_back(static_cast<unsigned char>(i * 31));
    return bytes;
  }();
  return pdu;
}

void RemoveMessages() {
  std::error_code ignored;
  for (const char* folder : {"/ORLIXDATA", "/Q", "/IPNOTIFY", "/OUTPPGQ"}) {
    std::filesystem::remove_all(DataFolder() + folder, ignored);
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file of the run is complete; the text of the first fault, or empty.
std::string CheckFiles(int expected) {
  int stored = 0;
  int statuses = 0;
  std::set<std::string> notified;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(DataFolder())) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (name.find(".~tmp") != std::string::npos) return "temporary left: " + path;
    if (EndsWith(name, ".MMS")) {
      const std::string bytes = ReadWhole(entry.path());
      if (bytes.size() < kImageBytes || bytes.compare(0, 2, "\x8C\x84") != 0 ||
          bytes.compare(bytes.size() - 4, 4, std::string(Message().end() - 4, Message().end())) != 0) {
        return "incomplete stored message: " + path;
      }
      ++stored;
    } else if (EndsWith(name, ".INI") && path.find("/ORLIXDATA/") != std::string::npos) {
      const IniReading status(path);
      const std::vector<std::pair<std::string, std::string>> pending = status.Section("Recipient Status");
      if (status.Get("Message", "Subject") != "Bench" || pending.size() != 1 || pending[0].second != "Pending" ||
          status.Section("NotifyPDU").size() != 1) {
        return "incomplete status file: " + path;
      }
      ++statuses;
    } else if (path.find("/Q/") != std::string::npos) {
      // A notification may take several segments, one file each.
      const std::string text = ReadWhole(entry.path());
      const size_t number = text.find("\r\nPhoneNumber=");
      if (text.rfind("[SMS]", 0) != 0 || text.find("\r\nUDH=") == std::string::npos || number == std::string::npos ||
          !EndsWith(text, "\r\n")) {
        return "incomplete queue file: " + path;
      }
      notified.insert(text.substr(number + 14, text.find('\r', number + 2) - number - 14));
    }
  }
  const int queued = static_cast<int>(notified.size());
  if (stored != expected || statuses != expected || queued != expected) {
    return "stored " + std::to_string(stored) + ", status files " + std::to_string(statuses) + ", phones notified " +
           std::to_string(queued) + " of " + std::to_string(expected);
  }
  return {};
}

std::atomic<int> g_failures{0};

void BM_DeliverMMSMessage(benchmark::State& state) {
  BindFolder();
  if (state.thread_index() == 0) {
    RemoveMessages();
    g_failures = 0;
  }
  const std::vector<unsigned char>& pdu = Message();
  int sent = 0;
  for (auto _ : state) {
    std::string storeName;
    uint32_t number = 0;
    if (!NewStoreName(&storeName, &number)) {
      ++g_failures;
      continue;
    }
    char recipient[64];
    std::snprintf(recipient, sizeof recipient, "+4477%02d%06d/TYPE=PLMN", state.thread_index(), sent++);
    std::vector<std::string> recipients{recipient};
    std::string error;
    if (DeliverMMSMessage(&recipients, 1, "+447700900001", "+447700900001/TYPE=PLMN", "", "bench", "relay", number,
                          storeName, "", 0, false, pdu.data(), pdu.size(), nullptr, &error, nullptr, nullptr,
                          nullptr) != 1) {
      ++g_failures;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() != 0) return;
  const int total = static_cast<int>(state.iterations()) * state.threads();
  if (g_failures.load() != 0) {
    state.SkipWithError((std::to_string(g_failures.load()) + " deliveries failed").c_str());
    return;
  }
  const std::string fault = CheckFiles(total);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  state.SetLabel(state.threads() == 1 ? "goal: 300 messages/s on one core" : "goal: 1,000 messages/s with 8 threads");
  // A machine busy with other work gives a figure below what the delivery can do: the load
  // per core at the end of the run goes with the figure (above 1: saturated).
  double load = 0;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (getloadavg(&load, 1) == 1 && cores > 0) state.counters["load_per_core"] = load / static_cast<double>(cores);
}
BENCHMARK(BM_DeliverMMSMessage)
    ->Threads(1)
    ->Iterations(kMessages)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DeliverMMSMessage)
    ->Threads(8)
    ->Iterations(kMessages / 8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
