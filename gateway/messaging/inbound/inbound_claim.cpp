// Claiming, deleting and delivering to a local user a file of the inbound folder.
#include "gateway/messaging/inbound/inbound_claim.h"

#include <errno.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/state/gateway_state_types.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/routing/local_users.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessInboundSMS";

}  // namespace

bool ClaimInboundFile(const std::string& relativePath, ClaimedInboundFile* out) {
  char folder[kQuillonPathSize];
  if (!GetSMSInDirectory(folder)) return false;
  out->path = std::string(folder) + relativePath;
  // No lock beside the claim: a claim fails on a file another worker holds, and on one
  // deleted meanwhile (it checks that the name still leads to the file it locked).
  if (ClaimFile(out->path, &out->claim) != FileStatus::kOk) return false;
  // The times the archive copy keeps, taken before reading moves the access time.
  ::fstat(out->claim.Fd(), &out->times);
  out->record = std::make_unique<SmsMessageRecord>();
  LoadSMSMessage(out->claim.Fd(), out->record.get());
  // Unreadable: left for a later scan.
  return std::string_view(out->record->SMSCRoute) != "ErrorLoadMessage";
}

void DeleteClaimedFile(SharedFile* claim, const std::string& path) {
  // Removed while still claimed; a name that cannot be removed is emptied instead, so no
  // later scan handles the message twice.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) TruncateFileHandle(claim->Fd());
  claim->Close();
}

bool DeliverInboundToLocalUser(const SmsMessageRecord& record, const std::string& user,
                               const std::string& relativePath, const char* duplicateLine) {
  if (!WriteLocalUserInboundCopy(record, user, relativePath)) return false;
  if (record.DuplicateMessageFor2Way == 0 && IsDuplicateUserMessagesFor2Way()) {
    WriteDebugLog("Debug", duplicateLine);
    WriteDebugLog("Debug", user.c_str());
    auto duplicate = std::make_unique<SmsMessageRecord>(record);
    duplicate->DuplicateMessageFor2Way = 1;
    // A new inbound file: counted (before it appears, so a worker completing it at once
    // cannot leave the count one too high) and announced like one from the inbound entry.
    IncrementStatCounter(SMSINQSIZE);
    if (WriteLocalUserInboundCopy(*duplicate, kInboundPseudoUser, relativePath)) {
      SetEvent(g_Gateway.inboundSmsEvent);
    } else {
      DecrementStatCounter(SMSINQSIZE);
      WriteDebugLogF(kTag, "Unable to duplicate %s for 2-way", relativePath.c_str());
    }
  }
  return true;
}
