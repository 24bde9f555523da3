// The gateway's shared block (claimed at start-up, released at shutdown) and the restart
// trigger's start value (kept at start-up, compared by the main loop).
#include "gateway/main/main_state.h"

#include <stdio.h>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/stop_signals.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"

namespace {

// Kept for the life of the process, because one function claims it at start-up and another
// releases it at shutdown. g_Gateway.sharedBlock only points into it.
SharedBlock g_sharedBlock;

}  // namespace

int ClaimGatewaySharedBlock() {
  int error = 0;
  switch (ClaimSharedBlock("SARVO_TOLLAN_ShMem", ProgramDataDirectory(), &g_sharedBlock, &error)) {
    case SharedBlockClaim::kClaimed:
      // The pointer is published on this path alone; the other outcomes leave it as it was and
      // return 255.
      g_Gateway.sharedBlock = g_sharedBlock.Data();
      return 0;
    case SharedBlockClaim::kAlreadyActive:
      printf("%s is already active on this workstation.\n", kGatewayBanner);
      fflush(stdout);
      return 255;
    case SharedBlockClaim::kCreateFailed:
      printf("Error %lu creating shared memory area!\n", static_cast<unsigned long>(error));
      fflush(stdout);
      return 255;
    case SharedBlockClaim::kMapFailed:
      printf("Error %lu opening shared memory area!\n", static_cast<unsigned long>(error));
      fflush(stdout);
      return 255;
  }
  return 255;
}

void ReleaseGatewaySharedBlock() {
  // Cleared before the release, so that g_Gateway does not hold an address whose memory is already
  // unmapped.
  g_Gateway.sharedBlock = nullptr;
  g_sharedBlock.Release(true);
}

std::string ReadRestartTrigger() { return ReadGatewaySetting(kConfigurationUpdateTriggerRestartSetting).text; }

// Has to run before the main loop, which compares this text with later results of the same
// ReadRestartTrigger.
void RememberRestartTrigger() { g_Gateway.restartTriggerStart = ReadRestartTrigger(); }
