// The connection seat thread: takes its seat, reads which connection the seat serves, waits
// while it is a backup whose target is up, and runs the link cycle of the connection's kind,
// starting over whenever a restart check asks for it.
//
// Subtle: the seat lock is held for the thread's whole life, across restarts, so the minute
// pass of the starter never starts a second thread for the seat; the connection behind the
// seat may change at every restart (an edited "Modem%u" entry).
#include "gateway/smsc/connection_thread.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/base/memory.h"
#include "foundation/text/text_helpers.h"
#include "foundation/state/thread_frame.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/queue/skip_list.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/http/http_link.h"
#include "gateway/smsc/modem/modem_link.h"
#include "gateway/smsc/sdk/sdk_link.h"
#include "gateway/smsc/smpp/smpp_link.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "gateway/smsc/cimd/cimd_link.h"
#include "gateway/smsc/ucp/ucp_link.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr const char* kVirtualConnection = "SDKLINK - VirtualSMSC";
constexpr uint32_t kBackupPollMs = 2000;

struct TestKind {
  std::string prefix;
  const LinkKind* kind;
};
std::mutex g_testKindsLock;
std::vector<TestKind> g_testKinds;

// Kinds by connection name prefix, in the order the names are told apart. A null kind is
// one not built yet; the GSM modem kind is everything without a prefix of its own.
enum class KindId { kSmpp, kUcp, kCimd, kHttp, kCompanion, kModem, kSdkLink };

KindId TellKind(const std::string& name) {
  if (StartsWithNoCase(name, "SMPP - ")) return KindId::kSmpp;
  if (StartsWithNoCase(name, "UCP - ")) return KindId::kUcp;
  if (StartsWithNoCase(name, "CIMD - ")) return KindId::kCimd;
  if (StartsWithNoCase(name, "HTTP - ")) return KindId::kHttp;
  if (StartsWithNoCase(name, "SarvoSMSModem - ")) return KindId::kCompanion;
  if (!StartsWithNoCase(name, "SDKLink - ")) return KindId::kModem;
  return KindId::kSdkLink;
}

std::string ReadConnectionEntry(unsigned connectionNumber) {
  return GetConfiguredConnection(connectionNumber);
}

// A text row of the connection's own section (sectionName: the encoded name).
std::string ReadConnectionText(const SettingDecl& row, const std::string& sectionName) {
  return ReadSetting(row, GatewaySettingsSource(sectionName)).text;
}

// The "SMSOut" event of a name: created, else opened (another thread or program made it).
EventHandle OpenSMSOutEvent(const std::string& name) {
  EventHandle event = CreateEventForInterface("SMSOut", name.c_str());
  if (event == nullptr) event = OpenEventForInterface("SMSOut", name.c_str());
  return event;
}

void CloseSeatEvents(ConnectionSeat& seat) {
  CloseEventForInterface(seat.connectionEvent);
  CloseEventForInterface(seat.routeEvent);
  seat.connectionEvent = nullptr;
  seat.routeEvent = nullptr;
}

bool StopRequested() { return GetShutdownFlag() != 0; }

// Splits "<lock path>,<n>,<t>". The numbers are taken from the end, so a data folder whose
// path holds a comma still works.
bool ParseSeatArgument(const std::string& text, std::string* lockPath, unsigned* n, unsigned* t) {
  const size_t second = text.rfind(',');
  if (second == std::string::npos || second == 0) return false;
  const size_t first = text.rfind(',', second - 1);
  if (first == std::string::npos) return false;
  *lockPath = text.substr(0, first);
  *n = static_cast<unsigned>(strtoul(text.c_str() + first + 1, nullptr, 10));
  *t = static_cast<unsigned>(strtoul(text.c_str() + second + 1, nullptr, 10));
  return !lockPath->empty();
}

// Reads the backup target and its two names; an empty target means no backup.
void ReadBackupNames(ConnectionSeat& seat) {
  seat.backupTarget = ReadConnectionText(kBackupForRouteSetting, seat.sectionName);
  seat.backupConnection.clear();
  seat.backupRoute.clear();
  if (seat.backupTarget.empty()) return;
  if (StartsWithNoCase(seat.backupTarget, "Modem - ")) seat.backupTarget.erase(0, 8);
  if (IsConnectionConfigured(seat.backupTarget.c_str())) {
    seat.backupConnection = seat.backupTarget;
    seat.backupRoute = ReadConnectionText(kRouteNameSetting, EncodeConnectionName(seat.backupTarget));
  } else {
    seat.backupRoute = seat.backupTarget;
  }
}

// A backup waits until its target is down. False when the stop flag ended the wait.
bool WaitForBackupTarget(const ConnectionSeat& seat) {
  WriteDebugLogF(kTag, "Route %s is a backup for %s", seat.connectionName.c_str(),
                 seat.backupTarget.c_str());
  while (!StopRequested() && !IsRouteDown(seat.backupTarget.c_str())) Sleep(kBackupPollMs);
  if (StopRequested()) return false;
  WriteDebugLogF(kTag, "Activating backup route %s for %s", seat.connectionName.c_str(),
                 seat.backupTarget.c_str());
  return true;
}

