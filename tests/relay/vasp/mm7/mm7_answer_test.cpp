// The MM7 server's answers: each dialect's status line, framing and elements read back with
// the relay's own XML reader, the schema forms of message identifiers, hostile error texts,
// the size cap, and the access refusals byte for byte.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/text/xml_json_readers.h"
#include "relay/content/relay_xml.h"
#include "relay/vasp/mm7/mm7_answer.h"

namespace {

// Formats answers in memory from an Mm7AnswerFacts, cuts the text into an Answer with Split and
// checks the parts. Facts supplies a successful submission, and each test changes only the flags
// and texts it is about; setting an error turns the same facts into a refusal. Element and
// HasElement look inside the body, while attributes, namespaces and line ends are checked by
// searching the raw text. The last test sends answers through a socket pair and compares the bytes
// with the formatted ones.
struct Answer {
  std::string statusLine;
  std::string head;  // after the status line, up to the empty line
  std::string body;
};

// The text must contain a line end and an empty line. The head keeps the line end of its last
// header: for "S\r\nA: 1\r\n\r\nB" lineEnd is 1 and headEnd is 7, so six characters from position
// 3 give "A: 1\r\n".
Answer Split(const std::string& text) {
  Answer answer;
  const size_t lineEnd = text.find("\r\n");
  const size_t headEnd = text.find("\r\n\r\n");
  answer.statusLine = text.substr(0, lineEnd);
  answer.head = text.substr(lineEnd + 2, headEnd - lineEnd);
  answer.body = text.substr(headEnd + 4);
  return answer;
}

// Returns the content as it stands in the XML, with entities still escaped; tests that want the
// plain text decode it themselves. A missing element gives "(none)", which keeps it apart from an
// empty one.
std::string Element(const std::string& body, std::string_view path) {
  std::string_view content;
  if (!RelayFindXMLElement(path, 0, body, &content)) return "(none)";
  return std::string(content);
}

// Also true for an element without content, so a false result means that the element itself is
// absent.
bool HasElement(const std::string& body, std::string_view path) {
  std::string_view content;
  return RelayFindXMLElement(path, 0, body, &content);
}

// With no request kind set, these facts produce a SubmitRsp. The message id is always filled in,
// so a test that finds none in the answer shows that the formatter left it out.
Mm7AnswerFacts Facts() {
  Mm7AnswerFacts facts;
  facts.transactionId = "tx-1";
  facts.messageId = "20150212-10-1A2B3C4D@relay.example";
  return facts;
}

// Refusals show in different places: the standard dialect turns them into HTTP 500, while draft
// and MultiMedia answers keep 200 and PAP keeps 202, leaving the result to the body.
TEST(Mm7Answer, DialectChoiceAndFraming) {
  const struct {
    const char* name;
    void (*set)(Mm7AnswerFacts&);
    bool failed;
    const char* status;
    const char* type;
    const char* element;  // the answer element, found with the relay's reader
  } cases[] = {
      {"SubmitReq", [](Mm7AnswerFacts&) {}, false, "HTTP/1.1 200 OK", "text/xml", "SubmitRsp"},
      {"SubmitReq refused", [](Mm7AnswerFacts&) {}, true, "HTTP/1.1 500 Internal Server Error", "text/xml",
       "RSErrorRsp"},
      {"DeliverReq", [](Mm7AnswerFacts& f) { f.deliverReq = true; }, false, "HTTP/1.1 200 OK", "text/xml",
       "DeliverRsp"},
      {"DeliverReq refused", [](Mm7AnswerFacts& f) { f.deliverReq = true; }, true,
       "HTTP/1.1 500 Internal Server Error", "text/xml", "VASPErrorRsp"},
      {"DeliveryReportReq", [](Mm7AnswerFacts& f) { f.deliveryReport = true; }, false, "HTTP/1.1 200 OK",
       "text/xml", "DeliveryReportRsp"},
      {"ReadReplyReq", [](Mm7AnswerFacts& f) { f.readReport = true; }, false, "HTTP/1.1 200 OK", "text/xml",
       "ReadReplyRsp"},
      {"ReadReplyReq refused", [](Mm7AnswerFacts& f) { f.readReport = true; }, true,
       "HTTP/1.1 500 Internal Server Error", "text/xml", "RSErrorRsp"},
      {"deliverRequest", [](Mm7AnswerFacts& f) { f.draftDeliver = true; }, true, "HTTP/1.1 200 OK", "text/xml",
       "mm7:deliverResponse"},
      {"submitRequest", [](Mm7AnswerFacts& f) { f.draftSubmit = true; }, false, "HTTP/1.1 200 OK", "text/xml",
       "mm7:submitResponse"},
      {"MultiMediaDeliver", [](Mm7AnswerFacts& f) { f.multiMediaDeliver = true; }, true, "HTTP/1.1 200 OK",
       "text/xml", "MultiMediaDeliverResponse"},
      {"MultiMediaSubmit", [](Mm7AnswerFacts& f) { f.multiMediaSubmit = true; }, false, "HTTP/1.1 200 OK",
       "text/xml", "MultiMediaSubmitResponse"},
      {"PAP", [](Mm7AnswerFacts& f) { f.pap = true; }, false, "HTTP/1.1 202 Accepted", "application/xml",
       "push-response"},
      {"PAP refused", [](Mm7AnswerFacts& f) { f.pap = true; }, true, "HTTP/1.1 202 Accepted", "application/xml",
       "push-response"},
      // The first dialect in the choice order wins.
      {"MultiMedia before draft and PAP",
       [](Mm7AnswerFacts& f) { f.multiMediaSubmit = f.draftSubmit = f.pap = f.deliverReq = true; }, false,
       "HTTP/1.1 200 OK", "text/xml", "MultiMediaSubmitResponse"},
      {"draft before PAP", [](Mm7AnswerFacts& f) { f.draftDeliver = f.pap = true; }, false, "HTTP/1.1 200 OK",
       "text/xml", "mm7:deliverResponse"},
      {"PAP before standard", [](Mm7AnswerFacts& f) { f.pap = f.deliverReq = true; }, false,
       "HTTP/1.1 202 Accepted", "application/xml", "push-response"},
  };
  for (const auto& c : cases) {
    Mm7AnswerFacts facts = Facts();
    // Each case starts from fresh facts, so flags set by one row cannot change the dialect of the
    // next.
    c.set(facts);
    if (c.failed) facts.error = "No valid recipients";
    const std::string text = FormatMM7Answer(facts);
    const Answer answer = Split(text);
    EXPECT_EQ(answer.statusLine, c.status) << c.name;
    // The whole head is compared, so an added, missing or reordered header fails. The length is
    // counted from the body received, which ties the header to the bytes that follow it.
    EXPECT_EQ(answer.head, "Content-Length: " + std::to_string(answer.body.size()) + "\r\nContent-Type: " + c.type +
                               "\r\n")
        << c.name;
    EXPECT_TRUE(HasElement(answer.body, c.element)) << c.name << "\n" << answer.body;
  }
}

TEST(Mm7Answer, StandardSuccessAndFault) {
  Mm7AnswerFacts facts = Facts();
  facts.mm7Version = "6.8.0";
  std::string body = Split(FormatMM7Answer(facts)).body;
  EXPECT_EQ(Element(body, "Envelope/Header/TransactionID"), "tx-1");
  EXPECT_EQ(Element(body, "SubmitRsp/MM7Version"), "6.8.0");
  EXPECT_EQ(Element(body, "SubmitRsp/Status/StatusCode"), "1000");
  EXPECT_EQ(Element(body, "SubmitRsp/Status/StatusText"), "Success");
  EXPECT_EQ(Element(body, "SubmitRsp/MessageID"), "20150212-10-1A2B3C4D@relay.example");
  // Searched as raw text because Element returns content without the attributes of the tag.
  EXPECT_NE(body.find(std::string("<TransactionID xmlns=\"") + kMm7Schema12 + "\" env:mustUnderstand=\"1\">"),
            std::string::npos);
  EXPECT_FALSE(HasElement(body, "Fault"));

  // The message id stays set in the facts, so this second half shows that an error alone replaces
  // SubmitRsp with a fault and drops the identifier.
  facts.error = "Message quota exceeded or invalid recipient";
  body = Split(FormatMM7Answer(facts)).body;
  EXPECT_EQ(Element(body, "Fault/faultcode"), "env:Client");
  EXPECT_EQ(Element(body, "Fault/faultstring"), "Message quota exceeded or invalid recipient");
  // The error text appears twice, as faultstring and as Details, while StatusCode and StatusText
  // carry the general status used when the facts name no other.
  EXPECT_EQ(Element(body, "Fault/detail/RSErrorRsp/Status/StatusCode"), "4003");
  EXPECT_EQ(Element(body, "Fault/detail/RSErrorRsp/Status/StatusText"), "Unsupported Operation");
  EXPECT_EQ(Element(body, "Fault/detail/RSErrorRsp/Status/Details"), "Message quota exceeded or invalid recipient");
  EXPECT_FALSE(HasElement(body, "MessageID"));
}

// The schema decides between three forms: the id as given, the id with "@" written as "-x40x-" (40
// is the hexadecimal code of "@"), or no element. The upper-case row shows that the schema is
// recognised whatever its letter case, and an unknown schema leaves the id as given.
TEST(Mm7Answer, MessageIdFormBySchema) {
  const struct {
    const char* schema;
    const char* messageId;  // "(none)": no MessageID element
  } cases[] = {
      {"", "20150212-10-1A2B3C4D@relay.example"},
      {kMm7Schema12, "20150212-10-1A2B3C4D@relay.example"},
      {"HTTP://WWW.3GPP.ORG/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1",
       "20150212-10-1A2B3C4D-x40x-relay.example"},
      {kMm7Schema10, "(none)"},
      {kMm7DraftSchema, "(none)"},
      {"urn:some-other-schema", "20150212-10-1A2B3C4D@relay.example"},
  };
  for (const auto& c : cases) {
    Mm7AnswerFacts facts = Facts();
    facts.mm7Schema = c.schema;
    // The name and the rules are separate facts: the name becomes the namespace of the answer and
    // the rules shape the identifier. Both have to be set for a row to test what it says.
    facts.schemaRules = MM7SchemaRulesOf(c.schema);
    const std::string body = Split(FormatMM7Answer(facts)).body;
    EXPECT_EQ(Element(body, "SubmitRsp/MessageID"), c.messageId) << c.schema;
    if (*c.schema != '\0') {
      // The schema must come back exactly as received, so the upper-case spelling is matched but
      // not normalised.
      EXPECT_NE(body.find(std::string("<SubmitRsp xmlns=\"") + c.schema + "\">"), std::string::npos) << c.schema;
    }
  }
  // Reports and deliver answers never carry one.
  Mm7AnswerFacts report = Facts();
  report.deliveryReport = true;
  EXPECT_FALSE(HasElement(Split(FormatMM7Answer(report)).body, "MessageID"));
}

TEST(Mm7Answer, ServiceCodeOnlyInDeliverAnswersWithoutLineEnd) {
  Mm7AnswerFacts facts = Facts();
  facts.serviceCode = "SC-7";
  // The search covers the entire answer, head included, so a submission's answer must not mention
  // the service code anywhere.
  EXPECT_EQ(FormatMM7Answer(facts).find("ServiceCode"), std::string::npos);
  facts.deliverReq = true;
  facts.error = "Unsupported Operation";
  const std::string body = Split(FormatMM7Answer(facts)).body;
  // The line end comes before ServiceCode and none follows it: the closing tag of VASPErrorRsp
  // must stand directly after the element.
  EXPECT_NE(body.find("</Status>\r\n<ServiceCode>SC-7</ServiceCode></VASPErrorRsp>\r\n"), std::string::npos) << body;
}

// An ampersand that begins a reference is kept and a bare one is escaped, so "a&amp;b" is not
// turned into "a&amp;amp;b". An empty identifier is answered as "unknown".
TEST(Mm7Answer, TransactionIdentifier) {
  const struct {
    const char* received;
    const char* sent;
  } cases[] = {
      {"", "unknown"},
      {"abc-123", "abc-123"},
      {"a&amp;b&#38;c", "a&amp;b&#38;c"},  // already in XML form: as received
      {"a&b<c\"d", "a&amp;b&lt;c&quot;d"},  // could not have been read from well-formed XML
  };
  for (const auto& c : cases) {
    Mm7AnswerFacts facts = Facts();
    facts.transactionId = c.received;
    // Compared without decoding, since decoding would hide the difference between a kept reference
    // and a newly escaped character.
    EXPECT_EQ(Element(Split(FormatMM7Answer(facts)).body, "TransactionID"), c.sent) << c.received;
    facts.draftSubmit = true;
    EXPECT_EQ(Element(Split(FormatMM7Answer(facts)).body, "mm7:Transaction-ID"), c.sent) << c.received;
    // Leaves one dialect flag set for each check, although MultiMedia would be chosen before the
    // draft anyway.
    facts.draftSubmit = false;
    facts.multiMediaSubmit = true;
    EXPECT_EQ(Element(Split(FormatMM7Answer(facts)).body, "Transaction-ID"), c.sent) << c.received;
  }
}

TEST(Mm7Answer, ErrorTextsAreEscaped) {
  Mm7AnswerFacts facts = Facts();
  facts.error = "Invalid Recipient: <a&b>\"x\"\r\nInjected: 1";
  std::string body = Split(FormatMM7Answer(facts)).body;
  std::string faultstring = Element(body, "faultstring");
  // Decodes in place. The two spaces expected below stand for the CR and the LF, so the text after
  // them cannot begin a line of its own.
  DecodeXMLEntities(&faultstring);
  EXPECT_EQ(faultstring, "Invalid Recipient: <a&b>\"x\"  Injected: 1");
  // Looks at the complete body, so the second copy of the error in Details must be escaped as
  // well.
  EXPECT_EQ(body.find("<a&b>"), std::string::npos);

  // PAP puts the error into an attribute, where a raw quote would end the value early; the
  // expected text therefore has &quot; as well as &lt; and &amp;.
  facts.pap = true;
  body = Split(FormatMM7Answer(facts)).body;
  EXPECT_NE(body.find("desc=\"Invalid Recipient: &lt;a&amp;b&gt;&quot;x&quot;  Injected: 1\"/>"), std::string::npos)
      << body;
}

TEST(Mm7Answer, EarlyDraftForms) {
  Mm7AnswerFacts facts = Facts();
  facts.draftSubmit = true;
  facts.mm7Version = "5.3.0";
  facts.schemaRules = MM7SchemaRulesOf(kMm7Schema10);  // escaped form, even though 1-0 keeps it out of SubmitRsp
  std::string body = Split(FormatMM7Answer(facts)).body;
  // The path names no prefix although the answer writes mm7:submitResponse; the reader finds the
  // element either way.
  EXPECT_EQ(Element(body, "submitResponse/MM7-Version"), "5.3.0");
  EXPECT_EQ(Element(body, "submitResponse/Request-Status"), "1000");
  EXPECT_EQ(Element(body, "submitResponse/Status-Text"), "Success - OK");
  EXPECT_EQ(Element(body, "submitResponse/Message-ID"), "20150212-10-1A2B3C4D-x40x-relay.example");
  // The same namespace is declared twice, as the default and under the mm7 prefix, so both
  // prefixed and plain names belong to it.
  EXPECT_NE(body.find(std::string("<mm7:submitResponse xmlns=\"") + kMm7DraftNamespace + "\" xmlns:mm7=\"" +
                      kMm7DraftNamespace + "\">"),
            std::string::npos);

  facts.error = "No valid recipients";
  body = Split(FormatMM7Answer(facts)).body;
  EXPECT_EQ(Element(body, "submitResponse/Request-Status"), "4003");
  // Status-Text joins the general status and the error with " - "; on success the same place holds
  // "Success - OK".
  EXPECT_EQ(Element(body, "submitResponse/Status-Text"), "Unsupported Operation - No valid recipients");
  EXPECT_FALSE(HasElement(body, "Message-ID"));
}

TEST(Mm7Answer, MultiMediaForms) {
  Mm7AnswerFacts facts = Facts();
  facts.multiMediaSubmit = true;
  facts.mm7Version = "6.8.0";  // not used in this dialect
  facts.schemaRules = MM7SchemaRulesOf(kMm7Schema11);  // never escaped in this dialect
  std::string body = Split(FormatMM7Answer(facts)).body;
  // The version is fixed in this dialect: the 6.8.0 set above must not show.
  EXPECT_EQ(Element(body, "MultiMediaSubmitResponse/Version"), "5.3.0");
  EXPECT_EQ(Element(body, "MultiMediaSubmitResponse/Message-Type"), "MM7Submit.Res");
  EXPECT_EQ(Element(body, "MultiMediaSubmitResponse/Message-ID"), "20150212-10-1A2B3C4D@relay.example");
  EXPECT_EQ(Element(body, "MultiMediaSubmitResponse/Request-Status"), "1000");
  EXPECT_EQ(Element(body, "MultiMediaSubmitResponse/Request-Status-Text"), "OK");

  facts.error = "Message exceeds maximum allowed size";
  // The refusal is split whole, because the status line matters too: it stays 200 and only
  // Request-Status tells the provider of the failure.
  const Answer refused = Split(FormatMM7Answer(facts));
  EXPECT_EQ(refused.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(Element(refused.body, "Request-Status"), "4003");
  // The separator here is " -" with no space after it, unlike the " - " of the early draft.
  EXPECT_EQ(Element(refused.body, "Request-Status-Text"), "Unsupported request -Message exceeds maximum allowed size");
  EXPECT_FALSE(HasElement(refused.body, "Message-ID"));

  // Starts again from fresh facts, since the earlier ones still hold the submit flag and an error.
  Mm7AnswerFacts deliver = Facts();
  deliver.multiMediaDeliver = true;
  body = Split(FormatMM7Answer(deliver)).body;
  EXPECT_EQ(Element(body, "MultiMediaDeliverResponse/Message-Type"), "MM7Deliver.Res");
  EXPECT_FALSE(HasElement(body, "Message-ID"));
}

// A submission the account may not make as it stands (too many recipients) carries 2001
// "Operation restricted" in each dialect's status element.
TEST(Mm7Answer, RestrictedOperationInEachDialect) {
  const struct {
    const char* name;
    void (*set)(Mm7AnswerFacts&);
    const char* codePath;
    const char* textPath;
    const char* text;
  } cases[] = {
      {"standard", [](Mm7AnswerFacts&) {}, "Fault/detail/RSErrorRsp/Status/StatusCode",
       "Fault/detail/RSErrorRsp/Status/StatusText", "Operation restricted"},
      {"early draft", [](Mm7AnswerFacts& f) { f.draftSubmit = true; }, "submitResponse/Request-Status",
       "submitResponse/Status-Text", "Operation restricted - Too many recipients (at most 3)"},
      {"MultiMedia", [](Mm7AnswerFacts& f) { f.multiMediaSubmit = true; }, "Request-Status", "Request-Status-Text",
       "Operation restricted -Too many recipients (at most 3)"},
  };
  for (const auto& c : cases) {
    Mm7AnswerFacts facts = Facts();
    c.set(facts);
    facts.error = "Too many recipients (at most 3)";
    // Replaces the 4003 that a refusal carries when only the error text is set. The general text
    // changes with the code, so "Unsupported Operation" becomes "Operation restricted" in front of
    // the same error.
    facts.errorStatus = kMm7OperationRestricted;
    const std::string body = Split(FormatMM7Answer(facts)).body;
    EXPECT_EQ(Element(body, c.codePath), "2001") << c.name;
    EXPECT_EQ(Element(body, c.textPath), c.text) << c.name;
    EXPECT_FALSE(HasElement(body, "MessageID")) << c.name;
  }
}

TEST(Mm7Answer, PapForms) {
  Mm7AnswerFacts facts = Facts();
  facts.pap = true;
  facts.pushId = "push-42";
  // PAP follows the schema rules for the identifier although its answer names no MM7 schema: the
  // 1-1 rules give the "-x40x-" form below.
  facts.schemaRules = MM7SchemaRulesOf(kMm7Schema11);
  std::string body = Split(FormatMM7Answer(facts)).body;
  EXPECT_NE(body.find(std::string("<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP 2.0//EN\" \"") + kPap20Dtd + "\">"),
            std::string::npos);
  EXPECT_NE(body.find("<push-response push-id=\"push-42\">\r\n<response-result code=\"1000\" "
                      "message-id=\"20150212-10-1A2B3C4D-x40x-relay.example\"/>"),
            std::string::npos)
      << body;
  // An empty push id is answered as "unknown", like an empty transaction id. The refusal carries
  // code 2000 instead of the 4003 of the other dialects, and desc takes the place of message-id.
  facts.pushId = "";
  facts.error = "No valid recipients";
  body = Split(FormatMM7Answer(facts)).body;
  EXPECT_NE(body.find("<push-response push-id=\"unknown\">\r\n<response-result code=\"2000\" "
                      "desc=\"No valid recipients\"/>"),
            std::string::npos)
      << body;
}

// Runs for the standard and the PAP answer, as the two differ in body and content type.
TEST(Mm7Answer, LineBreaksStrippedFromBodyOnly) {
  for (bool pap : {false, true}) {
    Mm7AnswerFacts facts = Facts();
    facts.pap = pap;
    facts.stripLineBreaks = true;
    const std::string text = FormatMM7Answer(facts);
    const Answer answer = Split(text);
    EXPECT_EQ(answer.body.find_first_of("\r\n"), std::string::npos) << answer.body;
    // The head keeps its line ends, and Content-Length must be the size after stripping; a length
    // taken before it would make the client wait for bytes that never come.
    EXPECT_EQ(answer.head, "Content-Length: " + std::to_string(answer.body.size()) + "\r\nContent-Type: " +
                               (pap ? "application/xml" : "text/xml") + "\r\n");
  }
}

// The two flags act on different parts: http11 changes the version in the status line, and
// keepAlive set to false adds a Connection header after the others.
TEST(Mm7Answer, VersionAndConnectionClose) {
  Mm7AnswerFacts facts = Facts();
  facts.http11 = false;
  facts.keepAlive = false;
  const Answer answer = Split(FormatMM7Answer(facts));
  EXPECT_EQ(answer.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(answer.head, "Content-Length: " + std::to_string(answer.body.size()) +
                             "\r\nContent-Type: text/xml\r\nConnection: close\r\n");
}

TEST(Mm7Answer, LongErrorIsShortenedToFitTheCap) {
  Mm7AnswerFacts facts = Facts();
  // Every "&" grows to the five characters of "&amp;", so 6000 of them take 30000 bytes, and the
  // fault carries the error twice. The cap must therefore hold for the escaped size and not for
  // the length of the text given.
  const std::string error = "Invalid Recipient: " + std::string(6000, '&');
  facts.error = error;
  const std::string text = FormatMM7Answer(facts);
  EXPECT_LE(text.size(), kMaxMM7AnswerSize);
  const Answer answer = Split(text);
  // The length must be that of the shortened body, so it has to be worked out after the cut.
  EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "Content-Length: " + std::to_string(answer.body.size()));
  // The cut may fall only inside the error text; the closing tags must all remain.
  EXPECT_TRUE(answer.body.ends_with("</env:Envelope>\r\n"));
  std::string faultstring = Element(answer.body, "faultstring");
  DecodeXMLEntities(&faultstring);
  // A cut in the middle of an entity would leave something like "&am" after decoding, which is not
  // a beginning of the original text.
  EXPECT_TRUE(error.starts_with(faultstring));
  // An empty string would pass the check above, so this demands that a useful part of the error is
  // left.
  EXPECT_GT(faultstring.size(), 500u);
}

TEST(Mm7Answer, AccessRefusals) {
  const std::string forbiddenBody =
      "<HTML><HEAD><TITLE>Connection not allowed</TITLE></HEAD><BODY>ERROR:  Connection not allowed.SSL/TLS is "
      "required for MM7 connections</BODY></HTML>";
  // The reason follows "allowed." without a space. Content-Length counts the HTML alone: the line
  // end sent after it is not included, here and in the 401 answer.
  EXPECT_EQ(FormatMM7Forbidden("SSL/TLS is required for MM7 connections", true, true),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " +
                std::to_string(forbiddenBody.size()) + "\r\n\r\n" + forbiddenBody + "\r\n");
  const std::string authBody =
      "<HTML><HEAD><TITLE>Authorisation Required</TITLE></HEAD><BODY>Authorisation Required</BODY></HTML>";
  // With both flags false the answer is HTTP/1.0 and ends its head with Connection: close.
  EXPECT_EQ(FormatMM7AuthRequired(false, false),
            "HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=MM7\r\nContent-Type: text/html\r\n"
            "Content-Length: " +
                std::to_string(authBody.size()) + "\r\nConnection: close\r\n\r\n" + authBody + "\r\n");
  // The account name comes from the request: it cannot add markup or lines.
  const std::string refused = FormatMM7Forbidden("Access not allowed for account <b>x\r\ny from IP address 10.0.0.1",
                                                 true, true);
  // Here CR and LF are removed and not turned into spaces, so "x\r\ny" becomes "xy", and the tag
  // around b arrives escaped.
  EXPECT_NE(refused.find("allowed.Access not allowed for account &lt;b&gt;xy from IP address 10.0.0.1</BODY>"),
            std::string::npos)
      << refused;
}

TEST(Mm7Answer, SentAsFormatted) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  Mm7AnswerFacts facts = Facts();
  facts.deliverReq = true;
  ASSERT_TRUE(SendMM7Answer(sockets[0], nullptr, facts));
  ASSERT_TRUE(SendMM7AuthRequired(sockets[0], nullptr, true, true));
  ASSERT_TRUE(SendMM7Forbidden(sockets[0], nullptr, "no", true, false));
  // The writing end must be closed before reading: otherwise read would wait for more data after
  // the last answer and the loop would never finish.
  close(sockets[0]);
  std::string received;
  char buffer[4096];
  ssize_t got;
  while ((got = read(sockets[1], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(got));
  close(sockets[1]);
  // All three answers were sent before the first read, so the stream must be their texts in
  // sending order with nothing between them or after the last.
  EXPECT_EQ(received, FormatMM7Answer(facts) + FormatMM7AuthRequired(true, true) + FormatMM7Forbidden("no", true, false));
}

}  // namespace
