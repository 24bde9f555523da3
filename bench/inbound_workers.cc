// The inbound workers draining 10,000 received messages that ProcessInboundSMS wrote: half go
// to a local user's mailbox through [Inbound SMS Routing], half (no local user) end in the
// dated archive as ".SMS". Run with 1, 2 and 10 worker pairs; the figure is files drained per
// second, reported beside the rate at which the inbound entry wrote the same files.
//
// Subtle: the entry writes all files before the workers start, so the two rates are measured
// apart; the workers must drain at least as fast as the entry writes or the folder grows.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 10000;

// The workers count every completed file down, so the queue size tells when they are done
// without a folder walk that would take time from them.
bool InboundQueueEmpty() { return GetStatCounterToday(SMSINQSIZE) == 0; }

void BM_InboundWorkers(benchmark::State& state) {
  const int pairs = static_cast<int>(state.range(0));
  double entryPerSecond = 0;
  for (auto _ : state) {
    const std::string folder =
        OpenInboundBenchFolder("[TOLLAN]\r\nDebug=No\r\n[Inbound SMS Routing]\r\nbob=+4477*\r\n");
    g_Gateway.stopFlag.store(0);

    const auto writeStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kFiles; ++i) {
      std::string sender = "+15550001";
      // Even numbers match bob's rule, odd ones no rule.
      std::string recipient = (i % 2 == 0 ? "+447700" : "+336100") + std::to_string(i);
      std::string extra;
      if (!ProcessInboundSMS(nullptr, sender, recipient, nullptr,
                             "A received text message of ordinary length, about sixty chars.", 0,
                             0, 0, false, nullptr, extra, nullptr, nullptr, nullptr)) {
        state.SkipWithError("message not stored");
        break;
      }
    }
    const double writeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
    entryPerSecond = kFiles / writeSeconds;

    const auto drainStart = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    workers.emplace_back(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleMessages));
    workers.emplace_back(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleReceipts));
    for (int i = 1; i < pairs; ++i) {
      workers.emplace_back(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleNone));
      workers.emplace_back(ThreadProcessInboundSMS, reinterpret_cast<void*>(kInboundRoleReceipts));
    }
    while (!InboundQueueEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double drainSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    state.SetIterationTime(drainSeconds);

    SetShutdownFlag();
    for (size_t i = 0; i < workers.size(); ++i) {
      SetEvent(g_Gateway.inboundSmsEvent);
      SetEvent(g_Gateway.inboundReceiptEvent);
    }
    for (auto& worker : workers) worker.join();
    g_Gateway.stopFlag.store(0);
    CloseInboundEntryState();
    fs::remove_all(folder);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.counters["entry_files_per_s"] = entryPerSecond;
}
BENCHMARK(BM_InboundWorkers)->Arg(1)->Arg(2)->Arg(10)->Iterations(1)->UseManualTime();

}  // namespace
BENCHMARK_MAIN();
