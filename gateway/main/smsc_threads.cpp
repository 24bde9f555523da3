// Connection seats. Every configured connection n has one or more seats t, each served by
// one ThreadProcessModem that holds ROUTE-n-t.LCK for its life. A seat whose lock file is
// held is running; one whose lock nobody holds is stale (its thread died) and is removed;
// only a seat without a lock file gets a new thread.
#include "gateway/main/smsc_threads.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/base/memory.h"
#include "foundation/state/thread_frame.h"
#include "gateway/main/main_settings.h"
#include "gateway/smsc/connection_thread.h"
#include "gateway/smsc/smpp/session/smpp_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr unsigned kStartupWalkEnd = 201;

// A count row of the section (the connection's name as its "Modem%u" entry gives it): empty
// or not beginning with a digit after blanks counts as 1.
unsigned ReadCount(const char* section, const SettingDecl& row) {
  return static_cast<unsigned>(ReadSetting(row, GatewaySettingsSource(section)).number);
}

// True when the seat may get a new thread: no lock file, or a stale one that we removed.
bool SeatIsFree(const std::string& lockPath) {
  if (!PathExists(lockPath)) return true;
  RemoveUnheldFile(lockPath);
  return !PathExists(lockPath);
}

}  // namespace

std::string GetRouteLockFileName(unsigned connection, unsigned thread) {
  const std::string folder = PrivateDataDirectory() + "STATS/";
  mkdir(folder.c_str(), 0770);
  char name[64];
  snprintf(name, sizeof(name), "ROUTE-%u-%u.LCK", connection, thread);
  return folder + name;
}

unsigned ReadSeatCount(const char* section) {
  const unsigned transmitters = ReadCount(section, kTransmitterCountSetting);
  const unsigned receivers = ReadCount(section, kReceiverCountSetting);
  unsigned count = transmitters > receivers ? transmitters : receivers;
  if (count <= 1) {
    count = ReadCount(section, kThreadCountSetting);
    if (count == 0) count = 1;
  }
  return count;
}

void StartSMSCThreadsWith(bool startup, const SeatThreadStarter& start) {
  for (unsigned n = 1;; ++n) {
    const std::string connection = GetConfiguredConnection(n);
    if (connection.empty()) {
      if (startup && n < kStartupWalkEnd) continue;
      break;
    }
    const unsigned seats = ReadSeatCount(connection.c_str());
    for (unsigned t = 1; t <= seats; ++t) {
      const std::string lockPath = GetRouteLockFileName(n, t);
      if (!SeatIsFree(lockPath)) continue;
      char suffix[32];
      snprintf(suffix, sizeof(suffix), ",%u,%u", n, t);
      const std::string text = lockPath + suffix;
      char* argument = static_cast<char*>(GWmalloc(text.size() + 1));
      if (argument == nullptr) continue;
      memcpy(argument, text.c_str(), text.size() + 1);
      if (!start(argument)) {
        GWfree(argument);
        continue;
      }
      if (!startup && t == 1) g_Gateway.routeResetRequested = true;
    }
  }
}

void StartSMSCThreads(bool startup) {
  StartSMSCThreadsWith(startup, [](void* argument) {
    return BeginWorkerThread(ThreadProcessModem, argument);
  });
}
