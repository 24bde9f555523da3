// The MM7 server's answers in each dialect, and its access refusals.
#include "relay/vasp/mm7/mm7_answer.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mm7_recipients.h"

namespace {

constexpr char kLogTag[] = "ProcessMM7Request";
constexpr char kCrLf[] = "\r\n";
// Identifiers read from a request are sent back at most this long.
constexpr size_t kIdentifierMax = 250;

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// A text from anywhere (an error that may quote the request, an operator's setting) as XML
// character data or attribute value: markup characters as entities, control bytes as blanks.
std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += IsControl(static_cast<unsigned char>(c)) ? ' ' : c; break;
    }
  }
  return out;
}

// Length of the character or entity reference at text[0] ("&amp;", "&#38;", "&#x26;"), 0
// when it is none.
size_t ReferenceLength(std::string_view text) {
  size_t i = 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    while (i < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[i])) != 0
                                   : std::isdigit(static_cast<unsigned char>(text[i])) != 0)) {
      ++i;
    }
    if (i == digits) return 0;
  } else {
    const size_t name = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_' ||
                               text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i == name) return 0;
  }
  return i < text.size() && text[i] == ';' ? i + 1 : 0;
}

// A value read out of the request's XML (the transaction and push identifiers) goes back as it
// came; only what a well-formed request could not have held there is escaped: '<', a double
// quote, an '&' that starts no reference, and control bytes.
std::string RawXmlValue(std::string_view value) {
  value = value.substr(0, kIdentifierMax);
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '<') {
      out += "&lt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '&' && ReferenceLength(value.substr(i)) == 0) {
      out += "&amp;";
    } else if (!IsControl(static_cast<unsigned char>(c))) {
      out += c;
    }
  }
  return out;
}

std::string TransactionId(std::string_view id) { return id.empty() ? "unknown" : RawXmlValue(id); }

std::string SchemaNamespace(const Mm7AnswerFacts& facts) {
  return XmlText(facts.mm7Schema.empty() ? std::string_view(kMm7Schema12) : facts.mm7Schema);
}

// The identifier of a new message as the account's schema wants it sent.
std::string MessageIdText(const Mm7AnswerFacts& facts) {
  const std::string_view id = facts.messageId.substr(0, kIdentifierMax);
  return facts.schemaRules.escapedIdentifiers ? EscapeIdentifier(id) : XmlText(id);
}

class Body {
 public:
  // One line and its CR LF.
  Body& Line(std::string_view text) {
    text_.append(text.data(), text.size());
    text_ += kCrLf;
    return *this;
  }
  Body& Line(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text_.append(piece.data(), piece.size());
    text_ += kCrLf;
    return *this;
  }
  // Text without a line end.
  Body& Text(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) text_.append(piece.data(), piece.size());
    return *this;
  }
  std::string& Str() { return text_; }

 private:
  std::string text_;
};

const char* StandardElement(const Mm7AnswerFacts& facts, bool failed) {
  if (failed) return facts.deliverReq ? "VASPErrorRsp" : "RSErrorRsp";
  if (facts.readReport) return "ReadReplyRsp";
  if (facts.deliveryReport) return "DeliveryReportRsp";
  if (facts.deliverReq) return "DeliverRsp";
  return "SubmitRsp";
}

