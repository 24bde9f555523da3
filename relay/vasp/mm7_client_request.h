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

#include "relay/vasp/mm7_exchange.h"

// The namespace of the default MM7 schema (3GPP TS 23.140, release 5, 1-2).
inline constexpr char kDefaultMM7Schema[] =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";

// The request kinds are the exchange's (MM7RequestKind); their element names:
// "DeliverReq", "SubmitReq", "DeliveryReportReq", "ReadReplyReq".
const char* MM7RequestKindName(MM7RequestKind kind);

// The request for a message type (X-Mms-Message-Type value): m-delivery-ind (0x86) a
// DeliveryReportReq, m-read-rec-ind and m-read-orig-ind (0x87, 0x88) a ReadReplyReq; any other
// DeliverReq when forced, else SubmitReq when forced, else DeliverReq for m-retrieve-conf
// (0x84) and SubmitReq for the rest.
MM7RequestKind ChooseMM7RequestKind(uint8_t messageType, bool mm7DeliverReq, bool mm7SubmitReq);

// What the MM7Schema namespace says about the peer (compared ignoring case).
struct MM7SchemaClass {
  bool early = false;          // REL-5-MM7-1-0 / 1-1: escaped IDs, no '+', only true flags
  bool timeStamp = false;      // REL-5-MM7-1-4 / REL-6-MM7-1-1: TimeStamp in DeliveryReportReq
  bool applicationId = false;  // REL-6-MM7-1-<n>, n >= 4: ApplicID, ReplyApplicID, AuxApplicInfo
};
MM7SchemaClass ClassifyMM7Schema(std::string_view schema);

// The route settings that shape a request (VASP.INI [VASP] of the route, as loaded).
struct MM7ClientSettings {
  std::string routeName;
  std::string server;  // host[:port][/path]; a leading "http://" or "https://" is dropped
  std::string userName;
  std::string password;
  std::string mm7Version = "5.5.0";
  std::string mm7Schema = kDefaultMM7Schema;
  std::string nsSoapEnvelope = "env";
  std::string nsXmlSchema;
  std::string nsXmlSchemaInstance;
  std::string nsMm7;
  std::string nsMm7TransactionId;  // empty: nsMm7
  bool mm7DeliverReq = false;
  bool mm7SubmitReq = false;
  bool firstHop = false;
  std::string senderAddress;
  bool forceSenderAddress = false;
  bool embedSenderAddress = false;
  bool supportCc = true;
  bool forceBcc = false;
  int shortCodeMaxLength = -1;  // -1: [ORLIX] ShortCodeMaxLength
  std::string vaspId;
  std::string vasId;
  std::string serviceCode;
  std::string messageClass;
  std::string chargedParty;
  bool reverseCharging = false;
  bool forceSubjectHeader = false;
  bool singleLevelMultipart = false;
  bool stripWhiteSpace = false;
  std::string extraHeader;  // as typed: "\r" and "\n" sequences become line ends
  bool useKeepAlive = true;
  // [AdditionalSettings] lines in section order (key, value).
  std::vector<std::pair<std::string, std::string>> additionalSettings;
};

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

// Builds the request for a batch; result says whether it can be sent. The head carries an
// Authorization line when userName is set (which raises a stored Digest nonce count). Writes
// the head (and, with [ORLIX] DebugFull, the body) to the debug log, secrets masked.
MM7ClientRequest BuildMM7ClientRequest(const MM7ClientSettings& settings, const MM7ClientBatch& batch);

// The HTTP head for a built request, made again for a retry after a Digest challenge (a new
// Authorization line), written to the debug log the same way.
std::string BuildMM7RequestHead(const MM7ClientSettings& settings, const MM7ClientRequest& request);
