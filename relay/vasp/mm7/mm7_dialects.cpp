// The EricssonMM7, LogicaCMG and AnnyWay requests and their branches.
#include "relay/vasp/mm7/mm7_dialects.h"

#include <algorithm>

#include "foundation/base/debug_log.h"
#include "foundation/mime/markup_text.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "relay/content/mm7_recipients.h"
#include "relay/content/wsp_to_mime.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_variant_exchange.h"
#include "relay/vasp/vasp_worker_state.h"

namespace {

constexpr const char* kMm7DialectsTag = "ThreadProcessVASPQ";
constexpr const char* kSoapEnvelope = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr const char* kXmlSchema = "http://www.w3.org/2001/XMLSchema";
constexpr const char* kXmlSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kAnnyWayNamespace = "//www.3gpp.org/MMS/Rel5/MM7";
constexpr const char* kPapPublicId = "-//WAPFORUM//DTD PAP 2.0//EN";
constexpr const char* kPapDtd = "http://www.wapforum.org/DTD/pap_2.0.dtd";
constexpr size_t kPeerIdMax = 249;

void Mm7DialectsAddLine(std::string* text, std::string_view line) {
  *text += line;
  *text += "\r\n";
}

std::string Mm7DialectsWithoutRouteSuffix(std::string_view address) {
  std::string text(address);
  if (const char* suffix = FindNoCase(text.c_str(), "/TYPE=")) text.resize(static_cast<size_t>(suffix - text.c_str()));
  return text;
}

std::string WithPlmnIfBare(std::string text) {
  if (text.find('@') == std::string::npos) text += "/TYPE=PLMN";
  return text;
}

// A value for a MIME header line: control bytes become blanks, so no peer value can add a
// header line of its own.
std::string HeaderText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = ' ';
  }
  return out;
}

// An EricssonMM7 element: <name xsi:type="xsd:type">escaped value</name>.
std::string Typed(std::string_view name, std::string_view type, std::string_view escapedValue) {
  std::string line = "<" + std::string(name) + " xsi:type=\"xsd:" + std::string(type) + "\">";
  line += escapedValue;
  line += "</" + std::string(name) + ">";
  return line;
}

std::string Plain(std::string_view name, std::string_view escapedValue) {
  return "<" + std::string(name) + ">" + std::string(escapedValue) + "</" + std::string(name) + ">";
}

std::string SoapEnvelopeStart() {
  return std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelope + "\" xmlns:xsi=\"" + kXmlSchemaInstance +
         "\" xmlns:xsd=\"" + kXmlSchema + "\">";
}

