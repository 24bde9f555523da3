// The two roads of a composed MMS: handed to the relay over the loop-back connection, with the
// account's admission and charges; or kept in the store and announced by the gateway itself
// through a rewritten MMS notification request.
//
// Subtle: on the relay road the stored message is removed on every way out, refusals
// included, since the relay keeps its own copy of what it accepted; charges are booked only
// after the relay has given a message id, so a failed hand-over costs the account nothing.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_list.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"
#include "gateway/messaging/inbound/relay/relay_loopback.h"
#include "gateway/web/mms/mms_settings.h"
#include "gateway/web/mms/mms_submission.h"
#include "gateway/web/submit/bulk_submit.h"
#include "gateway/web/submit/submission_files.h"
#include "gateway/web/submit/url_submit.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kMmsRelayTag[] = "ThreadProcessConnection";
constexpr size_t kParameterLength = 8191;
constexpr unsigned kMaxTemplateNames = 1000;

void Refuse(const WebConnection& connection, UrlSubmission& submission, const std::string& text) {
  WriteDebugLog("MessageAccountingReject", text.c_str());
  UrlErrorPage(connection, submission, "503 Service Unavailable", text, text, text);
}

AccountingMessage PushAccountingMessage(UrlSubmission& submission, std::string* sender, std::string* smppOptions,
                                        std::string* validity, std::string* serviceType) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  return AccountingMessage{.event = "SMSSend",
                           .account = submission.submitUser,
                           .submitIP = submission.peerAddress,
                           .sender = sender,
                           .binary = true,
                           .pid = options->pushPID,
                           .dcs = options->pushDCS,
                           .receiptRequested = submission.receiptRequested,
                           .acctInfo = submission.acctInfo,
                           .smppOptions = smppOptions,
                           .validity = validity,
                           .serviceType = serviceType};
}

bool AdmitRelaySubmission(const WebConnection& connection, UrlSubmission& submission, const MmsSubmission& mms) {
  const unsigned recipients = static_cast<unsigned>(StringListCount(submission.recipients));
  std::string refusal;
  if (!CheckUserMessageQuota(submission.submitUser, &refusal, recipients * mms.ChargeUnits, true)) {
    Refuse(connection, submission, refusal);
    return false;
  }
  std::string sender = submission.sender;
  std::string smppOptions = submission.smppOptions;
  std::string validity = submission.validity;
  std::string serviceType = submission.serviceType;
  const AccountingMessage message = PushAccountingMessage(submission, &sender, &smppOptions, &validity, &serviceType);
  StringListFree(&submission.recipientRoutes);
  StringListFree(&submission.recipientCharges);
  StringListFree(&submission.recipientUserData);
  if (SMSAccountingPreAuthRecipients(message, submission.recipients, recipients, submission.smscRoute,
                                     &submission.recipientRoutes, &submission.recipientCharges,
                                     &submission.recipientUserData, &refusal) != 0) {
    Refuse(connection, submission, refusal);
    return false;
  }
  const int64_t total = ComputeTotalCharge(submission.recipients, submission.recipientCharges, 1) * mms.ChargeUnits;
  if (DebitUserCredit(submission.submitUser, &refusal, total, kCreditCheck) < 0) {
    Refuse(connection, submission, refusal);
    return false;
  }
  if (CheckOutboundQueueLimit(submission.userState, &refusal) != 0) {
    Refuse(connection, submission, refusal);
    return false;
  }
  return true;
}

void AppendOption(std::string* query, std::string_view name, std::string_view value) {
  *query += query->empty() ? "?" : "&";
  *query += name;
  *query += "=";
  *query += URLEncodeValue(value);
}

// The names of "ExtraHttpArgList", each once.
std::vector<std::string> ExtraArgNames() {
  std::vector<std::string> names;
  const std::string list = ExtraRequestParameterNames();
  for (size_t at = 0; at < list.size() && list[at] != '\0';) {
    const size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

// Names that are written into the request path as they stand: plain parameter names only.
bool IsPlainParameterName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '[' || c == ']')) {
      return false;
    }
  }
  return true;
}

