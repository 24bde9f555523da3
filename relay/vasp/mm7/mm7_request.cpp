// Reading of the requests providers post to "/mm7".
#include "relay/vasp/mm7/mm7_request.h"

#include <strings.h>

#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "relay/content/mm7_recipients.h"

namespace {

constexpr size_t kTransactionIdMax = 250;
constexpr size_t kBoundaryMax = 150;
constexpr size_t kShortValueMax = 100;
constexpr size_t kLongValueMax = 250;
constexpr size_t kReportRecipientMax = 150;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool Mm7RequestIsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Offset of pattern in text at or after from, any letter case; npos when absent.
size_t FindNoCaseIn(std::string_view text, std::string_view pattern, size_t from = 0) {
  if (pattern.empty() || pattern.size() > text.size()) return std::string_view::npos;
  for (size_t at = from; at + pattern.size() <= text.size(); ++at) {
    if (strncasecmp(text.data() + at, pattern.data(), pattern.size()) == 0) return at;
  }
  return std::string_view::npos;
}

// Steps over an optional CR and an optional LF.
size_t SkipLineEnd(std::string_view text, size_t at) {
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

// The element's text, cut to max characters; empty when absent.
std::string Mm7RequestElement(std::string_view text, std::string_view name, size_t max, bool stripMarkup = false) {
  std::string value;
  if (!GetXMLElementText(name, stripMarkup, text, &value, max + 1)) value.clear();
  return value;
}

std::string DecodedElement(std::string_view text, std::string_view name, size_t max, bool stripMarkup) {
  std::string value = Mm7RequestElement(text, name, max, stripMarkup);
  DecodeXMLEntities(&value);
  if (value.size() > max) value.resize(max);
  return value;
}

bool HasElement(std::string_view text, std::string_view name) {
  std::string_view span;
  return FindXMLElement(name, 0, text, &span);
}

bool HasNonEmptyElement(std::string_view text, std::string_view name) {
  std::string_view span;
  if (!FindXMLElement(name, 0, text, &span)) return false;
  for (char c : span) {
    if (static_cast<unsigned char>(c) > 0x20) return true;
  }
  return false;
}

// The value of a header line of a header block that begins with name (any case), blanks
// skipped, cut at the line end and to max characters.
std::string HeaderLine(std::string_view block, std::string_view name, size_t max) {
  size_t at = 0;
  while (at < block.size()) {
    if (block.size() - at >= name.size() && strncasecmp(block.data() + at, name.data(), name.size()) == 0) {
      size_t from = at + name.size();
      while (from < block.size() && IsBlank(block[from])) ++from;
      std::string value;
      while (from < block.size() && block[from] != '\r' && block[from] != '\n' && value.size() < max) {
        if (!Mm7RequestIsControl(block[from])) value += block[from];
        ++from;
      }
      while (!value.empty() && IsBlank(value.back())) value.pop_back();
      return value;
    }
    const size_t end = block.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

// The MIME header block of a part (up to its first empty line).
std::string_view PartHeaders(std::string_view part) {
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '\n') continue;
    if (i + 1 < part.size() && part[i + 1] == '\n') return part.substr(0, i + 1);
    if (i + 2 < part.size() && part[i + 1] == '\r' && part[i + 2] == '\n') return part.substr(0, i + 1);
  }
  return part;
}

// The SOAP envelope written on one line: behind the SOAP part's MIME headers a body follows,
// and no line break in it is followed by further visible text.
bool EnvelopeOnOneLine(std::string_view soap) {
  const std::string_view headers = PartHeaders(soap);
  size_t at = SkipLineEnd(soap, headers.size());
  if (headers.size() == soap.size() || at >= soap.size()) return false;
  bool afterBreak = false;
  for (; at < soap.size(); ++at) {
    const char c = soap[at];
    if (c == '\r' || c == '\n') {
      afterBreak = true;
    } else if (afterBreak && static_cast<unsigned char>(c) > 0x20) {
      return false;
    }
  }
  return true;
}

// The boundary parameter: found anywhere in the request, blanks, an optional '=', blanks and
// an optional quote skipped. Empty when there is none. *after is where the search for the
// first delimiter begins.
std::string Boundary(std::string_view request, size_t* after) {
  size_t at = FindNoCaseIn(request, "boundary");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < request.size() && IsBlank(request[at])) ++at;
  if (at < request.size() && request[at] == '=') ++at;
  while (at < request.size() && IsBlank(request[at])) ++at;
  char quote = 0;
  if (at < request.size() && (request[at] == '"' || request[at] == '\'')) quote = request[at++];
  std::string boundary;
  for (; at < request.size(); ++at) {
    const char c = request[at];
    if (quote != 0 ? c == quote : (IsBlank(c) || Mm7RequestIsControl(c) || c == ';' || c == '"' || c == '\'')) break;
    if (boundary.size() < kBoundaryMax) boundary += c;
  }
  *after = at;
  return boundary;
}

void ReadTransactionId(Mm7Request& out) {
  out.transactionId = Mm7RequestElement(out.soap, "TransactionID", kTransactionIdMax);
  if (out.transactionId.empty()) out.transactionId = Mm7RequestElement(out.soap, "Transaction-ID", kTransactionIdMax);
}

void ReadPlainSoap(std::string_view body, Mm7Request& out) {
  out.soap = body;
  ReadTransactionId(out);
  if (out.transactionId.empty()) {
    out.error = "Missing transaction id in request";
  } else if (HasElement(body, "DeliveryReportReq")) {
    out.kind = Mm7Kind::kDeliveryReport;
  } else if (HasElement(body, "ReadReplyReq")) {
    out.kind = Mm7Kind::kReadReport;
  } else {
    out.error = "Unsupported MM7 transaction";
  }
}

bool SplitParts(std::string_view request, Mm7Request& out) {
  size_t after = 0;
  const std::string boundary = Boundary(request, &after);
  if (boundary.empty()) {
    out.error = "Multipart MIME boundary invalid or missing";
    return false;
  }
  out.delimiter = "--" + boundary;
  const size_t first = request.find(out.delimiter, after);
  if (first == std::string_view::npos) {
    out.error = "Invalid MIME boundary";
    return false;
  }
  out.soapStart = SkipLineEnd(request, first + out.delimiter.size());
  const size_t second = request.find(out.delimiter, out.soapStart);
  if (second == std::string_view::npos) {
    out.error = "Closing MIME boundary not found";
    return false;
  }
  out.soap = request.substr(out.soapStart, second - out.soapStart);
  if (second + out.delimiter.size() >= request.size()) {
    out.error = "Second MIME content part not found";
    return false;
  }
  out.contentStart = SkipLineEnd(request, second + out.delimiter.size());
  out.closingAt = request.find(out.delimiter, out.contentStart);
  if (out.closingAt == std::string_view::npos) {
    out.error = "Closing MIME boundary for second content part not found";
    return false;
  }
  // The line end before a delimiter belongs to the delimiter, not to the part's data.
  size_t contentEnd = out.closingAt;
  if (contentEnd > out.contentStart && request[contentEnd - 1] == '\n') --contentEnd;
  if (contentEnd > out.contentStart && request[contentEnd - 1] == '\r') --contentEnd;
  out.content = request.substr(out.contentStart, contentEnd - out.contentStart);
  out.contentSize = request.size() - out.contentStart;
  return true;
}

struct KindRow {
  const char* element;
  Mm7Kind kind;
  Mm7Dialect dialect;
};
constexpr KindRow kMultipartKinds[] = {
    {"DeliverReq", Mm7Kind::kDeliver, Mm7Dialect::kStandard},
    {"deliverRequest", Mm7Kind::kDeliver, Mm7Dialect::kEarlyDraft},
    {"submitRequest", Mm7Kind::kSubmit, Mm7Dialect::kEarlyDraft},
    {"MultiMediaDeliver", Mm7Kind::kDeliver, Mm7Dialect::kMultiMedia},
    {"MultiMediaSubmit", Mm7Kind::kSubmit, Mm7Dialect::kMultiMedia},
    {"SubmitReq", Mm7Kind::kSubmit, Mm7Dialect::kStandard},
};

// PAP: the push-id of the push-message tags and the address-value of every address tag.
bool ReadPapControl(std::string_view soap, Mm7Request& out) {
  bool pap = false;
  std::string name, attribute, value;
  for (size_t at = NextXMLTag(soap, 0, &name); at != std::string_view::npos; at = NextXMLTag(soap, at + 1, &name)) {
    const bool push = EqualsNoCase(name, "push-message");
    const bool address = EqualsNoCase(name, "address");
    if (!push && !address) continue;
    if (push) pap = true;
    for (unsigned n = 1; GetXMLAttributeN(soap, at, n, &attribute, &value); ++n) {
      if (push && strcasecmp(attribute.c_str(), "push-id") == 0) {
        out.pushId = value.substr(0, kLongValueMax);
      } else if (address && strcasecmp(attribute.c_str(), "address-value") == 0 &&
                 out.recipients.size() < kMaxMM7Recipients) {
        out.recipients.push_back(value);
      }
    }
  }
  return pap;
}

void DecideMultipartKind(Mm7Request& out) {
  for (const KindRow& row : kMultipartKinds) {
    if (!HasNonEmptyElement(out.soap, row.element)) continue;
    out.kind = row.kind;
    out.dialect = row.dialect;
    out.deliverReq = row.dialect == Mm7Dialect::kStandard && row.kind == Mm7Kind::kDeliver;
    return;
  }
  Mm7Request pap;
  if (ReadPapControl(out.soap, pap)) {
    out.kind = Mm7Kind::kPap;
    out.dialect = Mm7Dialect::kPap;
    out.pushId = pap.pushId;
    for (std::string& entry : pap.recipients) {
      if (out.recipients.size() >= kMaxMM7Recipients) break;
      out.recipients.push_back(std::move(entry));
    }
    return;
  }
  out.kind = Mm7Kind::kSubmit;
  out.dialect = Mm7Dialect::kStandard;
}

}  // namespace