std::string StandardBody(const Mm7AnswerFacts& facts, const std::string& error) {
  const bool failed = !facts.error.empty();
  const std::string schema = SchemaNamespace(facts);
  const std::string element = StandardElement(facts, failed);
  Body body;
  body.Line("<?xml version=\"1.0\" ?>");
  body.Line({"<env:Envelope xmlns:env=\"", kSoapEnvelopeNamespace, "\">"});
  body.Line("<env:Header>");
  body.Line({"<TransactionID xmlns=\"", schema, "\" env:mustUnderstand=\"1\">", TransactionId(facts.transactionId),
             "</TransactionID>"});
  body.Line("</env:Header>");
  body.Line("<env:Body>");
  if (failed) {
    body.Line("<env:Fault>");
    body.Line("<faultcode>env:Client</faultcode>");
    body.Line({"<faultstring>", error, "</faultstring>"});
    body.Line("<detail>");
  }
  body.Line({"<", element, " xmlns=\"", schema, "\">"});
  body.Line({"<MM7Version>", XmlText(facts.mm7Version), "</MM7Version>"});
  body.Line("<Status>");
  if (failed) {
    body.Line({"<StatusCode>", facts.errorStatus.code, "</StatusCode>"});
    body.Line({"<StatusText>", facts.errorStatus.text, "</StatusText>"});
    body.Line({"<Details>", error, "</Details>"});
  } else {
    body.Line("<StatusCode>1000</StatusCode>");
    body.Line("<StatusText>Success</StatusText>");
  }
  body.Line("</Status>");
  if (facts.deliverReq && !facts.serviceCode.empty()) {
    body.Text({"<ServiceCode>", XmlText(facts.serviceCode), "</ServiceCode>"});
  }
  const bool submission = !facts.deliverReq && !facts.deliveryReport && !facts.readReport;
  if (!failed && submission && !facts.messageId.empty() && facts.schemaRules.submitRspCarriesMessageId) {
    body.Line({"<MessageID>", MessageIdText(facts), "</MessageID>"});
  }
  body.Line({"</", element, ">"});
  if (failed) {
    body.Line("</detail>");
    body.Line("</env:Fault>");
  }
  body.Line("</env:Body>");
  body.Line("</env:Envelope>");
  return std::move(body.Str());
}

std::string EarlyDraftBody(const Mm7AnswerFacts& facts, const std::string& error) {
  const bool failed = !facts.error.empty();
  const std::string_view element = facts.draftDeliver ? "mm7:deliverResponse" : "mm7:submitResponse";
  Body body;
  body.Line("<?xml version='1.0' encoding='UTF-8'?>");
  body.Line({"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"", kSoapEnvelopeNamespace, "\" xmlns:xsi=\"",
             kXmlSchemaInstance1999, "\" xmlns:env=\"", kSoapSecondNamespace, "\" xmlns:xsd=\"", kXmlSchema1999,
             "\">"});
  body.Line("<SOAP-ENV:Header>");
  body.Line({"<mm7:Transaction-ID xmlns:mm7=\"", kMm7DraftNamespace, "\" SOAP-ENV:mustUnderstand=\"1\">",
             TransactionId(facts.transactionId), "</mm7:Transaction-ID>"});
  body.Line("</SOAP-ENV:Header>");
  body.Line("<SOAP-ENV:Body>");
  body.Line({"<", element, " xmlns=\"", kMm7DraftNamespace, "\" xmlns:mm7=\"", kMm7DraftNamespace, "\">"});
  body.Line({"<MM7-Version>", XmlText(facts.mm7Version), "</MM7-Version>"});
  if (failed) {
    body.Line({"<Request-Status>", facts.errorStatus.code, "</Request-Status>"});
    body.Line({"<Status-Text>", facts.errorStatus.text, " - ", error, "</Status-Text>"});
  } else {
    body.Line("<Request-Status>1000</Request-Status>");
    body.Line("<Status-Text>Success - OK</Status-Text>");
    if (!facts.draftDeliver && !facts.messageId.empty()) {
      body.Line({"<Message-ID>", MessageIdText(facts), "</Message-ID>"});
    }
  }
  body.Line({"</", element, ">"});
  body.Line("</SOAP-ENV:Body>");
  body.Line("</SOAP-ENV:Envelope>");
  return std::move(body.Str());
}

