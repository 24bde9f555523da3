// The submission of the URL interface: admission against quota, accounting, credit and queue
// limits, one message file per recipient and segment (or one bulk job), the logs, counters
// and charges of each file, and the answer.
//
// Subtle: a queue file appears only complete. It is written unnamed, its route is recorded
// while it is still hidden, and the link publishes it; a file that could not be written is
// taken back out of the route cache and the queue counter, and is neither charged nor
// listed. A numbered name is claimed only by that link: when another file took it meanwhile,
// the segment is written again under a new number (its logs and accounting event again
// too). When not one file could be written the client gets the 503 page and nothing is
// booked.
#include "gateway/web/submit/url_submit.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/accounting/quotas.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_list.h"
#include "foundation/text/udh.h"
#include "foundation/files/unique_files.h"
#include "foundation/accounting/user_state.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/submit/submission_files.h"
#include "gateway/web/submit/submission_seats.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kUrlSubmitTag[] = "ThreadProcessConnection";
constexpr char kUnableToQueue[] = "Please try again later.  Unable to queue message.";
constexpr size_t kUrlSubmitUserDataLength = 255;
// Writes of one segment whose name another file took (each time with a new number).
constexpr unsigned kNameTakenAttempts = 1000;

// The refusal page of the admission; the text is title, heading and detail.
void RefuseSubmission(const WebConnection& connection, UrlSubmission& submission,
                      const std::string& text) {
  WriteDebugLog("MessageAccountingReject", text.c_str());
  UrlErrorPage(connection, submission, "503 Service Unavailable", text, text, text);
}

// Quota, accounting pre-authorisation, credit and queue limits, stopping at the first
// refusal. True when the submission may go on.
bool AdmitSubmission(const WebConnection& connection, UrlSubmission& submission,
                     const SmsSegmentPlan& plan) {
  const unsigned recipients = static_cast<unsigned>(StringListCount(submission.recipients));
  const unsigned messages = recipients * plan.admissionSegments;
  std::string refusal;
  if (!CheckUserMessageQuota(submission.submitUser, &refusal, messages, true)) {
    RefuseSubmission(connection, submission, refusal);
    return false;
  }

  // Unsegmented content is offered as it will be sent; split content as the request gave it.
  const SmsSegment& first = plan.segments.front();
  const bool unsegmented = plan.path == SmsEncodingPath::Unsegmented;
  std::string sender = submission.sender;
  std::string smppOptions = submission.smppOptions;
  std::string validity = submission.validity;
  std::string serviceType = submission.serviceType;
  AccountingMessage message{.event = "SMSSend",
                            .account = submission.submitUser,
                            .submitIP = submission.peerAddress,
                            .sender = &sender,
                            .binary = plan.admissionBinary,
                            .pid = plan.pid,
                            .dcs = plan.dcs,
                            .udh = plan.admissionContentGiven ? std::string_view(plan.admissionUdh)
                                   : unsegmented ? std::string_view(first.udh)
                                   : plan.path == SmsEncodingPath::Unicode
                                       ? std::string_view()
                                       : std::string_view(submission.udh),
                            .data = plan.admissionContentGiven ? std::string_view(plan.admissionData)
                                    : unsegmented ? std::string_view(first.data)
                                                  : std::string_view(submission.text),
                            .receiptRequested = submission.receiptRequested,
                            .acctInfo = submission.acctInfo,
                            .smppOptions = &smppOptions,
                            .validity = &validity,
                            .serviceType = &serviceType};
  StringListFree(&submission.recipientRoutes);
  StringListFree(&submission.recipientCharges);
  StringListFree(&submission.recipientUserData);
  if (SMSAccountingPreAuthRecipients(message, submission.recipients, messages,
                                     submission.smscRoute, &submission.recipientRoutes,
                                     &submission.recipientCharges,
                                     &submission.recipientUserData, &refusal) != 0) {
    RefuseSubmission(connection, submission, refusal);
    return false;
  }

  const int64_t total = ComputeTotalCharge(submission.recipients, submission.recipientCharges,
                                            plan.admissionSegments);
  if (DebitUserCredit(submission.submitUser, &refusal, total, kCreditCheck) < 0) {
    RefuseSubmission(connection, submission, refusal);
    return false;
  }
  if (CheckOutboundQueueLimit(submission.userState, &refusal) != 0) {
    RefuseSubmission(connection, submission, refusal);
    return false;
  }
  return true;
}

