// The outcomes of a submission in the queue pass: sent (counted, logged, deleted), kept for a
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

#include "foundation/accounting.h"
#include "foundation/activity_logs.h"
#include "foundation/debug_log.h"
#include "foundation/event_log.h"
#include "foundation/file_helpers.h"
#include "foundation/link_counters.h"
#include "foundation/statistics.h"
#include "gateway/messaging/error_queue.h"
#include "gateway/messaging/local_users.h"
#include "gateway/messaging/retry_schedule.h"
#include "gateway/messaging/route_cache.h"
#include "gateway/messaging/route_choice.h"
#include "gateway/smsc/queue_pass.h"
#include "platform/clock/clock.h"

namespace {

constexpr unsigned kReRouteSettingSize = 251;  // "ReRouteOnError": up to 250 characters

std::string ShownError(const std::string& errorText) {
  return errorText.empty() ? std::string("ERROR") : errorText;
}

void UnlinkQueueFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    WriteDebugLogF(kQueuePassTag, "Error %d deleting %s", errno, path.c_str());
  }
}

// The default decision of kinds without their own: reject over the retry limit or when the
// message is too old, else retry.
FailureDecision DefaultDecision(const ConnectionSeat& seat, const SmsMessageRecord& record,
                                int fd) {
  const uint32_t attempts = static_cast<uint32_t>(record.RetryCount) + 1;
  if (attempts > seat.retryLimit || IsMessageTooOld(fd, seat.connectionName.c_str())) {
    return FailureDecision::kReject;
  }
  return FailureDecision::kRetry;
}

void CountSent(QueuePassState& pass) {
  IncrementLinkCounter(pass.seat.connectionName.c_str(), kLinkCounterSent);
  IncrementStatCounter(SMSSENT);
  CountLeftQueue(pass);
  ++pass.folderCount;
  ++pass.passCount;
  pass.lastSendTime = timeGetTime();
}

bool WantsEnrouteReceipt(const QueueFileWork& work) {
  return work.link.deliveryReportEnroute &&
         (work.record->FlagsAsLoaded & kSmsFlagReceiptRequested) != 0;
}

// Moves a claimed queue file to the route (in place, or into the route's folder; the emptied
// old file is then deleted) and records it in the route cache under its new key.
void MoveToRoute(int fd, const std::string& path, const std::string& oldKey,
                 const std::string& route, const SmsMessageRecord& record, SharedFile* claim) {
  MessageRoutesRemove(oldKey.c_str());
  std::string newPath;
  if (!ReRouteQueuedFile(fd, path.c_str(), route.c_str(), &newPath)) {
    WriteDebugLogF(kQueuePassTag, "Unable to re-route %s to %s", path.c_str(), route.c_str());
  }
  const std::string newKey = newPath.empty() ? oldKey : RouteCacheKey(newPath.c_str());
  MessageRoutesAddFromMessage(newKey.c_str(), record);
  if (claim != nullptr) {
    if (newPath.empty()) {
      claim->Close();
    } else {
      DeleteClaimedQueueFile(*claim, path);
    }
  } else if (newPath.empty()) {
    ::close(fd);
  } else {
    DeleteClaimedQueueFd(fd, path);
  }
}

}  // namespace

void DeleteClaimedQueueFile(SharedFile& file, const std::string& path) {
  if (!file.IsOpen()) return;
  TruncateFile(file.Fd());
  UnlinkQueueFile(path);
  file.Close();
}

void DeleteClaimedQueueFd(int fd, const std::string& path) {
  if (fd < 0) return;
  TruncateFile(fd);
  UnlinkQueueFile(path);
  ::close(fd);
}

void CountLeftQueue(const QueuePassState& pass) {
  if (!pass.mmsFolder) DecrementStatCounter(SMSQSIZE);
}

void WriteSubmissionOutLine(const SmsMessageRecord& record, const std::string& messageId,
                            const std::string& status, bool withContent,
                            const std::string& smscMessageId, const std::string& senderUsed,
                            const std::string& routeName, bool withAccounting) {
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
  report.smscMessageId = smscMessageId;
  report.statusText = status;
  report.userData = &userData;
  SMSAccountingCallbackWithRoute(message, report);
}

void WritePassOutLine(const QueueFileWork& work, const std::string& messageId,
                      const std::string& status, bool withContent, const std::string& smscMessageId,
                      const std::string& routeName, bool withAccounting) {
  WriteSubmissionOutLine(*work.record, messageId, status, withContent, smscMessageId,
                         work.senderUsed, routeName, withAccounting);
}

void CompleteSentFile(QueuePassState& pass, QueueFileWork& work) {
  const ConnectionSeat& seat = pass.seat;
  SmsMessageRecord& record = *work.record;
  CountSent(pass);
  WritePassOutLine(work, work.messageId, "OK -- " + seat.connectionName, true,
                   work.outcome.smscMessageId, seat.routeName);
  if (WantsEnrouteReceipt(work)) {
    WriteEnrouteReceipt(work.file.Fd(), work.name, seat.connectionName, record.SubmitUser,
                        record.Sender, record.PhoneNumber, record.Data);
  }
  DeleteClaimedQueueFile(work.file, work.path);
  MessageRoutesRemove(work.key.c_str());
}

