#include "relay/vasp/mm7/mm7_client_request.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/markup_text.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "relay/content/mm7_recipients.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/mm1_request.h"
#include "relay/vasp/queued_pdu_fields.h"
#include "relay/vasp/recipient_headers.h"
#include "relay/vasp/vasp_http_auth.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

LocalTime NowUtc() {
  LocalTime now;
  GetSystemTime(&now);
  return now;
}

constexpr char kMm7ClientRequestLogTag[] = "ThreadProcessVASPQ";
constexpr char kMm7ClientRequestCrLf[] = "\r\n";
constexpr char kSoapEnvelopeNamespace[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kXmlSchemaNamespace[] = "http://www.w3.org/2001/XMLSchema";
constexpr char kXmlSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr size_t kSubjectMax = 149;
constexpr size_t kAddressXmlMax = 1024;

std::string WithoutRouteSuffix(std::string_view address) {
  std::string text(address);
  if (const char* suffix = FindNoCase(text.c_str(), "/TYPE=")) text.resize(static_cast<size_t>(suffix - text.c_str()));
  return text;
}

// The text as XML element content: '&', '<' and '>' as entities (within limit bytes, as the
// house's entity encoder cuts), and every control byte but the tab as a blank, which XML
// would refuse.
std::string Mm7ClientRequestXmlText(std::string_view text, size_t limit = std::string::npos) {
  std::string buffer(text);
  for (char& c : buffer) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) c = ' ';
  }
  const size_t size = limit == std::string::npos ? buffer.size() * 5 + 1 : limit;
  if (buffer.size() >= size) buffer.resize(size - 1);
  buffer.resize(size, '\0');
  EncodeXMLEntities(buffer.data(), buffer.size());
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// An XML element name of the operator's [AdditionalSettings]: a letter or '_' first, then
// letters, digits, '_', '-', '.' or ':'.
bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!std::isalpha(first) && first != '_') return false;
  for (char c : name) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (!std::isalnum(byte) && byte != '_' && byte != '-' && byte != '.' && byte != ':') return false;
  }
  return true;
}

std::string Element(std::string_view name, std::string_view escapedValue) {
  std::string line = "<";
  line += name;
  line += '>';
  line += escapedValue;
  line += "</";
  line += name;
  line += '>';
  return line;
}

// Appends to sender or a recipient "/TYPE=PLMN" when it is a bare address.
std::string WithPlmnSuffix(std::string_view address) {
  std::string text(address);
  if (!text.empty() && text.find('@') == std::string::npos && FindNoCase(text.c_str(), "/TYPE=") == nullptr)
    text += "/TYPE=PLMN";
  return text;
}

// What the route's MM7Schema says about the peer.
struct SchemaClass {
  bool early = false;          // REL-5-MM7-1-0 / 1-1: escaped IDs, no '+', only true flags
  bool timeStamp = false;      // REL-5-MM7-1-4 / REL-6-MM7-1-1: TimeStamp in DeliveryReportReq
  bool applicationId = false;  // REL-6-MM7-1-<n>, n >= 4: ApplicID, ReplyApplicID, AuxApplicInfo
};

struct RequestContext {
  const VaspRouteSettings& settings;
  const MM7ClientBatch& batch;
  SchemaClass schema;
  unsigned shortCodeMaxLength = 6;
  bool allowAlphaRecip = false;
};

// One address element on one line (no line end): RFC2822Address, ShortCode or Number.
std::string AddressElement(const RequestContext& context, std::string_view address, bool displayOnly) {
  const char* attribute = displayOnly ? " displayOnly=\"true\"" : "";
  std::string name;
  std::string value;
  if (address.find('@') != std::string_view::npos) {
    name = "RFC2822Address";
    value = Mm7ClientRequestXmlText(address, kAddressXmlMax);
  } else {
    std::string bare = WithoutRouteSuffix(address);
    if (!bare.empty() && bare[0] != '+' && bare.size() <= context.shortCodeMaxLength) {
      name = "ShortCode";
    } else {
      name = "Number";
      if (context.schema.early && !bare.empty() && bare[0] == '+' &&
          !(context.allowAlphaRecip && !IsPhoneNumberAddress(bare))) {
        bare.erase(0, 1);
      }
    }
    value = Mm7ClientRequestXmlText(bare, kAddressXmlMax);
  }
  return "<" + name + attribute + ">" + value + "</" + name + ">";
}