// The schedule of the request as local time; null when none was given.
const LocalTime* ScheduleOf(const UrlSubmission& submission, LocalTime* storage) {
  if (submission.delayUntil.year == 0) return nullptr;
  storage->year = submission.delayUntil.year;
  storage->month = submission.delayUntil.month;
  storage->day = submission.delayUntil.day;
  storage->hour = submission.delayUntil.hour;
  storage->minute = submission.delayUntil.minute;
  return storage;
}

// What stays the same for every file of the request.
struct FileRun {
  const SmsSegmentPlan* plan = nullptr;
  std::vector<std::string> sharedTexts;  // per segment; empty for per-recipient texts
  std::string extraNames;                // "ExtraHttpArgList" for WriteRequestParametersToFile
  const LocalTime* schedule = nullptr;
  bool scheduledLater = false;
  bool separateUserQueues = false;
  bool chargeEachFile = false;
};

enum class SegmentFileOutcome { kWritten, kFailed, kNameTaken };

// Creates the file of segment k (1-based) for the recipient. kNameTaken when the group's name
// is another writer's (a machine sharing the folder drew the same reference): the caller
// draws a new reference for the whole group.
SegmentFileOutcome CreateSegmentFile(const FileRun& run, const UrlSubmission& submission,
                                     const char* folder, const char* recipient,
                                     uint32_t reference, unsigned k, std::string* name,
                                     SharedFile* file) {
  const char* extension = submission.deliverLocally ? "in" : "req";
  const unsigned total = static_cast<unsigned>(run.plan->segments.size());
  char path[kQuillonPathSize];
  bool created = false;
  if (total > 1 && !run.plan->separateFiles) {
    // A group this gateway numbered: never replace a file of the same name.
    const FileStatus status =
        CreateOwnSARSegmentFile(path, folder, recipient, reference, total, k, extension, file);
    if (status == FileStatus::kExists) return SegmentFileOutcome::kNameTaken;
    created = status == FileStatus::kOk;
  } else {
    uint16_t ownReference = 0;
    uint8_t ownTotal = 0;
    uint8_t ownNumber = 0;
    // A part the client split itself is filed as that part, so its siblings meet it.
    if (ParseUDHConcat(run.plan->segments.front().udh.c_str(), &ownReference, &ownTotal,
                       &ownNumber, nullptr, nullptr)) {
      created = CreateSARSegmentFile(path, folder, recipient, ownReference, ownTotal, ownNumber,
                                     extension, file);
    } else {
      // Claimed at publication: with many requests writing into one folder, a look at each
      // name before its file is made halves the speed.
      return CreateUniqueQueueFileClaimedAtClose(name, folder, extension, file)
                 ? SegmentFileOutcome::kWritten
                 : SegmentFileOutcome::kFailed;
    }
  }
  if (!created) return SegmentFileOutcome::kFailed;
  *name = path;
  return SegmentFileOutcome::kWritten;
}

// What one recipient's files share.
struct RecipientFiles {
  int index = 0;
  std::string recipient;
  std::string route;
  std::string charge;
  std::string userData;
  uint32_t reference = 0;
  unsigned queueIndex = 0;
};

