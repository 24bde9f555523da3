#include "relay/foundation/relay_settings.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/quillon.h"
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

std::vector<std::string> MsisdnTrustWarnings(const RelayOptions& options) {
  std::vector<std::string> warnings;
  const std::vector<std::string>& peers = options.msisdnHeaderGateways;
  if (std::find(peers.begin(), peers.end(), "*.*.*.*") != peers.end()) {
    warnings.push_back("MSISDNHeaderGateways trusts the MSISDN header of every peer: any client can name any phone");
  } else if (!options.msisdnHeader.empty() && peers.empty()) {
    warnings.push_back("MSISDNHeader is set but MSISDNHeaderGateways names no peer: no phone is identified by it");
  }
  return warnings;
}

void LoadServerSettings() {
  std::lock_guard<std::mutex> lock(g_publishLock);
  RelayOptions fresh = ReadRelayOptions(GatewaySettingsSource(), ConversionToolsInstalled());
  if (g_loadedOnce) CopySettingMembers(RelayOptionRows(), *RelaySettings(), &fresh, SettingUse::kAtStart);
  // Said once per run (and again when a reload changes the list), not at every reload.
  const RelayOptionsPtr previous = RelaySettings();
  const bool trustChanged = !g_loadedOnce || fresh.msisdnHeaderGatewaysText != previous->msisdnHeaderGatewaysText ||
                            fresh.msisdnHeader != previous->msisdnHeader;
  if (trustChanged) {
    for (const std::string& warning : MsisdnTrustWarnings(fresh)) {
      WriteDebugLog("LoadServerSettings", warning.c_str());
      ReportEvent(kEventWarning, warning.c_str());
    }
  }
  g_loadedOnce = true;
  PublishRelayOptions(std::make_shared<const RelayOptions>(std::move(fresh)));
}

std::string GetMMSUsersDir() {
  return FolderFromSetting(ReadGatewaySetting(kOrlixUsersDirSetting).text, ProgramDataDirectory(), "");
}

std::string ConversionToolPath(const char* name) {
  char program[kQuillonPathSize] = "";
  GetRealProgramDirectory(program);
  const std::string folder = std::string(program) + (std::strcmp(name, kAmrConverter) == 0 ? "AudioBin/" : "ImageBin/");
  if (access((folder + name).c_str(), X_OK) == 0) return folder + name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    const std::string candidate = std::string(dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool ConversionToolsInstalled() {
  for (const char* tool : {kImageConverter, kImageIdentifier, kAmrConverter}) {
    if (ConversionToolPath(tool).empty()) return false;
  }
  return true;
}