// The subject field's text in UTF-8 (plain or encoded string); found says the field was there.
std::string SubjectText(QueuedPduFields& fields, bool* found) {
  std::string text = fields.SubjectUtf8(found);
  CutUtf8(&text, kSubjectMax);
  return text;
}

void AddLine(std::string* xml, std::string_view line) {
  *xml += line;
  *xml += kMm7ClientRequestCrLf;
}

std::string Prefixed(std::string_view prefix, std::string_view name) {
  return prefix.empty() ? std::string(name) : std::string(prefix) + ":" + std::string(name);
}

// The Envelope up to and including the request element's place, and its closing lines.
std::string EnvelopeStart(const VaspRouteSettings& settings, std::string_view transactionId) {
  const std::string p = settings.firstHop ? "soap-env" : settings.nsSoapEnvelope;
  std::string xml;
  AddLine(&xml, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  std::string envelope = "<" + p + ":Envelope xmlns:" + p + "=\"" + kSoapEnvelopeNamespace + "\"";
  if (settings.firstHop) {
    envelope += std::string(" xmlns:xsi=\"") + kXmlSchemaInstanceNamespace + "\" xsi:schemaLocation=\"" +
                kSoapEnvelopeNamespace + " soap-envelope.xsd\"";
  } else {
    if (!settings.nsXmlSchema.empty())
      envelope += " xmlns:" + settings.nsXmlSchema + "=\"" + kXmlSchemaNamespace + "\"";
    if (!settings.nsXmlSchemaInstance.empty())
      envelope += " xmlns:" + settings.nsXmlSchemaInstance + "=\"" + kXmlSchemaInstanceNamespace + "\"";
  }
  AddLine(&xml, envelope + ">");
  AddLine(&xml, "<" + p + ":Header>");
  const std::string schema = Mm7ClientRequestXmlText(settings.mm7Schema);
  const std::string& t = settings.nsMm7TransactionId.empty() ? settings.nsMm7 : settings.nsMm7TransactionId;
  if (!t.empty()) {
    AddLine(&xml, "<" + t + ":TransactionID xmlns:" + t + "=\"" + schema + "\" " + p + ":mustUnderstand=\"1\">" +
                      std::string(transactionId) + "</" + t + ":TransactionID>");
  } else {
    AddLine(&xml, "<TransactionID xmlns=\"" + schema + "\" " + p + ":mustUnderstand=\"1\">" +
                      std::string(transactionId) + "</TransactionID>");
  }
  AddLine(&xml, "</" + p + ":Header>");
  AddLine(&xml, "<" + p + ":Body>");
  return xml;
}

std::string EnvelopeEnd(const VaspRouteSettings& settings) {
  const std::string p = settings.firstHop ? "soap-env" : settings.nsSoapEnvelope;
  return "</" + p + ":Body>\r\n</" + p + ":Envelope>\r\n";
}

void AddApplicationFields(QueuedPduFields& fields, std::string* xml) {
  const std::pair<unsigned char, const char*> names[] = {
      {kFieldApplicId, "ApplicID"}, {kFieldReplyApplicId, "ReplyApplicID"}, {kFieldAuxApplicInfo, "AuxApplicInfo"}};
  for (const auto& [code, name] : names) {
    const std::string_view field = fields.Field(code);
    if (field.size() < 2) continue;
    const unsigned char first = static_cast<unsigned char>(field[1]);
    if (first < 0x20 || first > 0x7F) continue;
    AddLine(xml, Element(name, Mm7ClientRequestXmlText(fields.Text(code))));
  }
}

// DeliveryReportReq and ReadReplyReq, for the batch's first recipient.
std::string ReportElement(RequestContext& context, QueuedPduFields& fields, MM7RequestKind kind) {
  const bool readReply = kind == MM7RequestKind::kReadReplyReq;
  const char* name = readReply ? "ReadReplyReq" : "DeliveryReportReq";
  std::string xml;
  AddLine(&xml, "<" + std::string(name) + " xmlns=\"" + Mm7ClientRequestXmlText(context.settings.mm7Schema) + "\">");
  AddLine(&xml, Element("MM7Version", Mm7ClientRequestXmlText(context.settings.mm7Version)));
  const std::string id =
      context.schema.early ? EscapeIdentifier(context.batch.messageId) : context.batch.messageId;
  AddLine(&xml, Element("MessageID", Mm7ClientRequestXmlText(id)));
  AddLine(&xml, "<Recipient>");
  AddLine(&xml, AddressElement(context, context.batch.routingSender, false));
  AddLine(&xml, "</Recipient>");
  const std::string originator =
      context.batch.recipients.empty() ? std::string() : WithPlmnSuffix(context.batch.recipients.front());
  if (!originator.empty() && !StartsWithNoCase(originator, "VASP:")) {
    AddLine(&xml, "<Sender>");
    AddLine(&xml, AddressElement(context, originator, false));
    AddLine(&xml, "</Sender>");
  }
  AddLine(&xml, Element(readReply || context.schema.timeStamp ? "TimeStamp" : "Date", MM7UtcDateTime(NowUtc())));
  const char* status = "Indeterminate";
  if (readReply) {
    const unsigned char value = fields.Octet(kFieldReadStatus);
    if (value == 0x80) status = "Read";
    if (value == 0x81) status = "Deleted";
  } else {
    const unsigned char value = fields.Octet(kFieldStatus);
    if (value == 0x80) status = "Expired";
    if (value == 0x81) status = "Retrieved";
    if (value == 0x82) status = "Rejected";
  }
  AddLine(&xml, Element("MMStatus", status));
  AddLine(&xml, Element("StatusText", status));
  if (context.schema.applicationId) AddApplicationFields(fields, &xml);
  AddLine(&xml, "</" + std::string(name) + ">");
  return xml;
}

// The sender of a message request; empty when none is written.
std::string MessageSender(const RequestContext& context) {
  std::string sender = context.batch.routingSender;
  if (context.settings.forceSenderAddress || sender.empty()) {
    sender = WithPlmnSuffix(context.settings.senderAddress.substr(0, 149));
  }
  if (StartsWithNoCase(sender, "VASP:")) sender.clear();
  return sender;
}

std::string RecipientsBlock(const RequestContext& context) {
  const VaspRouteSettings& settings = context.settings;
  const std::vector<std::string>& batch = context.batch.recipients;
  std::string xml;
  AddLine(&xml, "<Recipients>");
  auto group = [&](const char* name, std::string_view address, bool displayOnly) {
    AddLine(&xml, "<" + std::string(name) + ">");
    AddLine(&xml, AddressElement(context, address, displayOnly));
    AddLine(&xml, "</" + std::string(name) + ">");
  };
  if (!settings.supportCc || settings.forceBcc) {
    const char* name = settings.forceBcc ? "Bcc" : "To";
    AddLine(&xml, "<" + std::string(name) + ">");
    for (const std::string& recipient : batch) AddLine(&xml, AddressElement(context, recipient, false));
    AddLine(&xml, "</" + std::string(name) + ">");
  } else {
    // A header address may keep its route suffix (an encoded To field does); it names the
    // same recipient as the batch's bare address.
    auto same = [](std::string_view a, std::string_view b) {
      return EqualsNoCase(WithoutRouteSuffix(a), WithoutRouteSuffix(b));
    };
    auto inBatch = [&](std::string_view address) {
      for (const std::string& recipient : batch) {
        if (same(recipient, address)) return true;
      }
      return false;
    };
    std::vector<std::string_view> shown;
    for (const char* label : {"TO:", "CC:"}) {
      for (const std::string& entry : context.batch.headerRecipients) {
        if (!StartsWithNoCase(entry, label)) continue;
        std::string_view address = std::string_view(entry).substr(std::strlen(label));
        while (!address.empty() && (address.front() == ' ' || address.front() == '\t')) address.remove_prefix(1);
        shown.push_back(address);
        group(label[0] == 'T' ? "To" : "Cc", address, !inBatch(address));
      }
    }
    for (const std::string& recipient : batch) {
      bool listed = false;
      for (std::string_view address : shown) listed = listed || same(address, recipient);
      if (!listed) group("Bcc", recipient, false);
    }
  }
  AddLine(&xml, "</Recipients>");
  return xml;
}

const char* PriorityWord(unsigned char value) {
  switch (value) {
    case 0x80: return "Low";
    case 0x81: return "Normal";
    case 0x82: return "High";
    default: return nullptr;
  }
}

const char* MessageClassWord(unsigned char value) {
  switch (value) {
    case 0x80: return "Personal";
    case 0x81: return "Advertisement";
    case 0x82: return "Informational";
    case 0x83: return "Auto";
    default: return nullptr;
  }
}

// "true" for Yes, "false" for No except under the early schema, else nothing.
const char* YesNoWord(unsigned char value, bool early) {
  if (value == 0x80) return "true";
  if (value == 0x81 && !early) return "false";
  return nullptr;
}

// The subject as sent (not yet escaped) and whether a Subject element is written. The
// routing sender is embedded before escaping, so the tag's 40-character cut can never split
// an entity.
bool SubjectElement(const RequestContext& context, QueuedPduFields& fields, std::string* subject) {
  bool found = false;
  std::string text = SubjectText(fields, &found);
  if (text.empty() && (found || context.settings.forceSubjectHeader)) {
    text = GetTranslatedTextMultimediaMessage();
    CutUtf8(&text, kSubjectMax);
  }
  const bool embed = context.settings.forceSenderAddress && context.settings.embedSenderAddress;
  if (embed) EmbedSenderAddress(WithoutRouteSuffix(context.batch.routingSender), &text);
  *subject = text;
  return found || context.settings.forceSubjectHeader || embed;
}

std::string MessageElement(RequestContext& context, QueuedPduFields& fields, MM7RequestKind kind,
                           MM7ClientRequest* request) {
  const VaspRouteSettings& settings = context.settings;
  const bool deliver = kind == MM7RequestKind::kDeliverReq;
  const std::string name = Prefixed(settings.nsMm7, deliver ? "DeliverReq" : "SubmitReq");
  const std::string schema = Mm7ClientRequestXmlText(settings.mm7Schema);
  std::string xml;
  AddLine(&xml, settings.nsMm7.empty() ? "<" + name + " xmlns=\"" + schema + "\">"
                                       : "<" + name + " xmlns:" + settings.nsMm7 + "=\"" + schema + "\">");
  AddLine(&xml, Element("MM7Version", Mm7ClientRequestXmlText(settings.mm7Version)));
  const std::string sender = MessageSender(context);

  std::string subject;
  const bool writeSubject = SubjectElement(context, fields, &subject);
  request->subject = subject;
  const std::string subjectLine = writeSubject ? Element("Subject", Mm7ClientRequestXmlText(subject, kSubjectMax + 1)) : "";
  const char* priority = PriorityWord(fields.Octet(kFieldPriority));
  request->applicId = fields.Text(kFieldApplicId);
  request->replyApplicId = fields.Text(kFieldReplyApplicId);

  if (deliver) {
    if (!sender.empty()) {
      AddLine(&xml, "<Sender>");
      AddLine(&xml, AddressElement(context, sender, false));
      AddLine(&xml, "</Sender>");
    }
    xml += RecipientsBlock(context);
    if (priority != nullptr) AddLine(&xml, Element("Priority", priority));
    if (writeSubject) AddLine(&xml, subjectLine);
  } else {
    AddLine(&xml, "<SenderIdentification>");
    if (!settings.vaspId.empty()) AddLine(&xml, Element("VASPID", Mm7ClientRequestXmlText(settings.vaspId)));
    if (!settings.vasId.empty()) AddLine(&xml, Element("VASID", Mm7ClientRequestXmlText(settings.vasId)));
    if (!sender.empty()) {
      AddLine(&xml, Element("SenderAddress", context.schema.early ? Mm7ClientRequestXmlText(WithoutRouteSuffix(sender))
                                                                  : AddressElement(context, sender, false)));
    }
    AddLine(&xml, "</SenderIdentification>");
    xml += RecipientsBlock(context);
    if (!settings.serviceCode.empty()) AddLine(&xml, Element("ServiceCode", Mm7ClientRequestXmlText(settings.serviceCode)));
    if (settings.messageClass.empty()) {
      if (const char* word = MessageClassWord(fields.Octet(kFieldMessageClass)))
        AddLine(&xml, Element("MessageClass", word));
    } else if (!EqualsNoCase(settings.messageClass, "None")) {
      AddLine(&xml, Element("MessageClass", Mm7ClientRequestXmlText(settings.messageClass)));
    }
    const unsigned char deliveryReport = fields.Octet(kFieldDeliveryReport);
    if (const char* word = YesNoWord(deliveryReport, context.schema.early)) {
      AddLine(&xml, Element("DeliveryReport", word));
    }
    if (RelaySettings()->enableReadReceipt) {
      if (const char* word = YesNoWord(fields.Octet(kFieldReadReport), context.schema.early))
        AddLine(&xml, Element("ReadReply", word));
    }
    if (priority != nullptr) AddLine(&xml, Element("Priority", priority));
    if (writeSubject) AddLine(&xml, subjectLine);
    if (!settings.chargedParty.empty()) {
      AddLine(&xml, Element("ChargedParty", Mm7ClientRequestXmlText(settings.chargedParty)));
    } else if (IsTrueSetting(settings.reverseCharging)) {
      AddLine(&xml, Element("ChargedParty", "Recipient"));
    }
  }
  request->deliveryReportAsked = fields.Octet(kFieldDeliveryReport) == 0x80;
  if (context.schema.applicationId) AddApplicationFields(fields, &xml);
  AddLine(&xml, "<Content href=\"cid:mms_cid\" />");
  if (!deliver) {
    for (const std::string& line : settings.additionalSettings) {
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      const std::string key = line.substr(0, equals);
      const std::string value = line.substr(equals + 1);
      if (!IsXmlName(key)) {
        WriteDebugLogF(kMm7ClientRequestLogTag, "[AdditionalSettings] key is no XML element name, left out: %s",
                       EscapeLineValue(key).c_str());
        continue;
      }
      AddLine(&xml, value.empty() ? "<" + key + "/>" : Element(key, Mm7ClientRequestXmlText(value)));
    }
  }
  AddLine(&xml, "</" + name + ">");
  return xml;
}

// The content of the stored message as MIME; false with the result set when it cannot be.
bool MessageContent(std::span<const unsigned char> pdu, std::string_view boundary, WspMimeEntry* out,
                    MM7BuildResult* result, bool logSteps = true) {
  std::vector<unsigned char> entry;
  *result = MM7ContentEntry(pdu, &entry);
  if (*result != MM7BuildResult::kBuilt) return false;
  if (logSteps) WriteDebugLog(kMm7ClientRequestLogTag, "Before WSPDecodeFile");
  *out = WSPDecodeFile(entry.data(), entry.size(), boundary, true);
  if (logSteps) WriteDebugLog(kMm7ClientRequestLogTag, "After WSPDecodeFile");
  if (!out->ok || out->contentType.empty()) {
    *result = MM7BuildResult::kDecodeError;
    return false;
  }
  return true;
}

std::string NewTransactionId() {
  char text[24];
  std::snprintf(text, sizeof text, "%08X%08X", GetNextRandomId(), timeGetTime());
  return text;
}

}  // namespace

