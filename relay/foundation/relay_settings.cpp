#include "relay/foundation/relay_settings.h"

#include <atomic>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "platform/quillon/quillon_internal.h"

namespace {

std::mutex g_publishLock;
RelayOptionsPtr g_options;  // read and swapped with the std::atomic_* free functions
bool g_loadedOnce = false;  // under g_publishLock

}  // namespace

RelayOptionsPtr RelaySettings() {
  RelayOptionsPtr options = std::atomic_load(&g_options);
  if (options != nullptr) return options;
  static const RelayOptionsPtr kDefaults = std::make_shared<const RelayOptions>(ReadRelayOptions(SettingsSource{}));
  return kDefaults;
}

void PublishRelayOptions(RelayOptionsPtr options) {
  if (options == nullptr) options = std::make_shared<const RelayOptions>(ReadRelayOptions(SettingsSource{}));
  DebugLogSwitches switches;
  switches.on = options->debug;
  switches.debug2 = options->debug2;
  switches.console = options->debugConsole;
  switches.maxSizeMegabytes = options->debugMaxSizeMegabytes;
  std::atomic_store(&g_options, std::move(options));
  SetDebugLogSwitches(switches);
}

void LoadServerSettings() {
  std::lock_guard<std::mutex> lock(g_publishLock);
  RelayOptions fresh = ReadRelayOptions(GatewaySettingsSource());
  if (g_loadedOnce) CopySettingMembers(RelayOptionRows(), *RelaySettings(), &fresh, SettingUse::kAtStart);
  g_loadedOnce = true;
  PublishRelayOptions(std::make_shared<const RelayOptions>(std::move(fresh)));
}

std::string GetMMSUsersDir() {
  std::string folder = ReadGatewaySetting(kOrlixUsersDirSetting).text;
  if (folder.empty()) return ProgramDataDirectory();
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  return folder;
}