// The options after "/localSystem=<password>" of the loop-back request.
std::string RelayQuery(UrlSubmission& submission, const MmsSubmission& mms) {
  std::string query;
  if (!submission.sender.empty()) AppendOption(&query, "SENDER", submission.sender);
  for (const std::string& name : ExtraArgNames()) {
    std::string value;
    GetRequestParameter(submission.request, name.c_str(), &value, kParameterLength);
    if (!value.empty() && IsPlainParameterName(name)) AppendOption(&query, name, value);
  }
  if (mms.UrlOnly) AppendOption(&query, "MMWAPURLOnly", "Yes");
  for (unsigned n = 1; n <= kMaxTemplateNames; ++n) {
    char name[500];
    if (!GetRequestParameterNameN(submission.request, "MMWAPTemplate-", n, name, sizeof name)) break;
    std::string value;
    GetRequestParameter(submission.request, name, &value, kParameterLength);
    if (!value.empty() && IsPlainParameterName(name)) AppendOption(&query, name, value);
  }
  if (!submission.submitUser.empty()) AppendOption(&query, "SubmitUser", submission.submitUser);
  return query;
}

// The plain-text link answer when the relay made a link page for the message.
bool SendLinkAnswer(const WebConnection& connection, UrlSubmission& submission, const std::string& messageId) {
  char dataDir[kQuillonPathSize];
  if (!GetORLIXDataDirectory(dataDir) || !IsSafeNameComponent(messageId)) return false;
  if (!IsRegularFile((std::string(dataDir) + messageId + ".wml").c_str())) return false;
  const SettingsSource source = GatewaySettingsSource();
  const std::string host = ReadSetting(OrlixHostNameSetting(), source).text;
  const int64_t port = ReadSetting(kRelayWebPortSetting, source).number;
  const char* first = StringListCount(submission.recipients) > 0 ? StringListGet(submission.recipients, 0) : "";
  std::string text = "HTTP/1.0 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n\r\nURL=http://" +
                     EscapeLineValue(host);
  if (port != 80) text += ":" + std::to_string(port);
  text += "/" + messageId + ".wml?id=" + URLEncodeValue(first != nullptr ? first : "") + "\r\n";
  WriteDebugLog(kMmsRelayTag, EscapeLineValue(text).c_str());
  submission.keepAlive = false;
  submission.handled = true;
  SendData(connection.socket, connection.tls, text.data(), static_cast<unsigned>(text.size()));
  return true;
}

void BookRelaySubmission(UrlSubmission& submission, const MmsSubmission& mms, const std::string& idLine) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const char* type = mms.WapPush || mms.SmsPush ? "MMSWAPPush" : "SendMMS";
  const int count = StringListCount(submission.recipients);
  for (int i = 0; i < count; ++i) {
    const char* recipientText = StringListGet(submission.recipients, i);
    std::string recipient = recipientText != nullptr ? recipientText : "";
    WriteUserSMSLog(submission.submitUser.c_str(), type, recipient.c_str(), submission.peerAddress.c_str(),
                    idLine.c_str(), "", true, options->pushPID, options->pushDCS, "", "", submission.sender.c_str());
    std::string sender = submission.sender;
    AccountingMessage message = PushAccountingMessage(submission, &sender, nullptr, nullptr, nullptr);
    message.recipient = &recipient;
    std::string userData = RecipientListEntry(submission.recipientUserData, i);
    std::string route;
    AccountingEventReport report;
    report.messageId = idLine;
    report.route = &route;
    report.routeCharge = RecipientListEntry(submission.recipientCharges, i);
    report.userData = &userData;
    SMSAccountingCallback(message, report, "", "");
  }
  const int64_t total = ComputeTotalCharge(submission.recipients, submission.recipientCharges, 1) * mms.ChargeUnits;
  DebitUserCredit(submission.submitUser, nullptr, total, kCreditDebit);
  CheckUserMessageQuota(submission.submitUser, nullptr, static_cast<uint32_t>(count) * mms.ChargeUnits, false);
}