std::string MM7UtcDateTime(const LocalTime& utc) {
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.year, utc.month, utc.day, utc.hour,
                utc.minute, utc.second);
  return text;
}

std::string NewMM7Boundary() {
  char text[48];
  std::snprintf(text, sizeof text, "---mime-boundary-%08X.%08X", GetNextRandomId(), GetNextRandomId());
  return text;
}

namespace {

// Host and path go into the request line and a header: bytes that would end or split them
// are dropped.
std::string HeaderSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte != 0x7F) out += c;
  }
  return out;
}

// The head's secrets are masked by the log itself; a password in the path ("mm7/name=pass",
// the form a relay peer accepts) is masked here.
void LogRequest(const MM7ClientRequest& request, const std::string& head) {
  WriteDebugLog(kMm7ClientRequestLogTag, MaskPathCredentials(head).c_str());
  if (RelaySettings()->debugFull) WriteDebugLog(kMm7ClientRequestLogTag, request.body.c_str());
}

std::string HeadText(std::string_view route, const VaspRouteSettings& settings, const MM7ClientRequest& request) {
  std::string head = "POST /" + request.path + " HTTP/1.1\r\n";
  if (!settings.userName.empty()) {
    head += BuildHTTPAuthorizationHeader(route, settings.userName, settings.password, request.path);
  }
  head += "Host: " + request.hostPort + "\r\n";
  head += "SOAPAction: \"\"\r\n";
  head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  if (request.kind == MM7RequestKind::kDeliveryReportReq || request.kind == MM7RequestKind::kReadReplyReq) {
    head += "Content-Type: text/xml; charset=utf-8\r\n";
  } else {
    head += "Content-Type: multipart/related; boundary=\"" + request.boundary + "\"; type=\"text/xml\"; start=\"" +
            (settings.firstHop ? "mm7-submit" : "<mm7_msg>") + "\"\r\n";
  }
  if (!settings.useKeepAlive) head += "Connection: close\r\n";
  head += ExtraHeaderLines(settings.extraHeader);
  head += "\r\n";
  return head;
}

}  // namespace

