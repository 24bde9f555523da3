// A bound client's submissions: the engine's receive callback reads the client's text as the
// gateway's own, refuses what no link could send, splits what is too long for one SMS and
// queues each message or segment as an outbound request file, after the account's quota,
// pre-authorisation, credit and queue-limit checks, then holds the answer for the account's
// throughput interval.
//
// Subtle: the credit is debited before the file exists, so a file that cannot be created or
// written gives this call's debit back; and every value from the client reaches the file
// through the message-file writer, so none can add a key line of its own.
#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/quotas.h"
#include "foundation/accounting/send_throttle.h"
#include "foundation/accounting/statistics.h"
#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_names.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/udh.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/routing/route_cache.h"
#include "gateway/messaging/routing/route_choice.h"
#include "gateway/smsc/smpp_server/smpp_server.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "platform/pondrel/connection_settings.h"

namespace {

constexpr const char* kSmppServerIntakeTag = "SMPPServerReceiveMessageCallback";
constexpr size_t kSenderMax = 50;
constexpr size_t kOptionMax = 99;
constexpr size_t kRouteInfoMax = 249;
constexpr size_t kSmppOptionsMax = 499;
constexpr size_t kDataMax = 8191;
constexpr size_t kMessageIdMax = kSmppMessageIdSize - 1;
constexpr std::string_view kReRoutePrefix = "ReRouteReceived-";
constexpr std::string_view kSmppOptionPrefix = "SMPPOption_";
constexpr int kStatusRefused = 88;
constexpr int kStatusSystemError = 0x08;

std::atomic<const SegmentReferenceStore*> g_storeForTest{nullptr};

SegmentReferenceStore SegmentStore() {
  if (const SegmentReferenceStore* scripted = g_storeForTest.load()) return *scripted;
  SegmentReferenceStore store;
  if (BindSqlLibrary() == nullptr) return store;
  store.get = ModuleEntryAs<decltype(store.get)>(BoundModule::kVeldra, "sqlSARIDGet");
  store.add = ModuleEntryAs<decltype(store.add)>(BoundModule::kVeldra, "sqlSARIDAdd");
  if (store.get == nullptr || store.add == nullptr) return {};
  return store;
}

void LogInbound(const SmppSubmission& s) {
  if (s.extraParameters.empty()) {
    WriteDebugLogF(kSmppServerIntakeTag, "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s",
                   s.sender.c_str(), s.recipient.c_str(), s.pid, s.dcs, s.messageFlags, s.udh.c_str(),
                   s.message.c_str());
  } else {
    WriteDebugLogF(kSmppServerIntakeTag,
                   "inbound message:  sender=%s, recip=%s, pid=%X, dcs=%X, msgFlags=%X, udh=%s, msg=%s, "
                   "extraParms=%s",
                   s.sender.c_str(), s.recipient.c_str(), s.pid, s.dcs, s.messageFlags, s.udh.c_str(),
                   s.message.c_str(), s.extraParameters.c_str());
  }
}

// An option named in [SMPPOptions] joins the list ("; " between, whole items only).
void AddListedSmppOption(std::string* list, const std::string& name, std::string_view value) {
  if (name.empty() || name.size() > kOptionMax) return;
  if (ReadSectionKey(pondrel::kSmppOptionsSetting, GatewaySettingsSource(), name, 8).empty()) return;
  std::string entry = list->empty() ? "" : "; ";
  entry.append(kSmppOptionPrefix).append(name).append("=").append(value.substr(0, kOptionMax));
  if (list->size() + entry.size() > kSmppOptionsMax) return;
  list->append(entry);
}

// What the extra parameters and the pre-authorisation decide about the file.
struct SubmitValues {
  std::string serviceType;
  std::string validity;
  std::string localUser;  // RouteToLocalUser, when not a re-route
  std::string route;      // the pre-authorisation's, else the client's
  std::string smppOptions;
  std::string userData;
};

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The items "name=value" of the extra parameters, each matched by its name at the start of
// its item, so a value holding "RouteToLocalUser=" (an option's value is the client's) never
// sets a route.
SubmitValues ReadExtraParameters(std::string_view extra) {
  SubmitValues values;
  bool routeGiven = false;
  std::string localUser;
  while (!extra.empty()) {
    const size_t end = extra.find(';');
    const std::string_view item = TrimBlanks(extra.substr(0, end));
    extra = end == std::string_view::npos ? std::string_view() : extra.substr(end + 1);
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string name(item.substr(0, equals));
    const std::string_view value = TrimBlanks(item.substr(equals + 1));
    const auto take = [&value](std::string* out, size_t max) {
      if (out->empty()) *out = std::string(value.substr(0, max));
    };
    if (strcasecmp(name.c_str(), "ServiceType") == 0) {
      take(&values.serviceType, kOptionMax);
    } else if (strcasecmp(name.c_str(), "Validity") == 0) {
      take(&values.validity, kOptionMax);
    } else if (strcasecmp(name.c_str(), "RouteToLocalUser") == 0) {
      take(&localUser, kOptionMax);
    } else if (strcasecmp(name.c_str(), "SMSCRouteInfo") == 0) {
      if (!routeGiven) values.route = std::string(value.substr(0, kRouteInfoMax));
      routeGiven = true;
    } else if (strncasecmp(name.c_str(), kSmppOptionPrefix.data(), kSmppOptionPrefix.size()) == 0) {
      AddListedSmppOption(&values.smppOptions, name.substr(kSmppOptionPrefix.size()), value);
    }
  }
  if (routeGiven) ValidateSMSCRoute(values.route.c_str());
  if (localUser.compare(0, kReRoutePrefix.size(), kReRoutePrefix) == 0) {
    values.route = localUser.substr(kReRoutePrefix.size());
  } else {
    values.localUser = localUser;
  }
  return values;
}

// The "SMSSend" accounting call's view of the submission.
AccountingMessage SendEvent(const SmppSubmission& s, std::string* recipient, std::string* sender) {
  return AccountingMessage{.event = "SMSSend",
                           .account = s.account,
                           .recipient = recipient,
                           .submitIP = s.submitterAddress,
                           .sender = sender,
                           .binary = s.binary,
                           .pid = s.pid,
                           .dcs = s.dcs,
                           .udh = s.udh,
                           .data = s.message,
                           .receiptRequested = (s.messageFlags & kSmsFlagReceiptRequested) != 0};
}

void LogRefusal(const std::string& reason) {
  if (!reason.empty()) WriteDebugLog(kSmppServerIntakeTag, reason.c_str());
  WriteDebugLog(kSmppServerIntakeTag, "User over quota");
}

// Quota, pre-authorisation and credit of an account's submission: 0, or the status of the
// refusal. *debited is the credit taken, to be given back when no file comes of it.
int AdmitSubmission(SmppSubmission& s, SubmitValues& values, int64_t* debited) {
  *debited = 0;
  std::string reason;
  if (!CheckUserMessageQuota(s.account, &reason, 1, true)) {
    LogRefusal(reason);
    return kStatusRefused;
  }
  std::string outRoute;
  std::string charge;
  AccountingMessage message = SendEvent(s, &s.recipient, &s.sender);
  message.smppOptions = &values.smppOptions;
  message.validity = &values.validity;
  message.serviceType = &values.serviceType;
  const int preAuth = SMSAccountingPreAuth(message, 1, values.route, &outRoute, &charge,
                                           &values.userData, &reason);
  if (preAuth != 0) {
    LogRefusal(reason);
    return preAuth;
  }
  if (!outRoute.empty()) values.route = outRoute;
  const int64_t amount = ParseCreditAmount(charge);
  if (DebitUserCredit(s.account, &reason, amount, kCreditDebitIfEnough) < 0) {
    LogRefusal(reason);
    return kStatusRefused;
  }
  *debited = amount;
  return 0;
}

// The forced sender of the account's bound connections replaces a sender it does not list.
void ApplyForcedSender(UserState* state, std::string* sender) {
  if (state == nullptr) return;
  std::string forced;
  {
    std::lock_guard<std::recursive_mutex> hold(state->stateLock);
    forced = state->forcedSender;
  }
  if (forced.empty() || IsInCommaList(*sender, forced)) return;
  *sender = forced.substr(0, forced.find(','));
}

bool RefuseForQueueLimit(UserState* state) {
  std::string reason;
  if (CheckOutboundQueueLimit(state, &reason) == 0) return false;
  if (!reason.empty()) WriteDebugLog(kSmppServerIntakeTag, reason.c_str());
  WriteDebugLog(kSmppServerIntakeTag, "User outbound queue size too large");
  return true;
}

// The new file of the message or segment, pending publication. status is set on refusal.
bool CreateQueueFile(const SmppSubmission& s, const SubmitValues& values, UserState* state,
                     std::string* path, SharedFile* file, int* status) {
  const bool separate = GatewayOptionsSnapshot()->separateUserQueues;
  const char* userPart = separate && !s.account.empty() ? s.account.c_str() : nullptr;
  char folder[kQuillonPathSize] = "";
  uint16_t clientReference = 0;
  uint8_t count = 0;
  uint8_t number = 0;
  ParseUDHConcat(s.udh.c_str(), &clientReference, &count, &number, nullptr, nullptr);
  *status = kStatusSystemError;
  if (count != 0 && number != 0) {
    unsigned reference = clientReference & 0xFFu;
    const SegmentReferenceStore store = SegmentStore();
    if (store.get != nullptr) {
      unsigned mapped = 0;
      if (store.get(s.account.c_str(), s.recipient.c_str(), reference, count, number, &mapped) != 0) {
        reference = mapped;
      } else {
        if (RefuseForQueueLimit(state)) {
          *status = kStatusRefused;
          return false;
        }
        mapped = GetNextUniqueId();
        if (store.add(s.account.c_str(), s.recipient.c_str(), reference, count, number, mapped) != 0) {
          reference = mapped;
        }
      }
    }
    if (!GetOutboundQueueDirectory(folder, values.route.c_str(), userPart, reference, nullptr)) return false;
    WriteDebugLogF(kSmppServerIntakeTag, "Segment folder %s", folder);
    char name[kQuillonPathSize] = "";
    if (!CreateSARSegmentFile(name, folder, s.recipient.c_str(), reference, count, number, "req", file)) {
      return false;
    }
    *path = name;
    return true;
  }
  const unsigned sequence = state != nullptr ? state->submissionCounter.fetch_add(1) : 0;
  if (!GetOutboundQueueDirectory(folder, values.route.c_str(), userPart, sequence, nullptr)) return false;
  if (RefuseForQueueLimit(state)) {
    *status = kStatusRefused;
    return false;
  }
  return CreateUniqueQueueFile(path, folder, "req", file);
}

MessageFileText BuildFileText(const SmppSubmission& s, const SubmitValues& values) {
  MessageFileText text;
  text.AddSection(MessageSection::kSms);
  text.AddKey(kKeySubmittedBy, s.submitterAddress);
  if (!s.account.empty()) text.AddKey(kKeySubmitUser, s.account);
  text.AddKey(kKeySender, s.sender);
  text.AddKey(kKeyPhoneNumber, s.recipient);
  text.AddKey(kKeyData, std::string_view(s.message).substr(0, kDataMax));
  if (!s.udh.empty()) text.AddKey(kKeyUdh, s.udh);
  text.AddKeyHexByte(kKeyPid, s.pid);
  text.AddKeyHexByte(kKeyDcs, s.dcs);
  text.AddKey(kKeyBinary, s.binary ? "1" : "0");
  const unsigned flags = s.messageFlags;
  if (flags & kSmsFlagReceiptRequested) text.AddKey(kKeyReceiptRequested, "Yes");
  if (flags & kSmsFlagNonDelReceiptRequested) text.AddKey(kKeyNonDelReceiptRequested, "Yes");
  if (flags & kSmsFlagIsReceipt) {
    if (flags & kSmsFlagReceiptIntransit) {
      text.AddKey(kKeyReceiptIntransit, "Yes");
    } else if (flags & kSmsFlagReceiptFailed) {
      text.AddKey(kKeyReceiptFailed, "Yes");
    } else if (flags & kSmsFlagReceiptDelivered) {
      text.AddKey(kKeyReceiptDelivered, "Yes");
    }
    if (!s.receiptMessageId.empty()) text.AddKey(kKeyReceiptMessageId, s.receiptMessageId);
  }
  if (!values.serviceType.empty()) text.AddKey(kKeyServiceType, values.serviceType);
  if (!values.validity.empty()) text.AddKey(kKeyValidity, values.validity);
  if (!values.smppOptions.empty()) text.AddKey(kKeySmppOptions, values.smppOptions);
  if (!values.route.empty()) text.AddKey(kKeySmscRoute, values.route);
  if (!values.localUser.empty()) text.AddKey(kKeyRouteToLocalUser, values.localUser);
  if (!values.userData.empty()) text.AddKey(kKeyUserData, values.userData);
  return text;
}

// The logs and the accounting event of a queued file; the callback may change the route and
// the user data.
void ReportSubmission(const SmppSubmission& s, SubmitValues& values, const char* messageId) {
  const char* kind = s.binary ? "Binary" : "Text";
  WriteSMSWebLog(s.submitterAddress.c_str(), s.account.c_str(), messageId, kind, s.recipient.c_str(),
                 s.binary, s.pid, s.dcs, s.udh.c_str(), s.message.c_str(), s.sender.c_str());
  if (s.account.empty()) return;
  WriteUserSMSLog(s.account.c_str(), "SMSSubmit", s.recipient.c_str(), s.submitterAddress.c_str(),
                  messageId, kind, s.binary, s.pid, s.dcs, s.udh.c_str(), s.message.c_str(),
                  s.sender.c_str());
  std::string recipient = s.recipient;
  std::string sender = s.sender;
  const AccountingMessage message = SendEvent(s, &recipient, &sender);
  std::string route = values.route;
  AccountingEventReport event;
  event.messageId = messageId;
  event.routeGiven = values.route;
  event.route = &route;
  event.userData = &values.userData;
  SMSAccountingCallback(message, event, "", "");
  values.route = route;
  CheckUserMessageQuota(s.account, nullptr, 1, false);
}

// The account's throughput interval since its last accepted submission, all its
// connections together.
void WaitForThroughput(UserState* state) {
  if (state == nullptr) return;
  std::lock_guard<std::recursive_mutex> hold(state->stateLock);
  state->lastSubmissionStamp =
      WaitIntervalElapsed(state->throughputIntervalMs.load(), state->lastSubmissionStamp);
}

void CopyMessageId(const std::string& id, char* out) {
  if (out == nullptr) return;
  const size_t n = std::min(id.size(), kMessageIdMax);
  std::memcpy(out, id.data(), n);
  out[n] = '\0';
}

}  // namespace

