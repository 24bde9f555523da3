// The binary MMS PDUs the MM7 server hands to the delivery stage: a provider's submission or
// deliver request becomes an m-send-req, its delivery report an m-delivery-ind and its read
// report an m-read-rec-ind, whatever dialect (standard, early draft, MultiMedia, PAP) carried
// them.
//
// Subtle: the To and Cc fields are only a display copy of the routed recipient list, so above
// 100 entries (blind copies included) none is written and the list alone carries the
// recipients; a single content part is always wrapped as a one-entry multipart/mixed body,
// because the phones and the store expect a multipart.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// Above this many recipient entries a submission carries no To or Cc field.
constexpr size_t kMaxMM7HeaderRecipients = 100;

// The values of a submission, deliver request or PAP push as the MM7 server read them (cut to
// the sizes it reads them with). Empty texts are absent values.
struct Mm7SubmitFields {
  uint32_t messageNumber = 0;     // the relay's new message number: the Transaction-Id
  std::string_view messageId;     // the external message identifier
  std::string_view sender;        // after the account's default or forced sender
  // The routed recipient list: "TO: ", "CC: ", "BCC: ", "D-TO: ", "D-CC: " entries or bare
  // addresses; only "TO: " and "CC: " entries are written, and only up to 100 entries.
  const std::vector<std::string>* recipients = nullptr;
  std::string_view subject;       // written as an Encoded-string-value (RFC 2047 words decoded)
  std::string_view messageClass;  // Personal, Advertisement (or Advertizement), Informational, Auto
  std::string_view priority;      // Low, Normal, High
  std::string_view deliveryReport;  // a true setting text: Yes; other non-empty text: No
  std::string_view readReply;       // as deliveryReport; written only with enableReadReceipt
  std::string_view applicId;
  std::string_view replyApplicId;
  std::string_view auxApplicInfo;
  // The content part of the request from behind its delimiter to the closing delimiter, its
  // MIME headers included.
  std::string_view content;
  bool enableReadReceipt = true;  // [ORLIX] EnableReadReceipt
  time_t now = 0;                 // the Date field; 0 or less leaves it out
};

// A delivery report (DeliveryReportReq, or a PAP m-delivery-ind: no application fields).
struct Mm7DeliveryReportFields {
  std::string_view messageId;  // the reported message's identifier, mapped to the relay's own
  std::string_view recipient;  // the recipient of the reported message ("/TYPE=PLMN" added)
  std::string_view mmStatus;   // Expired, Retrieved (or empty), Rejected, anything else
  std::string_view applicId;
  std::string_view replyApplicId;
  std::string_view auxApplicInfo;
  time_t now = 0;
};

// A read report (ReadReplyReq).
struct Mm7ReadReportFields {
  std::string_view messageId;  // mapped identifier
  std::string_view recipient;  // the reader: From ("/TYPE=PLMN" added)
  std::string_view sender;     // the sender of the message read: To ("/TYPE=PLMN" added)
  std::string_view mmStatus;   // Read, Deleted...; anything else reads as Read
  std::string_view applicId;
  std::string_view replyApplicId;
  std::string_view auxApplicInfo;
  time_t now = 0;
};

// The m-send-req of a submission.
std::string BuildMM7SubmitPdu(const Mm7SubmitFields& fields);
// The m-delivery-ind of a delivery report.
std::string BuildMM7DeliveryReportPdu(const Mm7DeliveryReportFields& fields);
// The m-read-rec-ind of a read report.
std::string BuildMM7ReadReportPdu(const Mm7ReadReportFields& fields);

// The token of a request value, 0 when the field is left out.
unsigned char MM7MessageClassToken(std::string_view value);
unsigned char MM7PriorityToken(std::string_view value);
unsigned char MM7YesNoToken(std::string_view value);      // X-Mms-Delivery-Report, X-Mms-Read-Report
unsigned char MM7StatusToken(std::string_view value);     // X-Mms-Status: never 0
unsigned char MM7ReadStatusToken(std::string_view value); // X-Mms-Read-Status: never 0

// An address as a report's From or To holds it: "/TYPE=PLMN" appended when it is not empty
// and holds neither '@' nor "/TYPE=" (any case).
std::string MM7PlmnAddress(std::string_view address);
