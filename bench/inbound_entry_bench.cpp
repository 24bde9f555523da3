// ProcessInboundSMS storing received text messages as ".in" files: settings reads, file
// creation and publication, counters and the wake-up event, as a link's receive path runs it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/accounting/statistics.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

void BM_ProcessInboundSMS(benchmark::State& state) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("SARVO_DATA_DIR", folder.c_str(), 1);
  ResetDataDirectoriesForTest();
  const std::string tollan = folder + "/TOLLAN.INI";
  std::ofstream(tollan) << "[TOLLAN]\r\nDebug=No\r\n[SMPP - bench:1]\r\nRouteName=bench\r\n";
  SMSIniSetFilename(tollan.c_str());
  PublishGatewayOptions(std::make_shared<GatewayOptions>());
  InitStatistics();
  g_Gateway.inboundSmsEvent = CreateUnnamedEvent();

  const std::string data = "A received text message of ordinary length, about sixty chars.";
  for (auto _ : state) {
    std::string sender = "+447700900123";
    std::string recipient = "+15550002";
    std::string extra = "ReceivedSMSC=bench";
    if (!ProcessInboundSMS("SMPP - bench:1", sender, recipient, nullptr, data.c_str(), 0, 0, 0,
                           false, nullptr, extra, nullptr, nullptr, "240305101500")) {
      state.SkipWithError("message not stored");
      break;
    }
    // Keep the wake-up event from filling up, as the inbound thread would.
    WaitForEvent(g_Gateway.inboundSmsEvent, 0);
  }
  state.SetItemsProcessed(state.iterations());

  CloseStatCounters();
  CloseEventHandle(g_Gateway.inboundSmsEvent);
  g_Gateway.inboundSmsEvent = nullptr;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ProcessInboundSMS)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