// Removes the stored message when it goes out of scope.
struct StoredMessageRemoval {
  std::string path;
  ~StoredMessageRemoval() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

void HandMmsToRelay(const WebConnection& connection, UrlSubmission& submission, MmsSubmission& mms) {
  const StoredMessageRemoval removal{mms.StoredMessage};
  if (!submission.submitUser.empty() && !AdmitRelaySubmission(connection, submission, mms)) return;

  std::string body;
  SharedFile stored;
  std::string errorText;
  RelaySubmitResult result;
  if (OpenForReading(mms.StoredMessage, &stored) != FileStatus::kOk || !ReadWholeFileContents(stored.Fd(), &body)) {
    WriteDebugLogF(kMmsRelayTag, "Unable to read %s", EscapeLineValue(mms.StoredMessage).c_str());
  } else {
    result = ReadRelaySubmitAnswer(RelayLoopbackRequest(body, RelayQuery(submission, mms)));
  }
  stored.Abandon();
  if (!result.accepted) {
    const std::string heading = result.errorText.empty() ? "Internal Error (unable to connect to ORLIX)" : result.errorText;
    UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error processing request", heading, "");
    return;
  }
  const std::string idLine = "MMSMessageID=" + result.messageId;
  StringListAdd(&submission.submitInfo, idLine.c_str());
  for (const std::string& info : result.recipientInfo) StringListAdd(&submission.submitInfo, info.c_str());
  const bool linked = mms.UrlOnly && SendLinkAnswer(connection, submission, result.messageId);
  if (!submission.submitUser.empty()) BookRelaySubmission(submission, mms, idLine);
  if (!linked) SendSubmitOkPage(connection, submission);
}

std::string DirectRetrievalUrl(const std::string& storedMessage, const std::string& mmsFrom) {
  const SettingsSource source = GatewaySettingsSource();
  std::string host;
  if (!mmsFrom.empty()) host = ReadSectionKey(kHostNameSenderOverrideSection, source, mmsFrom);
  if (host.empty()) host = ReadSetting(OrlixHostNameSetting(), source).text;
  if (host.empty()) host = "X";
  unsigned port = static_cast<unsigned>(ReadSetting(kRelayWebPortSetting, source).number);
  if (port == 0) port = 80;
  std::string url = host;
  if (port != 80) url += ":" + std::to_string(port);
  char dataDir[kQuillonPathSize];
  std::string path = storedMessage;
  if (GetORLIXDataDirectory(dataDir)) {
    std::string folder = dataDir;
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    if (path.compare(0, folder.size(), folder) == 0) path.erase(0, folder.size());
  }
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return url + path;
}

void NotifyStoredMms(const WebConnection& connection, UrlSubmission& submission, const MmsSubmission& mms) {
  std::string subject;
  std::string from;
  GetRequestParameter(submission.request, "MMSSUBJECT", &subject, 99);
  GetRequestParameter(submission.request, "MMSFROM", &from, 99);
  std::string phone;
  GetRequestParameter(submission.request, "Phone", &phone, kParameterLength);
  if (phone.empty()) GetRequestParameter(submission.request, "PhoneNumber", &phone, kParameterLength);
  char hostHeader[kHttpShortHeaderSize];
  GetHostHeader(submission.request, hostHeader);
  // Only a host name and port: anything else would add parameters of its own to the path.
  std::string host;
  for (const char* c = hostHeader; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) || std::strchr(".-:[]", *c) != nullptr) host += *c;
  }

  std::string text = submission.isSsl ? "GET https://" : "GET http://";
  text += host;
  text += "/?PhoneNumber=" + URLEncodeValue(phone);
  text += "&MMSURL=" + URLEncodeValue(DirectRetrievalUrl(mms.StoredMessage, from));
  if (!subject.empty()) text += "&MMSSUBJECT=" + URLEncodeValue(subject);
  if (!from.empty()) text += "&MMSFROM=" + URLEncodeValue(from);
  if (!submission.sender.empty()) text += "&SENDER=" + URLEncodeValue(submission.sender);
  if (!submission.validity.empty()) text += "&VALIDITY=" + URLEncodeValue(submission.validity);
  if (submission.replyRequested) text += "&ReplyRequested=Yes";
  if (submission.receiptRequested) text += "&ReceiptRequested=Yes";
  for (const std::string& name : ExtraArgNames()) {
    std::string value;
    GetRequestParameter(submission.request, name.c_str(), &value, kParameterLength);
    if (!value.empty() && IsPlainParameterName(name)) text += "&" + name + "=" + URLEncodeValue(value);
  }
  text += " HTTP/1.0\r\n\r\n";

  char* rewritten = static_cast<char*>(GWmalloc(text.size() + 1));
  if (rewritten == nullptr) {
    UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error processing request", "Internal Error", "");
    return;
  }
  std::memcpy(rewritten, text.c_str(), text.size() + 1);
  submission.ReplaceRequest(rewritten, static_cast<unsigned>(text.size()));
  submission.headerLength = static_cast<unsigned>(text.size());
  submission.keepAlive = false;
  ProcessMmsNotificationRequest(connection, submission);
}
