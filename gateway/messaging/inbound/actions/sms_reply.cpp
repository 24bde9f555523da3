// BuildSMSReply: an answer text of the 2-way actions queued as an ordinary outbound message
// from the internal account "localsystem-2way", split into segment files when long.
//
// Subtle: the encoding and the cut are the URL interface's (gsm7::SliceSeptets never ends a
// segment between a GSM escape and the character it escapes, nor on a blank a link would
// take for filler), but without national shift tables: a reply is plain GSM or UCS-2. Each
// file is recorded in the route cache and counted before it appears, and both are taken back
// when it could not be written.
#include <atomic>
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/state/gateway_state.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "gateway/messaging/routing/route_cache.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kSmsReplyTag = "BuildSMSReply";
constexpr const char* kReplyUser = "localsystem-2way";

// Replies built since start: past "MaxQDirEntries" they fill the queue's overflow folders.
std::atomic<unsigned> g_repliesBuilt{0};

struct ReplyFile {
  const std::string* recipient;
  const std::string* sender;
  const std::string* smppOptions;
  const SmsSegmentPlan* plan;
  unsigned sequence;
  uint32_t groupReference;  // segment files of one reply
};

// Writes segment k (1-based); false when the file could not be made.
bool WriteReplySegment(const ReplyFile& reply, unsigned k, const std::string& route) {
  const SmsSegmentPlan& plan = *reply.plan;
  const SmsSegment& segment = plan.segments[k - 1];
  const unsigned total = static_cast<unsigned>(plan.segments.size());

  std::string recipient = *reply.recipient;
  std::string sender = *reply.sender;
  std::string smppOptions = *reply.smppOptions;
  std::string fileRoute = route;
  const AccountingMessage message{.event = "SMSSend",
                                  .account = kReplyUser,
                                  .recipient = &recipient,
                                  .sender = &sender,
                                  .binary = plan.binary,
                                  .pid = plan.pid,
                                  .dcs = plan.dcs,
                                  .udh = segment.udh,
                                  .data = segment.data,
                                  .smppOptions = &smppOptions};
  SMSAccountingCallback(message, AccountingEventReport{.routeGiven = route, .route = &fileRoute},
                        "", "");

  char folder[kQuillonPathSize];
  char path[kQuillonPathSize];
  SharedFile file;
  const bool haveFolder = GetOutboundQueueDirectory(
      folder, fileRoute.empty() ? nullptr : fileRoute.c_str(), nullptr, reply.sequence, nullptr);
  const bool created =
      haveFolder &&
      (total > 1 ? CreateOwnSARSegmentFile(path, folder, reply.recipient->c_str(),
                                           reply.groupReference, total, k, "req", &file) ==
                       FileStatus::kOk
                 : CreateUniqueQueueFile(path, folder, "req", &file));
  if (!created) {
    WriteDebugLogF(kSmsReplyTag, "Unable to create reply file in %s (error %d)",
                   haveFolder ? folder : "the queue folder", errno);
    return false;
  }

  MessageFileText text;
  text.AddSection(MessageSection::kSms);
  text.AddKey(kKeySubmittedBy, "Auto-response to " + *reply.recipient);
  text.AddKey(kKeySubmitUser, kReplyUser);
  if (!reply.sender->empty()) text.AddKey(kKeySender, *reply.sender);
  text.AddKey(kKeyPhoneNumber, *reply.recipient);
  text.AddKey(kKeyData, segment.data);
  if (!segment.udh.empty()) text.AddKey(kKeyUdh, segment.udh);
  text.AddKeyHexByte(kKeyPid, plan.pid);
  text.AddKeyHexByte(kKeyDcs, plan.dcs);
  if (plan.binary) text.AddKey(kKeyBinary, "1");
  if (!fileRoute.empty()) text.AddKey(kKeySmscRoute, fileRoute);
  if (!reply.smppOptions->empty()) text.AddKey(kKeySmppOptions, *reply.smppOptions);

  // Recorded and counted while still hidden: a woken connection finds it complete.
  MessageRoutesAdd(path, fileRoute.c_str(), kReplyUser, reply.sender->c_str(),
                   reply.recipient->c_str(), plan.binary, "");
  IncrementStatCounter(SMSQSIZE);
  if (!WriteMessageFile(file, text)) {
    const int error = errno;
    MessageRoutesRemoveFile(path);
    DecrementStatCounter(SMSQSIZE);
    WriteDebugLogF(kSmsReplyTag, "Error %d writing reply file %s", error, path);
    return false;
  }
  return true;
}

}  // namespace

bool BuildSMSReply(const std::string& recipient, const std::string& sender,
                   const std::string& text, const std::string& route,
                   const std::string& smppOptions) {
  const unsigned sequence = ++g_repliesBuilt;
  SmsEncodingSettings settings = SmsEncodingSettingsNow(*GatewayOptionsSnapshot());
  settings.shiftTables.clear();
  SmsContent content;
  content.text = text;
  SmsSegmentPlan plan;
  std::string detail;
  if (BuildSmsSegmentPlan(content, settings, &plan, &detail) != 0 || plan.segments.empty()) {
    WriteDebugLogF(kSmsReplyTag, "No reply to %s: %s", recipient.c_str(), detail.c_str());
    return false;
  }
  ReplyFile reply{&recipient, &sender, &smppOptions, &plan, sequence,
                  plan.segments.size() > 1 ? GetNextUniqueId() : 0};
  unsigned written = 0;
  for (unsigned k = 1; k <= plan.segments.size(); ++k) {
    if (WriteReplySegment(reply, k, route)) ++written;
  }
  return written > 0;
}

void ResetSmsReplyCounterForTest() { g_repliesBuilt = 0; }