std::string MultiMediaBody(const Mm7AnswerFacts& facts, const std::string& error) {
  const bool failed = !facts.error.empty();
  const bool deliver = facts.multiMediaDeliver;
  const std::string_view element = deliver ? "MultiMediaDeliverResponse" : "MultiMediaSubmitResponse";
  const std::string_view kind = deliver ? "MM7Deliver.Res" : "MM7Submit.Res";
  Body body;
  body.Line("<?xml version='1.0' encoding='UTF-8'?>");
  body.Line({"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"", kSoapEnvelopeNamespace, "\" xmlns:xsi=\"",
             kXmlSchemaInstance1999, "\" xmlns:xsd=\"", kXmlSchema1999, "\">"});
  body.Line("<SOAP-ENV:Header>");
  body.Line({"<MM7Header SOAP-ENV:encodingStyle=\"", kSoapEncodingNamespace, "\" xmlns:ns1=\"urn:xml-MM7Header\">"});
  body.Line({"<Transaction-ID xsi:type=\"xsd:string\">", TransactionId(facts.transactionId), "</Transaction-ID>"});
  body.Line("</MM7Header>");
  body.Line("</SOAP-ENV:Header>");
  body.Line("<SOAP-ENV:Body>");
  body.Line({"<", element, " SOAP-ENV:encodingStyle=\"", kSoapEncodingNamespace, "\" xmlns=\"urn:", kind, "\">"});
  body.Line("<Version xsi:type=\"xsd:string\">5.3.0</Version>");
  body.Line({"<Message-Type xsi:type=\"xsd:string\">", kind, "</Message-Type>"});
  if (failed) {
    // This dialect words the usual refusal in its own way.
    const bool usual = facts.errorStatus.code == kMm7UnsupportedOperation.code;
    body.Line({"<Request-Status xsi:type=\"xsd:string\">", facts.errorStatus.code, "</Request-Status>"});
    body.Line({"<Request-Status-Text xsi:type=\"xsd:string\">", usual ? "Unsupported request" : facts.errorStatus.text,
               " -", error, "</Request-Status-Text>"});
  } else {
    if (!deliver && !facts.messageId.empty()) {
      // This dialect's peers take the identifier as it is, whatever the schema says.
      body.Line({"<Message-ID xsi:type=\"xsd:string\">", XmlText(facts.messageId.substr(0, kIdentifierMax)),
                 "</Message-ID>"});
    }
    body.Line("<Request-Status xsi:type=\"xsd:string\">1000</Request-Status>");
    body.Line("<Request-Status-Text xsi:type=\"xsd:string\">OK</Request-Status-Text>");
  }
  body.Line({"</", element, ">"});
  body.Line("</SOAP-ENV:Body>");
  body.Line("</SOAP-ENV:Envelope>");
  return std::move(body.Str());
}

std::string PapBody(const Mm7AnswerFacts& facts, const std::string& error) {
  Body body;
  body.Line("<?xml version=\"1.0\"?>");
  body.Line({"<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"", kPap20Dtd, "\">"});
  body.Line("<pap>");
  body.Line({"<push-response push-id=\"", TransactionId(facts.pushId), "\">"});
  if (!facts.error.empty()) {
    body.Line({"<response-result code=\"2000\" desc=\"", error, "\"/>"});
  } else {
    body.Line({"<response-result code=\"1000\" message-id=\"", MessageIdText(facts), "\"/>"});
  }
  body.Line("</push-response>");
  body.Line("</pap>");
  return std::move(body.Str());
}

std::string DialectBody(Mm7Dialect dialect, const Mm7AnswerFacts& facts, const std::string& error) {
  switch (dialect) {
    case Mm7Dialect::kMultiMedia: return MultiMediaBody(facts, error);
    case Mm7Dialect::kEarlyDraft: return EarlyDraftBody(facts, error);
    case Mm7Dialect::kPap: return PapBody(facts, error);
    case Mm7Dialect::kStandard: break;
  }
  return StandardBody(facts, error);
}

void RemoveLineBreaks(std::string* text) {
  std::erase_if(*text, [](char c) { return c == '\r' || c == '\n'; });
}

const char* Version(bool http11) { return http11 ? "1.1" : "1.0"; }

// An HTML refusal: the head and the body, each ended by CR LF; the length counts the body alone.
std::string HtmlRefusal(const char* statusAndHeaders, std::string_view body, bool http11, bool keepAlive) {
  std::string text = "HTTP/";
  text += Version(http11);
  text += statusAndHeaders;
  text += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + kCrLf;
  if (!keepAlive) text += "Connection: close\r\n";
  text += kCrLf;
  text.append(body.data(), body.size());
  text += kCrLf;
  return text;
}

bool Send(int socket, void* tls, const std::string& text) {
  return SendData(socket, tls, text.data(), static_cast<unsigned>(text.size()));
}

}  // namespace

Mm7SchemaRules MM7SchemaRulesOf(std::string_view schema) {
  if (EqualsNoCase(schema, kMm7DraftSchema)) return {false, false};
  if (EqualsNoCase(schema, kMm7Schema10)) return {false, true};
  if (EqualsNoCase(schema, kMm7Schema11)) return {true, true};
  return {true, false};
}

