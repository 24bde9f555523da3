// The status reports the gateway makes itself for an outbound message of a local user: a
// rejection (the SMS centre refused it) and an en-route report (accepted, and the sender
// wants an intermediate report). Each becomes a ".REC" file in the inbound folder, which the
// "*.REC" workers deliver to the user.
//
// Subtle: the accounting call may refuse the report (then nothing is written) or fill its
// SMPP options, validity and service type; those values come from outside and go through the
// message-file writer like every other value.
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/files/file_helpers.h"
#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/files/unique_files.h"
#include "foundation/base/line_escaping.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "gateway/messaging/routing/local_users.h"
#include "foundation/files/message_writer.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "GatewayReceipt";
constexpr size_t kReportTextFromOriginal = 19;
constexpr uint32_t kErrorCodeMask = 0xFFF;

enum class ReceiptKind { kRejected, kEnroute };


// The queue file's creation time as local time; now when it cannot be read.
LocalTime SubmitTime(int queueFd, std::string_view queueFileName) {
  FileTime created = 0;
  const bool known = queueFd >= 0 ? GetFileCreationTimeFd(queueFd, &created)
                                  : GetFileCreationTime(std::string(queueFileName), &created);
  LocalTime local;
  if (!known || !FileTimeToLocalTime(created, &local)) GetLocalTime(&local);
  return local;
}

// "yyMMddhhmm" of the receipt text.
std::string ReceiptDate(const LocalTime& t) {
  char text[32];
  snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u", static_cast<unsigned>(t.year % 100),
           static_cast<unsigned>(t.month), static_cast<unsigned>(t.day),
           static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute));
  return text;
}

struct GatewayReceipt {
  ReceiptKind kind = ReceiptKind::kRejected;
  int queueFd = -1;
  std::string_view queueFileName;
  std::string_view connection;
  std::string_view submitUser;
  std::string_view originalSender;
  std::string_view originalRecipient;
  uint32_t errorCode = 0;
  std::string_view originalText;
};

std::string BuildReceiptText(const GatewayReceipt& r, const std::string& id,
                             const std::string& enrouteStat) {
  LocalTime now;
  GetLocalTime(&now);
  const std::string submitDate = ReceiptDate(SubmitTime(r.queueFd, r.queueFileName));
  const std::string doneDate = ReceiptDate(now);
  char head[512];
  if (r.kind == ReceiptKind::kRejected) {
    snprintf(head, sizeof(head),
             "id:%s sub:001 dlvrd:000 submit date:%s done date:%s stat:REJECTD err:%03X text:",
             id.c_str(), submitDate.c_str(), doneDate.c_str(), r.errorCode & kErrorCodeMask);
  } else {
    snprintf(head, sizeof(head),
             "id:%s sub:001 dlvrd:001 submit date:%s done date:%s stat:%s err:%03X text:",
             id.c_str(), submitDate.c_str(), doneDate.c_str(), enrouteStat.c_str(), 0u);
  }
  return std::string(head) + std::string(r.originalText.substr(0, kReportTextFromOriginal));
}