std::string ReadStoredMmsSubject(std::span<const unsigned char> pdu, bool* found) {
  QueuedPduFields fields(pdu);
  return SubjectText(fields, found);
}

const char* MM7RequestKindName(MM7RequestKind kind) {
  switch (kind) {
    case MM7RequestKind::kDeliverReq: return "DeliverReq";
    case MM7RequestKind::kSubmitReq: return "SubmitReq";
    case MM7RequestKind::kDeliveryReportReq: return "DeliveryReportReq";
    case MM7RequestKind::kReadReplyReq: return "ReadReplyReq";
  }
  return "SubmitReq";
}

MM7RequestKind ChooseMM7RequestKind(uint8_t messageType, bool mm7DeliverReq, bool mm7SubmitReq) {
  if (messageType == 0x86) return MM7RequestKind::kDeliveryReportReq;
  if (messageType == 0x87 || messageType == 0x88) return MM7RequestKind::kReadReplyReq;
  if (mm7DeliverReq) return MM7RequestKind::kDeliverReq;
  if (mm7SubmitReq) return MM7RequestKind::kSubmitReq;
  return messageType == 0x84 ? MM7RequestKind::kDeliverReq : MM7RequestKind::kSubmitReq;
}

const char* MM7BuildResultText(MM7BuildResult result) {
  switch (result) {
    case MM7BuildResult::kBuilt: return "";
    case MM7BuildResult::kInvalidMessageFormat: return "Invalid Message Format";
    case MM7BuildResult::kDecodeError: return "MM7 - error decoding message";
    case MM7BuildResult::kMemoryError: return "MM7 - memory allocation error";
  }
  return "";
}

