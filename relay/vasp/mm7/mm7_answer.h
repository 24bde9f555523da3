// The MM7 server's answers: the small HTML refusals of the access checks (403, 401) and the
// one answer per request in the dialect the request was written in (standard MM7, the early
// Release 5 draft, the MultiMedia messages, or a PAP 2.0 push response).
//
// Subtle: error texts and message identifiers are XML-escaped before they are inserted, since
// a refusal may quote the provider's own input; the transaction identifier and the push
// identifier are sent back as the request held them (already in XML form), touched only where
// they could not have come from a well-formed request.
#pragma once

#include <string>
#include <string_view>

// Namespaces of the answers and of the account's MM7Schema setting.
inline constexpr const char* kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kSoapSecondNamespace = "http://schemas.xmlsoap.org/soap/soap-envelope";
inline constexpr const char* kXmlSchemaInstance1999 = "http://www.w3.org/1999/XMLSchema-instance";
inline constexpr const char* kXmlSchema1999 = "http://www.w3.org/1999/XMLSchema";
inline constexpr const char* kMm7DraftNamespace = "http://www.3gpp.org/MMS/Rel5/MM7";
inline constexpr const char* kMm7DraftSchema = "http://www.3gpp.org/MMS/Rel5/MM7/v0.09";
inline constexpr const char* kMm7Schema10 =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-0";
inline constexpr const char* kMm7Schema11 =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-1";
inline constexpr const char* kMm7Schema12 =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";
inline constexpr const char* kPap20Dtd = "http://www.wapforum.org/DTD/pap_2.0.dtd";
inline constexpr const char* kDefaultMm7Version = "5.5.0";

// What an account's MM7Schema decides about message identifiers sent to the provider.
struct Mm7SchemaRules {
  bool submitRspCarriesMessageId = true;  // a SubmitRsp names the new message's identifier
  bool escapedIdentifiers = false;        // identifiers pass through EscapeIdentifier (and back)
};
// The rules of a schema value (compared without regard to case with the known namespaces;
// any other value, the empty one included, is REL-5-MM7-1-2's).
Mm7SchemaRules MM7SchemaRulesOf(std::string_view schema);

// The dialect of an answer.
enum class Mm7Dialect { kStandard, kEarlyDraft, kMultiMedia, kPap };

// The MM7 status of an error answer (3GPP TS 23.140): most refusals are 4003; a request the
// account may not make as it stands (too many recipients) is 2001; a message that could not be
// kept now is 4006, which peers try again.
struct Mm7ErrorStatus {
  std::string_view code;
  std::string_view text;
};
inline constexpr Mm7ErrorStatus kMm7UnsupportedOperation{"4003", "Unsupported Operation"};
inline constexpr Mm7ErrorStatus kMm7OperationRestricted{"2001", "Operation restricted"};
// A message the relay cannot keep now (a full disk, an unwritable queue): the peer tries again.
inline constexpr Mm7ErrorStatus kMm7ServiceUnavailable{"4006", "Service Unavailable"};
// A report on a message the relay does not know, or that did not go out over the provider's route.
inline constexpr Mm7ErrorStatus kMm7MessageIdNotFound{"2005", "Message ID Not found"};

// Everything an answer is made of, as the MM7 server found it.
struct Mm7AnswerFacts {
  // What the request was (several may be set; the dialect is chosen in the order below).
  bool multiMediaDeliver = false;  // MultiMediaDeliver
  bool multiMediaSubmit = false;   // MultiMediaSubmit
  bool draftDeliver = false;       // deliverRequest
  bool draftSubmit = false;        // submitRequest
  bool pap = false;                // a push-message tag
  bool deliverReq = false;         // the standard DeliverReq
  bool deliveryReport = false;     // DeliveryReportReq
  bool readReport = false;         // ReadReplyReq

  std::string_view error;          // empty on success
  Mm7ErrorStatus errorStatus = kMm7UnsupportedOperation;  // the status an error answer carries
  std::string_view transactionId;  // as read from the request; empty: "unknown"
  std::string_view messageId;      // a new submission's external identifier; empty for reports
  std::string_view pushId;         // PAP push-id; empty: "unknown"

  std::string_view mm7Version = kDefaultMm7Version;  // the account's MM7Version
  std::string_view mm7Schema;                         // the account's MM7Schema; empty: 1-2
  std::string_view serviceCode;                       // the account's ServiceCode
  Mm7SchemaRules schemaRules;                         // MM7SchemaRulesOf(mm7Schema)

  // Every CR and LF removed from the body (StripWhiteSpace, or a one-line request envelope).
  bool stripLineBreaks = false;
  bool http11 = true;     // the status line says 1.1, else 1.0
  bool keepAlive = true;  // false: "Connection: close"
};

// The largest answer, head and body together.
constexpr size_t kMaxMM7AnswerSize = 8191;

// The dialect the facts ask for: MultiMedia deliver or submit, early-draft deliver or submit,
// PAP, otherwise standard.
Mm7Dialect ChooseMM7Dialect(const Mm7AnswerFacts& facts);

// The whole answer, HTTP head and body, at most kMaxMM7AnswerSize characters (a long error
// text is shortened so that the Content-Length stays true).
std::string FormatMM7Answer(const Mm7AnswerFacts& facts);
// Sends FormatMM7Answer with one SendData and logs it under "ProcessMM7Request". False when
// the send failed.
bool SendMM7Answer(int socket, void* tls, const Mm7AnswerFacts& facts);

// The access refusals: 403 with the reason behind "ERROR:  Connection not allowed." (for
// example "SSL/TLS is required for MM7 connections"), and 401 asking for Basic credentials in
// the realm MM7. The Content-Length counts the body without the CR LF that ends it.
std::string FormatMM7Forbidden(std::string_view reason, bool http11, bool keepAlive);
std::string FormatMM7AuthRequired(bool http11, bool keepAlive);
bool SendMM7Forbidden(int socket, void* tls, std::string_view reason, bool http11, bool keepAlive);
bool SendMM7AuthRequired(int socket, void* tls, bool http11, bool keepAlive);
