// The queue pass every connection seat repeats while its link is open: walk the outbound
// queue folders, pick the files this connection may carry, decide, pace, submit and record.
//
// Subtle: several seats walk the same folders at once, so nothing here trusts a listing: a
// file is claimed (exclusive, non-blocking) before it is loaded and simply skipped when the
// claim fails; and the segments of a "SAR-" group are taken in order, the next one chained
// straight after its predecessor left, never opened while an earlier one is still queued.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/debug_log.h"
#include "foundation/event_log.h"
#include "foundation/file_helpers.h"
#include "foundation/gateway_settings.h"
#include "foundation/phone_numbers.h"
#include "foundation/send_throttle.h"
#include "foundation/spool_directories.h"
#include "foundation/statistics.h"
#include "foundation/text_helpers.h"
#include "gateway/messaging/error_queue.h"
#include "gateway/messaging/local_users.h"
#include "gateway/messaging/message_file.h"
#include "gateway/messaging/queue_cache.h"
#include "gateway/messaging/queue_scan.h"
#include "gateway/messaging/retry_schedule.h"
#include "gateway/messaging/route_cache.h"
#include "gateway/messaging/route_choice.h"
#include "gateway/messaging/segment_locks.h"
#include "gateway/messaging/skip_list.h"
#include "gateway/smsc/connection_seat.h"
#include "gateway/smsc/queue_pass.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kOptionsTextLimit = 750;
constexpr size_t kFolderNameLimit = 500;
constexpr unsigned kRestartCheckEveryFiles = 256;
constexpr uint32_t kIdleWaitMs = 1000;

bool StopRequested() { return GetShutdownFlag() != 0; }

template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// True when the route names one of the four names the seat answers to (empty names never
// match).
bool IsOneOfSeatNames(const ConnectionSeat& seat, const char* route) {
  if (route == nullptr || route[0] == '\0') return false;
  for (const std::string* name :
       {&seat.connectionName, &seat.routeName, &seat.backupConnection, &seat.backupRoute}) {
    if (!name->empty() && EqualsNoCase(*name, route)) return true;
  }
  return false;
}

// What became of a file in steps 1 to 15.
enum class FileResult {
  kSkipped,  // left alone or passed on before acceptance: no after-file checks
  kHandedOver,  // in a window, completed later
  kWaiting,  // accepted but its segment group is incomplete
  kSent,
  kFailed,
};

// Step 9: a local user receives the message instead of the network. True when the file was
// handled (delivered and deleted, or kept after a failed copy).
bool DeliverToLocalUser(QueuePassState& pass, QueueFileWork& work) {
  SmsMessageRecord& record = *work.record;
  std::string user;
  if (!FindInboundSMSRoute(record.PhoneNumber, record.ServiceType, record.RouteToLocalUser,
                           &user)) {
    return false;
  }
  if (!WriteLocalUserInboundCopy(record, user, work.name)) {
    WriteDebugLogF(kQueuePassTag, "Unable to deliver %s to local user %s", work.name.c_str(),
                   user.c_str());
    work.file.Close();
    return true;
  }
  if (record.DuplicateMessageFor2Way == 0 && IsDuplicateUserMessagesFor2Way()) {
    record.DuplicateMessageFor2Way = 1;
    WriteDebugLog("Debug", pass.window != nullptr ? "Duplicating message (f)"
                                                  : "Duplicating message (e)");
    WriteDebugLog("Debug", user.c_str());
    // Counted before it appears, so a worker completing it at once leaves no count behind.
    IncrementStatCounter(SMSINQSIZE);
    if (WriteLocalUserInboundCopy(record, kInboundPseudoUser, work.name)) {
      if (g_Gateway.inboundSmsEvent != nullptr) SetEvent(g_Gateway.inboundSmsEvent);
    } else {
      DecrementStatCounter(SMSINQSIZE);
      WriteDebugLogF(kQueuePassTag, "Unable to duplicate %s for 2-way", work.name.c_str());
    }
  }
  CountLeftQueue(pass);
  DeleteClaimedQueueFile(work.file, work.path);
  MessageRoutesRemove(work.key.c_str());
  return true;
}

