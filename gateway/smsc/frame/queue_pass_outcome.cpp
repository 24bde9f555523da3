// The outcome of a submission, recorded in one place whichever way the answer came (at once
// to the pass, or later to a link's window): sent (counted, logged, deleted), kept for a
// retry with its "[ErrorDetail]" section, moved to its "ReRouteOnError" route, or rejected to
// the error queue; and the other files of a merged segment group following their message.
//
// Subtle: a rejected merged group must not vanish: each of its other files goes to the error
// queue with its own reject line, while the message itself is counted once in SMSFAILED.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/file/segment_locks.h"
#include "gateway/smsc/frame/queue_pass.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/queue_file_pool.h"

namespace {

std::string ShownError(const std::string& errorText) {
  return errorText.empty() ? std::string("ERROR") : errorText;
}

// Removes the name of a claimed file: moved into the pool of spent files for a new message to
// reuse (fd closed then), else deleted. A name that cannot be removed is emptied instead, so a
// later pass finds no recipient in it and never sends the message twice; no other holder can
// claim the file in between (a claim checks that the name still leads to the file it locked).
void UnlinkQueueFile(UniqueFd& fd, const std::string& path,
                     const FileIdentity* claimed = nullptr) {
  if (PoolSpentQueueFile(fd, path, claimed)) return;
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  WriteDebugLogF(kQueuePassTag, "Error %d deleting %s", errno, path.c_str());
  TruncateFile(fd.Get());
}

// Removes the name of the claimed file as UnlinkQueueFile does, checked against the identity
// the claim recorded; file is left closed. The descriptor when the file was not pooled (still
// holding the claim's lock), else an empty one.
UniqueFd UnlinkClaimedQueueFile(SharedFile& file, const std::string& path) {
  const FileIdentity claimed = file.Identity();
  UniqueFd fd = file.TakeFd();
  UnlinkQueueFile(fd, path, &claimed);
  return fd;
}

// The same as DeleteClaimedQueueFile for a descriptor opened by a kind's segment merge.
void DeleteClaimedQueueFd(UniqueFd& fd, const std::string& path) {
  if (!fd.Valid()) return;
  UnlinkQueueFile(fd, path);
  fd.Reset();
}

// The default decision of kinds without their own: reject over the retry limit or when the
// message is too old, else retry.
FailureDecision DefaultDecision(const OutcomeRules& rules, const SmsMessageRecord& record,
                                int fd) {
  const uint32_t attempts = static_cast<uint32_t>(record.RetryCount) + 1;
  if (attempts > rules.retryLimit || IsMessageTooOld(fd, rules.connectionName.c_str())) {
    return FailureDecision::kReject;
  }
  return FailureDecision::kRetry;
}

void CountSent(const OutcomeRules& rules, const Submission& submission,
               RecordedOutcome* recorded) {
  IncrementLinkCounter(rules.connectionName.c_str(), kLinkCounterSent);
  IncrementStatCounter(SMSSENT);
  CountLeftQueue(submission.mmsFolder);
  ++recorded->filesSent;
}

bool WantsEnrouteReceipt(const Submission& submission) {
  return submission.deliveryReportEnroute &&
         (submission.message.FlagsAsLoaded & kSmsFlagReceiptRequested) != 0;
}

void WriteOutLine(const OutcomeRules& rules, const Submission& submission,
                  const std::string& messageId, const std::string& status, bool withContent,
                  const std::string& smscMessageId, bool withAccounting = true,
                  const std::string& accountingSmscMessageId = "") {
  WriteSubmissionOutLine(submission.message, messageId, status, withContent, smscMessageId,
                         submission.senderUsed, rules.routeName, withAccounting, accountingSmscMessageId);
}

// Moves a claimed queue file to the route (in place, or into the route's folder) and records
// it in the route cache under its new key. True when the emptied old file is to be deleted.
bool MoveToRoute(int fd, const std::string& path, const std::string& oldKey,
                 const std::string& route, const SmsMessageRecord& record) {
  MessageRoutesRemove(oldKey.c_str());
  std::string newPath;
  if (!ReRouteQueuedFile(fd, path.c_str(), route.c_str(), &newPath)) {
    WriteDebugLogF(kQueuePassTag, "Unable to re-route %s to %s", path.c_str(), route.c_str());
  }
  const std::string newKey = newPath.empty() ? oldKey : RouteCacheKey(newPath.c_str());
  MessageRoutesAddFromMessage(newKey.c_str(), record);
  return !newPath.empty();
}

// Counters, "OK -- %s" line, enroute receipt, deletion.
void CompleteSentFile(const OutcomeRules& rules, Submission& submission,
                      const SubmitOutcome& outcome, RecordedOutcome* recorded) {
  const SmsMessageRecord& record = submission.message;
  CountSent(rules, submission, recorded);
  WriteOutLine(rules, submission, submission.localMessageId, "OK -- " + rules.connectionName,
               true, outcome.smscMessageId, true, outcome.accountingSmscMessageId);
  if (WantsEnrouteReceipt(submission)) {
    WriteEnrouteReceipt(submission.file.Fd(), submission.fileName, rules.connectionName,
                        record.SubmitUser, record.Sender, record.PhoneNumber, record.Data);
  }
  if (rules.unlinkedSentFiles != nullptr && submission.file.IsOpen()) {
    UniqueFd left = UnlinkClaimedQueueFile(submission.file, submission.path);
    if (left.Valid()) rules.unlinkedSentFiles->push_back(std::move(left));
  } else {
    DeleteClaimedQueueFile(submission.file, submission.path);
  }
  MessageRoutesRemove(submission.key.c_str());
}

// The link's decision and then retry, re-route or reject.
FileOutcome CompleteFailedFile(const OutcomeRules& rules, Submission& submission,
                               const SubmitOutcome& outcome, std::string* newRoute) {
  SmsMessageRecord& record = submission.message;
  const char* connection = rules.connectionName.c_str();
  const int code = outcome.code;
  const std::string& errorText = outcome.errorText;
  const std::string shown = ShownError(errorText);
  const int fd = submission.file.Fd();

  if (!errorText.empty()) WriteDebugLogF(kQueuePassTag, "Error:  %s", errorText.c_str());

  FailureDecision decision = FailureDecision::kReject;
  if (!outcome.neverSendable) {
    decision = rules.classify ? rules.classify(rules, record, code, fd) : DefaultDecision(rules, record, fd);
  }

  if (decision == FailureDecision::kRetry) {
    // Only the first failure of a message counts as a retry.
    if (record.RetryCount == 0) {
      IncrementStatCounter(SMSRETRY);
      IncrementLinkCounter(connection, kLinkCounterRetry);
    }
    const uint32_t retryCount = static_cast<uint32_t>(record.RetryCount) + 1;
    if (!WriteRetrySectionWithError(fd, retryCount, errorText.c_str(), connection)) {
      WriteDebugLogF(kQueuePassTag, "Unable to write the retry state of %s",
                     submission.path.c_str());
    }
    WriteOutLine(rules, submission, submission.localMessageId,
                 "Retry Pending - " + shown + " -- " + rules.connectionName, false, "");
    // Later files to the same number wait until this one has left the queue.
    if (rules.isQueueFull && rules.isQueueFull(rules, code)) {
      SetQueueFullByNumber(submission.loadedRecipient.c_str(), connection,
                           submission.path.c_str());
    }
    submission.file.Close();
    return FileOutcome::kRetried;
  }

  const std::string reRoute =
      outcome.neverSendable ? std::string()
                            : ReadSetting(kReRouteOnErrorSetting, ConnectionSettingsSource(connection)).text;
  if (!reRoute.empty() && ValidateSMSCRoute(reRoute.c_str())) {
    const size_t length = std::min(reRoute.size(), sizeof(record.SMSCRoute) - 1);
    std::memcpy(record.SMSCRoute, reRoute.data(), length);
    record.SMSCRoute[length] = '\0';
    if (MoveToRoute(fd, submission.path, submission.key, reRoute, record)) {
      DeleteClaimedQueueFile(submission.file, submission.path);
    } else {
      submission.file.Close();
    }
    WriteDebugLogF(kQueuePassTag, "ReRouteOnError=%s", reRoute.c_str());
    *newRoute = reRoute;
    return FileOutcome::kReRouted;
  }

  WriteOutLine(rules, submission, submission.localMessageId, shown + " -- " + rules.connectionName,
               true, "");
  char text[1024];
  snprintf(text, sizeof(text), "SMS message could not be sent to %s for %s (%s), %s",
           record.PhoneNumber, record.SubmitUser, connection, shown.c_str());
  ReportEvent(kEventWarning, text);
  MoveToErrorQ(fd, submission.path.c_str());
  const uint32_t receiptFlags =
      submission.receiptByLoadedFlags ? record.FlagsAsLoaded : record.Flags;
  if ((receiptFlags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0) {
    WriteRejectedReceipt(fd, submission.fileName, rules.connectionName, record.SubmitUser,
                         record.Sender, record.PhoneNumber,
                         static_cast<uint32_t>(rules.rejectedReceiptCode >= 0 ? rules.rejectedReceiptCode : code),
                         record.Data);
  }
  IncrementStatCounter(SMSFAILED);
  IncrementLinkCounter(connection, kLinkCounterFailed);
  CountLeftQueue(submission.mmsFolder);
  DeleteClaimedQueueFile(submission.file, submission.path);
  MessageRoutesRemove(submission.key.c_str());
  return FileOutcome::kRejected;
}

// The other files of a merged group follow the message's outcome.
void CompleteMergedSegments(const OutcomeRules& rules, Submission& submission,
                            const SubmitOutcome& outcome, FileOutcome result,
                            const std::string& newRoute, RecordedOutcome* recorded) {
  const SmsMessageRecord& record = submission.message;
  const std::string shown = ShownError(outcome.errorText);
  for (MergedSegment& segment : submission.otherSegments) {
    if (!segment.fd.Valid()) continue;
    const std::string segmentId = FileBaseName(segment.fileName);
    const std::string segmentKey = RouteCacheKey(segment.path.c_str());
    if (result == FileOutcome::kSent) {
      CountSent(rules, submission, recorded);
      WriteOutLine(rules, submission, segmentId, "OK -- " + rules.connectionName, false, "",
                   false);
      if (WantsEnrouteReceipt(submission)) {
        WriteEnrouteReceipt(segment.fd.Get(), segment.fileName, rules.connectionName,
                            record.SubmitUser, record.Sender, record.PhoneNumber, "");
      }
      DeleteClaimedQueueFd(segment.fd, segment.path);
      MessageRoutesRemove(segmentKey.c_str());
    } else if (result == FileOutcome::kRetried) {
      segment.fd.Reset();  // stays queued with its message
    } else if (result == FileOutcome::kReRouted) {
      if (MoveToRoute(segment.fd.Get(), segment.path, segmentKey, newRoute, record)) {
        DeleteClaimedQueueFd(segment.fd, segment.path);
      }
    } else {
      // Rejected: each file leaves for the error queue with its own line; the message was
      // counted once as failed.
      WriteOutLine(rules, submission, segmentId, shown + " -- " + rules.connectionName, false,
                   "", false);
      MoveToErrorQ(segment.fd.Get(), segment.path.c_str());
      CountLeftQueue(submission.mmsFolder);
      DeleteClaimedQueueFd(segment.fd, segment.path);
      MessageRoutesRemove(segmentKey.c_str());
    }
    segment.fd.Reset();
  }
}

}  // namespace

void DeleteClaimedQueueFile(SharedFile& file, const std::string& path) {
  if (!file.IsOpen()) return;
  UnlinkClaimedQueueFile(file, path);  // a descriptor left is closed here
}

void CountLeftQueue(bool mmsFolder) {
  if (!mmsFolder) DecrementStatCounter(SMSQSIZE);
}

OutcomeRules SeatOutcomeRules(const ConnectionSeat& seat) {
  OutcomeRules rules;
  rules.connectionName = seat.connectionName;
  rules.routeName = seat.routeName;
  rules.retryLimit = seat.retryLimit;
  if (seat.kind != nullptr) {
    rules.classify = seat.kind->classify;
    rules.isQueueFull = seat.kind->isQueueFull;
    rules.rejectedReceiptCode = seat.kind->rejectedReceiptCode;
  }
  return rules;
}

RecordedOutcome RecordOutcome(const OutcomeRules& rules, Submission& submission,
                              const SubmitOutcome& outcome) {
  RecordedOutcome recorded;
  std::string newRoute;
  if (outcome.code == 0) {
    CompleteSentFile(rules, submission, outcome, &recorded);
    recorded.outcome = FileOutcome::kSent;
  } else {
    recorded.outcome = CompleteFailedFile(rules, submission, outcome, &newRoute);
  }
  CompleteMergedSegments(rules, submission, outcome, recorded.outcome, newRoute, &recorded);
  submission.file.Close();  // whatever the outcome left open
  SARLockRelease(submission.fileName.c_str(), submission.folder.c_str(),
                 rules.connectionName.c_str(), recorded.outcome == FileOutcome::kRetried,
                 &submission.groupLock);
  return recorded;
}

void WriteSubmissionOutLine(const SmsMessageRecord& record, const std::string& messageId,
                            const std::string& status, bool withContent,
                            const std::string& smscMessageId, const std::string& senderUsed,
                            const std::string& routeName, bool withAccounting,
                            const std::string& accountingSmscMessageId) {
  const bool binary = record.Binary != 0;
  WriteSMSOutLog(messageId.c_str(), record.SubmittedBy, record.PhoneNumber, status.c_str(),
                 withContent && binary, withContent ? record.Pid : 0, withContent ? record.Dcs : 0,
                 withContent ? record.UDH : "", withContent ? record.Data : "", record.SubmitUser,
                 smscMessageId.c_str(), senderUsed.c_str(), routeName.c_str());
  if (!withAccounting || !GatewayOptionsSnapshot()->accountingExtended) return;

  std::string recipient = record.PhoneNumber;
  std::string sender = senderUsed;
  std::string smppOptions = record.SMPPOptions;
  std::string validity = record.Validity;
  std::string serviceType = record.ServiceType;
  std::string userData = record.UserData;
  AccountingMessage message;
  message.event = "SMSOut";
  message.account = record.SubmitUser;
  message.recipient = &recipient;
  message.submitIP = record.SubmittedBy;
  message.sender = &sender;
  message.binary = binary;
  message.pid = record.Pid;
  message.dcs = record.Dcs;
  message.udh = record.UDH;
  message.data = record.Data;
  message.receiptRequested = (record.Flags & kSmsFlagReceiptRequested) != 0;
  message.acctInfo = record.AcctInfo;
  message.smppOptions = &smppOptions;
  message.validity = &validity;
  message.serviceType = &serviceType;
  AccountingEventReport report;
  report.messageId = messageId;
  report.smscMessageId = accountingSmscMessageId.empty() ? smscMessageId : accountingSmscMessageId;
  report.statusText = status;
  report.userData = &userData;
  SMSAccountingCallbackWithRoute(message, report);
}
