// The queue pass every connection seat repeats while its link is open: walk the outbound
// queue folders, pick the files this connection may carry, decide, pace, submit and record.
//
// Subtle: several seats walk the same folders at once, so nothing here trusts a listing: a
// file is claimed (exclusive, non-blocking) before it is loaded and simply skipped when the
// claim fails; and the segments of a "SAR-" group are taken in order, the next one chained
// straight after its predecessor left, never opened while an earlier one is still queued.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/accounting/send_throttle.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/queue/pending_files.h"
#include "gateway/messaging/queue/queue_cache.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/file/segment_locks.h"
#include "gateway/messaging/queue/skip_list.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/frame/queue_pass.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kOptionsTextLimit = 750;
constexpr size_t kFolderNameLimit = 500;
constexpr unsigned kRestartCheckEveryFiles = 256;
// Files that arrived during a pass and are taken in it, per folder; past them the pass ends,
// so the other folders and the files left waiting are looked at again.
constexpr size_t kPassLaterArrivalLimit = 1000;
// Waits for a new file once a pass has taken every file of its folder; after as many wakes
// without one (answers wake it too) the pass ends. With no answer awaited, only a new file
// would end a wait, so the pass goes on at once to files waiting in its later folders.
constexpr int kCaughtUpWaits = 4;
constexpr uint32_t kIdleWaitMs = 1000;
constexpr int kInvalidDestinationCode = 0x0B;  // the code a rejected receipt of it carries

bool QueuePassStopRequested() { return GetShutdownFlag() != 0; }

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

// What the steps of one file learn on the way, besides the submission itself.
struct FileContext {
  bool routeCached = false;  // the route cache says this seat carries the file
  PassLinkSettings link;     // the link's settings as the file was loaded
};

// The next listed file, drawn while the link waited for the answer to the one before: its
// name and, unless it is a segment, the result of its selection (claimed and loaded, or null
// when it was skipped). Everything after the selection still happens in its turn, after the
// outcome of the file before it.
struct Lookahead {
  bool drawn = false;  // the listing was asked for its next name: more and name hold it
  bool more = false;
  std::string name;
  bool selected = false;  // SelectFile ran for name: file is its result
  FileContext context;
  std::unique_ptr<Submission> file;
};

// What became of a file in the pass.
enum class FileResult {
  kSkipped,     // left alone or passed on before acceptance: no after-file checks
  kInFlight,    // taken by the link, which records its outcome when the answer comes
  kWaiting,     // accepted but its segment group is incomplete
  kSent,
  kFailed,
};

// The file if this seat may take it now: not skipped, meant for this connection, its
// segment group's earlier files gone, and claimed. Null otherwise.
std::unique_ptr<Submission> SelectFile(QueuePassState& pass, const std::string& name,
                                       FileContext* context) {
  ConnectionSeat& seat = pass.seat;
  const GatewayOptions& options = *pass.options;
  const std::string key = pass.folder.empty() ? name : pass.folder + "/" + name;
  if (SkipQFind(&seat.skipQueue, key.c_str()) != nullptr) {
    if (options.useSleepAPI) Sleep(0);
    return nullptr;
  }
  if (!IsMessageForConnection(key.c_str(), seat.routeName.c_str(), seat.connectionName.c_str(),
                              seat.backupConnection.c_str(), seat.backupRoute.c_str(),
                              &context->routeCached)) {
    if (options.useExperimentalLogic) SkipQAdd(&seat.skipQueue, key.c_str());
    return nullptr;
  }
  // A chained segment's predecessor just left; a resubmitted file's group went on without it.
  if (!pass.chain && !pass.resubmit &&
      !AllPriorSegmentsSent(pass.folderPath.c_str(), name.c_str())) {
    return nullptr;
  }
  const std::string path = pass.folderPath + name;
  if (seat.holdsInFlight && seat.holdsInFlight(path)) return nullptr;
  SharedFile claim;
  if (ClaimFile(path, &claim) != FileStatus::kOk) return nullptr;

  auto submission = std::make_unique<Submission>();
  submission->file = std::move(claim);
  submission->fileName = name;
  submission->folder = pass.folder;
  submission->folderPath = pass.folderPath;
  submission->path = path;
  submission->key = key;
  submission->mmsFolder = pass.mmsFolder;
  submission->resubmitCount = pass.resubmit ? pass.resubmitCount : 0;
  return submission;
}

