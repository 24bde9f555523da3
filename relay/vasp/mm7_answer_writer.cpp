// The answers of the MM7 server.
#include "relay/vasp/mm7_answer_writer.h"

#include "relay/content/mm7_recipients.h"

namespace {

constexpr char kSoapEnvelope[] = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr char kSoapEncoding[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kSecondSoap[] = "http://schemas.xmlsoap.org/soap/soap-envelope";
constexpr char kSchemaInstance1999[] = "http://www.w3.org/1999/XMLSchema-instance";
constexpr char kSchema1999[] = "http://www.w3.org/1999/XMLSchema";
constexpr char kDraftMm7[] = "http://www.3gpp.org/MMS/Rel5/MM7";
constexpr char kPapDtd[] = "http://www.wapforum.org/DTD/pap_2.0.dtd";
constexpr size_t kAnswerMax = 8191;

struct Body {
  std::string text;
  void Line(std::string_view line) {
    text += line;
    text += "\r\n";
  }
};

std::string TransactionId(const Mm7AnswerInput& in) { return in.transactionId.empty() ? "unknown" : in.transactionId; }

std::string SentIdentifier(const Mm7AnswerInput& in) {
  return EscapeXmlText(in.escapedIdentifiers ? EscapeIdentifier(in.messageId) : in.messageId);
}

bool IsSubmission(const Mm7AnswerInput& in) { return in.kind == Mm7Kind::kSubmit || in.kind == Mm7Kind::kPap; }

std::string Standard(const Mm7AnswerInput& in, const char** status) {
  const bool failed = !in.error.empty();
  const std::string error = EscapeXmlText(in.error);
  const std::string schema = EscapeXmlText(in.schema);
  std::string element;
  if (failed) {
    element = in.deliverReq ? "VASPErrorRsp" : "RSErrorRsp";
  } else if (in.kind == Mm7Kind::kReadReport) {
    element = "ReadReplyRsp";
  } else if (in.kind == Mm7Kind::kDeliveryReport) {
    element = "DeliveryReportRsp";
  } else if (in.deliverReq) {
    element = "DeliverRsp";
  } else {
    element = "SubmitRsp";
  }
  Body b;
  b.Line("<?xml version=\"1.0\" ?>");
  b.Line(std::string("<env:Envelope xmlns:env=\"") + kSoapEnvelope + "\">");
  b.Line("<env:Header>");
  b.Line("<TransactionID xmlns=\"" + schema + "\" env:mustUnderstand=\"1\">" + TransactionId(in) + "</TransactionID>");
  b.Line("</env:Header>");
  b.Line("<env:Body>");
  if (failed) {
    b.Line("<env:Fault>");
    b.Line("<faultcode>env:Client</faultcode>");
    b.Line("<faultstring>" + error + "</faultstring>");
    b.Line("<detail>");
  }
  b.Line("<" + element + " xmlns=\"" + schema + "\">");
  b.Line("<MM7Version>" + EscapeXmlText(in.version) + "</MM7Version>");
  b.Line("<Status>");
  if (failed) {
    b.Line("<StatusCode>4003</StatusCode>");
    b.Line("<StatusText>Unsupported Operation</StatusText>");
    b.Line("<Details>" + error + "</Details>");
  } else {
    b.Line("<StatusCode>1000</StatusCode>");
    b.Line("<StatusText>Success</StatusText>");
  }
  b.Line("</Status>");
  if (in.deliverReq && !in.serviceCode.empty()) b.text += "<ServiceCode>" + EscapeXmlText(in.serviceCode) + "</ServiceCode>";
  if (!failed && IsSubmission(in) && !in.deliverReq && in.kind != Mm7Kind::kDeliver && !in.messageId.empty() &&
      in.messageIdInSubmitRsp) {
    b.Line("<MessageID>" + SentIdentifier(in) + "</MessageID>");
  }
  b.Line("</" + element + ">");
  if (failed) {
    b.Line("</detail>");
    b.Line("</env:Fault>");
  }
  b.Line("</env:Body>");
  b.Line("</env:Envelope>");
  *status = failed ? "500 Internal Server Error" : "200 OK";
  return b.text;
}

std::string Draft(const Mm7AnswerInput& in) {
  const bool deliver = in.kind == Mm7Kind::kDeliver;
  const char* name = deliver ? "mm7:deliverResponse" : "mm7:submitResponse";
  Body b;
  b.Line("<?xml version='1.0' encoding='UTF-8'?>");
  b.Line(std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelope + "\" xmlns:xsi=\"" + kSchemaInstance1999 +
         "\" xmlns:env=\"" + kSecondSoap + "\" xmlns:xsd=\"" + kSchema1999 + "\">");
  b.Line("<SOAP-ENV:Header>");
  b.Line(std::string("<mm7:Transaction-ID xmlns:mm7=\"") + kDraftMm7 + "\" SOAP-ENV:mustUnderstand=\"1\">" +
         TransactionId(in) + "</mm7:Transaction-ID>");
  b.Line("</SOAP-ENV:Header>");
  b.Line("<SOAP-ENV:Body>");
  b.Line(std::string("<") + name + " xmlns=\"" + kDraftMm7 + "\" xmlns:mm7=\"" + kDraftMm7 + "\">");
  b.Line("<MM7-Version>" + EscapeXmlText(in.version) + "</MM7-Version>");
  if (in.error.empty()) {
    b.Line("<Request-Status>1000</Request-Status>");
    b.Line("<Status-Text>Success - OK</Status-Text>");
    if (!deliver && !in.messageId.empty()) b.Line("<Message-ID>" + SentIdentifier(in) + "</Message-ID>");
  } else {
    b.Line("<Request-Status>4003</Request-Status>");
    b.Line("<Status-Text>Unsupported Operation - " + EscapeXmlText(in.error) + "</Status-Text>");
  }
  b.Line(std::string("</") + name + ">");
  b.Line("</SOAP-ENV:Body>");
  b.Line("</SOAP-ENV:Envelope>");
  return b.text;
}

std::string MultiMedia(const Mm7AnswerInput& in) {
  const bool deliver = in.kind == Mm7Kind::kDeliver;
  const std::string name = deliver ? "MultiMediaDeliverResponse" : "MultiMediaSubmitResponse";
  const std::string type = deliver ? "MM7Deliver.Res" : "MM7Submit.Res";
  Body b;
  b.Line("<?xml version='1.0' encoding='UTF-8'?>");
  b.Line(std::string("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kSoapEnvelope + "\" xmlns:xsi=\"" + kSchemaInstance1999 +
         "\" xmlns:xsd=\"" + kSchema1999 + "\">");
  b.Line("<SOAP-ENV:Header>");
  b.Line(std::string("<MM7Header SOAP-ENV:encodingStyle=\"") + kSoapEncoding + "\" xmlns:ns1=\"urn:xml-MM7Header\">");
  b.Line("<Transaction-ID xsi:type=\"xsd:string\">" + TransactionId(in) + "</Transaction-ID>");
  b.Line("</MM7Header>");
  b.Line("</SOAP-ENV:Header>");
  b.Line("<SOAP-ENV:Body>");
  b.Line("<" + name + " SOAP-ENV:encodingStyle=\"" + kSoapEncoding + "\" xmlns=\"urn:" +
         (deliver ? "MM7Deliver.Res" : "MM7Submit.Res") + "\">");
  b.Line("<Version xsi:type=\"xsd:string\">5.3.0</Version>");
  b.Line("<Message-Type xsi:type=\"xsd:string\">" + type + "</Message-Type>");
  if (!in.error.empty()) {
    b.Line("<Request-Status xsi:type=\"xsd:string\">4003</Request-Status>");
    b.Line("<Request-Status-Text xsi:type=\"xsd:string\">Unsupported request -" + EscapeXmlText(in.error) +
           "</Request-Status-Text>");
  } else {
    if (!deliver && !in.messageId.empty()) {
      b.Line("<Message-ID xsi:type=\"xsd:string\">" + EscapeXmlText(in.messageId) + "</Message-ID>");
    }
    b.Line("<Request-Status xsi:type=\"xsd:string\">1000</Request-Status>");
    b.Line("<Request-Status-Text xsi:type=\"xsd:string\">OK</Request-Status-Text>");
  }
  b.Line("</" + name + ">");
  b.Line("</SOAP-ENV:Body>");
  b.Line("</SOAP-ENV:Envelope>");
  return b.text;
}

std::string Pap(const Mm7AnswerInput& in) {
  Body b;
  b.Line("<?xml version=\"1.0\"?>");
  b.Line(std::string("<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"") + kPapDtd + "\">");
  b.Line("<pap>");
  b.Line("<push-response push-id=\"" + EscapeXmlText(in.pushId.empty() ? "unknown" : in.pushId) + "\">");
  if (!in.error.empty()) {
    b.Line("<response-result code=\"2000\" desc=\"" + EscapeXmlText(in.error) + "\"/>");
  } else {
    b.Line("<response-result code=\"1000\" message-id=\"" + SentIdentifier(in) + "\"/>");
  }
  b.Line("</push-response>");
  b.Line("</pap>");
  return b.text;
}

}  // namespace

std::string EscapeXmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    }
  }
  return out;
}

std::string WriteMm7Answer(const Mm7AnswerInput& in) {
  const char* status = "200 OK";
  std::string body;
  bool pap = false;
  if (in.dialect == Mm7Dialect::kMultiMedia) {
    body = MultiMedia(in);
  } else if (in.dialect == Mm7Dialect::kDraft) {
    body = Draft(in);
  } else if (in.dialect == Mm7Dialect::kPap) {
    body = Pap(in);
    status = "202 Accepted";
    pap = true;
  } else {
    body = Standard(in, &status);
  }
  if (in.stripLineBreaks) std::erase_if(body, [](char c) { return c == '\r' || c == '\n'; });
  std::string text = std::string("HTTP/") + (in.http11 ? "1.1 " : "1.0 ") + status + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += pap ? "Content-Type: application/xml\r\n" : "Content-Type: text/xml\r\n";
  if (!in.keepAlive) text += "Connection: close\r\n";
  text += "\r\n";
  text += body;
  if (text.size() > kAnswerMax) text.resize(kAnswerMax);
  return text;
}