// Writes segment k of the recipient's message. kNameTaken when another file took the name
// before publication: everything recorded under it is taken back, and the caller writes the
// segment again under a new name.
SegmentFileOutcome WriteSegmentFile(UrlSubmission& submission, const FileRun& run,
                                    RecipientFiles& files, unsigned k, SubmissionTally* tally) {
  const SmsSegmentPlan& plan = *run.plan;
  const bool local = submission.deliverLocally;
  const SmsSegment& segment = plan.segments[k - 1];
  const char* account = submission.submitUser.c_str();
  const char* recipient = files.recipient.c_str();
  char folder[kQuillonPathSize];
  const bool haveFolder =
      local ? GetBulkSMSInDirectory(folder)
            : GetOutboundQueueDirectory(folder, files.route.c_str(),
                                        run.separateUserQueues ? account : nullptr,
                                        files.queueIndex, run.schedule);
  std::string path;
  SharedFile file;
  const SegmentFileOutcome created =
      haveFolder
          ? CreateSegmentFile(run, submission, folder, recipient, files.reference, k, &path, &file)
          : SegmentFileOutcome::kFailed;
  if (created == SegmentFileOutcome::kNameTaken) {
    if (k == 1) return SegmentFileOutcome::kNameTaken;
    // A later segment's name taken although the first one was free: the other writer's group
    // is not ours to replace, and ours can no longer be renumbered.
    WriteDebugLogF(kUrlSubmitTag, "Segment %u of the group %x for %s is another writer's file", k,
                   files.reference, EscapeLineValue(files.recipient).c_str());
    ReportQueueFileFailure(folder, EEXIST);
    return SegmentFileOutcome::kFailed;
  }
  if (created != SegmentFileOutcome::kWritten) {
    const int error = errno;
    const char* where = haveFolder ? folder : "the queue folder";
    WriteDebugLogF(kUrlSubmitTag, "Unable to create message file in %s for %s (error %d)", where,
                   EscapeLineValue(files.recipient).c_str(), error);
    ReportQueueFileFailure(where, error);
    return SegmentFileOutcome::kFailed;
  }
  std::vector<char> messageId(path.size() + 1);
  GetBaseFileName(path.c_str(), messageId.data());

  if (!local) {
    QueuedFileReport report;
    report.messageId = messageId.data();
    report.kind = plan.kind;
    report.userKind = plan.userKind;
    report.binary = plan.binary;
    report.segment = &segment;
    report.recipient = recipient;
    report.route = files.route.c_str();
    report.charge = files.charge.c_str();
    ReportQueuedFile(submission, plan, report, &files.userData);
  }
  const std::string& fileRoute =
      submission.routeOverride.empty() ? files.route : submission.routeOverride;
  // Recorded while the file is still hidden: a woken connection finds it complete.
  const bool routed = !local && !run.scheduledLater;
  if (routed) {
    MessageRoutesAdd(path.c_str(), fileRoute.c_str(), account, submission.sender.c_str(),
                     recipient, plan.binary, submission.serviceType.c_str());
  }
  // Counted before the file appears, so a connection that sends it at once never takes
  // the queue size below what it holds.
  const StatCounter queueCounter = local ? SMSINQSIZE : SMSQSIZE;
  if (!run.scheduledLater) IncrementStatCounter(queueCounter);

  const RecipientFileValues values{files.recipient, fileRoute, files.userData};
  std::string text;
  if (plan.perRecipientText) {
    text = BuildRecipientSegmentText(submission, plan, segment, values);
  } else {
    text = run.sharedTexts[k - 1];
    AppendRecipientLines(&text, submission, values);
  }
  const FileStatus written = WriteQueueFileText(file, text, submission, run.extraNames);
  if (written != FileStatus::kOk) {
    if (routed) MessageRoutesRemoveFile(path.c_str());
    if (!run.scheduledLater) DecrementStatCounter(queueCounter);
    if (written == FileStatus::kExists) {
      WriteDebugLogF(kUrlSubmitTag, "Message file %s was taken by another file; writing it again",
                     path.c_str());
      return SegmentFileOutcome::kNameTaken;
    }
    const int error = errno;
    WriteDebugLogF(kUrlSubmitTag, "Error %d writing message file %s for %s", error, path.c_str(),
                   EscapeLineValue(files.recipient).c_str());
    ReportQueueFileFailure(path, error);
    return SegmentFileOutcome::kFailed;
  }
  ++tally->files;
  const int64_t charge = GetRecipientCharge(submission.recipientCharges, files.index);
  if (run.chargeEachFile) {
    if (!local && !submission.submitUser.empty()) {
      DebitUserCredit(submission.submitUser, nullptr, charge, kCreditDebit);
      CheckUserMessageQuota(submission.submitUser, nullptr, 1, false);
    }
  } else {
    tally->charge += charge;
  }
  char line[kQuillonPathSize + 300];
  std::snprintf(line, sizeof(line), "MessageID=%s, Recipient=%s", messageId.data(), recipient);
  StringListAdd(&submission.submitInfo, line);
  return SegmentFileOutcome::kWritten;
}

