// The MM7 server: access, the account's settings, the request's kind, submissions, PAP
// pushes and reports, and the answer in the request's dialect.
#include "relay/vasp/mm7/mm7_server.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "platform/quillon/quillon.h"
#include "platform/veldra/veldra.h"
#include "relay/content/mm7_recipients.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/diameter/diameter_charge.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/routing/submission_recipients.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/content_policy.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_answer.h"
#include "relay/vasp/mm7/mm7_pdu.h"
#include "relay/vasp/mm7/mm7_request.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/relay_connection.h"

namespace {

constexpr char kMm7ServerTag[] = "ProcessMM7Request";
constexpr size_t kCredentialMax = 250;
constexpr size_t kErrorTextMax = 1000;

// ---- Access ----------------------------------------------------------------------------------

struct Mm7Account {
  std::string name;
  std::string senderAddress;
  bool forceSender = false;
};

bool IsNameEnd(char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '=' || c == '?'; }
bool IsPasswordEnd(char c) { return IsNameEnd(c) || c == '/'; }

// "/mm7/name=password" in the request path.
void PathCredentials(std::string_view request, std::string* name, std::string* password) {
  size_t at = 0;
  while (at < request.size() && request[at] != ' ' && static_cast<unsigned char>(request[at]) > 0x20) ++at;
  while (at < request.size() && request[at] == ' ') ++at;
  if (request.size() - at >= 4 && strncasecmp(request.data() + at, "/mm7", 4) == 0) {
    at += 4;
    if (at < request.size() && request[at] == '/') ++at;
  }
  while (at < request.size() && !IsNameEnd(request[at]) && name->size() < kCredentialMax) *name += request[at++];
  while (at < request.size() && !IsNameEnd(request[at])) ++at;
  if (at >= request.size() || request[at] != '=') return;
  ++at;
  while (at < request.size() && !IsPasswordEnd(request[at]) && password->size() < kCredentialMax) {
    *password += request[at++];
  }
}

std::string RecordText(const unsigned char* record, unsigned offset, unsigned size) {
  const char* text = reinterpret_cast<const char*>(record + offset);
  return std::string(text, strnlen(text, size));
}

enum class NamedAccess { kAdmitted, kCredentials, kAddress };

// The checks of a named account in their order.
NamedAccess CheckNamedAccount(std::string_view peer, const std::string& password, const unsigned char* record) {
  // An account with an empty password is one that authenticates by its address only.
  const std::string stored = RecordText(record, kVaspPasswordOffset, kVaspPasswordSize);
  if (stored.empty() || !PasswordsMatch(password, stored) || record[kVaspMm7AllowedOffset] == 0) {
    return NamedAccess::kCredentials;
  }
  const std::string allowed = RecordText(record, kVaspAllowedAddressesOffset, kVaspAllowedAddressesSize);
  if (!allowed.empty() && !IsIPInMaskList(peer, allowed)) return NamedAccess::kAddress;
  return NamedAccess::kAdmitted;
}

// The access checks in their order; false when a refusal has been sent. A refused name waits
// the peer's failed-login delay before its answer; an admitted one forgets the peer's failures
// at that name.
bool AdmitRequest(RelayRequest& request, Mm7Account* account) {
  if (request.tls == nullptr && ReadGatewaySetting(kMm7SslRequiredSetting).Yes()) {
    WriteDebugLog(kMm7ServerTag, "SSL/TLS is required for MM7 connections");
    SendMM7Forbidden(request.socket, request.tls, "SSL/TLS is required for MM7 connections", request.http11,
                     request.keepAlive);
    return false;
  }
  std::string name, password;
  GetBasicAuthCredentials(request.request, &name, &password);
  if (name.empty() && password.empty()) {
    PathCredentials(std::string_view(request.request, request.length), &name, &password);
  } else {
    name.resize(std::min(name.size(), kCredentialMax));
    password.resize(std::min(password.size(), kCredentialMax));
  }
  unsigned char record[kVaspAccountRecordSize] = {};
  LoginAttempt attempt(request.peer, request.socket);
  if (!name.empty() && VASPFindUserRecord(name.c_str(), record) != 0) {
    const NamedAccess access = CheckNamedAccount(request.peer, password, record);
    if (access == NamedAccess::kAdmitted) {
      if (!attempt.Passed(name)) return false;  // shut unanswered
    } else {
      attempt.Failed(name);
    }
    if (access == NamedAccess::kCredentials) {
      WriteDebugLog(kMm7ServerTag, "Requesting authorisation credentials");
      SendMM7AuthRequired(request.socket, request.tls, request.http11, request.keepAlive);
      return false;
    }
    if (access == NamedAccess::kAddress) {
      char reason[600];
      snprintf(reason, sizeof(reason), "Access not allowed for account %s from IP address %s",
               EscapeLineValue(name).c_str(), request.peer.c_str());
      WriteDebugLog(kMm7ServerTag, reason);
      SendMM7Forbidden(request.socket, request.tls, reason, request.http11, request.keepAlive);
      return false;
    }
    account->name = RecordText(record, kVaspNameOffset, kVaspNameSize);
    if (account->name.empty()) account->name = name;
  } else {
    std::memset(record, 0, sizeof(record));
    if (request.peer.empty() || VASPFindUserRecord(request.peer.c_str(), record) == 0 ||
        !RecordText(record, kVaspPasswordOffset, kVaspPasswordSize).empty() || record[kVaspMm7AllowedOffset] == 0) {
      // A name nobody has is a guess as much as a wrong password.
      if (!name.empty()) attempt.Failed(name);
      WriteDebugLog(kMm7ServerTag, "Requesting authorisation credentials");
      SendMM7AuthRequired(request.socket, request.tls, request.http11, request.keepAlive);
      return false;
    }
    account->name = request.peer;
  }
  account->forceSender = record[kVaspForceSenderOffset] != 0;
  account->senderAddress = RecordText(record, kVaspSenderAddressOffset, kVaspSenderAddressSize);
  return true;
}

// ---- The account's settings -------------------------------------------------------------------

struct Mm7AccountSettings {
  std::string version = kDefaultMm7Version;
  std::string schema = kMm7Schema12;
  std::string serviceCode;
  std::string mmsRouting;
  std::string defaultRecipient;
  bool stripWhiteSpace = false;
};

// The [VASP] keys of an inbound account's VASP.INI, declared once.
struct AccountKey {
  const char* key;
  const char* defaultValue;
  std::string Mm7AccountSettings::*field;
};
const AccountKey kAccountKeys[] = {
    {"MM7Version", kDefaultMm7Version, &Mm7AccountSettings::version},
    {"MM7Schema", kMm7Schema12, &Mm7AccountSettings::schema},
    {"ServiceCode", "", &Mm7AccountSettings::serviceCode},
    {"MMSRouting", "", &Mm7AccountSettings::mmsRouting},
};

std::string ReadAccountValue(const std::string& file, const char* key, const char* defaultValue) {
  char buffer[1024] = "";
  CachedIniGetProfileString("VASP", key, defaultValue, buffer, sizeof(buffer), file.c_str());
  return RemoveControlBytes(buffer);
}

Mm7AccountSettings ReadAccountSettings(const std::string& name) {
  Mm7AccountSettings settings;
  if (!IsSafeNameComponent(name)) return settings;
  const std::string file = GetVASPConfigDirectory() + "VASPIN/" + name + "/VASP.INI";
  for (const AccountKey& row : kAccountKeys) settings.*row.field = ReadAccountValue(file, row.key, row.defaultValue);
  if (settings.schema.empty()) settings.schema = kMm7Schema12;
  settings.stripWhiteSpace = IsTrueSetting(ReadAccountValue(file, "StripWhiteSpace", "No"));
  if (!settings.mmsRouting.empty()) {
    const std::string fallback = settings.mmsRouting.find('@') != std::string::npos
                                     ? settings.mmsRouting
                                     : "postmaster@" + GetMMSHostName();
    settings.defaultRecipient = ReadAccountValue(file, "DefaultRecipient", fallback.c_str());
    if (settings.defaultRecipient.empty()) settings.defaultRecipient = fallback;
  }
  return settings;
}

// ---- Submissions and reports -----------------------------------------------------------------

struct Mm7Outcome {
  std::string error;
  Mm7ErrorStatus status = kMm7UnsupportedOperation;  // of an error answer
  std::string messageId;
};

// A refusal text of a check, or the default one.
std::string Refusal(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

bool Deliver(RelayDeliveryRequest& delivery, Mm7Outcome* outcome) {
  const RelayDeliverFunction deliver = g_RelayDeliver.load();
  if (deliver == nullptr || !deliver(delivery)) {
    outcome->error = Refusal(delivery.reason, "Error Delivering message");
    if (delivery.reason == kMessageNotStoredText) outcome->status = kMm7ServiceUnavailable;
    return false;
  }
  outcome->error.clear();
  return true;
}

// The checks and names every accepted submission passes (also a PAP delivery report);
// false with the refusal in outcome.
bool PrepareSubmission(RelayRequest& http, const Mm7Request& mm7, const Mm7Account& account,
                       const Mm7AccountSettings& settings, std::vector<std::string>* recipients, std::string* sender,
                       RelayDeliveryRequest* delivery, Mm7Outcome* outcome) {
  const RelayOptionsPtr options = RelaySettings();
  const uint64_t limit = options->messageSizeLimitMm7;
  if (limit != 0 && mm7.contentSize > limit) {
    outcome->error = "Message exceeds maximum allowed size";
    WriteDebugLog(kMm7ServerTag, outcome->error.c_str());
    return false;
  }
  *recipients = mm7.recipients;
  if (!MergeWithinRecipientLimit(recipients)) {
    outcome->error = TooManyRecipientsText();
    outcome->status = kMm7OperationRestricted;
    WriteDebugLog(kMm7ServerTag, outcome->error.c_str());
    return false;
  }
  const bool deliverKind = mm7.kind == Mm7Kind::kDeliver;
  if (recipients->empty() && deliverKind && !settings.mmsRouting.empty()) {
    recipients->push_back(settings.defaultRecipient);
  }
  if (recipients->empty()) {
    outcome->error = "No valid recipients";
    WriteDebugLog(kMm7ServerTag, outcome->error.c_str());
    return false;
  }
  std::string bcc = ReadGatewaySetting(kAutoBccSetting).text;
  while (!bcc.empty() && static_cast<unsigned char>(bcc.back()) <= 0x20) bcc.pop_back();
  if (!bcc.empty() && recipients->size() < kMaxMM7Recipients) recipients->push_back("BCC: " + bcc);
  *sender = Mm7SubmissionSender(mm7);
  CheckLawfulIntercept(*sender, *recipients);
  const std::string submitter = "VASP:" + account.name;
  const unsigned size = static_cast<unsigned>(http.length);
  NormalizeRecipientList(submitter, recipients, *sender, "", size);
  MergeRepeatedRecipients(recipients);
  std::string text;
  if (CheckMMSAccountQuota(submitter, static_cast<uint32_t>(recipients->size()), true, &text) == 0) {
    outcome->error = Refusal(text, "Message quota exceeded or invalid recipient");
    return false;
  }
  if (MMSAccountingPreAuthRecipients("MMSSend", submitter, recipients, 1, size, *sender, http.Headers(), &text) == 0 ||
      recipients->empty()) {
    outcome->error = Refusal(text, "Message quota exceeded or invalid recipient");
    return false;
  }
  if (IsDiameterConfigured() && DiameterChargesMM7Submission() &&
      !MMSAccountingDiameterChargeArray("", *sender, http.peer, recipients, size, http.Headers(), &text)) {
    outcome->error = Refusal(text, "Message quota exceeded or invalid recipient");
    return false;
  }
  if (!NewStoreName(&delivery->pathId, &delivery->randomId)) {
    WriteDebugLog(kMm7ServerTag, "Message store folder cannot be created");
    outcome->error = kMessageNotStoredText;
    outcome->status = kMm7ServiceUnavailable;
    return false;
  }
  std::string dashed = delivery->pathId;
  for (char& c : dashed) {
    if (c == '/') c = '-';
  }
  delivery->messageId = dashed + "@" + GetMMSHostName();
  delivery->account = submitter;
  delivery->origin = http.peer;
  delivery->requestText = std::string(http.Headers());
  return true;
}

void LogRecipients(const std::vector<std::string>& recipients) {
  for (const std::string& entry : recipients) WriteDebugLog("mm7 Recip", EscapeLineValue(entry).c_str());
}

void ProcessSubmission(RelayRequest& http, const Mm7Request& mm7, const Mm7Account& account,
                       const Mm7AccountSettings& settings, Mm7Outcome* outcome) {
  std::vector<std::string> recipients;
  std::string sender;
  RelayDeliveryRequest delivery;
  if (!PrepareSubmission(http, mm7, account, settings, &recipients, &sender, &delivery, outcome)) return;
  Mm7MessageFields fields = ReadMM7MessageFields(mm7);
  fields.sender = sender;
  if (fields.sender.empty() || (account.forceSender && !account.senderAddress.empty())) {
    fields.sender = account.senderAddress;
  }
  Mm7SubmitFields input;
  input.messageNumber = delivery.randomId;
  input.messageId = delivery.messageId;
  input.sender = fields.sender;
  input.recipients = &recipients;
  input.subject = fields.subject;
  input.messageClass = fields.messageClass;
  input.priority = fields.priority;
  input.deliveryReport = fields.deliveryReport;
  input.readReply = fields.readReply;
  input.applicId = fields.applicId;
  input.replyApplicId = fields.replyApplicId;
  input.auxApplicInfo = fields.auxApplicInfo;
  input.content = mm7.content;
  input.enableReadReceipt = RelaySettings()->enableReadReceipt;
  input.now = time(nullptr);
  const std::string pdu = BuildMM7SubmitPdu(input);
  delivery.recipients = recipients;
  delivery.sender = fields.sender;
  delivery.description = fields.vaspId;
  delivery.pdu = reinterpret_cast<const unsigned char*>(pdu.data());
  delivery.length = pdu.size();
  if (Deliver(delivery, outcome)) outcome->messageId = delivery.messageId;
  LogRecipients(recipients);
}

// A message identifier a provider reports on, mapped back to the relay's own.
std::string MapReportedIdentifier(const std::string& id) {
  if (id.empty()) return id;
  char local[kVeldraFieldSize] = "";
  snprintf(local, sizeof(local), "%s", id.c_str());
  auto remoteGet = ModuleEntryAs<int (*)(char*)>(BoundModule::kVeldra, "sqlMMSRemoteIDGet");
  if (remoteGet != nullptr && remoteGet(local) != 0 && local[0] != '\0') return local;
  std::string mapped;
  if (FindMM7MessageIDTracking(id, &mapped) && !mapped.empty()) return mapped;
  return id;
}

std::string ReportPdu(const Mm7ReportFields& fields, bool readReport, bool pap) {
  if (readReport) {
    Mm7ReadReportFields read;
    read.messageId = fields.messageId;
    read.recipient = fields.recipient;
    read.sender = fields.sender;
    read.mmStatus = fields.status;
    read.applicId = fields.applicId;
    read.replyApplicId = fields.replyApplicId;
    read.auxApplicInfo = fields.auxApplicInfo;
    read.now = time(nullptr);
    return BuildMM7ReadReportPdu(read);
  }
  Mm7DeliveryReportFields delivery;
  delivery.messageId = fields.messageId;
  delivery.recipient = fields.recipient;
  delivery.mmStatus = fields.status;
  if (!pap) {
    delivery.applicId = fields.applicId;
    delivery.replyApplicId = fields.replyApplicId;
    delivery.auxApplicInfo = fields.auxApplicInfo;
  }
  delivery.now = time(nullptr);
  return BuildMM7DeliveryReportPdu(delivery);
}

// A delivery or read report (text/xml), or a PAP delivery report whose destination is the
// first entry of the prepared list.
void ProcessReport(RelayRequest& http, const Mm7Request& mm7, const Mm7Account& account,
                   const Mm7AccountSettings& settings, const std::vector<std::string>* papList,
                   Mm7Outcome* outcome) {
  Mm7ReportFields fields = ReadMM7ReportFields(mm7);
  if (MM7SchemaRulesOf(settings.schema).escapedIdentifiers) fields.messageId = UnescapeIdentifier(fields.messageId);
  fields.messageId = MapReportedIdentifier(fields.messageId);
  // Only the provider whose route carried the message reports on it: another one's report is
  // answered as for an unknown message, reaches nobody and tells it nothing of the relay's
  // messages.
  if (!IsReportFromCarrier(account.name, fields.messageId)) {
    WriteDebugLogF(kMm7ServerTag, "Message ID %s did not go out over a route of VASP:%s",
                   EscapeLineValue(fields.messageId).c_str(), EscapeLineValue(account.name).c_str());
    outcome->error = "Message ID Not Found";
    outcome->status = kMm7MessageIdNotFound;
    return;
  }
  const bool readReport = mm7.kind == Mm7Kind::kReadReport;
  std::string destination;
  if (papList != nullptr) {
    destination = papList->front();
  } else {
    destination = MM7PlmnAddress(fields.sender);
    if (!readReport) RouteDeliveryReport(fields.messageId, &destination);
  }
  if (destination.empty()) {
    outcome->error = "No valid recipients";
    return;
  }
  const std::string pdu = ReportPdu(fields, readReport, papList != nullptr);
  const std::string submitter = "VASP:" + account.name;
  std::vector<std::string> list{destination};
  NormalizeRecipientList(submitter, &list, fields.recipient, "", 0);
  std::string text;
  if (MMSAccountingPreAuthRecipients(readReport ? "MMSReadReport" : "MMSDeliveryReport", submitter, &list, 1, 0,
                                     fields.recipient, http.Headers(), &text) == 0 ||
      list.empty()) {
    outcome->error = Refusal(text, "Message quota exceeded or invalid recipient");
    return;
  }
  RelayDeliveryRequest delivery;
  delivery.recipients = list;
  delivery.account = submitter;
  delivery.sender = fields.recipient;
  delivery.origin = http.peer;
  delivery.randomId = RelayRandomId();
  delivery.pathId = fields.messageId;
  delivery.messageId = fields.messageId;
  delivery.requestText = std::string(http.Headers());
  delivery.pdu = reinterpret_cast<const unsigned char*>(pdu.data());
  delivery.length = pdu.size();
  Deliver(delivery, outcome);
  LogRecipients(list);
}

void ProcessPap(RelayRequest& http, const Mm7Request& mm7, const Mm7Account& account,
                const Mm7AccountSettings& settings, Mm7Outcome* outcome) {
  const std::string type = Mm7PapMessageType(mm7);
  if (type.empty() || StartsWithNoCase(type, "m-send-req") || StartsWithNoCase(type, "m-deliver-req")) {
    ProcessSubmission(http, mm7, account, settings, outcome);
    return;
  }
  if (!StartsWithNoCase(type, "m-delivery-ind")) {
    WriteDebugLog(kMm7ServerTag, "Unsupported Logica PAP request");
    return;
  }
  std::vector<std::string> recipients;
  std::string sender;
  RelayDeliveryRequest delivery;
  if (!PrepareSubmission(http, mm7, account, settings, &recipients, &sender, &delivery, outcome)) return;
  ProcessReport(http, mm7, account, settings, &recipients, outcome);
}

void LogBoundaries(const Mm7Request& mm7) {
  if (!mm7.multipart || !RelaySettings()->debugFull || mm7.delimiter.empty()) return;
  WriteDebugLog("Debug", EscapeLineValue(mm7.delimiter).c_str());
  WriteDebugLogF("Debug1", "%zu", mm7.soapStart);
  WriteDebugLogF("Debug2", "%zu", mm7.contentStart);
  WriteDebugLogF("Debug3", "%zu", mm7.closingAt);
}

}  // namespace

void ProcessMM7Request(RelayRequest& request) {
  Mm7Account account;
  if (!AdmitRequest(request, &account)) return;
  const Mm7AccountSettings settings = ReadAccountSettings(account.name);
  Mm7Outcome outcome;
  Mm7Request mm7;
  try {
    mm7 = ReadMM7Request(std::string_view(request.request, request.length), request.bodyOffset);
    LogBoundaries(mm7);
    outcome.error = mm7.error;
    if (outcome.error.empty()) {
      switch (mm7.kind) {
        case Mm7Kind::kDeliveryReport:
        case Mm7Kind::kReadReport:
          ProcessReport(request, mm7, account, settings, nullptr, &outcome);
          break;
        case Mm7Kind::kPap:
          ProcessPap(request, mm7, account, settings, &outcome);
          break;
        default:
          ProcessSubmission(request, mm7, account, settings, &outcome);
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    outcome.error = "Insufficient memory at server";
    outcome.messageId.clear();
  }
  // A delivery stage's text is the peer's to read, not to flood the answer with.
  if (outcome.error.size() > kErrorTextMax) outcome.error.resize(kErrorTextMax);
  if (!outcome.error.empty()) WriteDebugLog(kMm7ServerTag, EscapeLineValue(outcome.error).c_str());
  Mm7AnswerFacts answer;
  answer.multiMediaDeliver = mm7.dialect == Mm7Dialect::kMultiMedia && mm7.kind == Mm7Kind::kDeliver;
  answer.multiMediaSubmit = mm7.dialect == Mm7Dialect::kMultiMedia && mm7.kind == Mm7Kind::kSubmit;
  answer.draftDeliver = mm7.dialect == Mm7Dialect::kEarlyDraft && mm7.kind == Mm7Kind::kDeliver;
  answer.draftSubmit = mm7.dialect == Mm7Dialect::kEarlyDraft && mm7.kind == Mm7Kind::kSubmit;
  answer.pap = mm7.kind == Mm7Kind::kPap;
  answer.deliverReq = mm7.deliverReq;
  answer.deliveryReport = mm7.kind == Mm7Kind::kDeliveryReport;
  answer.readReport = mm7.kind == Mm7Kind::kReadReport;
  answer.error = outcome.error;
  answer.errorStatus = outcome.status;
  answer.transactionId = mm7.transactionId;
  answer.messageId = outcome.messageId;
  answer.pushId = mm7.pushId;
  answer.mm7Version = settings.version;
  answer.mm7Schema = settings.schema;
  answer.serviceCode = settings.serviceCode;
  answer.schemaRules = MM7SchemaRulesOf(settings.schema);
  answer.stripLineBreaks = settings.stripWhiteSpace || mm7.oneLine;
  answer.http11 = request.http11;
  answer.keepAlive = request.keepAlive;
  SendMM7Answer(request.socket, request.tls, answer);
}

namespace {

// A provider's login is in the head: a refused request's body is never read.
bool AdmitMm7Head(RelayRequest& head) {
  Mm7Account account;
  return AdmitRequest(head, &account);
}

}  // namespace

void InstallMm7Server() {
  RelayWebHandlers().mm7.store(ProcessMM7Request);
  RelayWebHandlers().mm7Head.store(AdmitMm7Head);
}
