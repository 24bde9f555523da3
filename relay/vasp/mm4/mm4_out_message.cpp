// The mail of one MM4 batch: header lines in the order MM4 peers expect, the report texts and
// the forward's content as MIME.
#include "relay/vasp/mm4/mm4_out_message.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/text/date_text.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mm7_recipients.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/delivery/routing/domain_mapping.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/queued_pdu_fields.h"
#include "relay/vasp/recipient_headers.h"

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kFold[] = ",\r\n ";
constexpr size_t kSubjectMax = 149;
constexpr size_t kDefaultSubjectMax = 49;
constexpr size_t kApplicIdMax = 99;
constexpr size_t kRouteSenderMax = 149;
constexpr size_t kOriginatorSystemMax = 249;
// Above this many recipients for the route a To list is not written out.
constexpr size_t kToListLimit = 100;

// A text field of the queued message with control bytes removed.
std::string CleanText(QueuedPduFields& fields, unsigned char code) { return RemoveControlBytes(fields.Text(code)); }

bool HasAt(std::string_view address) { return address.find('@') != std::string_view::npos; }

bool HasTypeSuffix(std::string_view address) {
  const std::string text(address);
  return FindNoCase(text.c_str(), "/TYPE=") != nullptr;
}

std::string WithoutTypeSuffix(std::string_view address) {
  std::string text(address);
  if (const char* suffix = FindNoCase(text.c_str(), "/TYPE=")) text.resize(static_cast<size_t>(suffix - text.c_str()));
  return text;
}

// A leading '+' written as 'p' (the transaction ID of a forward is read back that way).
std::string PlusAsP(std::string_view address) {
  std::string text(address);
  if (!text.empty() && text[0] == '+') text[0] = 'p';
  return text;
}

std::string WithDomain(std::string_view address, std::string_view domain) {
  std::string text(address);
  if (!HasAt(text) && !domain.empty()) text += "@" + std::string(domain);
  return text;
}

std::string DomainMappingList(const VaspRouteSettings& settings) {
  std::string list;
  for (const auto& [pattern, domain] : settings.domainMapping) {
    list += pattern + "=" + domain;
    list += '\0';
  }
  list += '\0';
  return list;
}

