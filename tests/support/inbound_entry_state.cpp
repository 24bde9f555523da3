// The inbound entry's counters, logs and events for a test.
#include "tests/support/inbound_entry_state.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/accounting/statistics.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/quillon/quillon.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

void OpenInboundEntryState() {
  InitStatistics();
  g_Gateway.inboundSmsEvent = CreateUnnamedEvent();
  g_Gateway.inboundReceiptEvent = CreateUnnamedEvent();
}

void CloseInboundEntryState() {
  CloseStatCounters();
  CloseSMSInLog();
  CloseSMSOutLog();
  CloseUserSMSLog();
  CloseEventHandle(g_Gateway.inboundSmsEvent);
  CloseEventHandle(g_Gateway.inboundReceiptEvent);
  g_Gateway.inboundSmsEvent = nullptr;
  g_Gateway.inboundReceiptEvent = nullptr;
}

void UseInboundDataFolder(const TempDir& dir) {
  setenv("SARVO_DATA_DIR", dir.path().c_str(), 1);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
  ResetDebugLogForTest();
  std::filesystem::create_directories(dir.File("LOGS"));
  OpenInboundEntryState();
}

std::string OpenInboundBenchFolder(const std::string& tollanIni) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("SARVO_DATA_DIR", folder.c_str(), 1);
  ResetDataDirectoriesForTest();
  const std::string tollan = folder + "/TOLLAN.INI";
  std::ofstream(tollan) << tollanIni;
  SMSIniSetFilename(tollan.c_str());
  std::filesystem::create_directories(folder + "/USERS/bob");
  std::ofstream(folder + "/USERS/bob/RECV.FLG");
  PublishGatewayOptions(std::make_shared<GatewayOptions>());
  ResetInboundRoutingCacheForTest();
  OpenInboundEntryState();
  return folder;
}
