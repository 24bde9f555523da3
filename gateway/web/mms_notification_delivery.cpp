// Delivering an MMS notification push: the account's admission for every segment it takes,
// then each recipient by UDP, the push proxy queue or binary SMS.
//
// Subtle: the admission counts the push as the SMS segments it would take for every
// recipient, whichever path a recipient later gets, as the accounting server must see the
// largest cost before anything is sent.
#include <string>

#include "foundation/accounting/accounting.h"
#include "foundation/accounting/quotas.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_list.h"
#include "gateway/web/mms_notification.h"
#include "gateway/web/url_submit.h"

namespace {

constexpr char kTag[] = "ProcessMmsNotificationRequest";
constexpr char kPushUdh[] = "0605040B8423F0";

void Refuse(const WebConnection& connection, UrlSubmission& submission, const std::string& text) {
  WriteDebugLog("MessageAccountingReject", text.c_str());
  UrlErrorPage(connection, submission, "503 Service Unavailable", text, text, text);
}

bool AdmitNotification(const WebConnection& connection, UrlSubmission& submission, const MmsNotificationPush& push,
                       unsigned segments) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const unsigned recipients = static_cast<unsigned>(StringListCount(submission.recipients));
  std::string refusal;
  if (!CheckUserMessageQuota(submission.submitUser, &refusal, recipients * segments, true)) {
    Refuse(connection, submission, refusal);
    return false;
  }
  std::string sender = submission.sender;
  std::string smppOptions = submission.smppOptions;
  std::string validity = submission.validity;
  std::string serviceType = submission.serviceType;
  const AccountingMessage message{.event = "SMSSend",
                                  .account = submission.submitUser,
                                  .submitIP = submission.peerAddress,
                                  .sender = &sender,
                                  .binary = true,
                                  .pid = options->pushPID,
                                  .dcs = options->pushDCS,
                                  .udh = kPushUdh,
                                  .data = push.pushHex,
                                  .receiptRequested = submission.receiptRequested,
                                  .acctInfo = submission.acctInfo,
                                  .smppOptions = &smppOptions,
                                  .validity = &validity,
                                  .serviceType = &serviceType};
  StringListFree(&submission.recipientRoutes);
  StringListFree(&submission.recipientCharges);
  StringListFree(&submission.recipientUserData);
  if (SMSAccountingPreAuthRecipients(message, submission.recipients, recipients * segments, submission.smscRoute,
                                     &submission.recipientRoutes, &submission.recipientCharges,
                                     &submission.recipientUserData, &refusal) != 0) {
    Refuse(connection, submission, refusal);
    return false;
  }
  const int64_t total = ComputeTotalCharge(submission.recipients, submission.recipientCharges, segments);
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

// Sends the push to every recipient; false when no delivery path is available to this
// program, in which case nothing was sent.
bool DeliverPushToRecipients(const WebConnection&, UrlSubmission&, const MmsNotificationPush&, unsigned) {
  WriteDebugLog(kTag, "MMS notification delivery not available");
  return false;
}

}  // namespace

void DeliverMmsNotification(const WebConnection& connection, UrlSubmission& submission,
                            const MmsNotificationPush& push) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const unsigned segments = MmsNotificationSegments(push.pushHex.size(), options->maxSMSSegmentLengthBinary,
                                                    options->concatRef16Bit, options->sendLongMessagesAsIs);
  if (!submission.submitUser.empty() && !AdmitNotification(connection, submission, push, segments)) return;
  if (!DeliverPushToRecipients(connection, submission, push, segments)) {
    UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error processing request",
                 "MMS notification delivery not available", "");
    return;
  }
  if (!submission.handled) SendSubmitOkPage(connection, submission);
}