Mm7Request ReadMM7Request(std::string_view request, size_t headerLength) {
  Mm7Request out;
  if (headerLength > request.size()) headerLength = request.size();
  if (request.size() < 5 || strncasecmp(request.data(), "POST ", 5) != 0) {
    out.error = "HTTP GET not supported on MM7 interface";
    return out;
  }
  const std::string_view head = request.substr(0, headerLength);
  size_t at = FindNoCaseIn(head, "Content-Type:");
  if (at == std::string_view::npos) {
    out.error = "Missing Content-type header";
    return out;
  }
  at += 13;
  while (at < head.size() && IsBlank(head[at])) ++at;
  const std::string_view type = head.substr(at);
  if (StartsWithNoCase(type, "text/xml")) {
    ReadPlainSoap(request.substr(headerLength), out);
    return out;
  }
  if (!StartsWithNoCase(type, "multipart/")) {
    out.error = "Unsupported content type in request";
    return out;
  }
  out.multipart = true;
  if (!SplitParts(request, out)) return out;
  out.oneLine = EnvelopeOnOneLine(out.soap);
  ReadTransactionId(out);
  ParseMM7Recipients(out.soap, &out.recipients);
  DecideMultipartKind(out);
  return out;
}

Mm7MessageFields ReadMM7MessageFields(const Mm7Request& request) {
  Mm7MessageFields fields;
  if (request.kind == Mm7Kind::kPap) {
    const std::string_view block = PartHeaders(request.content);
    fields.transactionId = HeaderLine(block, "X-Mms-Transaction-ID:", kLongValueMax);
    fields.sender = HeaderLine(block, "From:", kLongValueMax);
    fields.messageClass = HeaderLine(block, "X-Mms-Message-Class:", kShortValueMax);
    fields.priority = HeaderLine(block, "X-Mms-Priority:", kShortValueMax);
    fields.subject = HeaderLine(block, "Subject:", kLongValueMax);
    fields.deliveryReport = HeaderLine(block, "X-Mms-Delivery-Report:", kShortValueMax);
    fields.readReply = HeaderLine(block, "X-Mms-Read-Reply:", kShortValueMax);
    return fields;
  }
  const std::string_view soap = request.soap;
  fields.transactionId = request.transactionId;
  fields.vaspId = Mm7RequestElement(soap, "VASPID", 150);
  fields.sender = Mm7SubmissionSender(request);
  fields.messageClass = Mm7RequestElement(soap, "MessageClass", kShortValueMax);
  fields.priority = Mm7RequestElement(soap, "Priority", kShortValueMax);
  fields.subject = DecodedElement(soap, "Subject", kLongValueMax, false);
  fields.deliveryReport = Mm7RequestElement(soap, "DeliveryReport", kShortValueMax);
  fields.readReply = Mm7RequestElement(soap, "ReadReply", kShortValueMax);
  fields.applicId = Mm7RequestElement(soap, "ApplicID", kShortValueMax);
  fields.replyApplicId = Mm7RequestElement(soap, "ReplyApplicID", kShortValueMax);
  fields.auxApplicInfo = Mm7RequestElement(soap, "AuxApplicInfo", kShortValueMax);
  if (request.dialect == Mm7Dialect::kMultiMedia) {
    if (fields.messageClass.empty()) fields.messageClass = Mm7RequestElement(soap, "Message-Class", kShortValueMax);
    if (fields.deliveryReport.empty()) fields.deliveryReport = Mm7RequestElement(soap, "Delivery-Report", kShortValueMax);
    if (fields.readReply.empty()) fields.readReply = Mm7RequestElement(soap, "Read-Reply", kShortValueMax);
  }
  return fields;
}

