#include "relay/foundation/relay_settings.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/upkeep/settings_check.h"
#include "platform/quillon/dated_database.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

std::mutex g_publishLock;
RelayOptionsPtr g_options;  // read and swapped with the std::atomic_* free functions
bool g_loadedOnce = false;  // under g_publishLock
std::vector<std::string> g_missingTools;  // under g_publishLock: as the last load found them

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

std::vector<std::string> RelaySettingsMistakes(const std::string& orlixIni) {
  const std::vector<const SettingDecl*> decls = SharedSettingDecls();
  SettingsCheck check;
  check.file = SettingsFile::kOrlix;
  check.decls = decls;
  std::vector<std::string> mistakes = CheckSettingsFile(check, orlixIni);
  if (ReadGatewaySetting(OrlixHostNameSetting()).text.empty()) {
    mistakes.push_back("ORLIX.INI: [ORLIX] HostName is not set, so MMS notifications send phones to http://X:<web "
                       "port>/ for their messages; set it to the name or address by which phones reach this relay");
  }
  return mistakes;
}

void LoadServerSettings() {
  std::lock_guard<std::mutex> lock(g_publishLock);
  const std::vector<std::string> missingTools = MissingConversionTools();
  RelayOptions fresh = ReadRelayOptions(GatewaySettingsSource(), missingTools.empty());
  // An operator must learn why messages leave unadapted: said at start and when it changes.
  if (!missingTools.empty() && (!g_loadedOnce || missingTools != g_missingTools)) {
    const std::string warning = ConversionToolsWarning(missingTools);
    WriteDebugLog("LoadServerSettings", warning.c_str());
    ReportEvent(kEventWarning, warning.c_str());
  }
  g_missingTools = missingTools;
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

void ResetRelaySettingsForTest() {
  {
    std::lock_guard<std::mutex> lock(g_publishLock);
    g_loadedOnce = false;
    g_missingTools.clear();
  }
  PublishRelayOptions(nullptr);
}

std::string GetMMSUsersDir() {
  return FolderFromSetting(ReadGatewaySetting(kOrlixUsersDirSetting).text, ProgramDataDirectory(), "");
}

std::string ConversionToolPath(const char* name) {
  const ProgramFiles kind = std::strcmp(name, kAmrConverter) == 0 ? ProgramFiles::kAudioTools : ProgramFiles::kImageTools;
  return ProgramToolPath(kind, name);
}

std::vector<std::string> MissingConversionTools() {
  std::vector<std::string> missing;
  for (const char* tool : {kImageConverter, kImageIdentifier, kAmrConverter}) {
    if (!ConversionToolPath(tool).empty()) continue;
    const ProgramFiles kind = std::strcmp(tool, kAmrConverter) == 0 ? ProgramFiles::kAudioTools : ProgramFiles::kImageTools;
    missing.push_back(ProgramFilesFolder(kind) + tool);
  }
  return missing;
}

std::string ConversionToolsWarning(const std::vector<std::string>& missing) {
  std::string text = "Conversion programs not found:";
  for (size_t i = 0; i < missing.size(); ++i) text += (i == 0 ? " " : ", ") + EscapeLineValue(missing[i]);
  return text + ". ConvertImages, ConvertEMailWAVAMR, ConvertEMailBMPJPG and ConvertScaleToScreen are off: "
                "messages are delivered unadapted.";
}

bool ConversionToolsInstalled() { return MissingConversionTools().empty(); }