// Step 11 with the invalid flag: no connection at all may send the message.
void RejectWithoutRoute(QueuePassState& pass, QueueFileWork& work) {
  SmsMessageRecord& record = *work.record;
  static constexpr char kErrorText[] = "Error:  No SMSC defined to route message";
  const std::string status = std::string(kErrorText) + " -- SYSTEM";
  work.senderUsed = record.Sender;
  WritePassOutLine(work, work.messageId, status, true, "", "SYSTEM");
  char text[1024];
  snprintf(text, sizeof(text), "SMS message could not be sent to %s for %s, %s",
           record.PhoneNumber, record.SubmitUser, kErrorText);
  WriteDebugLog(kQueuePassTag, text);
  ReportEvent(kEventWarning, text);
  MoveToErrorQ(work.file.Fd(), work.path.c_str());
  if ((record.Flags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0) {
    WriteRejectedReceipt(work.file.Fd(), work.name, "SYSTEM", record.SubmitUser, record.Sender,
                         record.PhoneNumber, 11, record.Data);
  }
  DeleteClaimedQueueFile(work.file, work.path);
  MessageRoutesRemove(work.key.c_str());
  IncrementStatCounter(SMSFAILED);
  CountLeftQueue(pass);
}

// Passes the file on to the connections that may carry it (steps 6 and 11).
void PassOn(QueuePassState& pass, QueueFileWork& work) {
  MessageRoutesAddFromMessage(work.key.c_str(), *work.record);
  work.file.Close();
  if (pass.options->useExperimentalLogic) SkipQAdd(&pass.seat.skipQueue, work.key.c_str());
  if (pass.options->useSleepAPI && pass.passCount == 0) Sleep(0);
}

// Step 12 d to f: recipient and sender rules and the options text.
void PrepareSubmission(QueueFileWork& work) {
  SmsMessageRecord& record = *work.record;
  CleanPhoneNumber(record.PhoneNumber);
  if (!work.link.outRecipPrefixConvert.empty()) {
    ApplyPrefixConvert(record.PhoneNumber, sizeof(record.PhoneNumber),
                       work.link.outRecipPrefixConvert.c_str());
  }
  if (!work.link.outSenderPrefixConvert.empty()) {
    ApplyPrefixConvert(record.Sender, sizeof(record.Sender),
                       work.link.outSenderPrefixConvert.c_str());
  }

  std::string options = record.SMPPOptions;
  auto append = [&options](const char* key, const char* value) {
    if (value[0] == '\0') return;
    if (!options.empty()) options += "; ";
    options += key;
    options += value;
  };
  append("LocalUser=", record.SubmitUser);
  append("ServiceType=", record.ServiceType);
  append("Validity=", record.Validity);
  if (options.size() > kOptionsTextLimit) options.resize(kOptionsTextLimit);
  work.options = std::move(options);

  const std::string& list = work.link.senderAddress;
  if (record.Sender[0] != '\0' &&
      (work.link.senderAddressOverride || IsInCommaList(record.Sender, list.c_str()))) {
    work.senderUsed = record.Sender;
  } else {
    work.senderUsed = list.substr(0, list.find(','));
  }
}

// Step 12 g and h: the send interval and the global pacing, servicing the link meanwhile.
void PaceSubmission(ConnectionSeat& seat, QueuePassWindow* window) {
  auto service = [&seat, window] {
    if (seat.kind->serviceWhilePacing) seat.kind->serviceWhilePacing(seat);
    if (window != nullptr) window->CompleteWhilePacing();
  };
  while (!StopRequested() && !seat.linkFailure &&
         !IntervalElapsed(seat.sendIntervalMs, &seat.lastSendStamp)) {
    service();
    Sleep(0);
  }
  while (!StopRequested() && !seat.linkFailure && !ThrottleCheckSend()) {
    service();
    Sleep(1);
  }
}

// Steps 1 to 15 for one file.
FileResult HandleQueueFile(QueuePassState& pass, const std::string& name) {
  ConnectionSeat& seat = pass.seat;
  const GatewayOptions& options = *pass.options;
  const char* connection = seat.connectionName.c_str();

  // 1.
  if (options.debug2) WriteDebugLog(connection, name.c_str());

  // 2. Selection.
  QueueFileWork work;
  work.name = name;
  work.key = pass.folder.empty() ? name : pass.folder + "/" + name;
  work.path = pass.folderPath + name;
  if (SkipQFind(&seat.skipQueue, work.key.c_str()) != nullptr) {
    if (options.useSleepAPI) Sleep(0);
    return FileResult::kSkipped;
  }
  if (!IsMessageForConnection(work.key.c_str(), seat.routeName.c_str(), connection,
                              seat.backupConnection.c_str(), seat.backupRoute.c_str(),
                              &work.routeCacheFlag)) {
    if (options.useExperimentalLogic) SkipQAdd(&seat.skipQueue, work.key.c_str());
    return FileResult::kSkipped;
  }
  if (!pass.chain && !pass.resubmit && !AllPriorSegmentsSent(pass.folderPath.c_str(), name.c_str())) {
    return FileResult::kSkipped;
  }
  if (ClaimFile(work.path, &work.file) != FileStatus::kOk) return FileResult::kSkipped;

  // 3. Load.
  work.messageId = FileBaseName(name);
  work.record = pass.record.get();
  SmsMessageRecord& record = *work.record;
  LoadSMSMessage(work.file.Fd(), &record);
  work.loadedRecipient = record.PhoneNumber;

  // 4. Link defaults.
  if (seat.kind->passSettings) work.link = seat.kind->passSettings(seat);
  if (record.Validity[0] == '\0' && !work.link.validity.empty()) {
    CopyField(record.Validity, work.link.validity);
  }
  if (work.link.blockDeliveryReceiptRequest) {
    record.Flags &= ~(kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested);
  }

  // 5. No recipient: nothing can be sent, the file goes without a log line.
  if (record.PhoneNumber[0] == '\0') {
    WriteDebugLogF(kQueuePassTag, "No recipient in %s, deleted", name.c_str());
    CountLeftQueue(pass);
    DeleteClaimedQueueFile(work.file, work.path);
    MessageRoutesRemove(work.key.c_str());
    return FileResult::kSkipped;
  }

  // 6. A fixed route of another connection.
  if (record.SMSCRoute[0] != '\0' && !CheckInvalidRoute(record.SMSCRoute, &work.invalidRoute) &&
      !IsOneOfSeatNames(seat, record.SMSCRoute)) {
    PassOn(pass, work);
    return FileResult::kSkipped;
  }

  // 7. An earlier file to the same number met a full queue and still waits.
  if (CheckQueueFullByNumber(record.PhoneNumber, connection, work.key.c_str())) {
    work.file.Close();
    return FileResult::kSkipped;
  }

  // 8. Retry time not reached.
  if (!pass.resubmit && record.RetryCount != 0 &&
      !IsRetryDelayElapsed(record.RetryCount, &record.LastRetryTime, connection)) {
    work.file.Close();
    return FileResult::kSkipped;
  }

  // 9. Local user.
  if (!work.invalidRoute && DeliverToLocalUser(pass, work)) return FileResult::kSkipped;

  // 10. Acceptance.
  bool accepted = false;
  if (!work.invalidRoute) {
    const std::string& routeSeat =
        seat.backupConnection.empty() ? seat.connectionName : seat.backupConnection;
    accepted = IsOneOfSeatNames(seat, record.SMSCRoute) || work.routeCacheFlag ||
               CheckPreferredRoute(record.SubmitUser, record.Sender, record.PhoneNumber,
                                   record.Binary != 0, record.ServiceType, routeSeat.c_str(),
                                   &work.invalidRoute);
    if (accepted) {
      accepted = SARLockAcquire(name.c_str(), pass.folder.c_str(), connection,
                                &work.groupLock) != 0;
    }
  }

  // 11. Not accepted.
  if (!accepted) {
    if (options.debug2) {
      WriteDebugLogF(kQueuePassTag, "%s not a supported route for %s", record.PhoneNumber,
                     connection);
    }
    if (work.invalidRoute) {
      RejectWithoutRoute(pass, work);
    } else {
      PassOn(pass, work);
    }
    if (pass.window != nullptr) pass.window->AfterNotAccepted();
    return FileResult::kSkipped;
  }

  // 12. Preparation.
  SubmitRequest request;
  request.message = &record;
  request.fileName = name;
  request.folderPath = pass.folderPath;
  request.path = work.path;
  request.localMessageId = work.messageId;

  // A window is never chosen where segments are merged.
  if (seat.kind->mergeSegments && pass.window == nullptr) {
    const MergeResult merge = seat.kind->mergeSegments(seat, request, &work.otherSegments);
    if (merge == MergeResult::kWaiting) {
      SARLockRelease(name.c_str(), pass.folder.c_str(), connection, true, &work.groupLock);
      work.file.Close();
      WriteDebugLogF(kQueuePassTag, "Waiting on incomplete message %s...", name.c_str());
      return FileResult::kWaiting;
    }
    work.merged = merge == MergeResult::kMerged;
  }

  WriteDebugLogF(kQueuePassTag, "Processing %s...", name.c_str());
  const bool blockReceipt =
      work.link.blockDeliveryReceipt && (record.Flags & kSmsFlagIsReceipt) != 0;

  PrepareSubmission(work);
  request.senderUsed = work.senderUsed;
  request.options = work.options;

  if (blockReceipt) {
    work.outcome = SubmitOutcome{};
  } else if (pass.window != nullptr) {
    pass.window->BeforeSubmission(pass);
    PaceSubmission(seat, pass.window);
    if (!pass.window->HandOver(pass, work, request)) {
      SARLockRelease(name.c_str(), pass.folder.c_str(), connection, true, &work.groupLock);
      work.file.Close();
      return FileResult::kSkipped;
    }
    return FileResult::kHandedOver;
  } else {
    PaceSubmission(seat, nullptr);
    if (seat.kind->submit) {
      work.outcome = seat.kind->submit(seat, request);
    } else {
      work.outcome.code = -1;
      work.outcome.errorText = "No submission for this kind of link";
    }
  }

  // 13 to 15. Outcome.
  bool sent = work.outcome.code == 0;
  FailureOutcome failure = FailureOutcome::kRetried;
  std::string newRoute;
  if (sent) {
    CompleteSentFile(pass, work);
  } else {
    failure = CompleteFailedFile(pass, work, &newRoute);
  }
  if (work.merged) CompleteMergedSegments(pass, work, sent, failure, newRoute);
  const bool keptForRetry = !sent && failure == FailureOutcome::kRetried;
  SARLockRelease(name.c_str(), pass.folder.c_str(), connection, keptForRetry, &work.groupLock);
  return sent ? FileResult::kSent : FileResult::kFailed;
}

// Step 17 a to d after a file the pass acted on; true when the folder ends.
bool AfterFileChecks(QueuePassState& pass, bool failed) {
  ConnectionSeat& seat = pass.seat;
  if (pass.window != nullptr) {
    pass.window->LinkCheckAfterFile();
  } else if (seat.kind->linkCheckAfterFile) {
    seat.kind->linkCheckAfterFile(seat, failed);
  }
  unsigned forcedCounter = 0;
  if (!seat.restart && !CheckLinkLimits(seat, &forcedCounter).empty()) seat.restart = true;
  if (pass.folderCount != 0 && pass.folderCount % kRestartCheckEveryFiles == 0) {
    RunRestartChecks(seat, true);
  }
  const unsigned threshold = pass.options->userQueueThreshold;
  if (!pass.folder.empty() && threshold != 0 && pass.folderCount > threshold) return true;
  return QueuePassShouldStop(seat);
}

// Runs the file steps for one listed file, following a segment chain; true when the folder
// ends.
bool RunFileSteps(QueuePassState& pass, std::string name) {
  for (;;) {
    const FileResult result = HandleQueueFile(pass, name);
    if (result == FileResult::kSkipped) {
      pass.chain = false;
      return QueuePassShouldStop(pass.seat);
    }
    // 16. The next segment of the group just sent, without listing again (not for a
    // resubmitted file: its group went on without it).
    const bool gone = result == FileResult::kSent ||
                      (result == FileResult::kHandedOver && !pass.resubmit);
    if (gone && StartsWithNoCase(name, "SAR-") &&
        CheckAdditionalLongMessageSegments(pass.folderPath.c_str(), &name) != 0) {
      pass.chain = true;
      continue;
    }
    pass.chain = false;
    return AfterFileChecks(pass, result == FileResult::kFailed);
  }
}

bool FolderHasQueueFiles(const std::string& folderPath) {
  std::vector<FolderEntry> entries;
  if (!FindFiles(folderPath + "*.REQ", &entries, false, FolderDetail::kNamesAndTypes)) {
    return false;
  }
  for (const FolderEntry& entry : entries) {
    if (!entry.isDirectory) return true;
  }
  return false;
}

// A window's throttled files, taken before the next listed file; true when the folder ends.
bool RunResubmissions(QueuePassState& pass) {
  std::string folder;
  std::string name;
  uint32_t count = 0;
  while (pass.window->NextResubmit(&folder, &name, &count)) {
    const std::string listedFolder = pass.folder;
    const std::string listedPath = pass.folderPath;
    const bool listedMms = pass.mmsFolder;
    pass.folder = folder;
    pass.folderPath = folder.empty() ? pass.base : pass.base + folder + "/";
    pass.mmsFolder = StartsWithNoCase(folder, "MMSQ__");
    pass.resubmit = true;
    pass.resubmitCount = count;
    pass.chain = false;
    WriteDebugLog("CheckThrottleResubmitQ", (pass.folderPath + name).c_str());
    WriteDebugLog("isThrottleResubmit", (pass.folderPath + name).c_str());
    const bool ends = RunFileSteps(pass, name);
    pass.resubmit = false;
    pass.resubmitCount = 0;
    pass.folder = listedFolder;
    pass.folderPath = listedPath;
    pass.mmsFolder = listedMms;
    if (ends) return true;
  }
  return false;
}

// Step 3 d and e for one folder.
void WalkFolder(QueuePassState& pass, const FolderEntry& folderEntry) {
  QueueScanHook();
  FolderEntry entry;
  QCacheSearch* files = QCacheFindFirstFile(pass.folderPath + "*.REQ", &entry, folderEntry);
  for (bool more = files != nullptr; more; more = QCacheFindNextFile(files, &entry)) {
    if (entry.isDirectory) continue;
    if (pass.window != nullptr && RunResubmissions(pass)) break;
    if (RunFileSteps(pass, entry.name)) break;
  }
  QCacheFindCloseFile(files);
  pass.chain = false;

  if (!pass.folder.empty() && !FolderHasQueueFiles(pass.folderPath)) {
    RemoveOldEmptyDirectory(pass.folderPath.substr(0, pass.folderPath.size() - 1).c_str());
  }
}

// One pass; returns the number of messages sent.
unsigned RunPass(ConnectionSeat& seat, QueuePassWindow* window) {
  QueuePassState pass(seat);
  pass.options = GatewayOptionsSnapshot();
  pass.window = window;
  if (window != nullptr) window->StartPass();
  const char* connection = seat.connectionName.c_str();

  // 1. Reset.
  seat.restartScan = false;
  SkipQResetSeen(&seat.skipQueue);
  SetLinkErrorFile(connection, nullptr);

  // 2. Base folder.
  char base[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(base, nullptr, nullptr, 0, nullptr)) {
    WriteDebugLog(kQueuePassTag, "No outbound queue folder");
    return 0;
  }
  pass.base = base;

  // 3. Folders.
  FolderEntry entry;
  QCacheSearch* folders = QCacheFindFirstDir(pass.base + "*", &entry);
  for (bool more = folders != nullptr; more; more = QCacheFindNextDir(folders, &entry)) {
    if (!entry.isDirectory || entry.name == "..") continue;
    if (entry.name.size() > kFolderNameLimit) continue;
    if (IsDifferentQueueFolder(pass.folder.c_str(), entry.name.c_str())) pass.folderCount = 0;
    pass.folder = entry.name == "." ? std::string() : entry.name;
    pass.folderPath = pass.folder.empty() ? pass.base : pass.base + pass.folder + "/";
    pass.mmsFolder = StartsWithNoCase(pass.folder, "MMSQ__");

    const bool otherRoute = IsOtherRouteQueueFolder(
        pass.folder.c_str(), seat.routeName.c_str(), connection, seat.backupConnection.c_str(),
        seat.backupRoute.c_str());
    if (window != nullptr) window->BeforeFolder(pass);
    if (!otherRoute && !seat.receiveOnly) WalkFolder(pass, entry);
    if (window != nullptr) window->AfterFolder();

    RunRestartChecks(seat, true);
    if (QueuePassShouldStop(seat) || StopRequested()) break;
  }
  QCacheFindCloseDir(folders);

  // 4. Link upkeep and the skip queue.
  if (window != nullptr) {
    window->EndOfPass(pass.passCount);
  } else if (seat.kind->endOfPassUpkeep) {
    seat.kind->endOfPassUpkeep(seat, pass.passCount);
  }
  if (!seat.linkFailure) SkipQClean(&seat.skipQueue);
  SkipQSort(&seat.skipQueue);
  RunRestartChecks(seat, true);
  return pass.passCount;
}

}  // namespace

