// The VASP queue worker: its start and shutdown, its cycle over the queue, and the steps
// of one entry (selection of this route's recipients, down-sizing, batches, settlement).
#include "relay/vasp/vasp_worker.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "foundation/alerts/alert_mail.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/debug_log.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/log/event_log.h"
#include "foundation/state/thread_frame.h"
#include "platform/quillon/quillon.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/adapt_message.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_main.h"
#include "relay/vasp/recipient_headers.h"
#include "relay/vasp/vasp_listener.h"
#include "relay/vasp/vasp_retry.h"
#include "relay/vasp/vasp_settlement.h"
#include "relay/vasp/vasp_worker_modem.h"

namespace {

constexpr const char* kVaspWorkerTag = "ThreadProcessVASPQ";
// The largest picture sizes the down-sizing tries in turn, while the message is too big.
constexpr int kDownSizeSteps[] = {2048, 1800, 1200, 640, 300};

// ---- Live workers ----------------------------------------------------------------------------

struct WorkerKey {
  std::string route;  // letter case folded
  unsigned slot;
  bool operator<(const WorkerKey& other) const {
    return route != other.route ? route < other.route : slot < other.slot;
  }
};

std::mutex g_workersLock;
std::map<WorkerKey, std::shared_ptr<std::atomic<bool>>> g_endFlags;
std::atomic<int> g_running{0};

std::string VaspWorkerFolded(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

// Registers the worker for the test hook while it lives.
class LiveWorker {
 public:
  LiveWorker(const std::string& route, unsigned slot) : key_{VaspWorkerFolded(route), slot} {
    flag_ = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> lock(g_workersLock);
    g_endFlags[key_] = flag_;
    ++g_running;
  }
  ~LiveWorker() {
    std::lock_guard<std::mutex> lock(g_workersLock);
    auto it = g_endFlags.find(key_);
    if (it != g_endFlags.end() && it->second == flag_) g_endFlags.erase(it);
    --g_running;
  }
  LiveWorker(const LiveWorker&) = delete;
  LiveWorker& operator=(const LiveWorker&) = delete;

 private:
  WorkerKey key_;
  std::shared_ptr<std::atomic<bool>> flag_;
};

bool EndRequested(const VaspWorkerState& worker) {
  std::lock_guard<std::mutex> lock(g_workersLock);
  auto it = g_endFlags.find(WorkerKey{VaspWorkerFolded(worker.routeName), worker.slot});
  return it != g_endFlags.end() && it->second->load();
}

// ---- Entry steps -------------------------------------------------------------------------------

bool HasTypeSuffix(const std::string& text, size_t* at) {
  const char* found = FindNoCase(text.c_str(), "/TYPE=");
  if (found == nullptr) return false;
  *at = static_cast<size_t>(found - text.c_str());
  return true;
}

// The To, Cc and Bcc addresses of the PDU's own headers, for branches that list them.
void CollectHeaderRecipients(VaspQueuedFile& entry) {
  entry.headerRecipientList.clear();
  const unsigned char* start = entry.message.data();
  ParseMMSRecipientHeaders(start, start + entry.message.size(), &entry.headerRecipientList);
}

// The 14-digit local time of the last attempt; 1 January 2000 when it is not one.
LocalTime ParseRetryTime(const std::string& text) {
  LocalTime time;
  time.year = 2000;
  time.month = 1;
  time.day = 1;
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return time;
  auto number = [&text](size_t at, size_t length) {
    return static_cast<uint16_t>(strtoul(text.substr(at, length).c_str(), nullptr, 10));
  };
  time.year = number(0, 4);
  time.month = number(4, 2);
  time.day = number(6, 2);
  time.hour = number(8, 2);
  time.minute = number(10, 2);
  time.second = number(12, 2);
  return time;
}

bool RetryDelayPassed(const VaspQueuedFile& entry) {
  const std::string count = MemIniGetString(kVaspRetryInfoSection, kVaspRetryCountKey, "0", 32, &entry.ini.text);
  const uint32_t retries = static_cast<uint32_t>(strtoul(count.c_str(), nullptr, 10));
  if (retries == 0) return true;
  const std::string last = MemIniGetString(kVaspRetryInfoSection, kVaspLastRetryTimeKey, "", 32, &entry.ini.text);
  return IsVASPRetryDelayElapsed(retries, ParseRetryTime(last));
}

uint32_t RandomWord() {
  uint32_t value = 0;
  if (getrandom(&value, sizeof(value), 0) != sizeof(value)) value = static_cast<uint32_t>(MonotonicMs() * 2654435761u);
  return value;
}

void ReadRouting(VaspQueuedFile& entry) {
  entry.messageId = MemIniGetString(kVaspRoutingSection, kVaspMessageIdKey, "", 250, &entry.ini.text);
  if (entry.messageId.empty()) {
    char id[300];
    snprintf(id, sizeof(id), "%08X.%08X@%s", RandomWord(), RandomWord(), GetMMSHostName().c_str());
    entry.messageId = id;
  }
  entry.messageIdLocal = entry.messageId.substr(0, entry.messageId.find('@'));
  entry.senderAddress = MemIniGetString(kVaspRoutingSection, kVaspSenderAddressKey, "", 250, &entry.ini.text);
  size_t suffix = 0;
  const bool typed = HasTypeSuffix(entry.senderAddress, &suffix);
  entry.senderBare = typed ? entry.senderAddress.substr(0, suffix) : entry.senderAddress;
  if (!entry.senderAddress.empty() && !typed && entry.senderAddress.find('@') == std::string::npos) {
    entry.senderAddress += "/TYPE=PLMN";
  }
  entry.routeBySender = MemIniGetString(kVaspRoutingSection, kVaspRouteBySenderKey, "", 250, &entry.ini.text);
  entry.messageType = GetMMSMessageType(entry.message.data(), entry.message.size());
}

// True when no route of the list is a valid outbound MMS route (names looked at in order
// until one is valid).
bool NoValidRouteIn(std::string_view routeList) {
  size_t start = 0;
  while (start <= routeList.size()) {
    size_t end = routeList.find(':', start);
    if (end == std::string_view::npos) end = routeList.size();
    const std::string_view name = routeList.substr(start, end - start);
    if (!name.empty() && IsValidMMSRoute(name)) return false;
    start = end + 1;
  }
  return true;
}

bool ServesRecipient(const VaspWorkerState& worker, const VaspQueuedFile& entry, const VaspRecipientLine& line) {
  if (line.hasRouteList && VaspRouteListNames(line.routeList, worker.routeName)) return true;
  if (line.hasRouteList && !NoValidRouteIn(line.routeList)) return false;
  const std::string& sender = entry.routeBySender.empty() ? entry.senderAddress : entry.routeBySender;
  std::string chosen;
  return CheckOutboundRouting(sender, line.address, worker.routeName, false, true, &chosen);
}

// Fills the recipient lists; false when the section is empty.
bool SelectRecipients(const VaspWorkerState& worker, VaspQueuedFile& entry) {
  const std::vector<std::string> lines =
      MemIniGetSection(kVaspRecipientsSection, entry.ini.text.size() + 1024, &entry.ini.text);
  if (lines.empty()) return false;
  CollectHeaderRecipients(entry);
  for (const std::string& text : lines) {
    VaspRecipientLine line;
    if (!ParseVaspRecipientLine(text, &line)) continue;
    if (!ServesRecipient(worker, entry, line)) continue;
    entry.recipientList.push_back(line.address);
    entry.recipientKeyList.push_back(line.key);
  }
  return true;
}

uint64_t DescriptorSize(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

bool ReadWholeDescriptor(int fd, std::vector<unsigned char>* out) {
  const uint64_t size = DescriptorSize(fd);
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  *out = std::move(bytes);
  return true;
}

// Fits the message to the route's MaxSize by shrinking its pictures step by step. The stored
// file stays as it is: the adapted copy is sent, and made again at a later attempt.
void DownSize(const VaspWorkerState& worker, VaspQueuedFile& entry) {
  const uint64_t limit = worker.settings.maxSizeBytes;
  if (limit == 0 || entry.message.size() <= limit) return;
  const uint64_t before = entry.message.size();
  // A second descriptor of the claimed file: the adaptation closes the one it is given, and
  // the claim's lock must stay with the entry.
  int work = dup(entry.files.mms.Fd());
  if (work < 0) return;
  lseek(work, 0, SEEK_SET);
  uint64_t size = before;
  for (int pixels : kDownSizeSteps) {
    if (size <= limit) break;
    ConvertMMSFileForUAProf(&work, -1, 0, pixels, pixels);
    size = DescriptorSize(work);
  }
  WriteDebugLogF(kVaspWorkerTag, "Down sized MMS message from %u to %u bytes.  Max size for route is %u bytes.",
                 static_cast<unsigned>(before), static_cast<unsigned>(size), static_cast<unsigned>(limit));
  if (size < before) {
    std::vector<unsigned char> smaller;
    if (ReadWholeDescriptor(work, &smaller)) entry.message = std::move(smaller);
  }
  close(work);
}

// The branch of the route for a batch, in the order of VaspBranchKind; null when none applies.
VaspBranchFunction ChooseBranch(const VaspRouteSettings& settings) {
  if (settings.server.empty()) return nullptr;
  switch (settings.protocol) {
    case VaspProtocol::kMM7:
      if (settings.annyWay) return GetVaspBranch(VaspBranchKind::kAnnyWay);
      if (settings.logicaCmg) return GetVaspBranch(VaspBranchKind::kLogicaCMG);
      if (settings.phpMultipartPost) return GetVaspBranch(VaspBranchKind::kPHPMultipartPost);
      return GetVaspBranch(VaspBranchKind::kMM7);
    case VaspProtocol::kMM4:
      return GetVaspBranch(VaspBranchKind::kMM4);
    case VaspProtocol::kMM1:
      return GetVaspBranch(VaspBranchKind::kMM1);
    case VaspProtocol::kEAIF:
      return GetVaspBranch(VaspBranchKind::kEAIF);
    case VaspProtocol::kEricssonMM7:
      return GetVaspBranch(VaspBranchKind::kEricssonMM7);
    default:
      return nullptr;
  }
}

// False when the worker had to stop before the first batch.
bool SendBatches(VaspWorkerState& worker, VaspQueuedFile& entry) {
  const size_t count = entry.recipientList.size();
  size_t perBatch = worker.settings.maxRecips == 0 ? 1 : worker.settings.maxRecips;
  if (entry.messageType == kMmsTypeDeliveryInd) perBatch = 1;
  entry.subject.clear();
  bool any = false;
  for (size_t first = 0; first < count && !VaspWorkerStopping(worker);) {
    any = true;
    VaspBatch batch;
    batch.first = first;
    batch.end = std::min(count, first + perBatch);
    batch.server = worker.settings.server;
    WaitVASPSendLimit(worker.sendLimiter);
    const uint64_t limit = worker.settings.maxSizeBytes;
    if (limit != 0 && entry.message.size() > limit) {
      entry.tooBig = true;
      worker.sendErrorCount = 1;
    } else if (VaspBranchFunction branch = ChooseBranch(worker.settings)) {
      branch(worker, entry, batch);
    } else {
      entry.lastErrorText = "Invalid ORLIX route for VASP " + worker.routeName;
      WriteDebugLog(kVaspWorkerTag, entry.lastErrorText.c_str());
      ++worker.connectErrorCount;
    }
    first = batch.end;
  }
  return any;
}

// The entry's end: deleted when no recipient is left, else written back when changed.
void FinishEntry(VaspQueuedFile& entry) {
  if (VaspEntryHasNoRecipients(entry.ini.text)) {
    entry.ini.text.clear();
    DeleteVaspQueueEntry(&entry.files, &entry.ini);
  } else {
    CloseVaspQueueEntry(&entry.files, &entry.ini);
  }
}

void ProcessEntry(VaspWorkerState& worker, const std::string& folder, const std::string& relativePath) {
  if (VASPSkipQFind(&worker.skipList, relativePath) != nullptr) {
    Sleep(0);
    return;
  }
  VaspQueuedFile entry;
  if (OpenVaspQueueEntry(folder, relativePath, &entry.files) != VaspEntryOpen::kOpened) return;
  WriteDebugLog(kVaspWorkerTag, entry.files.iniPath.c_str());
  if (!ReadVaspEntryIni(entry.files, &entry.ini)) return;  // closed and released on return
  if (!RetryDelayPassed(entry)) return;
  WriteDebugLog(kVaspWorkerTag, relativePath.c_str());

  if (!ReadVaspEntryMessage(entry.files, &entry.message)) {
    entry.lastErrorText = "message file access error";
    WriteDebugLog(kVaspWorkerTag, entry.lastErrorText.c_str());
    ++worker.connectErrorCount;
    SettleVaspRouteErrors(worker, entry);
    CloseVaspQueueEntry(&entry.files, &entry.ini);
    return;
  }
  WriteDebugLogF(kVaspWorkerTag, "Message size = %u", static_cast<unsigned>(entry.message.size()));
  ReadRouting(entry);

  if (!SelectRecipients(worker, entry)) {
    FinishEntry(entry);  // nothing left for anyone: the pair goes
    return;
  }
  if (entry.recipientList.empty()) {
    VASPSkipQAdd(&worker.skipList, relativePath);
    CloseVaspQueueEntry(&entry.files, &entry.ini);
    return;
  }
  WriteDebugLogF(kVaspWorkerTag, "recipArray count = %u", static_cast<unsigned>(entry.recipientList.size()));
  DownSize(worker, entry);
  if (!SendBatches(worker, entry)) {
    CloseVaspQueueEntry(&entry.files, &entry.ini);  // untouched: the next start takes it up
    return;
  }
  SettleVaspEntry(worker, entry);
  FinishEntry(entry);
}

// ---- Cycle -----------------------------------------------------------------------------------

void CloseDeadKeepAlive(VaspWorkerState& worker) {
  if (worker.keepAlive.socket >= 0 && !IsSocketConnected(worker.keepAlive.socket)) {
    CloseVaspKeepAlive(worker, "closing keep-alive connection");
  }
}

// An MM4 peer is told goodbye before its idle connection is closed.
void SayQuit(VaspWorkerState& worker) {
  WriteDebugLog(kVaspWorkerTag, "QUIT");
  if (!SendLine(worker.keepAlive.socket, worker.keepAlive.tls, "QUIT")) return;
  std::string reply;
  WaitForSMTPReply(worker.keepAlive.socket, worker.keepAlive.tls, &reply, 10, false);
  WriteDebugLog(kVaspWorkerTag, reply.c_str());
}

void Idle(VaspWorkerState& worker) {
  if (worker.keepAlive.socket >= 0) {
    const int64_t now = CurrentPosixTime();
    if (worker.idleSince == 0) {
      worker.idleSince = now;
    } else if (now - worker.idleSince > static_cast<int64_t>(worker.settings.keepAliveTimeout)) {
      if (worker.settings.protocol == VaspProtocol::kMM4 && IsSocketConnected(worker.keepAlive.socket)) {
        SayQuit(worker);
      }
      CloseVaspKeepAlive(worker, "closing keep-alive connection");
    }
  }
  if (!Mm1ModemMayBeKept(worker)) {
    // Another user waits for the modem: it is given back before the worker waits again.
    CloseVaspKeepAlive(worker, "closing keep-alive connection");
    GiveBackMm1Modem(worker, "#3");
  } else if (worker.wakeEvent == nullptr) {
    Sleep(1000);
  } else if (WaitForEvent(worker.wakeEvent, 1000)) {
    WriteDebugLog("Debug", "Signaled");
    Sleep(5);
  }
}

void RunCycle(VaspWorkerState& worker) {
  while (!VaspWorkerStopping(worker)) {
    worker.retryLimit = GetVASPRetryMaxAttempts();
    if (!RefreshVaspWorkerSettings(worker)) break;
    worker.processedCount = 0;
    ProcessVaspQueuePass(worker);
    CloseDeadKeepAlive(worker);
    if (worker.processedCount != 0) {
      Sleep(1);
      worker.idleSince = 0;
      continue;
    }
    Idle(worker);
  }
}

void Shutdown(VaspWorkerState& worker) {
  VASPSkipQDestroy(&worker.skipList);
  CloseVaspKeepAlive(worker, "closing keep-alive connection");
  ReleaseMm1Modem(worker);
  if (worker.sendLimiter != nullptr) ReleaseVASPSendLimiter(worker.routeName);
  worker.sendLimiter = nullptr;
  if (worker.wakeEvent != nullptr) CloseEventForInterface(worker.wakeEvent);
  worker.wakeEvent = nullptr;
}

EventHandle OpenWakeEvent(const std::string& route) {
  EventHandle event = CreateEventForInterface("VASPOut", route.c_str());
  return event != nullptr ? event : OpenEventForInterface("VASPOut", route.c_str());
}

}  // namespace

std::string VaspWorkerArgumentText(std::string_view route, unsigned slot) {
  std::string text(route);
  if (slot > 0) text += "," + std::to_string(slot);
  return text;
}

void SplitVaspWorkerArgument(std::string_view text, std::string* route, unsigned* slot) {
  const size_t comma = text.find(',');
  *route = std::string(text.substr(0, comma));
  *slot = comma == std::string_view::npos
              ? 0
              : static_cast<unsigned>(strtoul(std::string(text.substr(comma + 1)).c_str(), nullptr, 10));
}

std::string GetVASPLockDirectory() {
  // Machine-private and written while the relay runs, so never in the program folder, which the
  // service's user may not write.
  char privateData[kQuillonPathSize] = "";
  GetPrivateDataDirectory(privateData);
  const std::string folder = std::string(privateData) + "VASPLOCK/";
  mkdir(folder.c_str(), 0770);
  return folder;
}

std::string GetVASPLockFileName(std::string_view route, unsigned slot) {
  std::string name = GetVASPLockDirectory() + std::string(route);
  if (slot != 0) name += std::to_string(slot);
  return name + ".LCK";
}

bool IsValidMMSRoute(std::string_view route) {
  if (!GetVaspRouteIniPath(route).empty()) {
    struct stat info {};
    if (stat(GetVaspRouteIniPath(route).c_str(), &info) == 0) {
      switch (ParseVaspProtocol(ReadVaspRouteKey(route, kVaspRouteSection, kVaspProtocolKey))) {
        case VaspProtocol::kMM1:
        case VaspProtocol::kMM4:
        case VaspProtocol::kMM7:
        case VaspProtocol::kEricssonMM7:
        case VaspProtocol::kEAIF:
          return true;
        default:
          break;
      }
    }
  }
  WriteDebugLog("InvalidMMSRoute", std::string(route).c_str());
  return false;
}

bool VaspWorkerStopping(const VaspWorkerState& worker) { return RelayStopRequested() || EndRequested(worker); }

bool RefreshVaspWorkerSettings(VaspWorkerState& worker) {
  const VaspSettingsLoad load = LoadVaspRouteSettings(worker.routeName, &worker.settingsTime, &worker.settings);
  if (load == VaspSettingsLoad::kLoaded && worker.slot >= worker.settings.threadCount) return false;
  if (load != VaspSettingsLoad::kMissing) LoadVASPOutTickDelay(worker.sendLimiter, worker.settings.sendLimit);
  return true;
}

void ProcessVaspQueuePass(VaspWorkerState& worker) {
  VASPSkipQClearFlags(&worker.skipList);
  const std::string folder = GetVASPQueueDirectory();
  std::vector<std::string> entries;
  ScanVaspQueue(folder, &entries);
  for (const std::string& relativePath : entries) {
    if (VaspWorkerStopping(worker)) break;
    ProcessEntry(worker, folder, relativePath);
  }
  VASPSkipQClean(&worker.skipList);
  VASPSkipQSort(&worker.skipList);
}

namespace {

// A lock file that cannot be made keeps every worker of the route from running while its
// messages wait; the starter tries again every second, so the event log says so once a minute.
void ReportUnusableLockFile(const std::string& route, const std::string& path) {
  static EventRateLimit limit;
  const int error = errno;
  if (!limit.Allow()) return;
  const std::string text = "ORLIX Route '" + EscapeLineValue(route) + "' cannot send: unable to create its lock file " +
                           EscapeLineValue(path) + " (" + strerror(error) + ")";
  WriteDebugLog(kVaspWorkerTag, text.c_str());
  ReportEventToLog(kEventError, text.c_str());
}

}  // namespace

void ThreadProcessVASPQ(void* argument) {
  if (argument == nullptr) return;
  std::unique_ptr<std::string> text(static_cast<std::string*>(argument));
  ThreadFrame frame(kVaspWorkerTag);
  WriteDebugLog(kVaspWorkerTag, "Thread started");
  VaspWorkerState worker;
  SplitVaspWorkerArgument(*text, &worker.routeName, &worker.slot);

  SharedFile lockFile;
  const std::string lockPath = GetVASPLockFileName(worker.routeName, worker.slot);
  const FileStatus held = HoldLockFile(lockPath, &lockFile);
  if (held != FileStatus::kOk) {
    if (held != FileStatus::kInUse) ReportUnusableLockFile(worker.routeName, lockPath);
    WriteDebugLog(kVaspWorkerTag, "Thread ended");
    return;  // another worker has the slot, or none can have it
  }
  LiveWorker live(worker.routeName, worker.slot);
  worker.sendLimiter = GetVASPSendLimiter(worker.routeName);

  const VaspProtocol protocol =
      ParseVaspProtocol(ReadVaspRouteKey(worker.routeName, kVaspRouteSection, kVaspProtocolKey));
  if (protocol == VaspProtocol::kSMS || protocol == VaspProtocol::kSMSPush) {
    RunSmsLinkListener(worker, protocol);
  } else {
    worker.wakeEvent = OpenWakeEvent(worker.routeName);
    RunCycle(worker);
  }
  Shutdown(worker);
  if (!EndRequested(worker)) lockFile.Close();  // removes the lock file while still holding it
  else lockFile.Abandon();                      // a test's "crash": the file stays behind
  WriteDebugLog(kVaspWorkerTag, "Thread ended");
}

void EndVaspWorkerForTest(std::string_view route, unsigned slot) {
  std::lock_guard<std::mutex> lock(g_workersLock);
  auto it = g_endFlags.find(WorkerKey{VaspWorkerFolded(route), slot});
  if (it != g_endFlags.end()) it->second->store(true);
}

int RunningVaspWorkerCount() { return g_running.load(); }
