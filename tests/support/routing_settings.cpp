// Settings fixture of the routing tests.
#include "tests/support/routing_settings.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/messaging/routing/route_lists.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

RoutingSettings::RoutingSettings(const std::string& tollan) {
  setenv("SARVO_DATA_DIR", dir_.path().c_str(), 1);
  unsetenv("SARVO_PRIVATE_DIR");
  ResetDataDirectoriesForTest();
  ResetDebugLogForTest();
  mkdir(dir_.File("LOGS").c_str(), 0770);
  mkdir(dir_.File("Q").c_str(), 0770);
  tollanPath_ = dir_.File("TOLLAN.INI");
  g_Gateway.tollanIniPath = tollanPath_;
  SMSIniSetFilename(tollanPath_.c_str());
  PublishGatewayOptions(nullptr);
  FreePreferredLists();
  Rewrite(tollan);
}

RoutingSettings::~RoutingSettings() {
  FreePreferredLists();
  PublishGatewayOptions(nullptr);  // "Debug" off before the folder goes
  ResetDebugLogForTest();
  g_Gateway.routeResetRequested = false;
  g_Gateway.tollanIniPath.clear();
  SMSIniSetFilename(nullptr);
}

void RoutingSettings::Rewrite(const std::string& tollan) {
  WriteTextFile(tollanPath_, tollan);
  IniDropCache(tollanPath_);
  LoadGatewaySettings();
  LoadPreferredRouteList();
  LoadPreferredSenderList();
}

std::string RoutingSettings::DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }
