// Message-file texts of the URL submission, key by key in the order the queue readers and
// the other writers of the gateway share.
//
// Subtle: a shared text is written before the recipient's own lines, so it must end at a
// line end; MessageFileText guarantees that for every key it adds.
#include "gateway/web/submit/submission_files.h"

#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/http/server/request_params.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/message_writer.h"

namespace {

constexpr std::string_view kLocalInboxUser = "~SMSIN";
// Longest request value WriteRequestParametersToFile reads.
constexpr size_t kMaxRequestValueLength = 8191;

void AddIfSet(MessageFileText* text, MessageKey key, std::string_view value) {
  if (!value.empty()) text->AddKey(key, value);
}

void AddHead(MessageFileText* text, const UrlSubmission& submission) {
  text->AddSection(submission.deliverLocally ? MessageSection::kSmsIn : MessageSection::kSms);
  AddIfSet(text, kKeySubmitUser, submission.submitUser);
  text->AddKey(kKeySubmittedBy, submission.peerAddress);
}

void AddFlagsAndReceipt(MessageFileText* text, const UrlSubmission& submission) {
  if (submission.replyRequested) text->AddKey(kKeyReplyRequested, "Yes");
  if (submission.receiptRequested) text->AddKey(kKeyReceiptRequested, "Yes");
  if (submission.receiptDelivered) text->AddKey(kKeyReceiptDelivered, "Yes");
  if (submission.receiptFailed) text->AddKey(kKeyReceiptFailed, "Yes");
  if (submission.receiptIntransit) text->AddKey(kKeyReceiptIntransit, "Yes");
  AddIfSet(text, kKeyReceiptMessageId, submission.receiptMessageId);
  const bool inboxOnly = submission.deliverLocally && submission.localUser == kLocalInboxUser;
  if (!inboxOnly) AddIfSet(text, kKeyRouteToLocalUser, submission.localUser);
}

void AddOptions(MessageFileText* text, const UrlSubmission& submission) {
  AddIfSet(text, kKeyValidity, submission.validity);
  AddIfSet(text, kKeyServiceType, submission.serviceType);
  AddIfSet(text, kKeyBillingInfo, submission.billingInfo);
  AddIfSet(text, kKeyAcctInfo, submission.acctInfo);
}

void AddRoute(MessageFileText* text, const UrlSubmission& submission, std::string_view route) {
  if (route.empty()) return;
  text->AddKey(submission.deliverLocally ? kKeyModemName : kKeySmscRoute, route);
}

void AddContent(MessageFileText* text, const SmsSegmentPlan& plan, const SmsSegment& segment,
                bool alwaysPidDcs) {
  text->AddKey(kKeyData, segment.data);
  AddIfSet(text, kKeyUdh, segment.udh);
  if (alwaysPidDcs || plan.pid != 0) text->AddKeyHexByte(kKeyPid, plan.pid);
  if (alwaysPidDcs || plan.dcs != 0) text->AddKeyHexByte(kKeyDcs, plan.dcs);
  if (plan.binary) text->AddKey(kKeyBinary, "1");
}

}  // namespace

std::string BuildSharedSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                   const SmsSegment& segment, bool alwaysPidDcs) {
  MessageFileText text;
  AddHead(&text, submission);
  AddIfSet(&text, kKeySender, submission.sender);
  if (plan.path == SmsEncodingPath::Unicode) {
    AddOptions(&text, submission);
    AddIfSet(&text, kKeySmppOptions, submission.smppOptions);
    AddFlagsAndReceipt(&text, submission);
  } else {
    AddFlagsAndReceipt(&text, submission);
    AddOptions(&text, submission);
    AddIfSet(&text, kKeySmppOptions, submission.smppOptions);
  }
  AddContent(&text, plan, segment, alwaysPidDcs);
  return text.Text();
}

void AppendRecipientLines(std::string* text, const UrlSubmission& submission,
                          const RecipientFileValues& values) {
  MessageFileText lines;
  lines.AddKey(kKeyPhoneNumber, values.recipient);
  AddRoute(&lines, submission, values.route);
  AddIfSet(&lines, kKeyUserData, values.userData);
  text->append(lines.Text());
}

std::string BuildRecipientSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                      const SmsSegment& segment,
                                      const RecipientFileValues& values) {
  MessageFileText text;
  AddHead(&text, submission);
  text.AddKey(kKeyPhoneNumber, values.recipient);
  AddIfSet(&text, kKeySender, submission.sender);
  AddFlagsAndReceipt(&text, submission);
  AddOptions(&text, submission);
  AddIfSet(&text, kKeyUserData, values.userData);
  AddRoute(&text, submission, values.route);
  AddIfSet(&text, kKeySmppOptions, submission.smppOptions);
  AddContent(&text, plan, segment, true);
  return text.Text();
}

std::string BuildBulkRecipientLine(std::string_view fileName, const RecipientFileValues& values) {
  std::string line(fileName);
  line += '=';
  AppendEscapedLineValue(&line, values.recipient);
  if (!values.route.empty()) {
    line += ';';
    AppendEscapedLineValue(&line, values.route);
  }
  if (!values.userData.empty()) {
    line += ";UserData=";
    AppendEscapedLineValue(&line, values.userData);
  }
  line += "\r\n";
  return line;
}

void ReportQueueFileFailure(std::string_view path, int error) {
  static EventRateLimit reports;
  // A queue path may hold a recipient's text: no control byte reaches the event line or the
  // alert mail's body.
  std::string shown;
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  const std::string text = "Unable to queue messages: " + shown + " could not be written (" +
                           std::strerror(error) + ", error " + std::to_string(error) + ")";
  ReportEventRateLimited(reports, kEventError, text.c_str());
}

std::string ExtraRequestParameterNames() {
  std::string names;
  for (const std::string& name : g_Gateway.extraHttpArgList) {
    if (name.empty()) continue;
    names += name;
    names += '\0';
  }
  if (!names.empty()) names += '\0';
  return names;
}

void WriteRequestParametersToFile(MessageFileText* text, const RequestParameterTable& request,
                                  const char* names) {
  if (names == nullptr) return;
  for (const char* name = names; *name != '\0'; name += std::strlen(name) + 1) {
    std::string value;
    GetRequestParameter(request, name, &value, kMaxRequestValueLength);
    value.resize(std::strlen(value.c_str()));  // a decoded %00 ends the text
    if (value.empty()) continue;
    if (!text->AddRequestKey(name, value)) {
      WriteDebugLogF("ExtraHttpArgList", "%s is not written from a request",
                     EscapeLineValue(name).c_str());
    }
  }
}