MM7ClientRequest BuildMM7ClientRequest(std::string_view route, const VaspRouteSettings& settings,
                                       const MM7ClientBatch& batch) {
  MM7ClientRequest request;
  QueuedPduFields fields(batch.pdu);
  request.kind = ChooseMM7RequestKind(GetMMSMessageType(batch.pdu.data(), batch.pdu.size()),
                                      settings.mm7DeliverReq, settings.mm7SubmitReq);
  const std::string_view server = settings.server;
  std::string host;
  uint16_t port = 0;
  SplitMM7ServerText(server, false, &request.hostPort, &host, &port, &request.path);
  request.hostPort = HeaderSafe(request.hostPort);
  request.path = HeaderSafe(request.path);

  RequestContext context{settings, batch,
                         SchemaClass{settings.schema10or11, settings.schema14orRel6v11, settings.schemaRel6From14}};
  context.shortCodeMaxLength = settings.shortCodeMaxLength;
  context.allowAlphaRecip = GatewayOptionsSnapshot()->allowAlphaRecip;
  request.transactionId = NewTransactionId();

  const bool report =
      request.kind == MM7RequestKind::kDeliveryReportReq || request.kind == MM7RequestKind::kReadReplyReq;
  WspMimeEntry content;
  if (!report) {
    request.boundary = NewMM7Boundary();
    if (!MessageContent(batch.pdu, settings.singleLevelMultipart ? request.boundary : std::string(), &content,
                        &request.result)) {
      WriteDebugLog(kMm7ClientRequestLogTag, MM7BuildResultText(request.result));
      return request;
    }
  }

  request.xml = EnvelopeStart(settings, request.transactionId);
  request.xml += report ? ReportElement(context, fields, request.kind)
                        : MessageElement(context, fields, request.kind, &request);
  request.xml += EnvelopeEnd(settings);
  if (settings.stripWhiteSpace) RemoveCRLF(&request.xml);
  WriteDebugLog(kMm7ClientRequestLogTag, "MM7 XML Generated");

  if (report) {
    request.body = request.xml;
  } else {
    request.body = MM7MultipartBody(request.boundary, settings.firstHop ? "<mm7-submit>" : "<mm7_msg>", request.xml,
                                    content, settings.singleLevelMultipart);
    WriteDebugLog(kMm7ClientRequestLogTag, "MM7 Body Generated");
  }
  request.head = HeadText(route, settings, request);
  LogRequest(request, request.head);
  return request;
}

