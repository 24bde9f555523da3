// One file of the inbound folder: claim, route decision (local user or the 2-way branch),
// and the outcome (deleted, archived as ".SMS" or ".BAD", or kept with "[ErrorDetail]").
//
// Subtle: the claim and the final truncate-and-delete both happen inside the inbound files
// lock, and the file is deleted while still claimed, so a worker that claims a name just
// after it was deleted finds it gone (ClaimFile checks the link count) and never processes
// the message a second time.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/state/gateway_state_types.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/inbound/inbound_claim.h"
#include "gateway/messaging/inbound/two_way/two_way_message.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/messaging/routing/routing_settings.h"
#include "gateway/messaging/inbound/segment_recombination.h"
#include "gateway/messaging/inbound/workers/wap_push_hook.h"
#include "platform/events/events.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";
constexpr const char* kRetryConnection = "2Way";
constexpr uint32_t kReceiveOffPauseMs = 1000;

// How the processing of a claimed file ended, before the outcome is carried out.
enum class Disposition {
  kComplete,         // delete
  kNotActedOn,       // ".SMS" copy, then delete
  kFailed,           // retry count + 1, or ".BAD"
  kFailedNoAnswer,   // retry with the count unchanged
};

// The receiving connection's "ReceiveMMS" when it is true, else [TOLLAN]'s (default No).
bool ResolveReceiveMMS(const SmsMessageRecord& record) {
  if (record.ModemName[0] != '\0' &&
      ReadSetting(kConnectionReceiveMmsSetting, ConnectionSettingsSource(record.ModemName)).Yes()) {
    return true;
  }
  return ReadGatewaySetting(kReceiveMmsSetting).Yes();
}

// The archive name: the file's own name with the extension replaced.
std::string ArchiveName(const std::string& relativePath, const char* extension) {
  std::string name = relativePath.substr(relativePath.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + extension;
}

// Copies the claimed file into the dated archive with its access and modification times
// (and its creation time where the file system keeps one). A copy that cannot be made is
// skipped: the original is deleted all the same.
void ArchiveCopy(int fd, const struct stat& times, const std::string& relativePath,
                 const char* extension) {
  char folder[kQuillonPathSize];
  if (!GetDatedSMSInDirectory(folder)) {
    WriteDebugLogF(kTag, "No archive folder for %s", relativePath.c_str());
    return;
  }
  const std::string path = std::string(folder) + ArchiveName(relativePath, extension);
  SharedFile copy;
  if (CreateAlwaysFile(path, &copy) != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Unable to create %s", path.c_str());
    return;
  }
  if (::lseek(fd, 0, SEEK_SET) != 0 || !CopyFileContents(fd, copy.Fd())) {
    copy.Abandon();
    WriteDebugLogF(kTag, "Unable to copy %s to %s", relativePath.c_str(), path.c_str());
    return;
  }
  if (copy.Close() != FileStatus::kOk) return;
  const struct timespec fileTimes[2] = {times.st_atim, times.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), fileTimes, 0);
  FileTime created = 0;
  if (GetFileCreationTimeFd(fd, &created)) SetFileCreationTime(path, created);
}

// The 2-way branch: segment parking, the WAP push test, then the commands.
Disposition RunTwoWayBranch(InboundWorkerState* worker, int fd, SmsMessageRecord* record,
                            const InboundUdhInfo& udh, bool receiveMMS, bool usaSegmentFix,
                            TwoWayMessage* message) {
  const SegmentParking parking = ParkInboundSegment(fd, *record, udh, usaSegmentFix);
  if (parking == SegmentParking::kParked) return Disposition::kComplete;
  if (parking == SegmentParking::kFailed) return Disposition::kFailed;
  if (record->UDH[0] != '\0') {
    if (udh.hasPorts && udh.destinationPort == kWapPushPort && receiveMMS) {
      const WapPushHandler handler = GetWapPushHandler();
      switch (handler != nullptr ? handler(*record) : WapPushOutcome::kNotMms) {
        case WapPushOutcome::kTakenIn:
          return Disposition::kComplete;
        case WapPushOutcome::kFailed:
          return Disposition::kFailed;
        case WapPushOutcome::kNotMms:
          break;
      }
    } else {
      WriteDebugLogF(kTag, "UDH Dest Port = %u", static_cast<unsigned>(udh.destinationPort));
    }
  }
  message->keepAlive = &worker->keepAlive;
  switch (Run2WayCommands(*message)) {
    case TwoWayOutcome::kNotActedOn:
      return Disposition::kNotActedOn;
    case TwoWayOutcome::kActedOn:
      return Disposition::kComplete;
    case TwoWayOutcome::kFailed:
    case TwoWayOutcome::kBad:
      return Disposition::kFailed;
    case TwoWayOutcome::kFailedNoAnswer:
      return Disposition::kFailedNoAnswer;
  }
  return Disposition::kFailed;
}

}  // namespace