Mm7Dialect ChooseMM7Dialect(const Mm7AnswerFacts& facts) {
  if (facts.multiMediaDeliver || facts.multiMediaSubmit) return Mm7Dialect::kMultiMedia;
  if (facts.draftDeliver || facts.draftSubmit) return Mm7Dialect::kEarlyDraft;
  if (facts.pap) return Mm7Dialect::kPap;
  return Mm7Dialect::kStandard;
}

std::string FormatMM7Answer(const Mm7AnswerFacts& facts) {
  const Mm7Dialect dialect = ChooseMM7Dialect(facts);
  const bool failed = !facts.error.empty();
  std::string head = "HTTP/";
  head += Version(facts.http11);
  if (dialect == Mm7Dialect::kPap) {
    head += " 202 Accepted";
  } else if (dialect == Mm7Dialect::kStandard && failed) {
    head += " 500 Internal Server Error";
  } else {
    head += " 200 OK";
  }
  head += "\r\nContent-Length: ";
  std::string tail = kCrLf;
  tail += dialect == Mm7Dialect::kPap ? "Content-Type: application/xml\r\n" : "Content-Type: text/xml\r\n";
  if (!facts.keepAlive) tail += "Connection: close\r\n";
  tail += kCrLf;
  const auto frame = [&](const std::string& body) { return head + std::to_string(body.size()) + tail + body; };

  const auto answerWith = [&](std::string_view error) {
    std::string body = DialectBody(dialect, facts, XmlText(error));
    if (facts.stripLineBreaks) RemoveLineBreaks(&body);
    return frame(body);
  };

  std::string answer = answerWith(facts.error);
  if (answer.size() <= kMaxMM7AnswerSize) return answer;
  // A long error text is cut to the longest start that lets the whole answer fit (never in
  // the middle of a UTF-8 character), so the Content-Length stays true.
  const auto characterStart = [&](size_t keep) {
    while (keep > 0 && (static_cast<unsigned char>(facts.error[keep]) & 0xC0) == 0x80) --keep;
    return keep;
  };
  size_t fits = 0;
  size_t tooLong = facts.error.size();
  while (tooLong - fits > 1) {
    const size_t middle = fits + (tooLong - fits) / 2;
    if (answerWith(facts.error.substr(0, middle)).size() <= kMaxMM7AnswerSize) {
      fits = middle;
    } else {
      tooLong = middle;
    }
  }
  answer = answerWith(facts.error.substr(0, characterStart(fits)));
  if (answer.size() <= kMaxMM7AnswerSize) return answer;
  // Only settings far longer than any real one get here: the body is cut, its length told
  // truly.
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  body.resize(body.size() - std::min(body.size(), answer.size() - kMaxMM7AnswerSize));
  return frame(body);
}

bool SendMM7Answer(int socket, void* tls, const Mm7AnswerFacts& facts) {
  const std::string answer = FormatMM7Answer(facts);
  WriteDebugLog(kLogTag, answer.c_str());
  return Send(socket, tls, answer);
}

std::string FormatMM7Forbidden(std::string_view reason, bool http11, bool keepAlive) {
  const std::string body = "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>"
                           "ERROR:  Connection not allowed." +
                           HTMLEscapeValue(RemoveControlBytes(reason)) + "</BODY></HTML>";
  return HtmlRefusal(" 403 Forbidden\r\n", body, http11, keepAlive);
}

std::string FormatMM7AuthRequired(bool http11, bool keepAlive) {
  return HtmlRefusal(" 401 Auth Required\r\nWWW-Authenticate: Basic realm=MM7\r\n",
                     "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation "
                     "Required</BODY></HTML>",
                     http11, keepAlive);
}

bool SendMM7Forbidden(int socket, void* tls, std::string_view reason, bool http11, bool keepAlive) {
  return Send(socket, tls, FormatMM7Forbidden(reason, http11, keepAlive));
}

bool SendMM7AuthRequired(int socket, void* tls, bool http11, bool keepAlive) {
  return Send(socket, tls, FormatMM7AuthRequired(http11, keepAlive));
}