std::string BuildMM7RequestHead(std::string_view route, const VaspRouteSettings& settings,
                                const MM7ClientRequest& request) {
  const std::string head = HeadText(route, settings, request);
  LogRequest(request, head);
  return head;
}

std::string ExtraHeaderLines(std::string_view extraHeader) {
  std::string extra(extraHeader);
  // An empty line would end the head early and turn the rest into body.
  while (!extra.empty() && (extra.back() == '\r' || extra.back() == '\n')) extra.pop_back();
  size_t blank;
  while ((blank = extra.find("\r\n\r\n")) != std::string::npos) extra.erase(blank, 2);
  return extra.empty() ? extra : extra + "\r\n";
}

namespace {

RequestContext ContextFor(const VaspRouteSettings& settings, const MM7ClientBatch& batch) {
  RequestContext context{settings, batch,
                         SchemaClass{settings.schema10or11, settings.schema14orRel6v11, settings.schemaRel6From14}};
  context.shortCodeMaxLength = settings.shortCodeMaxLength;
  context.allowAlphaRecip = GatewayOptionsSnapshot()->allowAlphaRecip;
  return context;
}

}  // namespace

MM7MessageFacts ReadMM7MessageFacts(const VaspRouteSettings& settings, const MM7ClientBatch& batch) {
  const RequestContext context = ContextFor(settings, batch);
  QueuedPduFields fields(batch.pdu);
  MM7MessageFacts facts;
  facts.writeSubject = SubjectElement(context, fields, &facts.subject);
  facts.priority = fields.Octet(kFieldPriority);
  facts.messageClass = fields.Octet(kFieldMessageClass);
  facts.deliveryReport = fields.Octet(kFieldDeliveryReport);
  facts.readReport = fields.Octet(kFieldReadReport);
  return facts;
}