// The branch of a kind that is not built yet: its messages stay queued. The seat idles until
// the stop flag, or restarts when its "Modem%u" entry no longer names this connection.
void WaitWithoutKind(ConnectionSeat& seat) {
  WriteDebugLogF(kTag, "Connection kind not available yet: %s", seat.connectionName.c_str());
  while (!StopRequested()) {
    if (seat.connectionNumber != 0) {
      const std::string entry = ReadConnectionEntry(seat.connectionNumber);
      if (entry != seat.connectionName) {
        WriteDebugLogF(kTag, "Connection settings have changed for %s, init required for %s.",
                       seat.connectionName.c_str(), entry.c_str());
        g_Gateway.routeResetRequested = true;
        seat.restart = true;
        return;
      }
    }
    Sleep(1000);
  }
}

// One run of the outer loop for the seat's current connection. False ends the thread.
bool RunBranch(ConnectionSeat& seat) {
  const LinkKind* kind = FindLinkKind(seat.connectionName);
  if (kind == nullptr) {
    WaitWithoutKind(seat);
    return true;
  }
  seat.kind = kind;
  seat.link = kind->open ? kind->open(seat) : nullptr;
  if (!seat.link) return false;
  RunLinkCycle(seat);
  seat.link.reset();  // the end of the branch
  return true;
}

// The outer loop: re-reads the connection at every restart until the stop flag, an empty
// entry or the kind ends the thread.
void ServeSeat(ConnectionSeat& seat) {
  do {
    seat.restart = false;
    seat.connectionName = seat.connectionNumber != 0
                              ? ReadConnectionEntry(seat.connectionNumber)
                              : std::string(kVirtualConnection);
    if (seat.connectionName.empty()) return;
    WriteDebugLog(kTag, seat.connectionName.c_str());

    const char* name = seat.connectionName.c_str();
    seat.sectionName = EncodeConnectionName(seat.connectionName);
    seat.sendIntervalMs = GetSMSCSendLimit(name);
    seat.lastSendStamp = 0;
    seat.retryLimit = GetRetryMaxAttempts(name);
    seat.routeName = ReadConnectionText(kRouteNameSetting, seat.sectionName);
    seat.linkFailure = false;
    seat.restartScan = false;
    seat.receiveOnly = false;
    seat.kind = nullptr;
    seat.link.reset();

    seat.connectionEvent = OpenSMSOutEvent(seat.connectionName);
    seat.routeEvent =
        OpenSMSOutEvent(seat.routeName.empty() ? seat.connectionName : seat.routeName);

    ReadBackupNames(seat);
    bool goOn = true;
    if (!seat.backupTarget.empty()) goOn = WaitForBackupTarget(seat);
    if (goOn) goOn = RunBranch(seat);

    SkipQFree(&seat.skipQueue);
    CloseSeatEvents(seat);
    if (!goOn) return;
  } while (!StopRequested() && seat.restart);
}

}  // namespace

const LinkKind* FindLinkKind(const std::string& connectionName) {
  {
    std::lock_guard<std::mutex> hold(g_testKindsLock);
    for (const TestKind& entry : g_testKinds) {
      if (StartsWithNoCase(connectionName, entry.prefix)) return entry.kind;
    }
  }
  switch (TellKind(connectionName)) {
    case KindId::kSmpp:
      return &SmppLinkKind();
    case KindId::kUcp:
      return &UcpLinkKind();
    case KindId::kModem:
      return &ModemLinkKind();
    case KindId::kCimd:
      return &CimdLinkKind();
    case KindId::kHttp:
      return &HttpLinkKind();
    case KindId::kCompanion:
      return &CompanionLinkKind();
    case KindId::kSdkLink:
      return &SdkLinkKind();
  }
  return nullptr;
}

void SetLinkKindForTest(const char* prefix, const LinkKind* kind) {
  std::lock_guard<std::mutex> hold(g_testKindsLock);
  for (auto it = g_testKinds.begin(); it != g_testKinds.end(); ++it) {
    if (EqualsNoCase(it->prefix, prefix)) {
      g_testKinds.erase(it);
      break;
    }
  }
  if (kind != nullptr) g_testKinds.push_back(TestKind{prefix, kind});
}

void ThreadProcessModem(void* argument) {
  ThreadFrame frame(kTag);
  ConnectionSeat seat;
  SharedFile seatLock;
  if (argument != nullptr) {
    const std::string text(static_cast<const char*>(argument));
    GWfree(argument);
    std::string lockPath;
    if (!ParseSeatArgument(text, &lockPath, &seat.connectionNumber, &seat.threadNumber)) {
      WriteDebugLogF(kTag, "Bad seat argument:  %s", text.c_str());
      return;
    }
    // A held seat belongs to a running thread: end without touching its file.
    if (HoldLockFile(lockPath, &seatLock) != FileStatus::kOk) return;
  }
  ServeSeat(seat);
  seatLock.Close();
}