std::string Mm7SubmissionSender(const Mm7Request& request) {
  if (request.kind == Mm7Kind::kPap) return HeaderLine(PartHeaders(request.content), "From:", kLongValueMax);
  std::string sender = Mm7RequestElement(request.soap, "SenderAddress", kLongValueMax, true);
  if (sender.empty()) sender = Mm7RequestElement(request.soap, "Sender", kLongValueMax, true);
  if (sender.empty()) sender = Mm7RequestElement(request.soap, "From", kLongValueMax, true);
  DecodeXMLEntities(&sender);
  if (sender.size() > kLongValueMax) sender.resize(kLongValueMax);
  return sender;
}

Mm7ReportFields ReadMM7ReportFields(const Mm7Request& request) {
  Mm7ReportFields fields;
  if (request.kind == Mm7Kind::kPap) {
    const std::string_view block = PartHeaders(request.content);
    fields.messageId = HeaderLine(block, "Message-ID:", kLongValueMax);
    fields.recipient = HeaderLine(block, "To:", kReportRecipientMax);
    fields.status = HeaderLine(block, "X-MMS-Status:", kReportRecipientMax);
    return fields;
  }
  const std::string_view soap = request.soap;
  fields.sender = DecodedElement(soap, "Sender", kLongValueMax, true);
  fields.recipient = DecodedElement(soap, "Recipient", kReportRecipientMax, true);
  fields.messageId = Mm7RequestElement(soap, "MessageID", kLongValueMax);
  fields.status = Mm7RequestElement(soap, "MMStatus", kReportRecipientMax);
  fields.applicId = Mm7RequestElement(soap, "ApplicID", kShortValueMax);
  fields.replyApplicId = Mm7RequestElement(soap, "ReplyApplicID", kShortValueMax);
  fields.auxApplicInfo = Mm7RequestElement(soap, "AuxApplicInfo", kShortValueMax);
  return fields;
}

std::string Mm7PapMessageType(const Mm7Request& request) {
  return HeaderLine(PartHeaders(request.content), "X-MMS-Message-Type:", kShortValueMax);
}