bool QueuePassShouldStop(const ConnectionSeat& seat) {
  return seat.linkFailure || seat.restart || seat.restartScan || StopRequested();
}

void RunQueuePass(ConnectionSeat& seat) { RunQueuePass(seat, nullptr); }

void RunQueuePass(ConnectionSeat& seat, QueuePassWindow* window) {
  if (seat.kind == nullptr) return;
  RunPass(seat, window);
}

void ServeWithQueuePasses(ConnectionSeat& seat) { ServeWithQueuePasses(seat, nullptr); }

void ServeWithQueuePasses(ConnectionSeat& seat, QueuePassWindow* window) {
  if (seat.kind == nullptr) return;
  while (!seat.linkFailure && !seat.restart && !StopRequested()) {
    const unsigned sent = RunPass(seat, window);
    // A kind with its own upkeep (or a window) waits for traffic there; without one, an idle
    // pass waits for a wake-up of either "SMSOut" event (or the full second when neither
    // exists).
    if (sent != 0 || window != nullptr || seat.kind->endOfPassUpkeep ||
        QueuePassShouldStop(seat))
      continue;
    EventHandle events[2];
    int count = 0;
    if (seat.connectionEvent != nullptr) events[count++] = seat.connectionEvent;
    if (seat.routeEvent != nullptr) events[count++] = seat.routeEvent;
    if (count == 0) {
      Sleep(kIdleWaitMs);
    } else {
      WaitForEvents(events, count, kIdleWaitMs);
    }
  }
}