InboundFileResult ProcessInboundFile(InboundWorkerState* worker, const std::string& relativePath) {
  if (!ReadGatewaySetting(kReceiveSmsSetting).Yes()) {
    Sleep(kReceiveOffPauseMs);
    return InboundFileResult::kSkipped;
  }
  const bool usaSegmentFix = ReadGatewaySetting(kUsaSegmentFixSetting).Yes();
  ClaimedInboundFile file;
  if (!ClaimInboundFile(relativePath, &file)) return InboundFileResult::kSkipped;
  SharedFile& claim = file.claim;
  const std::string& path = file.path;
  const int fd = claim.Fd();
  const struct stat& times = file.times;
  SmsMessageRecord* const record = file.record.get();
  if (record->PhoneNumber[0] == '\0' && record->Sender[0] == '\0') {
    WriteDebugLogF(kTag, "Processing complete (empty) %s...", relativePath.c_str());
    DeleteClaimedFile(&claim, path);
    DecrementStatCounter(SMSINQSIZE);
    return InboundFileResult::kCompleted;
  }
  if (record->RetryCount != 0 &&
      !IsRetryDelayElapsed(record->RetryCount, &record->LastRetryTime, kRetryConnection)) {
    return InboundFileResult::kSkipped;
  }
  WriteDebugLogF(kTag, "Processing %s...", relativePath.c_str());

  TwoWayMessage message;
  PrepareTwoWayMessage(relativePath, file, &message);
  if (record->Dcs == 0x11 || record->Dcs == 0xF1) record->Dcs = 0;
  InboundUdhInfo udh;
  ReadInboundUDH(record->UDH, &udh);
  const bool receiveMMS = ResolveReceiveMMS(*record);

  std::string user;
  const bool twoWay = (udh.hasPorts && udh.destinationPort == kWapPushPort && receiveMMS) ||
                      (record->PhoneNumber[0] == '\0' && record->RouteToLocalUser[0] == '\0') ||
                      record->DuplicateMessageFor2Way != 0 ||
                      !FindInboundSMSRoute(record->PhoneNumber, record->ServiceType,
                                           record->RouteToLocalUser, &user);
  const Disposition disposition =
      twoWay ? RunTwoWayBranch(worker, fd, record, udh, receiveMMS, usaSegmentFix, &message)
             : (DeliverInboundToLocalUser(*record, user, relativePath, "Duplicating message (c)")
                    ? Disposition::kComplete
                    : Disposition::kFailed);

  bool bad = false;
  uint32_t retryCount = static_cast<uint32_t>(record->RetryCount);
  if (disposition == Disposition::kFailed) {
    if (retryCount + 1 <= GetRetryMaxAttempts(kRetryConnection)) {
      ++retryCount;
    } else {
      bad = true;
    }
  }
  if ((disposition == Disposition::kFailed && !bad) ||
      disposition == Disposition::kFailedNoAnswer) {
    WriteDebugLogF(kTag, "Processing incomplete %s...", relativePath.c_str());
    WriteRetrySection(fd, retryCount);
    claim.Close();
    return InboundFileResult::kKeptForRetry;
  }
  if (bad) ArchiveCopy(fd, times, relativePath, ".BAD");
  if (disposition == Disposition::kNotActedOn) ArchiveCopy(fd, times, relativePath, ".SMS");
  WriteDebugLogF(kTag, "Processing complete %s...", relativePath.c_str());
  DeleteClaimedFile(&claim, path);
  DecrementStatCounter(SMSINQSIZE);
  return InboundFileResult::kCompleted;
}
