// The once-a-second supervision loop: hourly retention, the minute jobs (connection seats,
// PHP reaping, settings reload after a change of TOLLAN.INI, route cache reset, stale queue
// locks), the per-second flushes and the restart trigger.
//
// Subtle: the remembered last-write time of TOLLAN.INI starts at zero, so the first pass
// always reloads (after the 6 s wait that lets an editor finish writing the file).
#include "gateway/main/main_loop.h"

#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/stop_signals.h"
#include "foundation/upkeep/housekeeping.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_map.h"
#include "gateway/main/main_settings.h"
#include "gateway/main/main_state.h"
#include "gateway/messaging/file/segment_locks.h"
#include "gateway/main/smsc_threads.h"
#include "gateway/messaging/routing/route_lists.h"
#include "gateway/messaging/file/segment_locks.h"
#include "gateway/web/php/php_workers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr uint32_t kReloadWaitMs = 6000;

bool LoopShouldEnd() {
  return GetShutdownFlag() != 0 || GetSharedBlockByte(kShmStopRequest) != 0;
}

void ReloadSettings() {
  LoadAllowedList();
  LoadBlockedList();
  LoadPreferredRouteList();
  LoadPreferredSenderList();
  LoadGatewaySettings();
}

}  // namespace

void RunMainLoop() {
  bool firstPass = true;
  uint16_t lastHour = 0;
  uint16_t lastMinute = 0;
  FileTime lastIniWrite = 0;

  while (!LoopShouldEnd()) {
    LocalTime now;
    GetLocalTime(&now);

    if (firstPass || now.hour != lastHour) {
      CleanLogDirectories();
      CleanDataDirectories();
    }
    if (firstPass || now.minute != lastMinute) {
      StartSMSCThreads(false);
      ReapIdlePHPWorkers();

      FileTime written = 0;
      if (GetFileLastWriteTime(g_Gateway.tollanIniPath, &written) && written != lastIniWrite) {
        lastIniWrite = written;
        Sleep(kReloadWaitMs);
        if (LoopShouldEnd()) break;
        ReloadSettings();
      }
      if (g_Gateway.routeResetRequested.load()) {
        WriteDebugLog("main", "RoutingDbReset");
        g_Gateway.routeResetRequested = false;
        StringMapReset();
        WriteDebugLog("main", "RoutingDbReset2");
      }
      CleanStaleQueueLocks(firstPass, SegmentLockUnneeded);
    }
    lastHour = now.hour;
    lastMinute = now.minute;
    firstPass = false;

    FlushStatCounters();
    CheckPendingLockDeletes(false);

    if (RestartTriggerFired(g_Gateway.restartTriggerStart, ReadRestartTrigger())) {
      SetShutdownFlag();
      SetSharedBlockByte(kShmStopRequest, 1);
      WriteDebugLog("main", "Restarting for configuration update");
      break;
    }
    Sleep(1000);
  }
}