FailureOutcome CompleteFailedFile(QueuePassState& pass, QueueFileWork& work, std::string* newRoute) {
  ConnectionSeat& seat = pass.seat;
  SmsMessageRecord& record = *work.record;
  const char* connection = seat.connectionName.c_str();
  const int code = work.outcome.code;
  const std::string& errorText = work.outcome.errorText;
  const std::string shown = ShownError(errorText);
  const int fd = work.file.Fd();

  if (!errorText.empty()) WriteDebugLogF(kQueuePassTag, "Error:  %s", errorText.c_str());

  const FailureDecision decision = seat.kind->classify
                                       ? seat.kind->classify(seat, record, code, fd)
                                       : DefaultDecision(seat, record, fd);

  if (decision == FailureDecision::kRetry) {
    // Only the first failure of a message counts as a retry.
    if (record.RetryCount == 0) {
      IncrementStatCounter(SMSRETRY);
      IncrementLinkCounter(connection, kLinkCounterRetry);
    }
    const uint32_t retryCount = static_cast<uint32_t>(record.RetryCount) + 1;
    if (!WriteRetrySectionWithError(fd, retryCount, errorText.c_str(), connection)) {
      WriteDebugLogF(kQueuePassTag, "Unable to write the retry state of %s", work.path.c_str());
    }
    WritePassOutLine(work, work.messageId,
                     "Retry Pending - " + shown + " -- " + seat.connectionName, false, "",
                     seat.routeName);
    // Later files to the same number wait until this one has left the queue.
    if (seat.kind->isQueueFull && seat.kind->isQueueFull(seat, code)) {
      SetQueueFullByNumber(work.loadedRecipient.c_str(), connection, work.path.c_str());
    }
    work.file.Close();
    return FailureOutcome::kRetried;
  }

  const std::string reRoute =
      GetConnectionSetting(connection, "ReRouteOnError", "", kReRouteSettingSize);
  if (!reRoute.empty() && ValidateSMSCRoute(reRoute.c_str())) {
    const size_t length = std::min(reRoute.size(), sizeof(record.SMSCRoute) - 1);
    std::memcpy(record.SMSCRoute, reRoute.data(), length);
    record.SMSCRoute[length] = '\0';
    MoveToRoute(fd, work.path, work.key, reRoute, record, &work.file);
    WriteDebugLogF(kQueuePassTag, "ReRouteOnError=%s", reRoute.c_str());
    *newRoute = reRoute;
    return FailureOutcome::kReRouted;
  }

  WritePassOutLine(work, work.messageId, shown + " -- " + seat.connectionName, true, "",
                   seat.routeName);
  char text[1024];
  snprintf(text, sizeof(text), "SMS message could not be sent to %s for %s (%s), %s",
           record.PhoneNumber, record.SubmitUser, connection, shown.c_str());
  ReportEvent(kEventWarning, text);
  MoveToErrorQ(fd, work.path.c_str());
  const uint32_t receiptFlags = work.receiptByLoadedFlags ? record.FlagsAsLoaded : record.Flags;
  if ((receiptFlags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0) {
    WriteRejectedReceipt(fd, work.name, seat.connectionName, record.SubmitUser, record.Sender,
                         record.PhoneNumber, static_cast<uint32_t>(code), record.Data);
  }
  IncrementStatCounter(SMSFAILED);
  IncrementLinkCounter(connection, kLinkCounterFailed);
  CountLeftQueue(pass);
  DeleteClaimedQueueFile(work.file, work.path);
  MessageRoutesRemove(work.key.c_str());
  // The message is done; whether the link still works is the after-file check's to say.
  seat.linkFailure = false;
  return FailureOutcome::kRejected;
}

void CompleteMergedSegments(QueuePassState& pass, QueueFileWork& work, bool sent,
                            FailureOutcome failure, const std::string& newRoute) {
  const ConnectionSeat& seat = pass.seat;
  const SmsMessageRecord& record = *work.record;
  const std::string shown = ShownError(work.outcome.errorText);
  for (MergedSegment& segment : work.otherSegments) {
    if (segment.fd < 0) continue;
    const std::string segmentId = FileBaseName(segment.fileName);
    const std::string segmentKey = RouteCacheKey(segment.path.c_str());
    if (sent) {
      CountSent(pass);
      WritePassOutLine(work, segmentId, "OK -- " + seat.connectionName, false, "",
                       seat.routeName, false);
      if (WantsEnrouteReceipt(work)) {
        WriteEnrouteReceipt(segment.fd, segment.fileName, seat.connectionName,
                            record.SubmitUser, record.Sender, record.PhoneNumber, "");
      }
      DeleteClaimedQueueFd(segment.fd, segment.path);
      MessageRoutesRemove(segmentKey.c_str());
    } else if (failure == FailureOutcome::kRetried) {
      ::close(segment.fd);  // stays queued with its message
    } else if (failure == FailureOutcome::kReRouted) {
      MoveToRoute(segment.fd, segment.path, segmentKey, newRoute, record, nullptr);
    } else {
      // Rejected: each file leaves for the error queue with its own line; the message was
      // counted once as failed.
      WritePassOutLine(work, segmentId, shown + " -- " + seat.connectionName, false, "",
                       seat.routeName, false);
      MoveToErrorQ(segment.fd, segment.path.c_str());
      CountLeftQueue(pass);
      DeleteClaimedQueueFd(segment.fd, segment.path);
      MessageRoutesRemove(segmentKey.c_str());
    }
    segment.fd = -1;
  }
}
