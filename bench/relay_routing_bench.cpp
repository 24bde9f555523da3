// The relay's routing decision for one recipient over a routing table of 5,000 lines with
// three patterns each (a 1,000-recipient MM7 submission routes each recipient once), and the
// normalisation of one dialled number. Goals (printed, not enforced): under 2 ms per
// recipient and under 20 us per number on the CI machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "foundation/base/settings_source.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/foundation/relay_settings.h"

namespace {

// A temporary ORLIX.INI with the table, bound once for the whole program.
void BindTable() {
  static bool bound = false;
  if (bound) return;
  bound = true;
  char folder[] = "/tmp/relay-routing-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  setenv("SARVO_DATA_DIR", folder, 1);
  const std::string path = std::string(folder) + "/ORLIX.INI";
  std::ofstream ini(path, std::ios::binary);
  ini << "[ORLIX]\r\nLocalNumberMaxLength44=8\r\nLocalNumberPrefix44=020\r\n[Outbound MMS Routing]\r\n";
  for (int i = 0; i < 5000; ++i) {
    char line[160];
    std::snprintf(line, sizeof line, "Route%04d=+44%04d*,+33%04d??*,*@host%04d.example\r\n", i, i, i, i);
    ini << line;
  }
  ini.close();
  ORLIXIniSetFilename(path.c_str());
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
}

void BM_CheckOutboundRouting(benchmark::State& state) {
  BindTable();
  std::string route;
  for (auto _ : state) {
    CheckOutboundRouting("+447700900001", "+4449990123456", "", true, true, &route);
    benchmark::DoNotOptimize(route);
  }
  state.SetLabel("goal: under 2 ms per recipient (" + route + ")");
}
BENCHMARK(BM_CheckOutboundRouting)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_NormalizePhoneNumber(benchmark::State& state) {
  BindTable();
  for (auto _ : state) {
    std::string number = "79460123";
    NormalizePhoneNumber("+447700900001", &number);
    benchmark::DoNotOptimize(number);
  }
  state.SetLabel("goal: under 20 us per number");
}
BENCHMARK(BM_NormalizePhoneNumber)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