void LoadClaimedFile(Submission& submission) {
  submission.localMessageId = FileBaseName(submission.fileName);
  LoadSMSMessage(submission.file.Fd(), &submission.message);
  submission.loadedRecipient = submission.message.PhoneNumber;
}

// Applies the link's defaults to the loaded file. False when the file was dealt with: one
// without a recipient can never be sent and goes without a log line.
bool ApplyDefaults(QueuePassState& pass, Submission& submission, FileContext* context) {
  SmsMessageRecord& record = submission.message;
  context->link = pass.link.PassSettings();
  const PassLinkSettings* link = &context->link;
  submission.deliveryReportEnroute = link->deliveryReportEnroute;
  if (record.Validity[0] == '\0' && !link->validity.empty()) {
    CopyField(record.Validity, link->validity);
  }
  if (link->blockDeliveryReceiptRequest) {
    record.Flags &= ~(kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested);
  }

  if (record.PhoneNumber[0] == '\0') {
    WriteDebugLogF(kQueuePassTag, "No recipient in %s, deleted", submission.fileName.c_str());
    CountLeftQueue(submission.mmsFolder);
    DeleteClaimedQueueFile(submission.file, submission.path);
    MessageRoutesRemove(submission.key.c_str());
    return false;
  }
  return true;
}

// A local user receives the message instead of the network. True when the file was handled
// (delivered and deleted, or kept after a failed copy).
bool DeliverToLocalUser(Submission& submission, const char* copyMark) {
  SmsMessageRecord& record = submission.message;
  std::string user;
  if (!FindInboundSMSRoute(record.PhoneNumber, record.ServiceType, record.RouteToLocalUser,
                           &user)) {
    return false;
  }
  if (!WriteLocalUserInboundCopy(record, user, submission.fileName)) {
    WriteDebugLogF(kQueuePassTag, "Unable to deliver %s to local user %s",
                   submission.fileName.c_str(), user.c_str());
    submission.file.Close();
    return true;
  }
  if (record.DuplicateMessageFor2Way == 0 && IsDuplicateUserMessagesFor2Way()) {
    record.DuplicateMessageFor2Way = 1;
    WriteDebugLogF("Debug", "Duplicating message %s", copyMark);
    WriteDebugLog("Debug", user.c_str());
    // Counted before it appears, so a worker completing it at once leaves no count behind.
    IncrementStatCounter(SMSINQSIZE);
    if (WriteLocalUserInboundCopy(record, kInboundPseudoUser, submission.fileName)) {
      if (g_Gateway.inboundSmsEvent != nullptr) SetEvent(g_Gateway.inboundSmsEvent);
    } else {
      DecrementStatCounter(SMSINQSIZE);
      WriteDebugLogF(kQueuePassTag, "Unable to duplicate %s for 2-way",
                     submission.fileName.c_str());
    }
  }
  CountLeftQueue(submission.mmsFolder);
  DeleteClaimedQueueFile(submission.file, submission.path);
  MessageRoutesRemove(submission.key.c_str());
  return true;
}

