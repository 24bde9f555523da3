// The receipt threads draining 10,000 status reports that ProcessInboundSMS wrote as ".RCT"
// files, each identifier known to the message-identifier store as a message of the local
// account bob: every receipt is mapped and ends in bob's mailbox. Run with one and with two
// receipt threads; the figure is receipts per second, reported beside the rate at which the
// inbound entry wrote the same files ("entry_files_per_s", shown, not judged: bench/run holds
// the receipt rate against the SMPP link's received-message rate instead).
//
// Subtle: the entry writes all files before the threads start, so the two rates are measured
// apart, and the threads' one-second pause between scans falls after the measured pass.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "gateway/messaging/inbound/receipts/receipt_processing.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/message_id_store.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/inbound_entry_state.h"

namespace {

namespace fs = std::filesystem;
constexpr int kReceipts = 10000;
constexpr const char* kConnection = "SMPP - smsc.example:2775";

// The threads count every completed receipt down, so the receipt count tells when they are
// done without a folder walk that would take time from them.
bool ReceiptsDrained() { return GetStatCounterToday(SMSRCPTQSIZE) == 0; }

void BM_ReceiptThreads(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  double entryPerSecond = 0;
  for (auto _ : state) {
    const std::string folder = OpenInboundBenchFolder("[TOLLAN]\r\nDebug=No\r\n");
    g_Gateway.stopFlag.store(0);

    // What the connection threads store when bob's messages are accepted.
    for (int i = 0; i < kReceipts; ++i) {
      const std::string smscId = "5F3A" + std::to_string(i);
      const std::string localId = "BOB" + std::to_string(i);
      SMSCMessageIdAdd(kConnection, smscId.c_str(), localId.c_str(), "bob", "+441234",
                       "+447700900001");
    }

    const auto writeStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kReceipts; ++i) {
      const std::string smscId = "5F3A" + std::to_string(i);
      const std::string text = "id:" + smscId +
                               " sub:001 dlvrd:001 submit date:2603141029 done date:2603141030 "
                               "stat:DELIVRD err:000 text:An ordinary text";
      std::string sender = "447700900001";
      std::string recipient = "441234";
      std::string extra = "ResolveReceiptID=Yes";
      if (!ProcessInboundSMS(kConnection, sender, recipient, nullptr, text.c_str(), 0, 0,
                             kSmsFlagIsReceipt | kSmsFlagReceiptDelivered, false, smscId.c_str(),
                             extra, nullptr, nullptr, nullptr)) {
        state.SkipWithError("receipt not stored");
        break;
      }
    }
    const double writeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
    entryPerSecond = kReceipts / writeSeconds;

    const auto drainStart = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) workers.emplace_back(ThreadProcessInboundReceipts, nullptr);
    while (!ReceiptsDrained()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double drainSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - drainStart).count();
    state.SetIterationTime(drainSeconds);

    SetShutdownFlag();
    for (auto& worker : workers) worker.join();
    g_Gateway.stopFlag.store(0);
    size_t delivered = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder + "/USERS/bob")) {
      delivered += entry.is_regular_file() && entry.path().extension() == ".req";
    }
    if (delivered != static_cast<size_t>(kReceipts)) {
      state.SkipWithError("not every receipt reached the mailbox");
    }
    CloseMessageIdStores();
    CloseInboundEntryState();
    fs::remove_all(folder);
  }
  state.SetItemsProcessed(state.iterations() * kReceipts);
  state.counters["entry_files_per_s"] = entryPerSecond;
}
BENCHMARK(BM_ReceiptThreads)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime();

}  // namespace
BENCHMARK_MAIN();