// The route's extra header text without trailing line breaks: one typed at its end would end
// the header block early.
std::string ExtraHeaderText(const VaspRouteSettings& settings) {
  std::string text = settings.extraHeader;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

void Line(std::string* text, std::string_view line) {
  *text += line;
  *text += kCrLf;
}

std::string NewReportId(const std::string& hostName) {
  char id[32];
  const uint32_t first = GetNextRandomId();
  const uint32_t second = GetNextRandomId();
  std::snprintf(id, sizeof id, "%08X.%08X@", first, second);
  return id + hostName;
}

std::string RcptToAddress(const VaspRouteSettings& settings, const Mm4OutAddresses& addresses,
                          std::string_view recipient) {
  if (HasAt(settings.domain)) return settings.domain;
  if (HasAt(recipient)) return std::string(recipient);
  const std::string local = settings.genericMessageFormat ? WithoutTypeSuffix(recipient) : Mm4PlmnForm(recipient);
  return local + "@" + addresses.recipientDomain;
}

// The To form of an address in a forward's recipient headers.
std::string ForwardToForm(const VaspRouteSettings& settings, const Mm4OutAddresses& addresses,
                          std::string_view address) {
  return settings.genericMessageFormat ? Mm4EmailForm(address, addresses.recipientDomain) : Mm4PlmnForm(address);
}

// ---- Reports -------------------------------------------------------------------------------------

const char* DeliveryStatusWord(unsigned char status) {
  switch (status) {
    case 0x80: return "Expired";
    case 0x81: return "Retrieved";
    case 0x82: return "Rejected";
    default: return "Indeterminate";
  }
}

const char* ReadStatusWord(unsigned char status) { return status == 0x81 ? "Deleted without being read" : "Read"; }

void ApplicationLines(QueuedPduFields& fields, std::string* text) {
  const struct {
    unsigned char code;
    const char* name;
  } lines[] = {{kFieldApplicId, "X-Mms-Applic-ID: "},
               {kFieldReplyApplicId, "X-Mms-Reply-Applic-ID: "},
               {kFieldAuxApplicInfo, "X-Mms-Aux-Applic-Info: "}};
  for (const auto& line : lines) {
    const std::string value = CleanText(fields, line.code);
    if (!value.empty()) Line(text, line.name + value);
  }
}

void BuildReport(const VaspRouteSettings& settings, const Mm4OutBatch& batch, const Mm4OutRelayValues& relay,
                 const Mm4OutAddresses& addresses, Mm4OutMessage* out) {
  const bool mm4 = !settings.genericMessageFormat;
  const bool delivery = out->kind == Mm4OutKind::kDeliveryReport;
  QueuedPduFields fields(batch.pdu);
  const std::string recipient = RemoveControlBytes(batch.recipients.front());
  const std::string sender = RemoveControlBytes(batch.sender);
  out->messageId = NewReportId(relay.hostName);
  out->transactionId = out->messageId;
  out->mailFrom = addresses.originatorSystem;
  out->rcptTo.push_back(RcptToAddress(settings, addresses, recipient));

  std::string& text = out->text;
  if (mm4) {
    Line(&text, "X-Mms-3GPP-MMS-Version: " + settings.mm7Version);
    Line(&text, delivery ? "X-Mms-Message-Type: MM4_delivery_report.REQ" : "X-Mms-Message-Type: MM4_read_reply_report.REQ");
    Line(&text, "X-Mms-Transaction-ID: \"" + out->transactionId + "\"");
    Line(&text, "X-Mms-Message-ID: \"" + RemoveControlBytes(batch.messageId) + "\"");
    Line(&text, std::string("X-Mms-Ack-Request: ") + (settings.requestAck ? "Yes" : "No"));
  }
  Line(&text, "Message-ID: <" + out->messageId + ">");
  Line(&text, "Date: " + relay.date);
  if (mm4) Line(&text, "Sender: " + addresses.originatorSystem);
  Line(&text, "From: " + (mm4 ? WithDomain(sender, addresses.lookedUpDomain) : Mm4EmailForm(sender, addresses.lookedUpDomain)));
  std::string to;
  if (HasAt(settings.domain)) {
    to = settings.domain;
  } else {
    to = mm4 ? Mm4PlmnForm(recipient) : Mm4EmailForm(recipient, addresses.recipientDomain);
  }
  Line(&text, "To: " + to);
  Line(&text, "MIME-Version: 1.0");
  const std::string word =
      delivery ? DeliveryStatusWord(fields.Octet(kFieldStatus)) : ReadStatusWord(fields.Octet(kFieldReadStatus));
  if (mm4) {
    if (delivery) {
      Line(&text, "X-Mms-MM-Status-Code: " + word);
      Line(&text, "X-Mms-Status-text: " + word);
    } else {
      Line(&text, "X-Mms-Read-Status: " + word);
    }
    ApplicationLines(fields, &text);
  }
  const std::string subject = CleanText(fields, kFieldSubject);
  if (!subject.empty()) Line(&text, "Subject: " + subject);
  out->subject = subject;
  text += kCrLf;
  if (const std::string extra = ExtraHeaderText(settings); !extra.empty()) Line(&text, extra);
  if (delivery) {
    Line(&text, "MMS message delivery to " + recipient + (word == "Retrieved" ? " was successful" : " FAILED"));
  } else {
    Line(&text, "MMS message was " + word + " by recipient");
  }
  text += kCrLf;
}

// ---- Forwards ------------------------------------------------------------------------------------

// The content of the queued message (its Content-Type value and everything after it) as MIME.
Mm4OutResult ForwardContent(std::span<const unsigned char> pdu, WspMimeEntry* out) {
  const unsigned char* cursor = pdu.data();
  const unsigned char* end = pdu.data() + pdu.size();
  while (cursor < end && *cursor != kFieldContentType) {
    // A well-known field is its code octet and value; an application field its name and value.
    cursor = *cursor & 0x80 ? cursor + 1 : SkipWSPFieldValue(cursor, end);
    cursor = SkipWSPFieldValue(cursor, end);
  }
  if (cursor >= end) return Mm4OutResult::kInvalidMessageFormat;
  const unsigned char* value = cursor + 1;
  const unsigned char* valueEnd = SkipWSPFieldValue(value, end);
  std::vector<unsigned char> entry;
  try {
    entry.resize(static_cast<size_t>(end - value) + 128);
  } catch (const std::bad_alloc&) {
    return Mm4OutResult::kMemoryError;
  }
  uint32_t position = 0;
  WSPEncodeUintvar(static_cast<uint32_t>(valueEnd - value), entry.data(), position);
  WSPEncodeUintvar(static_cast<uint32_t>(end - valueEnd), entry.data(), position);
  std::memcpy(entry.data() + position, value, static_cast<size_t>(end - value));
  entry.resize(position + static_cast<size_t>(end - value));
  *out = WSPDecodeFile(entry.data(), entry.size(), "", false);
  // A multipart has no part header lines of its own: only the type is required.
  if (!out->ok || out->contentType.empty()) return Mm4OutResult::kDecodeError;
  return Mm4OutResult::kBuilt;
}

// The Subject field's text in UTF-8; *found when the field has a value longer than one byte.
std::string SubjectFieldText(QueuedPduFields& fields, bool* found) {
  std::string text = fields.SubjectUtf8(found);
  CutUtf8(&text, kSubjectMax);
  return RemoveControlBytes(text);
}

void RecipientLines(const VaspRouteSettings& settings, const Mm4OutBatch& batch, const Mm4OutAddresses& addresses,
                    std::string* text) {
  if (HasAt(settings.domain)) {
    Line(text, "To: " + settings.domain);
    return;
  }
  if (!settings.supportCc || settings.forceBcc) {
    if (batch.routeRecipientCount > kToListLimit) {
      Line(text, "To: " + addresses.forwardSender);
      return;
    }
    std::string line = "To :";
    for (size_t i = 0; i < batch.recipients.size(); ++i) {
      if (i > 0) line += kFold;
      line += ForwardToForm(settings, addresses, RemoveControlBytes(batch.recipients[i]));
    }
    Line(text, line);
    return;
  }
  const struct {
    std::string_view prefix;
    const char* name;
  } kinds[] = {{"TO:", "To: "}, {"CC:", "Cc: "}};
  for (const auto& kind : kinds) {
    std::string line;
    size_t count = 0;
    for (const std::string& entry : batch.headerRecipients) {
      if (entry.compare(0, kind.prefix.size(), kind.prefix) != 0) continue;
      if (count == 0) {
        line = kind.name;
      } else if (settings.recipHeaderTest && count % 3 != 0) {
        line += ", ";
      } else {
        line += kFold;
      }
      line += ForwardToForm(settings, addresses, RemoveControlBytes(std::string_view(entry).substr(kind.prefix.size())));
      ++count;
    }
    if (count > 0) Line(text, line);
  }
}

void BuildForward(const VaspRouteSettings& settings, const Mm4OutBatch& batch, const Mm4OutRelayValues& relay,
                  const Mm4OutAddresses& addresses, Mm4OutMessage* out) {
  const bool mm4 = !settings.genericMessageFormat;
  WspMimeEntry content;
  out->result = ForwardContent(batch.pdu, &content);
  if (out->result != Mm4OutResult::kBuilt) return;
  QueuedPduFields fields(batch.pdu);

  const std::string messageId = RemoveControlBytes(batch.messageId);
  out->messageId = MessageIDToDotForm(messageId, relay.hostName);
  if (batch.firstIndex > 0) out->messageId += ".x" + std::to_string(batch.firstIndex);
  out->transactionId = messageId.substr(0, messageId.find('@'));
  if (settings.maxRecips <= 1) {
    const std::string recipient = batch.recipients.empty() ? std::string() : RemoveControlBytes(batch.recipients[0]);
    out->transactionId += "--" + PlusAsP(recipient) + "--" + PlusAsP(WithoutTypeSuffix(RemoveControlBytes(batch.sender)));
  } else if (batch.firstIndex > 0) {
    out->transactionId += "-x" + std::to_string(batch.firstIndex);
  }
  const std::string senderForm =
      addresses.forwardSender.empty() ? std::string() : WithDomain(addresses.forwardSender, addresses.lookedUpDomain);
  out->mailFrom = senderForm;
  for (const std::string& recipient : batch.recipients) {
    out->rcptTo.push_back(RcptToAddress(settings, addresses, RemoveControlBytes(recipient)));
  }

  std::string& text = out->text;
  if (mm4) {
    Line(&text, "X-Mms-3GPP-MMS-Version: " + settings.mm7Version);
    Line(&text, "X-Mms-Message-Type: MM4_forward.REQ");
    Line(&text, "X-Mms-Transaction-ID: \"" + out->transactionId + "\"");
    Line(&text, "X-Mms-Message-ID: \"" + out->messageId + "\"");
    Line(&text, std::string("X-Mms-Ack-Request: ") + (settings.requestAck ? "Yes" : "No"));
    Line(&text, "X-Mms-Originator-System: " + addresses.originatorSystem);
  }
  Line(&text, "Message-ID: <" + out->messageId + ">");
  Line(&text, "Date: " + relay.date);
  if (!addresses.forwardSender.empty()) {
    if (mm4) Line(&text, "Sender: " + senderForm);
    // The MM4 address form with its domain ("+4477.../TYPE=PLMN@mms.example"): strict mail
    // servers refuse a From without one, and MM4 peers read the address before the "@".
    Line(&text, "From: " + senderForm);
  }
  RecipientLines(settings, batch, addresses, &text);
  if (mm4) {
    switch (fields.Octet(kFieldMessageClass)) {
      case 0x81: Line(&text, "X-Mms-Message-Class: Advertisement"); break;
      case 0x82: Line(&text, "X-Mms-Message-Class: Informational"); break;
      case 0x83: Line(&text, "X-Mms-Message-Class: Auto"); break;
      default: break;
    }
    switch (fields.Octet(kFieldPriority)) {
      case 0x80: Line(&text, "X-Mms-Priority: Low"); break;
      case 0x81: Line(&text, "X-Mms-Priority: Normal"); break;
      case 0x82: Line(&text, "X-Mms-Priority: High"); break;
      default: break;
    }
    switch (fields.Octet(kFieldDeliveryReport)) {
      case 0x80: Line(&text, "X-Mms-Delivery-Report: Yes"); break;
      case 0x81: Line(&text, "X-Mms-Delivery-Report: No"); break;
      default: break;
    }
    if (relay.enableReadReceipt) {
      switch (fields.Octet(kFieldReadReport)) {
        case 0x80: Line(&text, "X-Mms-Read-Reply: Yes"); break;
        case 0x81: Line(&text, "X-Mms-Read-Reply: No"); break;
        default: break;
      }
    }
    ApplicationLines(fields, &text);
  }
  out->applicId = CleanText(fields, kFieldApplicId).substr(0, kApplicIdMax);
  out->replyApplicId = CleanText(fields, kFieldReplyApplicId).substr(0, kApplicIdMax);

  bool found = false;
  std::string subject = SubjectFieldText(fields, &found);
  const bool embed = settings.forceSenderAddress && settings.embedSenderAddress;
  const bool writeSubject = found || settings.forceSubjectHeader || !mm4 || embed;
  if (writeSubject) {
    if (subject.empty()) {
      subject = relay.multimediaMessage;
      CutUtf8(&subject, kDefaultSubjectMax);
    }
    if (embed) EmbedSenderAddress(RemoveControlBytes(batch.sender), &subject);
    subject = RemoveControlBytes(subject);
    if (HasNonASCII(subject.c_str())) {
      Line(&text, "Subject: =?utf-8?Q?" + EncodedWordQText(subject) + "?=");
    } else {
      Line(&text, "Subject: " + subject);
    }
  }
  out->subject = subject;
  if (const std::string extra = ExtraHeaderText(settings); !extra.empty()) Line(&text, extra);
  Line(&text, "MIME-Version: 1.0");  // a MIME body: strict mail servers ask for the version
  Line(&text, "Content-Type: " + RemoveControlBytes(content.contentType));
  text += content.headers;  // CR LF ended lines
  text += kCrLf;
  text += content.body;
  text += kCrLf;
  text += kCrLf;
}

}  // namespace