std::string MM7RequestSender(const VaspRouteSettings& settings, const MM7ClientBatch& batch) {
  return MessageSender(ContextFor(settings, batch));
}

std::string MM7AddressElement(const VaspRouteSettings& settings, std::string_view address) {
  const MM7ClientBatch batch;
  return AddressElement(ContextFor(settings, batch), address, false);
}

std::string MM7XmlText(std::string_view text) { return Mm7ClientRequestXmlText(text); }

const char* MM7PriorityWord(unsigned char value) { return PriorityWord(value); }
const char* MM7MessageClassWord(unsigned char value) { return MessageClassWord(value); }

MM7BuildResult ConvertMM7Content(std::span<const unsigned char> pdu, std::string_view boundary, bool logSteps,
                                 WspMimeEntry* out) {
  MM7BuildResult result = MM7BuildResult::kBuilt;
  if (!MessageContent(pdu, boundary, out, &result, logSteps)) return result;
  return MM7BuildResult::kBuilt;
}

void MM7RequestTarget(const VaspRouteSettings& settings, std::string* hostPort, std::string* path) {
  std::string host;
  uint16_t port = 0;
  SplitMM7ServerText(settings.server, false, hostPort, &host, &port, path);
  *hostPort = HeaderSafe(*hostPort);
  *path = HeaderSafe(*path);
}

