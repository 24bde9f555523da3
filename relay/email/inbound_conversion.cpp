// The inbound record as the conversion takes it, and its outcome back.
#include "relay/email/inbound_conversion.h"

#include "relay/email/mail_to_mms.h"
#include "relay/email/mm4_direct.h"

namespace {

MailConversionInput::Kind ConversionKind(InboundMessageKind kind) {
  switch (kind) {
    case InboundMessageKind::kDeliveryReport:
      return MailConversionInput::Kind::DeliveryReport;
    case InboundMessageKind::kReadReport:
      return MailConversionInput::Kind::ReadReport;
    default:
      return MailConversionInput::Kind::Ordinary;
  }
}

}  // namespace

void ConvertInboundMail(InboundMail* mail) {
  const InboundMessageInfo& info = mail->info;
  MailConversionInput input;
  input.queueFilePath = mail->fileName;
  input.buffer = mail->data;
  input.kind = ConversionKind(info.kind);
  input.sender = info.sender;
  input.subject = info.subject;
  input.submittingAccount = info.account;
  input.clientAddress = info.clientAddress;
  input.mailMessageId = info.mailMessageId;
  input.mmsMessageId = info.mmsMessageId;
  input.references = info.references;
  input.senderOverride = info.senderOverride;
  input.status = info.status;
  input.readStatus = info.readStatus;
  input.applicationId = info.applicId;
  input.replyApplicationId = info.replyApplicId;
  input.auxApplicInfo = info.auxApplicInfo;
  input.deliveryReportWanted = info.deliveryReportWanted;
  input.readReportWanted = info.readReportWanted;
  input.deliveryRecipients = mail->recipients.delivery;
  input.deliverableCount = mail->recipients.deliverable;
  input.smsRecipients = mail->recipients.sms;

  const MailConversionResult result = ConvertMailToMMS(input);
  mail->failed = mail->failed || result.failed;
  mail->keep = mail->keep || result.keep;
  // Acknowledged only when the binary MMS existed: otherwise nothing was tried yet.
  if (result.mmsFileExisted) {
    WriteMM4Acknowledgement(*mail, result.failed ? Mm4AckStatus::kError : Mm4AckStatus::kOk);
  }
}
