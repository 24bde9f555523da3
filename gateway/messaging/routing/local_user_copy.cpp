// WriteLocalUserInboundCopy: a received message written into a local user's mailbox as a
// ".req" file, or for the pseudo-user "~SMSIN" ("~SMSIN::ext") into the inbound folder.
//
// Subtle: the file keeps the source file's base name when that name is free, so a retried
// worker pass finds its own earlier copy taken and writes a unique name rather than
// replacing a file the SMPP server may already be delivering. The user and the extension
// come from peers; unsafe ones give no folder (user) or the default extension.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/accounting/accounting.h"
#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/base/line_escaping.h"
#include "gateway/messaging/routing/local_users.h"
#include "foundation/files/message_writer.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "WriteLocalUserInboundCopy";
constexpr size_t kCopyDataMax = 1023;
constexpr size_t kExtensionMax = 16;
constexpr std::string_view kExtensionSeparator = "::";

template <size_t N>
std::string_view Field(const char (&text)[N]) {
  return std::string_view(text, strnlen(text, N));
}

// The file name without folder and extension.
std::string_view BaseFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  return path;
}

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most max bytes, never ending inside a UTF-8 sequence (a cut character is left out).
std::string_view CutText(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && max - end < 3 && IsUtf8Continuation(text[end])) --end;
  if (end < max && !IsUtf8Continuation(text[end])) return text.substr(0, end);
  return text.substr(0, max);  // not UTF-8 after all: cut where asked
}

// The extension of a pseudo-user copy: "~SMSIN::ext" gives "ext", anything else "in".
std::string PseudoUserExtension(std::string_view user) {
  std::string_view rest = user.substr(kInboundPseudoUser.size());
  if (rest.substr(0, kExtensionSeparator.size()) != kExtensionSeparator) return "in";
  rest.remove_prefix(kExtensionSeparator.size());
  if (rest.empty()) return "in";
  if (rest.size() > kExtensionMax || !IsSafeNameComponent(rest) ||
      rest.find('.') != std::string_view::npos) {
    WriteDebugLogF(kTag, "Unusable extension in %s, using .in",
                   EscapeLineValue(user).c_str());
    return "in";
  }
  return std::string(rest);
}

// forInboundWorkers: the plain "~SMSIN" copy, which the inbound workers take up again; it
// keeps the account the message is meant for, so a copy made because the account's mailbox
// could not be written reaches that account on a later attempt.
void BuildCopyText(const SmsMessageRecord& record, bool pseudoUser, bool forInboundWorkers,
                   MessageFileText* text) {
  text->AddSection(pseudoUser ? MessageSection::kSmsIn : MessageSection::kSms);
  if (!Field(record.Sender).empty()) text->AddKey(kKeySender, Field(record.Sender));
  text->AddKey(kKeyPhoneNumber, Field(record.PhoneNumber));
  text->AddKey(kKeyData, CutText(Field(record.Data), kCopyDataMax));
  if (!Field(record.UDH).empty()) text->AddKey(kKeyUdh, Field(record.UDH));
  text->AddKeyHexByte(kKeyPid, record.Pid);
  text->AddKeyHexByte(kKeyDcs, record.Dcs);
  text->AddKey(kKeyBinary, record.Binary != 0 ? "1" : "0");

  const uint32_t flags = record.Flags;
  if (flags & kSmsFlagReplyRequested) text->AddKey(kKeyReplyRequested, "Yes");
  if (flags & kSmsFlagReceiptRequested) text->AddKey(kKeyReceiptRequested, "Yes");
  if (flags & kSmsFlagNonDelReceiptRequested) text->AddKey(kKeyNonDelReceiptRequested, "Yes");
  if (flags & kSmsFlagIsReceipt) {
    if (flags & kSmsFlagReceiptIntransit) {
      text->AddKey(kKeyReceiptIntransit, "Yes");
    } else if (flags & kSmsFlagReceiptFailed) {
      text->AddKey(kKeyReceiptFailed, "Yes");
    } else if (flags & kSmsFlagReceiptDelivered) {
      text->AddKey(kKeyReceiptDelivered, "Yes");
    }
  }
  if (!Field(record.ReceiptMessageId).empty()) {
    text->AddKey(kKeyReceiptMessageId, Field(record.ReceiptMessageId));
  }
  if (!Field(record.ServiceType).empty()) text->AddKey(kKeyServiceType, Field(record.ServiceType));
  if (!Field(record.ModemName).empty()) {
    text->AddKey(kKeyModemName, Field(record.ModemName));
  } else if (!Field(record.SubmitUser).empty()) {
    // A message one local user sent to another.
    text->AddKey(kKeyModemName,
                 std::string(kLocalUserRoutePrefix) + std::string(Field(record.SubmitUser)));
  }
  if (forInboundWorkers && !Field(record.RouteToLocalUser).empty() &&
      !IsInboundPseudoUser(Field(record.RouteToLocalUser))) {
    text->AddKey(kKeyRouteToLocalUser, Field(record.RouteToLocalUser));
  }
  if (!Field(record.ReceivedSMSC).empty()) {
    text->AddKey(kKeyReceivedSmsc, Field(record.ReceivedSMSC));
  }
  if (!Field(record.BillingInfo).empty()) text->AddKey(kKeyBillingInfo, Field(record.BillingInfo));
  if (!Field(record.AcctInfo).empty()) text->AddKey(kKeyAcctInfo, Field(record.AcctInfo));
  if (!Field(record.UserData).empty()) text->AddKey(kKeyUserData, Field(record.UserData));
  if (!Field(record.SMPPOptions).empty()) text->AddKey(kKeySmppOptions, Field(record.SMPPOptions));
  if (record.DuplicateMessageFor2Way != 0) text->AddKey(kKeyDuplicateMessageFor2Way, "Yes");
}