std::string EricssonDocument(const VaspRouteSettings& settings, const MM7ClientBatch& batch,
                             const MM7MessageFacts& facts, const WspMimeEntry& content, bool deliver,
                             std::string_view createdUtc, std::string_view transactionId) {
  std::string xml;
  const char* element = deliver ? "MultiMediaDeliver" : "MultiMediaSubmit";
  const char* type = deliver ? "MM7_deliver.REQ" : "MM7Submit.Req";
  Mm7DialectsAddLine(&xml, "<?xml version='1.0' ?>");
  Mm7DialectsAddLine(&xml, SoapEnvelopeStart());
  Mm7DialectsAddLine(&xml, "<SOAP-ENV:Header>");
  Mm7DialectsAddLine(&xml,
          std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + kSoapEncoding + "\" xmlns:ns1=\"urn:xml-MM7Header\">");
  Mm7DialectsAddLine(&xml, Typed("Transaction-ID", "string", MM7XmlText(transactionId)));
  Mm7DialectsAddLine(&xml, "</MM7Header>");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Header>");
  Mm7DialectsAddLine(&xml, "<SOAP-ENV:Body>");
  Mm7DialectsAddLine(&xml, std::string("<") + element + " SOAP-ENV:encodingStyle=\"" + kSoapEncoding +
                    "\" xmlns=\"urn:" + (deliver ? "MM7_deliver.REQ" : "MM7Submit.Req") + "\">");
  Mm7DialectsAddLine(&xml, Typed("Version", "string", "1"));
  Mm7DialectsAddLine(&xml, Typed("Message-Type", "string", type));
  if (deliver) Mm7DialectsAddLine(&xml, Typed("Date", "dateTime", MM7XmlText(createdUtc)));
  if (!settings.vaspId.empty()) Mm7DialectsAddLine(&xml, Typed("VASP-ID", "string", MM7XmlText(settings.vaspId)));
  if (!settings.vasId.empty()) Mm7DialectsAddLine(&xml, Typed("VAS-ID", "string", MM7XmlText(settings.vasId)));
  if (IsTrueSetting(settings.reverseCharging)) Mm7DialectsAddLine(&xml, Typed("Reverse-Charging", "boolean", "True"));
  if (deliver) Mm7DialectsAddLine(&xml, Typed("Linked-ID", "string", MM7XmlText(batch.messageId)));
  std::string sender = settings.forceSenderAddress || batch.routingSender.empty()
                           ? Mm7DialectsWithoutRouteSuffix(settings.senderAddress.substr(0, 149))
                           : Mm7DialectsWithoutRouteSuffix(batch.routingSender);
  if (!sender.empty()) {
    if (deliver) sender = WithPlmnIfBare(sender);
    Mm7DialectsAddLine(&xml, Typed("From", "string", MM7XmlText(sender)));
  }
  for (const std::string& recipient : batch.recipients) {
    const std::string address = deliver ? recipient : WithPlmnIfBare(recipient);
    Mm7DialectsAddLine(&xml, "<Recipient Recipient-Type=\"TO\" xsi:type=\"xsd:string\">" + MM7XmlText(address) + "</Recipient>");
  }
  if (facts.messageClass >= 0x81 && facts.messageClass <= 0x83)
    Mm7DialectsAddLine(&xml, Typed("Message-Class", "string", MM7MessageClassWord(facts.messageClass)));
  if (const char* priority = MM7PriorityWord(facts.priority)) Mm7DialectsAddLine(&xml, Typed("Priority", "string", priority));
  if (facts.deliveryReport == 0x80) Mm7DialectsAddLine(&xml, Typed("Delivery-Report", "boolean", "True"));
  if (facts.deliveryReport == 0x81) Mm7DialectsAddLine(&xml, Typed("Delivery-Report", "boolean", "False"));
  if (RelaySettings()->enableReadReceipt && (facts.readReport == 0x80 || facts.readReport == 0x81))
    Mm7DialectsAddLine(&xml, Typed("Read-Reply", "boolean", facts.readReport == 0x80 ? "True" : "False"));
  if (facts.writeSubject) Mm7DialectsAddLine(&xml, Typed("Subject", "string", MM7XmlText(facts.subject)));
  if (deliver) {
    std::string contentType = "%CT%";
    ReplaceTokenHTMLEscaped(contentType, "%CT%", HeaderText(content.contentType));
    Mm7DialectsAddLine(&xml, Typed("Content-Type", "string", contentType));
  }
  Mm7DialectsAddLine(&xml, std::string("</") + element + ">");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Body>");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Envelope>");
  return xml;
}

std::string AnnyWayDocument(const VaspRouteSettings& settings, const MM7ClientBatch& batch,
                            const MM7MessageFacts& facts, std::string_view transactionId) {
  std::string xml;
  Mm7DialectsAddLine(&xml, "<?xml version='1.0' encoding='UTF-8'?>");
  Mm7DialectsAddLine(&xml, SoapEnvelopeStart());
  Mm7DialectsAddLine(&xml, "<SOAP-ENV:Header>");
  Mm7DialectsAddLine(&xml,
          std::string("<mm7:Transaction-ID  xmlns:mm7=\"") + kAnnyWayNamespace + "\" SOAP-ENV:mustUnderstand=\"1\">");
  Mm7DialectsAddLine(&xml, MM7XmlText(transactionId));
  Mm7DialectsAddLine(&xml, "</mm7:Transaction-ID>");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Header>");
  Mm7DialectsAddLine(&xml, "<SOAP-ENV:Body>");
  Mm7DialectsAddLine(&xml, std::string("<mm7:submitRequest xmlns=\"") + kAnnyWayNamespace + "\" xmlns:mm7=\"" + kAnnyWayNamespace +
                    "\">");
  Mm7DialectsAddLine(&xml, Plain("MM7-Version", "5.3.0"));
  Mm7DialectsAddLine(&xml, "<SenderIdentification>");
  if (!settings.vaspId.empty()) Mm7DialectsAddLine(&xml, Plain("VASPID", MM7XmlText(settings.vaspId)));
  if (!settings.vasId.empty()) Mm7DialectsAddLine(&xml, Plain("VASID", MM7XmlText(settings.vasId)));
  const std::string sender = MM7RequestSender(settings, batch);
  if (!sender.empty()) {
    Mm7DialectsAddLine(&xml, Plain("SenderAddress", settings.schema10or11 ? MM7XmlText(Mm7DialectsWithoutRouteSuffix(sender))
                                                               : MM7AddressElement(settings, sender)));
  }
  Mm7DialectsAddLine(&xml, "</SenderIdentification>");
  Mm7DialectsAddLine(&xml, "<Recipients>");
  const char* group = settings.forceBcc ? "Bcc" : "To";
  Mm7DialectsAddLine(&xml, std::string("<") + group + ">");
  for (const std::string& recipient : batch.recipients) Mm7DialectsAddLine(&xml, MM7AddressElement(settings, recipient));
  Mm7DialectsAddLine(&xml, std::string("</") + group + ">");
  Mm7DialectsAddLine(&xml, "</Recipients>");
  if (!settings.serviceCode.empty()) Mm7DialectsAddLine(&xml, Plain("ServiceCode", MM7XmlText(settings.serviceCode)));
  if (!settings.messageClass.empty() && !EqualsNoCase(settings.messageClass, "None"))
    Mm7DialectsAddLine(&xml, Plain("MessageClass", MM7XmlText(settings.messageClass)));
  if (const char* word = MM7MessageClassWord(facts.messageClass)) Mm7DialectsAddLine(&xml, Plain("MessageClass", word));
  if (const char* priority = MM7PriorityWord(facts.priority)) Mm7DialectsAddLine(&xml, Plain("Priority", priority));
  if (facts.deliveryReport == 0x80) Mm7DialectsAddLine(&xml, Plain("DeliveryReport", "true"));
  if (RelaySettings()->enableReadReceipt && facts.readReport == 0x80) Mm7DialectsAddLine(&xml, Plain("ReadReply", "true"));
  if (facts.writeSubject) Mm7DialectsAddLine(&xml, Plain("Subject", MM7XmlText(facts.subject)));
  if (IsTrueSetting(settings.reverseCharging)) Mm7DialectsAddLine(&xml, Plain("Reverse-Charging", "Recipient"));
  Mm7DialectsAddLine(&xml, "<Content href=\"cid:mms_cid\" />");
  Mm7DialectsAddLine(&xml, "</mm7:submitRequest>");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Body>");
  Mm7DialectsAddLine(&xml, "</SOAP-ENV:Envelope>");
  return xml;
}

std::string PapDocument(const MM7ClientBatch& batch, std::string_view transactionId) {
  std::string xml;
  Mm7DialectsAddLine(&xml, "<?xml version=\"1.0\"?>");
  Mm7DialectsAddLine(&xml, std::string("<!DOCTYPE pap PUBLIC \"") + kPapPublicId + "\" \"" + kPapDtd + "\">");
  Mm7DialectsAddLine(&xml, "<pap>");
  Mm7DialectsAddLine(&xml, "<push-message push-id=\"" + MM7XmlText(transactionId) + "\">");
  for (const std::string& recipient : batch.recipients) {
    std::string value = "%V%";
    ReplaceTokenHTMLEscaped(value, "%V%", HeaderText(Mm7DialectsWithoutRouteSuffix(recipient)));
    Mm7DialectsAddLine(&xml, "<address address-value=\"" + value + "\"/>");
  }
  Mm7DialectsAddLine(&xml, "</push-message>");
  Mm7DialectsAddLine(&xml, "</pap>");
  return xml;
}

// The LogicaCMG body: the push document, then the message as one MMS part with its headers.
std::string LogicaBody(const VaspRouteSettings& settings, const MM7ClientBatch& batch, const MM7MessageFacts& facts,
                       const WspMimeEntry& content, const MM7DialectRequest& request) {
  const std::string& b = request.boundary;
  std::string body =
      "--" + b + "\r\nContent-Type: application/xml\r\nContent-ID: <mm7_msg>\r\n\r\n" + request.xml + "\r\n";
  Mm7DialectsAddLine(&body, "--" + b);
  Mm7DialectsAddLine(&body, "Content-Type: " + content.contentType);
  Mm7DialectsAddLine(&body, "Message-ID: <" + HeaderText(batch.messageId) + ">");
  std::string sender = batch.routingSender;
  if (settings.forceSenderAddress || sender.empty()) sender = settings.senderAddress.substr(0, 149);
  sender = Mm7DialectsWithoutRouteSuffix(sender);
  if (!sender.empty()) Mm7DialectsAddLine(&body, "From: " + HeaderText(sender));
  if (!settings.supportCc || settings.forceBcc) {
    for (const std::string& recipient : batch.recipients) Mm7DialectsAddLine(&body, "To: " + HeaderText(recipient));
  } else {
    for (const char* label : {"TO:", "CC:"}) {
      for (const std::string& entry : batch.headerRecipients) {
        if (!StartsWithNoCase(entry, label)) continue;
        std::string_view address = std::string_view(entry).substr(3);
        while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
        Mm7DialectsAddLine(&body, std::string(label[0] == 'T' ? "To: " : "Cc: ") + HeaderText(address));
      }
    }
  }
  if (facts.writeSubject) Mm7DialectsAddLine(&body, "Subject: " + HeaderText(facts.subject));
  Mm7DialectsAddLine(&body, "Mime-Version: 1.0");
  Mm7DialectsAddLine(&body, "X-Mms-Message-Type: m-send-req");
  Mm7DialectsAddLine(&body, "X-Mms-transaction-ID: " + NewMM7VariantTransactionId());
  Mm7DialectsAddLine(&body, "X-Mms-MMS-Version: 1.0");
  if (facts.deliveryReport == 0x80) Mm7DialectsAddLine(&body, "X-Mms-Delivery-Report: yes");
  body += content.headers;
  body += "\r\n";
  body += content.body;
  body += "\r\n";
  Mm7DialectsAddLine(&body, "--" + b + "--");
  return body;
}

std::string HeadFor(MM7DialectKind dialect, const VaspRouteSettings& settings, const MM7DialectRequest& request) {
  std::string hostPort, path;
  MM7RequestTarget(settings, &hostPort, &path);
  std::string head = "POST /" + path + " HTTP/1.1\r\n";
  head += MM7VariantBasicAuthLine(settings.userName, settings.password);
  head += "Host: " + hostPort + "\r\n";
  if (dialect == MM7DialectKind::kEricsson) {
    head += std::string("SOAPAction: \"") + (request.deliver ? "MultiMediaDeliver" : "MultiMediaSubmit") + "\"\r\n";
  } else if (dialect == MM7DialectKind::kAnnyWay) {
    head += "SOAPAction: \"\"\r\n";
  }
  head += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  head += "Content-Type: multipart/related; boundary=\"" + request.boundary + "\"; type=\"" +
          (dialect == MM7DialectKind::kLogicaCMG ? "application/xml" : "text/xml") + "\"; start=\"<mm7_msg>\"\r\n";
  head += MM7VariantHeadEnd(settings.extraHeader);
  return head;
}

// The text of the first element of that name, entities decoded and blanks trimmed.
bool ElementText(std::string_view answer, std::string_view name, std::string* out) {
  std::string text;
  if (!GetXMLElementText(name, true, answer, &text, kMM7ReportTextMax + 1)) return false;
  DecodeXMLEntities(&text);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  *out = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  return true;
}

std::string FirstElementText(std::string_view answer, std::initializer_list<std::string_view> names) {
  std::string text;
  for (std::string_view name : names) {
    if (ElementText(answer, name, &text)) return text;
  }
  return {};
}

std::string BodyOf(std::string_view answer) {
  const size_t end = answer.find("\r\n\r\n");
  return std::string(end == std::string_view::npos ? answer : answer.substr(end + 4));
}

void SendDialectBatch(MM7DialectKind dialect, VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& vaspBatch) {
  MM7VariantCall call = BeginMM7VariantBatch(worker, entry, vaspBatch);
  const VaspRouteSettings& settings = worker.settings;
  if (call.batch.recipients.empty()) {
    // Nothing to send in this batch.
  } else if (call.report) {
    DropMM7VariantReport(&call);
  } else {
    MM7ClientBatch batch;
    batch.pdu = std::span<const unsigned char>(entry.message.data(), entry.message.size());
    batch.messageId = entry.messageId;
    batch.routingSender = entry.senderAddress;
    batch.recipients = call.batch.recipients;
    batch.headerRecipients = entry.headerRecipientList;
    // The Date of a MultiMediaDeliver: when the message was queued (now, should the file's
    // creation time be unreadable).
    FileTime createdTime = 0;
    LocalTime utc;
    if (!GetFileCreationTime(entry.files.mmsPath, &createdTime) || !FileTimeToUtcTime(createdTime, &utc))
      GetSystemTime(&utc);
    MM7DialectRequest request = BuildMM7DialectRequest(dialect, settings, batch, MM7UtcDateTime(utc));
    switch (request.result) {
      case MM7BuildResult::kInvalidMessageFormat:
      case MM7BuildResult::kDecodeError:
      case MM7BuildResult::kMemoryError:
        RecordMM7VariantBuildFailure(request.result, &call);
        break;
      case MM7BuildResult::kBuilt: {
        call.batch.subject = request.subject;
        call.batch.deliveryReportAsked = request.deliveryReportAsked;
        call.batch.kind = request.deliver ? MM7RequestKind::kDeliverReq : MM7RequestKind::kSubmitReq;
        std::string answer;
        if (!ExchangeMM7VariantRequest(call.route, request.head, request.body, &call.state, &answer)) break;
        const size_t size = request.body.size();
        const std::string peerId = MM7DialectPeerMessageID(dialect, answer);
        if (dialect == MM7DialectKind::kLogicaCMG) {
          if (!peerId.empty()) {
            SettleMM7VariantDelivered(&call, peerId, size);
          } else {
            SettleMM7VariantRefused(&call, "Failed", "FAILED", size);
          }
          call.state.sendErrorCount = 0;
          break;
        }
        if (!peerId.empty() || request.deliver) {
          SettleMM7VariantDelivered(&call, peerId, size);
          break;
        }
        const std::string body = BodyOf(answer);
        MM7Response response;
        response.hasStatusLine = true;
        response.success = true;
        response.hasStatusCode = true;
        response.statusCode = FirstElementText(body, {"Request-Status", "StatusCode"});
        const std::string statusText =
            dialect == MM7DialectKind::kAnnyWay
                ? FirstElementText(body, {"Request-Status-Text", "Status-Text", "StatusText"})
                : FirstElementText(body, {"Request-Status-Text", "StatusText"});
        response.hasStatusText = !statusText.empty();
        response.statusText = statusText;
        const MM7AnswerOutcome outcome = ClassifyMM7Answer(response, settings.schema10or11,
                                                           call.route.successStatusCodes, call.route.retryStatusCodes);
        switch (outcome.verdict) {
          case MM7Verdict::kDelivered:
            SettleMM7VariantDelivered(&call, "", size);
            break;
          case MM7Verdict::kSingleRecipientOnly:
            SettleMM7VariantSingleRecipient(&call, outcome.lastErrorText);
            break;
          case MM7Verdict::kRetryLater:
            call.state.lastErrorText = outcome.lastErrorText;
            if (dialect == MM7DialectKind::kEricsson) {
              ++call.state.connectErrorCount;
            } else {
              ++call.state.sendErrorCount;
            }
            break;
          case MM7Verdict::kRefused:
            call.state.lastErrorText = outcome.lastErrorText;
            SettleMM7VariantRefused(&call, statusText, outcome.lastErrorText, size);
            call.state.lastErrorText.clear();
            break;
        }
        break;
      }
    }
  }
  EndMM7VariantBatch(call, worker, entry);
}

}  // namespace

MM7DialectRequest BuildMM7DialectRequest(MM7DialectKind dialect, const VaspRouteSettings& settings,
                                         const MM7ClientBatch& batch, std::string_view createdUtc) {
  MM7DialectRequest request;
  request.deliver = dialect == MM7DialectKind::kEricsson && settings.mm7DeliverReq;
  request.boundary = NewMM7Boundary();
  // The LogicaCMG body wraps the message in a part of its own, so its content is never given
  // the request's boundary.
  const bool singleLevel = settings.singleLevelMultipart && dialect != MM7DialectKind::kLogicaCMG;
  WspMimeEntry content;
  request.result = ConvertMM7Content(batch.pdu, singleLevel ? request.boundary : std::string(), false, &content);
  if (request.result != MM7BuildResult::kBuilt) return request;  // the branch logs why
  const MM7MessageFacts facts = ReadMM7MessageFacts(settings, batch);
  request.subject = facts.subject;
  request.deliveryReportAsked = facts.deliveryReport == 0x80;
  request.transactionId = NewMM7VariantTransactionId();
  switch (dialect) {
    case MM7DialectKind::kEricsson:
      request.xml =
          EricssonDocument(settings, batch, facts, content, request.deliver, createdUtc, request.transactionId);
      break;
    case MM7DialectKind::kAnnyWay:
      request.xml = AnnyWayDocument(settings, batch, facts, request.transactionId);
      break;
    case MM7DialectKind::kLogicaCMG:
      request.xml = PapDocument(batch, request.transactionId);
      break;
  }
  if (settings.stripWhiteSpace) RemoveCRLF(&request.xml);
  if (dialect == MM7DialectKind::kLogicaCMG) {
    request.body = LogicaBody(settings, batch, facts, content, request);
  } else {
    request.body = MM7MultipartBody(request.boundary, "<mm7_msg>", request.xml, content, singleLevel);
  }
  request.head = HeadFor(dialect, settings, request);
  return request;
}

std::string MM7DialectPeerMessageID(MM7DialectKind dialect, std::string_view answer) {
  const std::string body = BodyOf(answer);
  if (dialect != MM7DialectKind::kLogicaCMG) {
    std::string id = FirstElementText(body, {"Message-ID", "MessageID"});
    if (id.size() > kPeerIdMax) id.resize(kPeerIdMax);
    return id;
  }
  std::string name;
  for (size_t at = NextXMLTag(body, 0, &name); at != std::string::npos; at = NextXMLTag(body, at + 1, &name)) {
    if (!EqualsNoCase(name, "response-result")) continue;
    std::string attribute, value;
    for (unsigned n = 1; GetXMLAttributeN(body, at, n, &attribute, &value); ++n) {
      if (EqualsNoCase(attribute, "message-id")) {
        if (value.size() > kPeerIdMax) value.resize(kPeerIdMax);
        if (!value.empty()) return value;
        break;
      }
    }
  }
  return {};
}

void SendVaspBatchEricssonMM7(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  SendDialectBatch(MM7DialectKind::kEricsson, worker, entry, batch);
}
void SendVaspBatchLogicaCMG(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  SendDialectBatch(MM7DialectKind::kLogicaCMG, worker, entry, batch);
}
void SendVaspBatchAnnyWay(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch) {
  SendDialectBatch(MM7DialectKind::kAnnyWay, worker, entry, batch);
}