// One recipient's files, segment by segment.
void WriteRecipientFiles(UrlSubmission& submission, const FileRun& run, int index,
                         SubmissionTally* tally) {
  const unsigned total = static_cast<unsigned>(run.plan->segments.size());
  RecipientFiles files;
  files.index = index;
  files.recipient = StringListGet(submission.recipients, index);
  files.route = RecipientListEntry(submission.recipientRoutes, index);
  if (files.route.empty()) files.route = submission.smscRoute;
  submission.routeOverride.clear();
  files.charge = RecipientListEntry(submission.recipientCharges, index);
  files.userData = RecipientListEntry(submission.recipientUserData, index);
  if (files.userData.size() > kUrlSubmitUserDataLength) files.userData.resize(kUrlSubmitUserDataLength);
  files.reference = total > 1 && !run.plan->separateFiles ? GetNextUniqueId() : 0;
  files.queueIndex = static_cast<unsigned>(index);
  if (run.separateUserQueues && submission.userState != nullptr) {
    files.queueIndex = submission.userState->messageCounter.fetch_add(1);
  }

  for (unsigned k = 1; k <= total; ++k) {
    for (unsigned attempt = 1;; ++attempt) {
      // The accounting callback of the taken name may have changed both.
      const std::string userData = files.userData;
      const std::string routeOverride = submission.routeOverride;
      if (WriteSegmentFile(submission, run, files, k, tally) != SegmentFileOutcome::kNameTaken ||
          attempt == kNameTakenAttempts) {
        break;
      }
      // The group's first name was taken: the whole group takes a new reference.
      if (k == 1 && files.reference != 0) files.reference = GetNextUniqueId();
      files.userData = userData;
      submission.routeOverride = routeOverride;
    }
  }
}

void WriteMessageFiles(UrlSubmission& submission, const SmsSegmentPlan& plan,
                       const GatewayOptions& options, const SubmissionRoads* roads,
                       SubmissionTally* tally) {
  FileRun run;
  run.chargeEachFile = roads != nullptr && roads->chargeEachFile;
  run.plan = &plan;
  LocalTime schedule;
  run.schedule = ScheduleOf(submission, &schedule);
  run.scheduledLater = !submission.deliverLocally && IsScheduledTimeInFuture(run.schedule);
  run.separateUserQueues = options.separateUserQueues && !submission.submitUser.empty();
  run.extraNames = ExtraRequestParameterNames();
  if (!plan.perRecipientText) {
    for (const SmsSegment& segment : plan.segments) {
      run.sharedTexts.push_back(BuildSharedSegmentText(submission, plan, segment));
    }
  }
  const int recipients = StringListCount(submission.recipients);
  // One log write per file for the whole request rather than one per queue file; the wakes
  // of the connections wait in the caller's batch until the answer is out.
  ActivityLogBatch logLines;
  for (int i = 0; i < recipients; ++i) {
    if (GetShutdownFlag() != 0) break;
    if (roads != nullptr && roads->beforeFiles) {
      std::string route = RecipientListEntry(submission.recipientRoutes, i);
      if (route.empty()) route = submission.smscRoute;
      submission.routeOverride.clear();
      if (roads->beforeFiles(submission, i, StringListGet(submission.recipients, i), route)) {
        ++tally->served;
        continue;
      }
    }
    WriteRecipientFiles(submission, run, i, tally);
  }
}

}  // namespace

FileStatus WriteQueueFileText(SharedFile& file, const std::string& text,
                              UrlSubmission& submission, const std::string& extraNames) {
  bool written;
  if (extraNames.empty() || submission.request == nullptr) {
    written = WriteMessageFile(file, std::string_view(text));
  } else {
    MessageFileText withExtras;
    withExtras.AddRawText(text);  // built by the same writer
    WriteRequestParametersToFile(&withExtras, submission.Parameters(), extraNames.c_str());
    written = WriteMessageFile(file, withExtras);
  }
  if (written) return FileStatus::kOk;
  return errno == EEXIST ? FileStatus::kExists : FileStatus::kError;
}

