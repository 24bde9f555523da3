// The link cycle every kind of connection shares: limit checks, connect, serve, disconnect
// and the wait before the next attempt, with the restart checks that send the seat back to
// re-read its connection.
//
// Subtle: the restart flag, once set, stays set until the seat starts over, so every wait
// below ends at its next look and the checks are not run again.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr uint32_t kEventWaitMs = 1000;

bool StopRequested() { return GetShutdownFlag() != 0; }

void ReadRetryLimitAndSendInterval(ConnectionSeat& seat) {
  seat.retryLimit = GetRetryMaxAttempts(seat.connectionName.c_str());
  seat.sendIntervalMs = GetSMSCSendLimit(seat.connectionName.c_str());
}

void WriteSystemOutLine(const ConnectionSeat& seat, const std::string& text) {
  WriteSMSOutLog("", "System", seat.connectionName.c_str(), text.c_str(), false, 0, 0, "", "",
                 "", "", "", seat.routeName.c_str());
}

// A limit keeps the link closed: debug log and status file, and for the credit limits (which
// force the counter to 3) one SMSOUT line.
void ReportLinkLimit(ConnectionSeat& seat, const std::string& text, unsigned forcedCounter) {
  if (forcedCounter > 1) WriteSystemOutLine(seat, text);
  WriteDebugLog(kTag, text.c_str());
  SetLinkErrorFile(seat.connectionName.c_str(), text.c_str());
}

// The wait before the next connection attempt (or, for links that stay usable, the short
// wait for new messages).
void WaitBeforeReconnect(ConnectionSeat& seat) {
  if (seat.kind->networkLink && seat.errorCounter == 0) seat.errorCounter = 1;
  if (seat.errorCounter != 0) {
    seat.link->BeforeReconnectWait();
    time_t end = GetInitRetryTime(seat.errorCounter, seat.connectionName.c_str());
    if (seat.kind->longestReconnectWaitSeconds != 0)
      end = std::min<time_t>(end, CurrentPosixTime() + seat.kind->longestReconnectWaitSeconds);
    if (seat.errorCounter > 2 && !seat.alerted) {
      seat.alerted = true;
      ReportSMSCInterfaceError(seat.connectionName.c_str());
    }
    RunRestartChecks(seat, false);
    while (CurrentPosixTime() < end && !StopRequested() && !seat.restart) {
      RunRestartChecks(seat, false);
      Sleep(1000);
    }
    return;
  }
  EventHandle events[2];
  int count = 0;
  if (seat.connectionEvent != nullptr) events[count++] = seat.connectionEvent;
  if (seat.routeEvent != nullptr) events[count++] = seat.routeEvent;
  if (count == 0) {
    Sleep(kEventWaitMs);
    return;
  }
  if (WaitForEvents(events, count, kEventWaitMs) >= 0) {
    WriteDebugLog("Debug", "Signaled");
    Sleep(2);
  }
}

}  // namespace

void ReportLinkDropped(ConnectionSeat& seat, const std::string& reason) {
  ReportConnectionFailure(seat, "Connection dropped -- " + (reason.empty() ? "link lost" : reason));
  seat.drop.Dropped(seat.connectionName.c_str(), "", reason);
}

void ReportConnectionFailure(ConnectionSeat& seat, const std::string& text) {
  // An empty status text would remove the status file and make the link look fine.
  const std::string status = text.empty() ? std::string("Connection failed") : text;
  WriteSystemOutLine(seat, status);
  WriteDebugLog(kTag, status.c_str());
  SetLinkErrorFile(seat.connectionName.c_str(), status.c_str());
}

void RunRestartChecks(ConnectionSeat& seat, bool serving) {
  if (!seat.restart) {
    if (seat.link && seat.link->SettingsNeedReconnect()) {
      seat.restart = true;
    } else if (!seat.backupTarget.empty() && !IsRouteDown(seat.backupTarget.c_str())) {
      // The primary is back: the backup closes and waits for its next failure.
      WriteDebugLogF(kTag, "Route %s is available again, %s stops serving it",
                     seat.backupTarget.c_str(), seat.connectionName.c_str());
      seat.restart = true;
    } else if (serving) {
      unsigned forced = 0;
      const std::string limit = CheckLinkLimits(seat, &forced);
      if (!limit.empty()) {
        WriteDebugLog(kTag, limit.c_str());
        seat.restart = true;
      }
    }
  }
  ReadRetryLimitAndSendInterval(seat);
}

void RunLinkCycle(ConnectionSeat& seat) {
  if (!seat.link) return;
  Link& link = *seat.link;
  link.LoadSettings();
  seat.errorCounter = 0;
  const char* name = seat.connectionName.c_str();
  while (!StopRequested() && !seat.restart) {
    unsigned forced = 0;
    const std::string limit = CheckLinkLimits(seat, &forced);
    if (!limit.empty()) {
      ReportLinkLimit(seat, limit, forced);
      seat.errorCounter = forced;
    } else {
      std::string failure;
      if (!link.Connect(&failure)) {
        ReportConnectionFailure(seat, failure);
        if (link.LastFailureCounted()) ++seat.errorCounter;
      } else {
        SetLinkErrorFile(name, "");
        if (seat.alerted) {
          seat.alerted = false;
          ReportSMSCInterfaceResolved(name);
        }
        seat.drop.LoggedOn(name, "");
        seat.errorCounter = 0;
        seat.linkFailure = false;
        link.Serve();
        // Serve ends with the flag set only when the link itself ended (not for a stop or
        // a restart): the operator learns of it at once, and the status shows it down.
        const bool droppedNow =
            seat.kind->reportsDrops && seat.linkFailure && !StopRequested() && !seat.restart;
        const std::string reason = droppedNow ? link.EndReason() : "";
        link.Disconnect();
        if (droppedNow) ReportLinkDropped(seat, reason);
      }
    }
    WaitBeforeReconnect(seat);
    RunRestartChecks(seat, false);
  }
}