int SMPPServerProcessSubmit(SmppSubmission& s, std::string* messageId) {
  if (s.sender.size() > kSenderMax) s.sender.resize(kSenderMax);
  LogInbound(s);
  SubmitValues values = ReadExtraParameters(s.extraParameters);
  ApplyGlobalRecipPrefixConvert(&s.recipient);
  ApplyGlobalSenderPrefixConvert(&s.sender);

  int64_t debited = 0;
  if (!s.account.empty()) {
    const int refusal = AdmitSubmission(s, values, &debited);
    if (refusal != 0) return refusal;
  }
  UserState* state = s.account.empty() ? nullptr : FindUserState(s.account.c_str());
  ApplyForcedSender(state, &s.sender);

  std::string path;
  SharedFile file;
  int status = 0;
  const auto giveCreditBack = [&s, debited]() {
    if (debited != 0) DebitUserCredit(s.account, nullptr, -debited, kCreditDebit);
  };
  if (!CreateQueueFile(s, values, state, &path, &file, &status)) {
    if (status == kStatusSystemError) WriteDebugLog(kSmppServerIntakeTag, "User outbound queue file cannot be created");
    giveCreditBack();
    return status;
  }
  std::vector<char> baseName(path.size() + 1);
  GetBaseFileName(path.c_str(), baseName.data());
  ReportSubmission(s, values, baseName.data());
  MessageRoutesAdd(path.c_str(), values.route.c_str(), s.account.c_str(), s.sender.c_str(),
                   s.recipient.c_str(), s.binary, values.serviceType.c_str());
  IncrementStatCounter(SMSSUBMIT);
  IncrementStatCounter(SMSQSIZE);
  if (!WriteMessageFile(file, BuildFileText(s, values))) {
    WriteDebugLogF(kSmppServerIntakeTag, "Error %d writing message file %s", errno, path.c_str());
    WriteDebugLog(kSmppServerIntakeTag, "User outbound queue file cannot be created");
    MessageRoutesRemoveFile(path.c_str());
    DecrementStatCounter(SMSQSIZE);
    giveCreditBack();
    return kStatusSystemError;
  }
  if (messageId->empty()) *messageId = baseName.data();
  WaitForThroughput(state);
  return 0;
}

