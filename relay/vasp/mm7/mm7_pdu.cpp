// MM7 requests as binary MMS PDUs for the delivery stage.
#include "relay/vasp/mm7/mm7_pdu.h"

#include <cstdio>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mime_multipart.h"

namespace {

constexpr unsigned char kMessageType = 0x8C;
constexpr unsigned char kTransactionId = 0x98;
constexpr unsigned char kVersion = 0x8D;
constexpr unsigned char kMessageId = 0x8B;
constexpr unsigned char kDate = 0x85;
constexpr unsigned char kFrom = 0x89;
constexpr unsigned char kTo = 0x97;
constexpr unsigned char kCc = 0x82;
constexpr unsigned char kSubject = 0x96;
constexpr unsigned char kMessageClass = 0x8A;
constexpr unsigned char kPriority = 0x8F;
constexpr unsigned char kDeliveryReport = 0x86;
constexpr unsigned char kReadReport = 0x90;
constexpr unsigned char kStatus = 0x95;
constexpr unsigned char kReadStatus = 0x9B;
constexpr unsigned char kApplicId = 0xB7;
constexpr unsigned char kReplyApplicId = 0xB8;
constexpr unsigned char kAuxApplicInfo = 0xB9;
constexpr unsigned char kContentType = 0x84;

constexpr unsigned char kSendReq = 0x80;
constexpr unsigned char kDeliveryInd = 0x86;
constexpr unsigned char kReadRecInd = 0x87;

constexpr unsigned char kVersion10 = 0x90;
constexpr unsigned char kVersion12 = 0x92;
constexpr unsigned char kVersion13 = 0x93;

constexpr unsigned char kAddressPresent = 0x80;
constexpr unsigned char kInsertAddress = 0x81;
constexpr unsigned char kLengthQuote = 0x1F;
constexpr size_t kShortLengthMax = 30;

// A PDU written front to back.
class PduWriter {
 public:
  void Byte(unsigned char value) { pdu_.push_back(static_cast<char>(value)); }
  void Field(unsigned char code, unsigned char token) {
    Byte(code);
    Byte(token);
  }
  // A text value and its zero. Control bytes are left out: a zero would end the value early
  // and a leading one would read as a value length, so the rest would read as other fields.
  void Text(std::string_view text) {
    pdu_ += RemoveControlBytes(text);
    Byte(0);
  }
  void TextField(unsigned char code, std::string_view text) {
    Byte(code);
    Text(text);
  }
  void TextFieldWhenPresent(unsigned char code, std::string_view text) {
    if (!text.empty()) TextField(code, text);
  }
  void TokenFieldWhenKnown(unsigned char code, unsigned char token) {
    if (token != 0) Field(code, token);
  }
  void Uintvar(uint32_t value) {
    unsigned char buffer[8];
    uint32_t position = 0;
    WSPEncodeUintvar(value, buffer, position);
    pdu_.append(reinterpret_cast<const char*>(buffer), position);
  }
  void Date(time_t now) {
    if (now <= 0) return;
    unsigned char buffer[8];
    uint32_t position = 0;
    WSPEncodeLongInteger(static_cast<uint32_t>(now), buffer, position);
    Byte(kDate);
    pdu_.append(reinterpret_cast<const char*>(buffer), position);
  }
  // From: a Value-length, the Address-present token and the address; an empty address is the
  // Insert-address token alone.
  void From(std::string_view address) {
    Byte(kFrom);
    const std::string value = RemoveControlBytes(MM7PlmnAddress(address));
    if (value.empty()) {
      Byte(0x01);
      Byte(kInsertAddress);
      return;
    }
    const size_t length = value.size() + 2;
    if (length > kShortLengthMax) {
      Byte(kLengthQuote);
      Uintvar(static_cast<uint32_t>(length));
    } else {
      Byte(static_cast<unsigned char>(length));
    }
    Byte(kAddressPresent);
    Text(value);
  }
  void ApplicationFields(std::string_view applicId, std::string_view replyApplicId, std::string_view auxApplicInfo) {
    TextFieldWhenPresent(kApplicId, applicId);
    TextFieldWhenPresent(kReplyApplicId, replyApplicId);
    TextFieldWhenPresent(kAuxApplicInfo, auxApplicInfo);
  }
  void Append(std::string_view bytes) { pdu_.append(bytes.data(), bytes.size()); }
  std::string& Pdu() { return pdu_; }

 private:
  std::string pdu_;
};

bool HasApplicationFields(std::string_view applicId, std::string_view replyApplicId, std::string_view auxApplicInfo) {
  return !applicId.empty() || !replyApplicId.empty() || !auxApplicInfo.empty();
}

// The address of a "TO: " or "CC: " entry, blanks after the prefix skipped.
std::string_view EntryAddress(std::string_view entry, size_t prefixLength) {
  std::string_view address = entry.substr(prefixLength);
  while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.remove_prefix(1);
  return address;
}

void WriteHeaderRecipients(PduWriter& pdu, const std::vector<std::string>* recipients) {
  if (recipients == nullptr || recipients->size() > kMaxMM7HeaderRecipients) return;
  for (const std::string& entry : *recipients) {
    if (StartsWithNoCase(entry, "TO: ")) {
      pdu.TextField(kTo, EntryAddress(entry, 4));
    } else if (StartsWithNoCase(entry, "CC: ")) {
      pdu.TextField(kCc, EntryAddress(entry, 4));
    }
  }
}

}  // namespace

