// The MM7 requests the relay sends to its outbound routes (SOAP 1.1 over HTTP): DeliverReq
// or SubmitReq carrying a queued message as multipart/related, DeliveryReportReq and
// ReadReplyReq carrying a report as plain text/xml; with the HTTP head that goes before them.
// The exchange (mm7_exchange.h) sends what is built here and reads the answer.
//
// Subtle: every value that reaches the XML comes from a message, a peer or a settings file,
// so every text value (addresses of all kinds, subject, identifiers, [AdditionalSettings]
// values) is entity-escaped; an [AdditionalSettings] key that is not an XML name is left out
// rather than allowed to open markup of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "relay/vasp/mm7/mm7_exchange.h"
#include "relay/vasp/vasp_route_settings.h"

// The request kinds are the exchange's (MM7RequestKind); their element names:
// "DeliverReq", "SubmitReq", "DeliveryReportReq", "ReadReplyReq".
const char* MM7RequestKindName(MM7RequestKind kind);

// The request for a message type (X-Mms-Message-Type value): m-delivery-ind (0x86) a
// DeliveryReportReq, m-read-rec-ind and m-read-orig-ind (0x87, 0x88) a ReadReplyReq; any other
// DeliverReq when forced, else SubmitReq when forced, else DeliverReq for m-retrieve-conf
// (0x84) and SubmitReq for the rest.
MM7RequestKind ChooseMM7RequestKind(uint8_t messageType, bool mm7DeliverReq, bool mm7SubmitReq);

// One batch of one queue entry.
struct MM7ClientBatch {
  std::span<const unsigned char> pdu;  // the stored binary MMS
  std::string messageId;               // [Routing] MessageID (or the generated one)
  std::string routingSender;           // with "/TYPE=PLMN" when it is a bare number
  std::vector<std::string> recipients;        // the batch, addresses without "/TYPE="
  std::vector<std::string> headerRecipients;  // "TO:", "CC:", "BCC:" entries of the message
};

enum class MM7BuildResult {
  kBuilt,
  kInvalidMessageFormat,  // no Content-Type in the message: refuse the batch for good
  kDecodeError,           // the content could not be turned into MIME: connection error
  kMemoryError,           // no room for the request: connection error
};
// "Invalid Message Format", "MM7 - error decoding message", "MM7 - memory allocation error"
// (empty for kBuilt).
const char* MM7BuildResultText(MM7BuildResult result);

// The stored message's content as a WSP multipart entry (the length of the Content-Type
// value and of the rest as uintvars, that value, the rest): what WSPDecodeFile and
// WSPDecodeFileToFormData take. kInvalidMessageFormat without a Content-Type field.
MM7BuildResult MM7ContentEntry(std::span<const unsigned char> pdu, std::vector<unsigned char>* entry);

// The X-Mms-Subject of the stored message in UTF-8 (a text, or an encoded string converted
// from its charset), cut to 149 bytes; found says the field was there with a value.
std::string MM7SubjectText(std::span<const unsigned char> pdu, bool* found);

struct MM7ClientRequest {
  MM7BuildResult result = MM7BuildResult::kBuilt;
  MM7RequestKind kind = MM7RequestKind::kSubmitReq;
  std::string hostPort;       // the Host line: host[:port] of Server as configured
  std::string path;           // the request path without its leading '/'

  std::string transactionId;  // 16 upper-case hex digits
  std::string boundary;       // multipart boundary (DeliverReq, SubmitReq)
  std::string xml;            // the SOAP envelope
  std::string body;           // what follows the head: the XML, or the multipart body
  std::string head;           // the HTTP head, empty line included
  bool deliveryReportAsked = false;  // X-Mms-Delivery-Report Yes
  std::string subject;        // the subject as sent (for non-delivery reports)
  std::string applicId;       // X-Mms-Applic-ID text (kept for DeliverReq reports)
  std::string replyApplicId;  // X-Mms-Reply-Applic-ID text
};

// Builds the request of a batch for the route (its name and loaded settings); result says
// whether it can be sent. The head carries an Authorization line when UserName is set (which
// raises a stored Digest nonce count). Writes the head (and, with [ORLIX] DebugFull, the
// body) to the debug log, secrets masked.
MM7ClientRequest BuildMM7ClientRequest(std::string_view route, const VaspRouteSettings& settings,
                                       const MM7ClientBatch& batch);

// The HTTP head for a built request, made again for a retry after a Digest challenge (a new
// Authorization line), written to the debug log the same way.
std::string BuildMM7RequestHead(std::string_view route, const VaspRouteSettings& settings,
                                const MM7ClientRequest& request);

// The Subject field of a stored binary MMS as UTF-8 text (a plain text, or an encoded string
// converted from its charset; at most 149 bytes); found says a Subject with a value of more
// than one octet was there.
std::string ReadStoredMmsSubject(std::span<const unsigned char> pdu, bool* found);

// A route's ExtraHeader as request head lines, each ended by CR LF (empty when it has none);
// an empty line inside, which would end the head early, is taken out.
std::string ExtraHeaderLines(std::string_view extraHeader);

// A UTC time as the MM7 documents write it: "YYYY-MM-DDThh:mm:ssZ".
std::string MM7UtcDateTime(const LocalTime& utc);

// Pieces of the request the MM7 dialect branches (mm7_dialects.h) build on.
struct WspMimeEntry;

// The header values of the stored message a request carries.
struct MM7MessageFacts {
  std::string subject;          // as sent, not escaped (translated default, sender embedded)
  bool writeSubject = false;    // a Subject is written
  unsigned char priority = 0;   // X-Mms-Priority value octet, 0 when absent
  unsigned char messageClass = 0;
  unsigned char deliveryReport = 0;  // 0x80 yes, 0x81 no
  unsigned char readReport = 0;
};
MM7MessageFacts ReadMM7MessageFacts(const VaspRouteSettings& settings, const MM7ClientBatch& batch);
// The sender a request names: the routing sender, or SenderAddress when forced or missing;
// empty for a "VASP:" sender.
std::string MM7RequestSender(const VaspRouteSettings& settings, const MM7ClientBatch& batch);
// An address element on one line (RFC2822Address, ShortCode or Number), value escaped.
std::string MM7AddressElement(const VaspRouteSettings& settings, std::string_view address);
// The text as XML content: '&', '<', '>' as entities, control bytes but tab as blanks.
std::string MM7XmlText(std::string_view text);
// "Low", "Normal", "High"; "Personal", "Advertisement", "Informational", "Auto"; null else.
const char* MM7PriorityWord(unsigned char value);
const char* MM7MessageClassWord(unsigned char value);
// The stored message's content as MIME (wrapped in boundary when it is not empty). kBuilt,
// or why it cannot be sent. logSteps writes the conversion's debug lines.
MM7BuildResult ConvertMM7Content(std::span<const unsigned char> pdu, std::string_view boundary, bool logSteps,
                                 WspMimeEntry* out);
std::string NewMM7Boundary();
// Host[:port] and path (without its leading '/') of the route's Server, bytes that would
// break the request line or a header dropped.
void MM7RequestTarget(const VaspRouteSettings& settings, std::string* hostPort, std::string* path);

// The multipart/related body: the XML part under contentId, then the content (its own part,
// or wrapped in the request's boundary already when singleLevelMultipart).
std::string MM7MultipartBody(std::string_view boundary, std::string_view contentId, std::string_view xml,
                             const WspMimeEntry& content, bool singleLevelMultipart);