void SetSegmentReferenceStoreForTest(const SegmentReferenceStore* store) { g_storeForTest.store(store); }

extern "C" int SMPPServerReceiveMessageCallback(const char* submitterAddress, const char* account,
                                                const char* sender, char* recipient,
                                                unsigned char pid, unsigned char dcs,
                                                const char* udh, const char* message,
                                                unsigned messageFlags, int binary,
                                                const char* receiptMessageId, char* messageId,
                                                const char* extraParameters) {
  if (messageId != nullptr) messageId[0] = '\0';
  const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  SmppSubmission submission;
  submission.submitterAddress = text(submitterAddress);
  submission.account = text(account);
  submission.sender = text(sender);
  submission.recipient = text(recipient);
  submission.pid = pid;
  submission.dcs = dcs;
  submission.udh = text(udh);
  submission.message = text(message);
  submission.messageFlags = messageFlags;
  submission.binary = binary != 0;
  submission.receiptMessageId = text(receiptMessageId);
  submission.extraParameters = text(extraParameters);

  const uint8_t clientDcs = submission.dcs;
  ReadAsGatewayText(submission);
  if (submission.dcs != clientDcs) {
    WriteDebugLogF(kSmppServerIntakeTag, "Text under data coding %X taken as data coding %X", clientDcs, submission.dcs);
  }
  std::string reason;
  if (const int refusal = CheckCarriable(submission, &reason); refusal != 0) {
    LogInbound(submission);
    WriteDebugLog(kSmppServerIntakeTag, reason.c_str());
    return refusal;
  }

  std::string id;
  if (!SmppSubmissionNeedsSplit(submission)) {
    const int status = SMPPServerProcessSubmit(submission, &id);
    CopyMessageId(id, messageId);
    return status;
  }
  LogInbound(submission);
  const std::vector<SmppSegmentPiece> pieces = SplitSmppSubmission(submission, GetNextMessageRef());
  if (pieces.empty()) {
    WriteDebugLog(kSmppServerIntakeTag, "Message cannot be split into segments whole, message refused");
    return kSmppStatusInvalidLength;
  }
  for (const SmppSegmentPiece& piece : pieces) {
    SmppSubmission segment = submission;
    segment.udh = piece.udh;
    segment.message = piece.message;
    segment.dcs = piece.dcs;
    segment.binary = piece.binary;
    const int status = SMPPServerProcessSubmit(segment, &id);
    if (status != 0) {
      CopyMessageId(id, messageId);
      return status;
    }
  }
  CopyMessageId(id, messageId);
  return 0;
}