Mm4OutKind ChooseMm4OutKind(uint8_t messageType) {
  if (messageType == 0x86) return Mm4OutKind::kDeliveryReport;
  if (messageType == 0x87 || messageType == 0x88) return Mm4OutKind::kReadReport;
  return Mm4OutKind::kForward;
}

Mm4OutRelayValues CurrentMm4OutRelayValues() {
  Mm4OutRelayValues values;
  values.hostName = GetMMSHostName();
  values.enableReadReceipt = RelaySettings()->enableReadReceipt;
  values.multimediaMessage = GetTranslatedTextMultimediaMessage();
  values.date = FormatRFC822Date();
  return values;
}

std::string Mm4PlmnForm(std::string_view address) {
  std::string text(address);
  if (!HasAt(text) && !HasTypeSuffix(text)) text += "/TYPE=PLMN";
  return text;
}

std::string Mm4EmailForm(std::string_view address, std::string_view domain) {
  if (HasAt(address)) return std::string(address);
  return WithoutTypeSuffix(address) + "@" + std::string(domain);
}

Mm4OutAddresses DeriveMm4OutAddresses(const VaspRouteSettings& settings, std::string_view sender) {
  Mm4OutAddresses addresses;
  const std::string list = DomainMappingList(settings);
  addresses.lookedUpDomain = RemoveControlBytes(LookupDomainForAddress(sender.substr(0, sender.find('/')), list.c_str()));
  addresses.recipientDomain = settings.domain.empty() ? addresses.lookedUpDomain : settings.domain;
  addresses.originatorSystem = settings.mmsOriginatorSystem.substr(0, kOriginatorSystemMax);
  if (!HasAt(addresses.originatorSystem)) addresses.originatorSystem += "@" + addresses.lookedUpDomain;

  std::string forwardSender = RemoveControlBytes(sender);
  if (settings.forceSenderAddress || forwardSender.empty()) {
    forwardSender = settings.senderAddress.substr(0, kRouteSenderMax);
    if (!forwardSender.empty()) forwardSender = Mm4PlmnForm(forwardSender);
  }
  if (settings.genericMessageFormat && !forwardSender.empty()) {
    forwardSender = Mm4EmailForm(forwardSender, addresses.lookedUpDomain);
  }
  addresses.forwardSender = forwardSender;
  return addresses;
}

Mm4OutMessage BuildMm4OutMessage(const VaspRouteSettings& settings, const Mm4OutBatch& batch,
                                 const Mm4OutRelayValues& relay) {
  Mm4OutMessage out;
  out.kind = ChooseMm4OutKind(batch.messageType);
  if (batch.recipients.empty()) return out;
  const Mm4OutAddresses addresses = DeriveMm4OutAddresses(settings, batch.sender);
  try {
    if (out.kind == Mm4OutKind::kForward) {
      BuildForward(settings, batch, relay, addresses, &out);
    } else {
      BuildReport(settings, batch, relay, addresses, &out);
    }
  } catch (const std::bad_alloc&) {
    out = Mm4OutMessage();
    out.result = Mm4OutResult::kMemoryError;
  }
  return out;
}