std::string MM7MultipartBody(std::string_view boundary, std::string_view contentId, std::string_view xml,
                             const WspMimeEntry& content, bool singleLevelMultipart) {
  const std::string b(boundary);
  std::string body = "--" + b + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-ID: " + std::string(contentId) +
                     "\r\n\r\n" + std::string(xml) + "\r\n";
  if (!singleLevelMultipart) {
    body += "--" + b + "\r\nContent-Type: " + content.contentType + "\r\nContent-ID: <mms_cid>\r\n" +
            content.headers + "\r\n";
  }
  body += content.body + "\r\n";
  if (!singleLevelMultipart) body += "--" + b + "--\r\n";
  return body;
}

MM7BuildResult MM7ContentEntry(std::span<const unsigned char> pdu, std::vector<unsigned char>* entry) {
  const unsigned char* cursor = pdu.data();
  const unsigned char* end = pdu.data() + pdu.size();
  while (cursor < end && *cursor != kFieldContentType) {
    // A well-known field is its code octet and value; an application field its name and value.
    cursor = *cursor & 0x80 ? cursor + 1 : SkipWSPFieldValue(cursor, end);
    cursor = SkipWSPFieldValue(cursor, end);
  }
  if (cursor >= end) return MM7BuildResult::kInvalidMessageFormat;
  const unsigned char* value = cursor + 1;
  const unsigned char* valueEnd = SkipWSPFieldValue(value, end);
  const uint32_t headersLength = static_cast<uint32_t>(valueEnd - value);
  const uint32_t dataLength = static_cast<uint32_t>(end - valueEnd);
  try {
    entry->resize(10 + pdu.size());
  } catch (const std::bad_alloc&) {
    return MM7BuildResult::kMemoryError;
  }
  uint32_t position = 0;
  WSPEncodeUintvar(headersLength, entry->data(), position);
  WSPEncodeUintvar(dataLength, entry->data(), position);
  std::memcpy(entry->data() + position, value, static_cast<size_t>(end - value));
  entry->resize(position + static_cast<size_t>(end - value));
  return MM7BuildResult::kBuilt;
}

std::string MM7SubjectText(std::span<const unsigned char> pdu, bool* found) {
  QueuedPduFields fields(pdu);
  return SubjectText(fields, found);
}