unsigned char MM7MessageClassToken(std::string_view value) {
  if (EqualsNoCase(value, "Personal")) return 0x80;
  if (EqualsNoCase(value, "Advertisement") || EqualsNoCase(value, "Advertizement")) return 0x81;
  if (EqualsNoCase(value, "Informational")) return 0x82;
  if (EqualsNoCase(value, "Auto")) return 0x83;
  return 0;
}

unsigned char MM7PriorityToken(std::string_view value) {
  if (EqualsNoCase(value, "Low")) return 0x80;
  if (EqualsNoCase(value, "Normal")) return 0x81;
  if (EqualsNoCase(value, "High")) return 0x82;
  return 0;
}

unsigned char MM7YesNoToken(std::string_view value) {
  if (value.empty()) return 0;
  return IsTrueSetting(value) ? 0x80 : 0x81;
}

unsigned char MM7StatusToken(std::string_view value) {
  if (EqualsNoCase(value, "Expired")) return 0x80;
  if (value.empty() || EqualsNoCase(value, "Retrieved")) return 0x81;
  if (EqualsNoCase(value, "Rejected")) return 0x82;
  return 0x84;
}

unsigned char MM7ReadStatusToken(std::string_view value) {
  return StartsWithNoCase(value, "Deleted") ? 0x81 : 0x80;
}

std::string MM7PlmnAddress(std::string_view address) {
  std::string text(address);
  if (!text.empty() && text.find('@') == std::string::npos && FindNoCase(text.c_str(), "/TYPE=") == nullptr) {
    text += "/TYPE=PLMN";
  }
  return text;
}

std::string BuildMM7SubmitPdu(const Mm7SubmitFields& fields) {
  PduWriter pdu;
  pdu.Field(kMessageType, kSendReq);
  char number[16];
  std::snprintf(number, sizeof number, "%08X", static_cast<unsigned>(fields.messageNumber));
  pdu.TextField(kTransactionId, number);
  const bool applic = HasApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  pdu.Field(kVersion, applic ? kVersion13 : kVersion10);
  pdu.TextField(kMessageId, fields.messageId);
  pdu.Date(fields.now);
  pdu.From(fields.sender);
  WriteHeaderRecipients(pdu, fields.recipients);
  if (!fields.subject.empty()) {
    pdu.Byte(kSubject);
    const std::vector<unsigned char> subject = WSPEncodeHeaderText(fields.subject);
    pdu.Append(std::string_view(reinterpret_cast<const char*>(subject.data()), subject.size()));
  }
  pdu.TokenFieldWhenKnown(kMessageClass, MM7MessageClassToken(fields.messageClass));
  pdu.TokenFieldWhenKnown(kPriority, MM7PriorityToken(fields.priority));
  pdu.TokenFieldWhenKnown(kDeliveryReport, MM7YesNoToken(fields.deliveryReport));
  if (fields.enableReadReceipt) pdu.TokenFieldWhenKnown(kReadReport, MM7YesNoToken(fields.readReply));
  pdu.ApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  pdu.Byte(kContentType);
  const MimeEntity entity = ParseMIMEMultipart(fields.content, fields.replyApplicId, fields.applicId);
  AppendMimeEntityAsMmsBody(entity, &pdu.Pdu());
  return std::move(pdu.Pdu());
}

std::string BuildMM7DeliveryReportPdu(const Mm7DeliveryReportFields& fields) {
  PduWriter pdu;
  pdu.Field(kMessageType, kDeliveryInd);
  const bool applic = HasApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  pdu.Field(kVersion, applic ? kVersion13 : kVersion10);
  pdu.TextField(kMessageId, fields.messageId);
  pdu.TextField(kTo, MM7PlmnAddress(fields.recipient));
  pdu.Date(fields.now);
  pdu.Field(kStatus, MM7StatusToken(fields.mmStatus));
  pdu.ApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  return std::move(pdu.Pdu());
}

std::string BuildMM7ReadReportPdu(const Mm7ReadReportFields& fields) {
  PduWriter pdu;
  pdu.Field(kMessageType, kReadRecInd);
  const bool applic = HasApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  pdu.Field(kVersion, applic ? kVersion13 : kVersion12);
  pdu.TextField(kMessageId, fields.messageId);
  pdu.From(fields.recipient);
  pdu.TextField(kTo, MM7PlmnAddress(fields.sender));
  pdu.Date(fields.now);
  pdu.Field(kReadStatus, MM7ReadStatusToken(fields.mmStatus));
  pdu.ApplicationFields(fields.applicId, fields.replyApplicId, fields.auxApplicInfo);
  return std::move(pdu.Pdu());
}
