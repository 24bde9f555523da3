// Message-file texts of the URL submission, key by key in the order the queue readers and
// the other writers of the gateway share.
//
// Subtle: a shared text is written before the recipient's own lines, so it must end at a
// line end; MessageFileText guarantees that for every key it adds.
#include "gateway/web/submission_files.h"

#include <cstdio>
#include <cstring>

#include "foundation/event_log.h"
#include "foundation/gateway_settings.h"
#include "gateway/messaging/message_writer.h"

namespace {

constexpr std::string_view kLocalInboxUser = "~SMSIN";

void AddIfSet(MessageFileText* text, std::string_view key, std::string_view value) {
  if (!value.empty()) text->AddKey(key, value);
}

void AddHexByte(MessageFileText* text, std::string_view key, uint8_t value) {
  char digits[4];
  std::snprintf(digits, sizeof(digits), "%02X", static_cast<unsigned>(value));
  text->AddKey(key, digits);
}

void AddHead(MessageFileText* text, const UrlSubmission& submission) {
  text->AddSection(submission.deliverLocally ? "SMS-IN" : "SMS");
  AddIfSet(text, "SubmitUser", submission.submitUser);
  text->AddKey("SubmittedBy", submission.peerAddress);
}

void AddFlagsAndReceipt(MessageFileText* text, const UrlSubmission& submission) {
  if (submission.replyRequested) text->AddRawLine("ReplyRequested=Yes");
  if (submission.receiptRequested) text->AddRawLine("ReceiptRequested=Yes");
  if (submission.receiptDelivered) text->AddRawLine("ReceiptDelivered=Yes");
  if (submission.receiptFailed) text->AddRawLine("ReceiptFailed=Yes");
  if (submission.receiptIntransit) text->AddRawLine("ReceiptIntransit=Yes");
  AddIfSet(text, "ReceiptMessageID", submission.receiptMessageId);
  const bool inboxOnly = submission.deliverLocally && submission.localUser == kLocalInboxUser;
  if (!inboxOnly) AddIfSet(text, "RouteToLocalUser", submission.localUser);
}

void AddOptions(MessageFileText* text, const UrlSubmission& submission) {
  AddIfSet(text, "Validity", submission.validity);
  AddIfSet(text, "ServiceType", submission.serviceType);
  AddIfSet(text, "BillingInfo", submission.billingInfo);
  AddIfSet(text, "AcctInfo", submission.acctInfo);
}

void AddRoute(MessageFileText* text, const UrlSubmission& submission, std::string_view route) {
  if (!route.empty()) text->AddKey(submission.deliverLocally ? "ModemName" : "SMSCRoute", route);
}

void AddContent(MessageFileText* text, const SmsSegmentPlan& plan, const SmsSegment& segment,
                bool alwaysPidDcs) {
  text->AddKey("Data", segment.data);
  AddIfSet(text, "UDH", segment.udh);
  if (alwaysPidDcs || plan.pid != 0) AddHexByte(text, "pid", plan.pid);
  if (alwaysPidDcs || plan.dcs != 0) AddHexByte(text, "dcs", plan.dcs);
  if (plan.binary) text->AddRawLine("Binary=1");
}

}  // namespace

std::string BuildSharedSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                   const SmsSegment& segment, bool alwaysPidDcs) {
  MessageFileText text;
  AddHead(&text, submission);
  AddIfSet(&text, "Sender", submission.sender);
  if (plan.path == SmsEncodingPath::Unicode) {
    AddOptions(&text, submission);
    AddIfSet(&text, "SMPPOptions", submission.smppOptions);
    AddFlagsAndReceipt(&text, submission);
  } else {
    AddFlagsAndReceipt(&text, submission);
    AddOptions(&text, submission);
    AddIfSet(&text, "SMPPOptions", submission.smppOptions);
  }
  AddContent(&text, plan, segment, alwaysPidDcs);
  return text.Text();
}

void AppendRecipientLines(std::string* text, const UrlSubmission& submission,
                          const RecipientFileValues& values) {
  MessageFileText lines;
  lines.AddKey("PhoneNumber", values.recipient);
  AddRoute(&lines, submission, values.route);
  AddIfSet(&lines, "UserData", values.userData);
  text->append(lines.Text());
}

std::string BuildRecipientSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                      const SmsSegment& segment,
                                      const RecipientFileValues& values) {
  MessageFileText text;
  AddHead(&text, submission);
  text.AddKey("PhoneNumber", values.recipient);
  AddIfSet(&text, "Sender", submission.sender);
  AddFlagsAndReceipt(&text, submission);
  AddOptions(&text, submission);
  AddIfSet(&text, "UserData", values.userData);
  AddRoute(&text, submission, values.route);
  AddIfSet(&text, "SMPPOptions", submission.smppOptions);
  AddContent(&text, plan, segment, true);
  return text.Text();
}

std::string BuildBulkRecipientLine(std::string_view fileName, const RecipientFileValues& values) {
  std::string line(fileName);
  line += '=';
  AppendEscapedMessageFileValue(&line, values.recipient);
  if (!values.route.empty()) {
    line += ';';
    AppendEscapedMessageFileValue(&line, values.route);
  }
  if (!values.userData.empty()) {
    line += ";UserData=";
    AppendEscapedMessageFileValue(&line, values.userData);
  }
  line += "\r\n";
  return line;
}

void ReportQueueFileFailure(std::string_view path, int error) {
  static EventRateLimit reports;
  if (!reports.Allow()) return;
  // A queue path may hold a recipient's text: no control byte reaches the log line.
  std::string shown;
  for (const char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    shown += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  const std::string text = "Unable to queue messages: " + shown + " could not be written (" +
                           std::strerror(error) + ", error " + std::to_string(error) + ")";
  ReportEvent(kEventError, text.c_str());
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