std::string RecipientListEntry(StringList* list, int index) {
  if (list == nullptr || index >= StringListCount(list)) return "";
  const char* entry = StringListGet(list, index);
  return entry != nullptr ? entry : "";
}

void ReportQueuedFile(UrlSubmission& submission, const SmsSegmentPlan& plan,
                      const QueuedFileReport& report, std::string* userData) {
  const SmsSegment& segment = *report.segment;
  const char* account = submission.submitUser.c_str();
  WriteSMSWebLog(submission.peerAddress.c_str(), account, report.messageId, report.kind,
                 report.recipient, report.binary, plan.pid, plan.dcs, segment.udh.c_str(),
                 segment.data.c_str(), submission.sender.c_str());
  if (submission.submitUser.empty()) return;
  WriteUserSMSLog(account, "SMSSubmit", report.recipient, submission.peerAddress.c_str(),
                  report.messageId, report.userKind != nullptr ? report.userKind : report.kind, report.binary, plan.pid, plan.dcs,
                  segment.udh.c_str(), segment.data.c_str(), submission.sender.c_str());

  // The callback may change only the route and the user data of this file.
  std::string recipient = report.recipient;
  std::string sender = submission.sender;
  const AccountingMessage message{.event = "SMSSend",
                                  .account = submission.submitUser,
                                  .recipient = &recipient,
                                  .submitIP = submission.peerAddress,
                                  .sender = &sender,
                                  .binary = report.binary,
                                  .pid = plan.pid,
                                  .dcs = plan.dcs,
                                  .udh = segment.udh,
                                  .data = segment.data,
                                  .receiptRequested = submission.receiptRequested,
                                  .acctInfo = submission.acctInfo};
  std::string route = submission.routeOverride;
  AccountingEventReport event;
  event.messageId = report.messageId;
  event.routeGiven = report.route;
  event.route = &route;
  event.routeCharge = report.charge;
  event.userData = userData;
  SMSAccountingCallback(message, event, "", "");
  if (route.size() > kRouteOverrideLength) route.resize(kRouteOverrideLength);
  submission.routeOverride = route;
  if (userData->size() > kUrlSubmitUserDataLength) userData->resize(kUrlSubmitUserDataLength);
}

void SubmitSegmentPlan(const WebConnection& connection, UrlSubmission& submission,
                       const SmsSegmentPlan& plan, const SubmissionRoads* roads) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  // The links are woken once the answer is out: a link woken earlier takes the processor
  // from this thread before the client has its answer.
  RouteWakeBatch wakesAfterTheAnswer;
  const SubmissionSeat seat;
  const int recipients = StringListCount(submission.recipients);
  if (plan.segments.empty() || recipients == 0) {
    SendSubmitOkPage(connection, submission);
    return;
  }
  const bool local = submission.deliverLocally;
  const bool account = !submission.submitUser.empty();
  if (account && !local && !AdmitSubmission(connection, submission, plan)) return;

  SubmissionTally tally;
  // Local delivery always gets its own files: the bulk reader writes outbound files only.
  if (!local && roads == nullptr && options->enableBulkQ &&
      static_cast<unsigned>(recipients) > options->maxQDirEntries) {
    WriteBulkJob(submission, plan, &tally);
  } else {
    WriteMessageFiles(submission, plan, *options, roads, &tally);
  }

  if (tally.files == 0 && tally.served == 0) {
    WriteDebugLog(kUrlSubmitTag, kUnableToQueue);
    UrlErrorPage(connection, submission, "503 Service Unavailable", kUnableToQueue,
                 kUnableToQueue, kUnableToQueue);
    return;
  }
  if (account && !local && (roads == nullptr || !roads->chargeEachFile)) {
    DebitUserCredit(submission.submitUser, nullptr, tally.charge, kCreditDebit);
    CheckUserMessageQuota(submission.submitUser, nullptr, tally.files, false);
  }
  if (tally.files > 0) IncrementStatCounter(local ? SMSRECEIVED : SMSSUBMIT, tally.files);
  SendSubmitOkPage(connection, submission);
}