bool WriteGatewayReceipt(const GatewayReceipt& r) {
  const std::string id = FileBaseName(r.queueFileName);
  const std::string section = r.connection.empty() ? "" : EncodeConnectionName(r.connection);
  std::string enrouteStat = "ENROUTE";
  std::string smppOptions;
  if (r.kind == ReceiptKind::kEnroute && !section.empty()) {
    const SettingsSource source = GatewaySettingsSource(section);
    enrouteStat = ReadSetting(kDeliveryReportEnrouteStatSetting, source).text;
    smppOptions = ReadSetting(kDeliveryReportEnrouteSmppOptionsSetting, source).text;
  }
  const std::string reportText = BuildReceiptText(r, id, enrouteStat);

  // The submitter gets the report only while it still may receive.
  std::string user;
  if (!r.submitUser.empty()) FindInboundSMSRoute(r.originalSender, "", r.submitUser, &user);

  std::string validity;
  std::string serviceType;
  if (GatewayOptionsSnapshot()->accountingExtended) {
    std::string sender(r.originalRecipient);
    std::string recipient(r.originalSender);
    const AccountingMessage message{.event = "SMSIN",
                                    .account = user,
                                    .recipient = &recipient,
                                    .sender = &sender,
                                    .data = reportText,
                                    .smppOptions = &smppOptions,
                                    .validity = &validity,
                                    .serviceType = &serviceType};
    const int refused = SMSAccountingCallbackForLink(message, {.messageId = id}, r.connection);
    if (refused != 0) {
      WriteDebugLogF(kTag, "Receipt for %s refused by accounting callback",
                     EscapeLineValue(id).c_str());
      return false;
    }
  }

  MessageFileText text;
  text.AddSection(MessageSection::kSmsIn);
  if (!r.connection.empty()) text.AddKey(kKeyModemName, r.connection);
  if (!user.empty()) text.AddKey(kKeyRouteToLocalUser, user);
  text.AddKey(kKeySender, r.originalRecipient);
  text.AddKey(kKeyPhoneNumber, r.originalSender);
  text.AddKey(kKeyData, reportText);
  text.AddKey(kKeyBinary, "0");
  text.AddKey(r.kind == ReceiptKind::kRejected ? kKeyReceiptFailed : kKeyReceiptIntransit, "Yes");
  text.AddKey(kKeyReceiptMessageId, id);
  if (!serviceType.empty()) text.AddKey(kKeyServiceType, serviceType);
  if (!validity.empty()) text.AddKey(kKeyValidity, validity);
  if (!smppOptions.empty()) text.AddKey(kKeySmppOptions, smppOptions);

  char folder[kQuillonPathSize] = "";
  std::string path;
  SharedFile file;
  if (!GetBulkSMSInDirectory(folder) || !CreateUniqueQueueFile(&path, folder, "REC", &file)) {
    WriteDebugLogF(kTag, "Error %d creating receipt file in %s", errno, folder);
    return false;
  }
  // Counted before publication: a worker may complete the file the moment it appears.
  IncrementStatCounter(SMSINQSIZE);
  if (!WriteMessageFile(file, text)) {
    DecrementStatCounter(SMSINQSIZE);
    WriteDebugLogF(kTag, "Error %d creating receipt file in %s", errno, folder);
    return false;
  }

  const std::string sender(r.originalRecipient);
  const std::string recipient(r.originalSender);
  const std::string connection(r.connection);
  WriteSMSInLog(sender.c_str(), connection.c_str(), recipient.c_str(), false, 0, 0, "",
                reportText.c_str(), id.c_str(), nullptr);
  return true;
}

}  // namespace

bool WriteRejectedReceipt(int queueFd, std::string_view queueFileName,
                          std::string_view connection, std::string_view submitUser,
                          std::string_view originalSender, std::string_view originalRecipient,
                          uint32_t errorCode, std::string_view originalText) {
  return WriteGatewayReceipt({.kind = ReceiptKind::kRejected,
                              .queueFd = queueFd,
                              .queueFileName = queueFileName,
                              .connection = connection,
                              .submitUser = submitUser,
                              .originalSender = originalSender,
                              .originalRecipient = originalRecipient,
                              .errorCode = errorCode,
                              .originalText = originalText});
}

bool WriteEnrouteReceipt(int queueFd, std::string_view queueFileName,
                         std::string_view connection, std::string_view submitUser,
                         std::string_view originalSender, std::string_view originalRecipient,
                         std::string_view originalText) {
  return WriteGatewayReceipt({.kind = ReceiptKind::kEnroute,
                              .queueFd = queueFd,
                              .queueFileName = queueFileName,
                              .connection = connection,
                              .submitUser = submitUser,
                              .originalSender = originalSender,
                              .originalRecipient = originalRecipient,
                              .originalText = originalText});
}
