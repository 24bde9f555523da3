// The starter of the VASP queue workers.
#include "relay/vasp/vasp_starter.h"

#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "relay/foundation/relay_main.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_worker.h"

namespace {

constexpr const char* kVaspStarterTag = "ThreadStartVASPQ";

bool StartsWorkers(VaspProtocol protocol) {
  switch (protocol) {
    case VaspProtocol::kMM1:
    case VaspProtocol::kMM4:
    case VaspProtocol::kMM7:
    case VaspProtocol::kEricssonMM7:
    case VaspProtocol::kEAIF:
    case VaspProtocol::kSMS:
    case VaspProtocol::kSMSPush:
      return true;
    default:
      return false;
  }
}

// Starts the slot's worker unless a live one holds its lock file (a stale one is removed).
bool StartSlot(const std::string& route, unsigned slot) {
  const FileStatus lock = RemoveUnheldFile(GetVASPLockFileName(route, slot));
  if (lock != FileStatus::kOk && lock != FileStatus::kNotFound) return false;
  auto* argument = new std::string(VaspWorkerArgumentText(route, slot));
  if (!BeginWorkerThread(ThreadProcessVASPQ, argument)) {
    delete argument;
    WriteDebugLog(kVaspStarterTag, "Error starting thread");
    return false;
  }
  return true;
}

}  // namespace

unsigned StartMissingVaspWorkers() {
  std::vector<FolderEntry> folders;
  if (!FindFiles(GetVaspOutDirectory() + "*", &folders, false, FolderDetail::kDirectoriesOnly)) return 0;
  unsigned started = 0;
  for (const FolderEntry& folder : folders) {
    if (!folder.isDirectory || folder.name.empty() || folder.name[0] == '.') continue;
    if (GetVaspRouteIniPath(folder.name).empty()) continue;  // not a name a route can have
    if (!StartsWorkers(ParseVaspProtocol(ReadVaspRouteKey(folder.name, kVaspRouteSection, kVaspProtocolKey)))) continue;
    const std::string count = ReadVaspRouteKey(folder.name, kVaspRouteSection, kVaspThreadCountKey);
    unsigned threads = static_cast<unsigned>(strtoul(count.c_str(), nullptr, 10));
    if (threads == 0) threads = 1;
    for (unsigned slot = 0; slot < threads; ++slot) {
      if (StartSlot(folder.name, slot)) ++started;
    }
  }
  return started;
}

void ThreadStartVASPQ(void*) {
  ThreadFrame frame(kVaspStarterTag);
  WriteDebugLog(kVaspStarterTag, "Thread started");
  while (!RelayStopRequested()) {
    StartMissingVaspWorkers();
    Sleep(1000);
  }
  WriteDebugLog(kVaspStarterTag, "Thread ended");
}
