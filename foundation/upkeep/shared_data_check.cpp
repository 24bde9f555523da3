// The start-up check of a data folder that other machines may share.
#include <string>

#include "foundation/log/event_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/upkeep/housekeeping.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

bool WarnWhenSharedDataHasNoPrefix() {
  const std::string folder = ProgramDataDirectory();
  if (!GatewayOptionsSnapshot()->messageIDPrefix.empty() || !IsNetworkFileSystem(folder)) {
    return false;
  }
  const std::string text =
      "The data folder " + folder +
      " is on a network share and [SharedVolume] MessageIDPrefix is empty: when other machines "
      "share this folder, give each machine a prefix of its own in SHAREDVOLUME.INI.";
  ReportEvent(kEventWarning, text.c_str());
  return true;
}