// Publishes the text under folder + base + "." + extension when that name is free, else
// under a unique name. The published path, or "" when nothing could be written.
std::string PublishCopy(const std::string& folder, std::string_view base,
                        const std::string& extension, const MessageFileText& text) {
  if (folder.empty()) return {};
  const std::string preferred = std::string(base) + "." + extension;
  if (!base.empty() && IsSafeNameComponent(preferred) && CreateDirectoryPath(folder)) {
    SharedFile file;
    const std::string path = folder + preferred;
    if (CreateNewFile(path, &file) == FileStatus::kOk && WriteMessageFile(file, text)) {
      return path;
    }
  }
  std::string path;
  SharedFile file;
  if (!CreateUniqueQueueFile(&path, folder, extension, &file)) return {};
  if (!WriteMessageFile(file, text)) return {};
  return path;
}

void LogUserDelivery(const SmsMessageRecord& record, const std::string& user,
                     const std::string& baseName) {
  const std::string sender(Field(record.Sender));
  const std::string recipient(Field(record.PhoneNumber));
  const std::string udh(Field(record.UDH));
  const std::string data(Field(record.Data));
  const bool binary = record.Binary != 0;
  WriteUserSMSLog(user.c_str(), "SMSReceive", recipient.c_str(), sender.c_str(),
                  baseName.c_str(), binary ? "Binary" : "Text", binary, record.Pid, record.Dcs,
                  udh.c_str(), data.c_str(), sender.c_str());

  const std::string status = "OK -- LocalUser:" + user;
  const std::string submittedBy(Field(record.SubmittedBy));
  const std::string submitter(!Field(record.SubmitUser).empty() ? Field(record.SubmitUser)
                                                                : Field(record.ModemName));
  WriteSMSOutLog(baseName.c_str(), submittedBy.c_str(), recipient.c_str(), status.c_str(),
                 binary, record.Pid, record.Dcs, udh.c_str(), data.c_str(), submitter.c_str(),
                 "", sender.c_str(), "");

  if (GatewayOptionsSnapshot()->accountingExtended) {
    // The event only reports: copies keep the answer from touching the record.
    std::string callRecipient = recipient;
    std::string callSender = sender;
    const AccountingMessage message{
        .event = "SMSOut",
        .account = user,
        .recipient = &callRecipient,
        .sender = &callSender,
        .binary = binary,
        .pid = record.Pid,
        .dcs = record.Dcs,
        .udh = udh,
        .data = data,
        .receiptRequested = (record.Flags & kSmsFlagReceiptRequested) != 0,
        .acctInfo = Field(record.AcctInfo)};
    SMSAccountingCallbackWithRoute(message, {.messageId = baseName, .statusText = status});
  }
}

}  // namespace

bool WriteLocalUserInboundCopy(const SmsMessageRecord& record, std::string_view user,
                               std::string_view sourceFileName) {
  if (user.empty()) return false;
  const bool pseudoUser = IsInboundPseudoUser(user);
  const std::string userName(user);

  char folder[kQuillonPathSize] = "";
  std::string extension = "req";
  if (pseudoUser) {
    extension = PseudoUserExtension(user);
    GetBulkSMSInDirectory(folder);
  } else {
    GetBulkUserQueueDirectory(folder, userName.c_str());  // refuses unsafe names
  }

  MessageFileText text;
  const bool forInboundWorkers = pseudoUser && user.size() == kInboundPseudoUser.size();
  BuildCopyText(record, pseudoUser, forInboundWorkers, &text);
  const std::string path = PublishCopy(folder, BaseFileName(sourceFileName), extension, text);
  if (path.empty()) {
    WriteDebugLogF(kTag, "Error %d creating copy for %s in %s", errno,
                   EscapeLineValue(user).c_str(), folder);
    return false;
  }

  const std::string baseName(BaseFileName(path));
  if (!pseudoUser) {
    LogUserDelivery(record, userName, baseName);
  } else if (user.size() == kInboundPseudoUser.size()) {
    const std::string sender(Field(record.Sender));
    const std::string recipient(Field(record.PhoneNumber));
    const std::string udh(Field(record.UDH));
    const std::string data(Field(record.Data));
    const std::string connection(Field(record.ModemName));
    const std::string receiptId(Field(record.ReceiptMessageId));
    WriteSMSInLog(sender.c_str(), connection.c_str(), recipient.c_str(), record.Binary != 0,
                  record.Pid, record.Dcs, udh.c_str(), data.c_str(), receiptId.c_str(), nullptr);
  }
  return true;
}
