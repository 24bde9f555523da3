// Routing a received MMS or MMS report onwards: into the relay's VASP queue as a ".mms" and
// ".ini" pair, to an e-mail address as a report mail or a loop-back post to the relay, and
// the sender address a texter may embed in the Subject.
//
// Subtle: the relay picks up a VASP entry by its ".mms" file, so the ".ini" is written first
// and the ".mms" published after it; and every value that reaches an INI key or a mail header
// comes from the sender, so its control bytes are removed (no "Recip2=" or "Bcc:" of theirs).
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/templates.h"
#include "gateway/messaging/inbound/relay/mail_relay_settings.h"
#include "gateway/messaging/inbound/relay/relay_loopback.h"
#include "foundation/mms/mms_body_parts.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"

namespace {

using Octet = unsigned char;
using Octets = std::vector<Octet>;

constexpr std::size_t kMmsRoutingBlockMax = 2048;
constexpr std::size_t kAddressMax = 249;
constexpr std::size_t kMessageIdMax = 499;
constexpr std::size_t kReportTextMax = 499;
constexpr std::size_t kEmbeddedAddressMax = 149;

constexpr Octet kMmsRoutingMessageTypeField = 0x8C;
constexpr Octet kMessageIdField = 0x8B;
constexpr Octet kFromField = 0x89;
constexpr Octet kMmsRoutingToField = 0x97;
constexpr Octet kSubjectField = 0x96;
constexpr Octet kStatusField = 0x95;
constexpr Octet kTransactionIdField = 0x98;
constexpr Octet kVersionField = 0x8D;
constexpr Octet kMmsRoutingContentTypeField = 0x84;
constexpr Octet kContentLocationField = 0x83;
constexpr Octet kSendReq = 0x80;
constexpr Octet kRetrieveConf = 0x84;
constexpr Octet kDeliveryInd = 0x86;
constexpr Octet kReadRecInd = 0x87;
constexpr Octet kReadOrigInd = 0x88;
constexpr Octet kStatusRetrieved = 0x81;
constexpr Octet kAddressPresent = 0x80;

std::mutex g_recorderMutex;
std::function<void(const RoutedInboundMMS&)> g_recorder;

// The PDUs of one call: the notification, and the message (the notification itself when no
// message buffer was given).
struct Pdus {
  const Octet* notification;
  std::size_t notificationLength;
  const Octet* message;
  std::size_t messageLength;
};

Pdus MakePdus(const uint8_t* pdu, size_t length, const uint8_t* second, size_t offset, size_t secondLength) {
  if (second == nullptr) return {pdu, length, pdu, length};
  return {pdu, length, second + offset, secondLength};
}

Octets FieldOf(const Octet* data, std::size_t length, Octet code) {
  Octets field(kMmsRoutingBlockMax);
  std::size_t fieldLength = 0;
  if (!FindWSPHeaderField(data, length, code, field.data(), fieldLength, field.size())) return {};
  field.resize(fieldLength);
  return field;
}

Octets MessageField(const Pdus& pdus, Octet code) {
  Octets field = FieldOf(pdus.message, pdus.messageLength, code);
  return field.empty() ? FieldOf(pdus.notification, pdus.notificationLength, code) : field;
}

// The text of an Encoded-string-value at [cursor, end): bare, or after the charset.
std::string EncodedStringText(const Octet* cursor, const Octet* end) {
  if (cursor >= end) return {};
  if (*cursor < 0x20) {
    std::uint32_t length = *cursor++;
    if (length == 0x1F) length = WSPDecodeValueLength(cursor, end);
    if (length > static_cast<std::size_t>(end - cursor)) length = static_cast<std::uint32_t>(end - cursor);
    end = cursor + length;
    if (cursor < end) WSPDecodeInteger(cursor, end);
  } else if (*cursor >= 0x80) {
    return {};
  }
  const Octet* start = cursor;
  while (cursor < end && *cursor != 0) ++cursor;
  return std::string(reinterpret_cast<const char*>(start), static_cast<std::size_t>(cursor - start));
}

// The value text of a field (code octet first) holding an Encoded-string-value.
std::string FieldText(const Octets& field) {
  if (field.size() < 2) return {};
  return EncodedStringText(field.data() + 1, field.data() + field.size());
}

// The address of a From field: the address-present token and the address.
std::string FromAddress(const Octets& field) {
  if (field.size() < 3) return {};
  const Octet* cursor = field.data() + 1;
  const Octet* end = field.data() + field.size();
  std::uint32_t length = *cursor++;
  if (length == 0x1F) length = WSPDecodeValueLength(cursor, end);
  if (length > 0x1F || length > static_cast<std::size_t>(end - cursor)) return {};
  end = cursor + length;
  if (cursor >= end || *cursor++ != kAddressPresent) return {};
  return EncodedStringText(cursor, end);
}

std::string Cut(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string CutAtType(std::string address) {
  const std::size_t type = address.find("/TYPE=");
  if (type != std::string::npos) address.resize(type);
  return address;
}

std::string WithVaspType(const std::string& address, const char* route) {
  return CutAtType(address) + "/TYPE=VASP:" + route;
}

bool RecordedInstead(const char* route, const char* recipient, const Pdus& pdus, const char* subject,
                     const char* messageId, const char* references) {
  std::lock_guard<std::mutex> lock(g_recorderMutex);
  if (!g_recorder) return false;
  RoutedInboundMMS call;
  call.route = route;
  call.recipient = recipient;
  call.pdu.assign(pdus.message, pdus.message + pdus.messageLength);
  call.subject = subject;
  call.messageId = messageId;
  call.references = references;
  g_recorder(call);
  return true;
}

const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// ---- VASP queue -----------------------------------------------------------------------------

int RouteToVasp(const char* route, const std::string& recipient, const Pdus& pdus) {
  const Octets type = MessageField(pdus, kMmsRoutingMessageTypeField);
  const bool report = type.size() < 2 || type[1] == kDeliveryInd;
  WriteDebugLogF("RouteInboundMMSToVASP", "Routing inbound MMS to VASP:  %s", EscapeLineValue(route).c_str());

  char folder[kQuillonPathSize] = "";
  LocateVASPQDirectory(folder);
  char name[kQuillonPathSize] = "";
  SharedFile mms;
  if (!CreateUniqueTempFile(name, folder, "mms", &mms)) {
    WriteDebugLogF("RouteInboundMMSToVASP", "Unable to create a VASP queue file in %s", folder);
    return 0;
  }
  if (!WriteFully(mms.Fd(), reinterpret_cast<const char*>(pdus.message), pdus.messageLength)) return 0;

  std::vector<std::pair<const char*, std::string>> keys;  // [section] key, value
  std::string address = recipient;
  std::string recip1;
  if (report && !address.empty()) {
    recip1 = WithVaspType(address, route);
    address.clear();  // used up
  }
  if (address.empty()) address = Cut(FieldText(FieldOf(pdus.message, pdus.messageLength, kMmsRoutingToField)), kAddressMax);
  std::string sender;
  if (report) {
    sender = CutAtType(address);
    if (sender.find('@') == std::string::npos) sender += "/TYPE=PLMN";
  } else {
    recip1 = WithVaspType(address, route);
    sender = FromAddress(MessageField(pdus, kFromField));
  }
  const std::string messageId = Cut(FieldText(MessageField(pdus, kMessageIdField)), kMessageIdMax);

  const std::string nameText = name;
  const std::string ini = nameText.substr(0, nameText.size() - 4) + ".ini";
  bool written = true;
  if (!recip1.empty()) written &= IniWriteString(ini, "Recipients", "Recip1", RemoveControlBytes(recip1).c_str());
  if (!sender.empty()) written &= IniWriteString(ini, "Routing", "SenderAddress", RemoveControlBytes(sender).c_str());
  if (!messageId.empty()) written &= IniWriteString(ini, "Routing", "MessageID", RemoveControlBytes(messageId).c_str());
  if (!written || mms.Close() != FileStatus::kOk) {
    WriteDebugLogF("RouteInboundMMSToVASP", "Unable to write the VASP queue entry %s", name);
    mms.Abandon();
    unlink(ini.c_str());
    return 0;
  }
  return 1;
}

// ---- E-mail --------------------------------------------------------------------------------

int MailReport(const char* email, Octet type, const Pdus& pdus, const char* subject, const char* messageId,
               const char* references) {
  std::string text;
  std::string reporter;
  if (type == kDeliveryInd) {
    const Octets status = FieldOf(pdus.notification, pdus.notificationLength, kStatusField);
    reporter = CutAtType(Cut(FieldText(FieldOf(pdus.notification, pdus.notificationLength, kMmsRoutingToField)), kAddressMax));
    text = status.size() >= 2 && status[1] == kStatusRetrieved ? "DELIVERED.\r\n\r\nMessage delivered to "
                                                                  : "ERROR.\r\n\r\nMessage NOT delivered to ";
  } else {
    reporter = CutAtType(FromAddress(MessageField(pdus, kFromField)));
    text = "OPENED (READ).\r\n\r\nThe recipient has opened the messsage. ";
  }
  text = Cut(text + RemoveControlBytes(reporter), kReportTextMax);

  RelayMailFile mail;
  if (!mail.Create()) {
    WriteDebugLog("RouteInboundMMSToEMail", "Unable to create the report mail file");
    return 0;
  }
  const std::string user = reporter.substr(0, reporter.find('@'));
  const std::string conversationSubject = subject;
  const bool hasRe = strcasestr(conversationSubject.c_str(), "Re:") != nullptr;
  mail.Header("From", user + "@" + ReadGatewaySetting(kSmsDomainNameSetting).text);
  mail.Header("To", email);
  mail.GeneratedHeaders();
  mail.Header("Subject", (hasRe ? "" : "Re: ") + conversationSubject);
  if (messageId[0] != '\0') {
    mail.Header("In-Reply-To", messageId);
    if (references[0] != '\0') {
      mail.Header("References", references);
      mail.Continuation(messageId);
    } else {
      mail.Header("References", messageId);
    }
  }
  mail.Header("Content-Type", "text/plain; charset=\"utf-8\"");
  mail.Text("\r\n");
  mail.Text(text);
  mail.Text("\r\n");
  return mail.Publish() ? 1 : 0;
}

void AppendField(Octets* block, const Octets& field) {
  if (field.empty() || block->size() + field.size() > kMmsRoutingBlockMax) return;
  block->insert(block->end(), field.begin(), field.end());
}

Octets TextField(Octet code, const std::string& text) {
  Octets field{code};
  const std::string clean = RemoveControlBytes(text);
  field.insert(field.end(), clean.begin(), clean.end());
  field.push_back(0);
  return field;
}

int PostToRelay(const char* email, const Pdus& pdus, const char* subject, const char* messageId,
                const char* references) {
  Octets block{kMmsRoutingMessageTypeField, kSendReq};
  AppendField(&block, MessageField(pdus, kTransactionIdField));
  AppendField(&block, MessageField(pdus, kVersionField));
  AppendField(&block, TextField(kMmsRoutingToField, email));
  AppendField(&block, MessageField(pdus, kFromField));
  const bool hasSubject = subject[0] != '\0';
  if (hasSubject) AppendField(&block, TextField(kSubjectField, subject));
  for (Octet code = 0x81; code <= kSubjectField; ++code) {
    if (code == kContentLocationField || code == kMmsRoutingContentTypeField || code == kFromField ||
        code == kMmsRoutingMessageTypeField || code == kVersionField || (code == kSubjectField && hasSubject)) {
      continue;
    }
    AppendField(&block, MessageField(pdus, code));
  }
  Octets contentType = FieldOf(pdus.notification, pdus.notificationLength, kMmsRoutingContentTypeField);
  if (contentType.empty()) contentType = FieldOf(pdus.message, pdus.messageLength, kMmsRoutingContentTypeField);
  AppendField(&block, contentType);

  const std::size_t bodyOffset = FindMMSBodyOffset(pdus.message, pdus.messageLength);
  std::string body(block.begin(), block.end());
  body.append(reinterpret_cast<const char*>(pdus.message) + bodyOffset, pdus.messageLength - bodyOffset);
  std::string query;
  if (messageId[0] != '\0') {
    query = "?inreplyto=" + URLEncodeValue(messageId);
    if (references[0] != '\0') query += "?references=" + URLEncodeValue(references);
  }
  const RelayLoopbackAnswer answer = RelayLoopbackRequest(body, query);
  switch (answer.outcome) {
    case RelayLoopbackAnswer::Outcome::kAnswered:
    case RelayLoopbackAnswer::Outcome::kNoBody:
      return 1;
    case RelayLoopbackAnswer::Outcome::kErrorStatus:
      if (answer.status == 0) return 1;  // no readable status counts as taken
      WriteDebugLogF("RouteInboundMMSToEMail", "Error code %u from ORLIX", answer.status);
      return 0;
    case RelayLoopbackAnswer::Outcome::kNoAnswer:
      WriteDebugLog("RouteInboundMMSToEMail", "Invalid response from ORLIX");
      return 0;
    case RelayLoopbackAnswer::Outcome::kNotSent:
      return 0;
  }
  return 0;
}

}  // namespace

int RouteInboundMMSToEMail(const char* email, const char* recipient, const uint8_t* pdu, size_t length,
                           const uint8_t* second, size_t offset, size_t secondLength, const char* subject,
                           const char* messageId, const char* references) {
  (void)recipient;
  const Pdus pdus = MakePdus(pdu, length, second, offset, secondLength);
  const Octets type = MessageField(pdus, kMmsRoutingMessageTypeField);
  if (type.size() < 2) return 0;
  WriteDebugLogF("Debug", "%02X", type[1]);
  subject = TextOrEmpty(subject);
  messageId = TextOrEmpty(messageId);
  references = TextOrEmpty(references);
  if (type[1] == kDeliveryInd || type[1] == kReadRecInd || type[1] == kReadOrigInd) {
    return MailReport(email, type[1], pdus, subject, messageId, references);
  }
  if (type[1] == kRetrieveConf) return PostToRelay(email, pdus, subject, messageId, references);
  return 0;
}

int RouteInboundMMSToVASP(const char* route, const char* recipient, const uint8_t* pdu, size_t length,
                          const uint8_t* second, size_t offset, size_t secondLength, const char* subject,
                          const char* messageId, const char* references) {
  route = TextOrEmpty(route);
  recipient = TextOrEmpty(recipient);
  const Pdus pdus = MakePdus(pdu, length, second, offset, secondLength);
  if (RecordedInstead(route, recipient, pdus, TextOrEmpty(subject), TextOrEmpty(messageId),
                      TextOrEmpty(references))) {
    return 1;
  }
  if (std::strchr(route, '@') != nullptr) {
    WriteDebugLogF("RouteInboundMMSToEMail", "Routing inbound MMS to e-mail address:  %s",
                   EscapeLineValue(route).c_str());
    return RouteInboundMMSToEMail(route, recipient, pdu, length, second, offset, secondLength, subject,
                                  messageId, references);
  }
  return RouteToVasp(route, recipient, pdus);
}

void CheckEmbedSenderAddress(const uint8_t* pdu, size_t offset, size_t length, std::string* route) {
  if (pdu == nullptr || route == nullptr) return;
  if (!ReadGatewaySetting(kEmbedSenderAddressSetting).Yes()) return;
  const Octets field = FieldOf(pdu + offset, length, kSubjectField);
  if (field.empty()) return;
  const std::string subject = FieldText(field);
  WriteDebugLog("CheckEmbedSenderAddress", EscapeLineValue(subject).c_str());
  const char* marker = strcasestr(subject.c_str(), "(FM:");
  if (marker == nullptr) return;
  const char* cursor = marker + 4;
  while (*cursor == ' ' || *cursor == '\t') ++cursor;
  std::string address;
  while (*cursor != '\0' && *cursor != ')' && static_cast<unsigned char>(*cursor) > 0x20 &&
         *cursor != 0x7F && address.size() < kEmbeddedAddressMax) {
    address += *cursor++;
  }
  if (address.empty()) return;
  if (address.find('@') == std::string::npos) {
    std::string domain = ReadGatewaySetting(kEmbedSenderDomainSetting).text;
    if (domain.empty()) domain = ReadGatewaySetting(OrlixDomainNameSetting()).text;
    if (!domain.empty()) address = Cut(address + "@" + domain, kEmbeddedAddressMax);
  }
  *route = address;
}

void SetRouteInboundMMSRecorder(std::function<void(const RoutedInboundMMS&)> recorder) {
  std::lock_guard<std::mutex> lock(g_recorderMutex);
  g_recorder = std::move(recorder);
}