// No connection at all may send the message: it is rejected at once.
void RejectWithoutRoute(Submission& submission, const char* join) {
  SmsMessageRecord& record = submission.message;
  static constexpr char kErrorText[] = "Error:  No SMSC defined to route message";
  const std::string status = std::string(kErrorText) + " -- SYSTEM";
  WriteSubmissionOutLine(record, submission.localMessageId, status, true, "", record.Sender,
                         "SYSTEM", true);
  char text[1024];
  snprintf(text, sizeof(text), "SMS message could not be sent to %s %s %s, %s",
           record.PhoneNumber, join, record.SubmitUser, kErrorText);
  WriteDebugLog(kQueuePassTag, text);
  ReportEvent(kEventWarning, text);
  MoveToErrorQ(submission.file.Fd(), submission.path.c_str());
  if ((record.Flags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0) {
    WriteRejectedReceipt(submission.file.Fd(), submission.fileName, "SYSTEM", record.SubmitUser,
                         record.Sender, record.PhoneNumber, 11, record.Data);
  }
  DeleteClaimedQueueFile(submission.file, submission.path);
  MessageRoutesRemove(submission.key.c_str());
  IncrementStatCounter(SMSFAILED);
  CountLeftQueue(submission.mmsFolder);
}

// Leaves the file to the connections that may carry it, remembering its route.
void PassOn(QueuePassState& pass, Submission& submission) {
  MessageRoutesAddFromMessage(submission.key.c_str(), submission.message);
  submission.file.Close();
  if (pass.options->useExperimentalLogic) {
    SkipQAdd(&pass.seat.skipQueue, submission.key.c_str());
  }
  if (pass.options->useSleepAPI && pass.passCount == 0) Sleep(0);
}

// Whether this seat sends the file now. False when it was dealt with otherwise: left for
// another connection or a later pass, delivered to a local user, or rejected for want of
// any route.
bool Accept(QueuePassState& pass, Submission& submission, const FileContext& context) {
  ConnectionSeat& seat = pass.seat;
  SmsMessageRecord& record = submission.message;
  const char* connection = seat.connectionName.c_str();
  const char* key = submission.key.c_str();

  bool invalidRoute = false;
  if (record.SMSCRoute[0] != '\0' && !CheckInvalidRoute(record.SMSCRoute, &invalidRoute) &&
      !IsOneOfSeatNames(seat, record.SMSCRoute)) {
    PassOn(pass, submission);  // a fixed route of another connection
    return false;
  }
  // An earlier file to the same number met a full queue and still waits.
  if (CheckQueueFullByNumber(record.PhoneNumber, connection, key)) {
    submission.file.Close();
    return false;
  }
  // A throttled file offered again goes now; any other waits out its retry delay.
  if (!pass.resubmit && record.RetryCount != 0 &&
      !IsRetryDelayElapsed(record.RetryCount, &record.LastRetryTime, connection)) {
    submission.file.Close();
    return false;
  }
  const char* copyMark = pass.seat.kind != nullptr ? pass.seat.kind->localCopyMark : "(e)";
  if (!invalidRoute && DeliverToLocalUser(submission, copyMark)) return false;

  bool accepted = false;
  if (!invalidRoute) {
    const std::string& routeSeat =
        seat.backupConnection.empty() ? seat.connectionName : seat.backupConnection;
    accepted = IsOneOfSeatNames(seat, record.SMSCRoute) || context.routeCached ||
               CheckPreferredRoute(record.SubmitUser, record.Sender, record.PhoneNumber,
                                   record.Binary != 0, record.ServiceType, routeSeat.c_str(),
                                   &invalidRoute);
    if (accepted && seat.kind != nullptr && seat.kind->takesFiles && !seat.kind->takesFiles()) {
      accepted = false;
    }
    if (accepted) {
      accepted = SARLockAcquire(submission.fileName.c_str(), submission.folder.c_str(),
                                connection, &submission.groupLock) != 0;
    }
  }
  if (accepted) return true;

  if (pass.options->debug2) {
    WriteDebugLogF(kQueuePassTag, "%s not a supported route for %s", record.PhoneNumber,
                   connection);
  }
  if (invalidRoute) {
    RejectWithoutRoute(submission, seat.kind != nullptr ? seat.kind->noRouteJoin : "for");
  } else {
    PassOn(pass, submission);
  }
  pass.link.ServiceBetweenFiles();
  return false;
}

// Puts a file back in the queue untouched: its group lock and its claim let go of.
void LeaveQueued(Submission& submission, const ConnectionSeat& seat) {
  SARLockRelease(submission.fileName.c_str(), submission.folder.c_str(),
                 seat.connectionName.c_str(), true, &submission.groupLock);
  submission.file.Close();
}

enum class Prepared {
  kReady,
  kWaiting,           // the file's segment group is incomplete
  kRecipientNobody,   // the recipient is empty after clean-up: no link can send it
};

// The outcome that rejects a file whose recipient names nobody, with the recipient as the
// file gave it, so the lines and the receipt say what was refused.
SubmitOutcome RecipientNobodyOutcome(Submission& submission) {
  SmsMessageRecord& record = submission.message;
  CopyField(record.PhoneNumber, submission.loadedRecipient);
  SubmitOutcome outcome;
  outcome.code = kInvalidDestinationCode;
  outcome.errorText = "Error:  Recipient is empty after clean-up";
  outcome.neverSendable = true;
  return outcome;
}

// The link's segment merge, then the recipient and sender rules and the options text.
Prepared Prepare(QueuePassState& pass, Submission& submission, const PassLinkSettings& link) {
  const MergeResult merge = pass.link.MergeSegments(submission);
  if (merge == MergeResult::kWaiting) {
    LeaveQueued(submission, pass.seat);
    WriteDebugLogF(kQueuePassTag, "Waiting on incomplete message %s...",
                   submission.fileName.c_str());
    return Prepared::kWaiting;
  }
  WriteDebugLogF(kQueuePassTag, "Processing %s...", submission.fileName.c_str());

  SmsMessageRecord& record = submission.message;
  CleanPhoneNumber(record.PhoneNumber);
  if (IsEmptyAfterCleanUp(record.PhoneNumber)) return Prepared::kRecipientNobody;
  if (!link.outRecipPrefixConvert.empty()) {
    ApplyPrefixConvert(record.PhoneNumber, sizeof(record.PhoneNumber),
                       link.outRecipPrefixConvert.c_str());
  }
  if (!link.outSenderPrefixConvert.empty()) {
    ApplyPrefixConvert(record.Sender, sizeof(record.Sender), link.outSenderPrefixConvert.c_str());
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
  submission.options = std::move(options);

  const std::string& list = link.senderAddress;
  if (record.Sender[0] != '\0' &&
      (link.senderAddressOverride || IsInCommaList(record.Sender, list.c_str()))) {
    submission.senderUsed = record.Sender;
  } else {
    submission.senderUsed = list.substr(0, list.find(','));
  }
  return Prepared::kReady;
}

// The send interval and the global pacing, with the link served meanwhile.
void PaceSubmission(ConnectionSeat& seat, Link& link) {
  while (!QueuePassStopRequested() && !seat.linkFailure &&
         !IntervalElapsed(seat.sendIntervalMs, &seat.lastSendStamp)) {
    link.ServiceWhilePacing();
    Sleep(0);
  }
  while (!QueuePassStopRequested() && !seat.linkFailure && !ThrottleCheckSend()) {
    link.ServiceWhilePacing();
    Sleep(1);
  }
}

// Hands the prepared file to the link. A status report the link must not pass on counts as
// sent without going out.
SubmitResult Submit(QueuePassState& pass, std::unique_ptr<Submission>& submission,
                    const PassLinkSettings& link) {
  if (link.blockDeliveryReceipt && (submission->message.Flags & kSmsFlagIsReceipt) != 0) {
    return SubmitResult{};
  }
  pass.link.ReadyToSubmit();
  PaceSubmission(pass.seat, pass.link);
  SubmitResult result = pass.link.Submit(submission);
  // A link that closed nothing while it waited: the files sent before close now.
  pass.unlinkedSentFiles.clear();
  return result;
}

// The answer that came at once, recorded; the pass's own counters follow it.
FileResult RecordTheOutcome(QueuePassState& pass, Submission& submission,
                            const SubmitOutcome& outcome) {
  // At most the files of one message wait to be closed, however many go without a wait.
  pass.unlinkedSentFiles.clear();
  OutcomeRules rules = SeatOutcomeRules(pass.seat);
  rules.unlinkedSentFiles = &pass.unlinkedSentFiles;
  const RecordedOutcome recorded = RecordOutcome(rules, submission, outcome);
  if (recorded.filesSent != 0) {
    pass.folderCount += recorded.filesSent;
    pass.passCount += recorded.filesSent;
    pass.lastSendTime = timeGetTime();
  }
  if (recorded.outcome == FileOutcome::kSent) return FileResult::kSent;
  // The message is done; whether the link still works is the after-file check's to say.
  if (recorded.outcome == FileOutcome::kRejected) pass.seat.linkFailure = false;
  return FileResult::kFailed;
}

// One listed (or resubmitted) file, from selection to its outcome; ahead, when given, holds
// its selection made earlier.
FileResult HandleQueueFile(QueuePassState& pass, const std::string& name, Lookahead* ahead) {
  if (pass.options->debug2) WriteDebugLog(pass.seat.connectionName.c_str(), name.c_str());
  FileContext context;
  std::unique_ptr<Submission> submission;
  if (ahead != nullptr && ahead->selected) {
    ahead->selected = false;
    submission = std::move(ahead->file);
    context = ahead->context;
  } else {
    submission = SelectFile(pass, name, &context);
    if (submission) LoadClaimedFile(*submission);
  }
  if (!submission) return FileResult::kSkipped;
  if (!ApplyDefaults(pass, *submission, &context)) return FileResult::kSkipped;
  if (!Accept(pass, *submission, context)) return FileResult::kSkipped;
  switch (Prepare(pass, *submission, context.link)) {
    case Prepared::kReady: break;
    case Prepared::kWaiting: return FileResult::kWaiting;
    case Prepared::kRecipientNobody:
      return RecordTheOutcome(pass, *submission, RecipientNobodyOutcome(*submission));
  }

  const SubmitResult result = Submit(pass, submission, context.link);
  if (!result.inFlight) return RecordTheOutcome(pass, *submission, result.outcome);
  if (submission) {
    // A link that claims to keep the file but did not take it: the file stays queued.
    LeaveQueued(*submission, pass.seat);
    return FileResult::kSkipped;
  }
  if (result.outcome.code == 0) {
    ++pass.folderCount;
    ++pass.passCount;
    pass.lastSendTime = timeGetTime();
  }
  return FileResult::kInFlight;
}

// The link's and the frame's checks after a file the pass acted on; true when the folder
// ends.
bool AfterFileChecks(QueuePassState& pass, bool failed) {
  ConnectionSeat& seat = pass.seat;
  pass.link.CheckAfterFile(failed);
  unsigned forcedCounter = 0;
  if (!seat.restart && !CheckLinkLimits(seat, &forcedCounter).empty()) seat.restart = true;
  if (pass.folderCount != 0 && pass.folderCount % kRestartCheckEveryFiles == 0) {
    RunRestartChecks(seat, true);
  }
  const unsigned threshold = pass.options->userQueueThreshold;
  if (!pass.folder.empty() && threshold != 0 && pass.folderCount > threshold) return true;
  return QueuePassShouldStop(seat);
}

// Handles one listed file, following its segment chain; true when the folder ends. ahead, when
// given, holds the file's selection made earlier.
bool RunFileSteps(QueuePassState& pass, std::string name, Lookahead* ahead = nullptr) {
  for (;;) {
    const FileResult result = HandleQueueFile(pass, name, ahead);
    ahead = nullptr;
    if (result == FileResult::kSkipped) {
      pass.chain = false;
      return QueuePassShouldStop(pass.seat);
    }
    // The next segment of the group just sent, without listing again (not for a
    // resubmitted file: its group went on without it).
    const bool gone = result == FileResult::kSent ||
                      (result == FileResult::kInFlight && !pass.resubmit);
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

// The files the link asked to have offered again, taken before the next listed file; true
// when the folder ends.
bool RunResubmissions(QueuePassState& pass) {
  Resubmission again;
  while (pass.link.NextResubmission(&again)) {
    const std::string listedFolder = pass.folder;
    const std::string listedPath = pass.folderPath;
    const bool listedMms = pass.mmsFolder;
    pass.folder = again.folder;
    pass.folderPath = again.folder.empty() ? pass.base : pass.base + again.folder + "/";
    pass.mmsFolder = StartsWithNoCase(again.folder, "MMSQ__");
    pass.resubmit = true;
    pass.resubmitCount = again.count;
    pass.chain = false;
    WriteDebugLog("CheckThrottleResubmitQ", (pass.folderPath + again.fileName).c_str());
    WriteDebugLog("isThrottleResubmit", (pass.folderPath + again.fileName).c_str());
    const bool ends = RunFileSteps(pass, again.fileName);
    pass.resubmit = false;
    pass.resubmitCount = 0;
    pass.folder = listedFolder;
    pass.folderPath = listedPath;
    pass.mmsFolder = listedMms;
    if (ends) return true;
  }
  return false;
}

// While the link waits for an answer: the files sent before are closed, and the next listed
// file is drawn, claimed and loaded, so that only the short tail of the message before is
// left when the answer comes. Not for a segment (its group's order decides when it may be
// opened) nor in the middle of a chain or a resubmission.
template <typename NextName>
void WorkWhileAnswerAwaited(QueuePassState& pass, Lookahead& ahead, NextName& next) {
  pass.unlinkedSentFiles.clear();
  if (ahead.drawn || ahead.selected || pass.chain || pass.resubmit || QueuePassStopRequested()) return;
  ahead.drawn = true;
  ahead.more = next(&ahead.name);
  if (!ahead.more || StartsWithNoCase(ahead.name, "SAR-")) return;
  ahead.context = FileContext();
  ahead.file = SelectFile(pass, ahead.name, &ahead.context);
  if (ahead.file) LoadClaimedFile(*ahead.file);
  ahead.selected = true;
}

// The files of one folder in turn; the folder ends early when the pass says so. A file drawn
// ahead and not reached goes back to the queue untouched (its claim let go of).
template <typename NextName>
void WalkNames(QueuePassState& pass, NextName next) {
  Lookahead ahead;
  pass.seat.whileAnswerAwaited = [&pass, &ahead, &next] {
    WorkWhileAnswerAwaited(pass, ahead, next);
  };
  std::string name;
  for (;;) {
    Lookahead* drawn = nullptr;
    if (ahead.drawn) {
      ahead.drawn = false;
      if (!ahead.more) break;
      name = std::move(ahead.name);
      drawn = &ahead;
    } else if (!next(&name)) {
      break;
    }
    if (RunResubmissions(pass)) break;
    if (RunFileSteps(pass, name, drawn)) break;
  }
  pass.seat.whileAnswerAwaited = nullptr;
  ahead.file.reset();
  pass.unlinkedSentFiles.clear();
  pass.chain = false;
}

// The listed files of one folder, then the folder itself when it is left empty.
void WalkFolder(QueuePassState& pass, const FolderEntry& folderEntry) {
  QueueScanHook();
  FolderEntry entry;
  QCacheSearch* files = QCacheFindFirstFile(pass.folderPath + "*.REQ", &entry, folderEntry);
  bool more = files != nullptr;
  WalkNames(pass, [&](std::string* name) {
    while (more && entry.isDirectory) more = QCacheFindNextFile(files, &entry);
    if (!more) return false;
    *name = std::move(entry.name);
    more = QCacheFindNextFile(files, &entry);
    return true;
  });
  QCacheFindCloseFile(files);

  if (!pass.folder.empty() && !FolderHasQueueFiles(pass.folderPath)) {
    RemoveOldEmptyDirectory(pass.folderPath.substr(0, pass.folderPath.size() - 1).c_str());
  }
}

// True when the queue folder's folder ("" for the queue folder itself) is this seat's to walk:
// not another route's, and the seat sends at all.
bool SeatWalksFolder(const ConnectionSeat& seat, const std::string& folder) {
  const bool otherRoute = IsOtherRouteQueueFolder(
      folder.c_str(), seat.routeName.c_str(), seat.connectionName.c_str(),
      seat.backupConnection.c_str(), seat.backupRoute.c_str());
  return !otherRoute && !seat.receiveOnly;
}

// True when a folder this seat walks that the pass has still to walk (the folders are walked
// in name order) holds waiting files. Writers go on to a new folder when one fills, so a
// backlog waits in the folders after the one the pass caught up with, and with no answer
// awaited a wait for more in that one would last the link's whole wait, with nothing sent, at
// every folder's end. Files in the folders already walked (those it skipped, or that came
// since) wait for the next pass, as before.
bool FilesWaitInLaterFolders(const QueuePassState& pass) {
  std::vector<std::string> folders;
  if (!PendingQueueFoldersWithFiles(pass.base, &folders)) return false;
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& name) {
    return name > pass.folder && name.size() <= kFolderNameLimit &&
           SeatWalksFolder(pass.seat, name);
  });
}

// The waiting files of one folder as the in-memory mirror knows them, oldest first, then
// those that arrived while the pass walked them (up to kPassLaterArrivalLimit), so that a
// steady stream into the folder is taken in one pass instead of a new pass for every few
// files, each walking again the files still in flight. False when the mirror could not
// answer (the folder is then walked from a listing).
bool WalkPendingFolder(QueuePassState& pass) {
  QueueScanHook();
  std::vector<std::string> names;
  uint64_t newest = 0;
  if (!PendingQueueFilesAfter(pass.base, pass.folder, &newest, &names)) return false;
  size_t next = 0;
  size_t later = 0;
  WalkNames(pass, [&](std::string* name) {
    if (next >= names.size()) {
      if (later >= kPassLaterArrivalLimit) return false;
      next = 0;
      if (!PendingQueueFilesAfter(pass.base, pass.folder, &newest, &names)) return false;
      // Caught up with the folder: a link that keeps sending while answers are awaited
      // waits for the next file here instead of ending the pass for it, unless nothing but
      // a new file could end the wait and files already wait in a folder still to walk.
      for (int waits = 0; names.empty() && pass.passCount != 0 && waits < kCaughtUpWaits &&
                          (pass.link.AwaitsAnswers() || !FilesWaitInLaterFolders(pass));
           ++waits) {
        if (!pass.link.AwaitMoreWork()) break;
        if (!PendingQueueFilesAfter(pass.base, pass.folder, &newest, &names)) return false;
      }
      later += names.size();
    }
    if (next >= names.size()) return false;
    *name = std::move(names[next++]);
    return true;
  });
  if (!pass.folder.empty() && PendingQueueFolderEmpty(pass.base, pass.folder)) {
    RemoveOldEmptyDirectory(pass.folderPath.substr(0, pass.folderPath.size() - 1).c_str());
  }
  return true;
}

// Sets the pass on the folder ("." or "" for the queue folder itself); false when the folder
// is not this seat's to walk.
bool EnterFolder(QueuePassState& pass, const std::string& name) {
  if (IsDifferentQueueFolder(pass.folder.c_str(), name.c_str())) pass.folderCount = 0;
  pass.folder = name == "." ? std::string() : name;
  pass.folderPath = pass.folder.empty() ? pass.base : pass.base + pass.folder + "/";
  pass.mmsFolder = StartsWithNoCase(pass.folder, "MMSQ__");
  return SeatWalksFolder(pass.seat, pass.folder);
}

// After each folder: the link's and the frame's checks; true when the pass ends.
bool LeaveFolder(QueuePassState& pass) {
  pass.link.EndOfFolder();
  RunRestartChecks(pass.seat, true);
  return QueuePassShouldStop(pass.seat) || QueuePassStopRequested();
}

// The folders as the in-memory mirror knows them; false when it could not answer before
// the first folder (the pass then lists the folders).
bool WalkPendingFolders(QueuePassState& pass) {
  if (pass.options->useQCache) return false;
  std::vector<std::string> folders;
  if (!PendingQueueFolders(pass.base, &folders)) return false;
  for (const std::string& name : folders) {
    if (name.size() > kFolderNameLimit) continue;
    if (EnterFolder(pass, name) && !WalkPendingFolder(pass)) {
      FolderEntry entry;
      entry.name = name.empty() ? "." : name;
      entry.isDirectory = true;
      WalkFolder(pass, entry);
    }
    if (LeaveFolder(pass)) break;
  }
  return true;
}

// One pass; returns the number of messages sent (or handed to the link).
unsigned RunPass(ConnectionSeat& seat) {
  QueuePassState pass(seat, *seat.link);
  pass.options = GatewayOptionsSnapshot();
  const char* connection = seat.connectionName.c_str();

  seat.restartScan = false;
  SkipQResetSeen(&seat.skipQueue);
  SetLinkErrorFile(connection, nullptr);

  char base[kQuillonPathSize];
  if (!GetOutboundQueueDirectory(base, nullptr, nullptr, 0, nullptr)) {
    WriteDebugLog(kQueuePassTag, "No outbound queue folder");
    return 0;
  }
  pass.base = base;

  if (!WalkPendingFolders(pass)) {
    FolderEntry entry;
    QCacheSearch* folders = QCacheFindFirstDir(pass.base + "*", &entry);
    for (bool more = folders != nullptr; more; more = QCacheFindNextDir(folders, &entry)) {
      if (!entry.isDirectory || entry.name == "..") continue;
      if (entry.name.size() > kFolderNameLimit) continue;
      if (EnterFolder(pass, entry.name)) WalkFolder(pass, entry);
      if (LeaveFolder(pass)) break;
    }
    QCacheFindCloseDir(folders);
  }

  pass.link.EndOfPass(pass.passCount);
  if (!seat.linkFailure) SkipQClean(&seat.skipQueue);
  SkipQSort(&seat.skipQueue);
  RunRestartChecks(seat, true);
  return pass.passCount;
}

}  // namespace

bool QueuePassShouldStop(const ConnectionSeat& seat) {
  return seat.linkFailure || seat.restart || seat.restartScan || QueuePassStopRequested();
}

unsigned RunQueuePass(ConnectionSeat& seat) {
  if (!seat.link) return 0;
  return RunPass(seat);
}

void ServeWithQueuePasses(ConnectionSeat& seat) {
  if (!seat.link) return;
  while (!seat.linkFailure && !seat.restart && !QueuePassStopRequested()) {
    const unsigned sent = RunPass(seat);
    if (sent == 0 && !QueuePassShouldStop(seat)) seat.link->WaitForWork();
  }
}

void Link::Serve() { ServeWithQueuePasses(seat_); }

void Link::WaitForWork() {
  // Either "SMSOut" event wakes the seat; without either, the full second passes.
  EventHandle events[2];
  int count = 0;
  if (seat_.connectionEvent != nullptr) events[count++] = seat_.connectionEvent;
  if (seat_.routeEvent != nullptr) events[count++] = seat_.routeEvent;
  if (count == 0) {
    Sleep(kIdleWaitMs);
  } else {
    WaitForEvents(events, count, kIdleWaitMs);
  }
}
