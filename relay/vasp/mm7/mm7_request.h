// Reading of the requests providers post to "/mm7": the method and content type, the SOAP
// part and the content part of a multipart request, the kind and dialect, the transaction
// identifier, the recipients, the PAP push identifier, and the message and report fields.
// Bytes in, a record out: nothing here reads settings, files or the clock.
//
// Subtle: the request is untrusted. Every search is bounded by the view it is given, values
// are cut to fixed sizes, and the recipient walks read the text once, so a request with a
// million recipients costs time in proportion to its size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "relay/vasp/mm7/mm7_answer.h"  // Mm7Dialect

enum class Mm7Kind { kUnknown, kDeliveryReport, kReadReport, kDeliver, kSubmit, kPap };

struct Mm7Request {
  std::string error;  // the first refusal found; empty when the request was read
  Mm7Kind kind = Mm7Kind::kUnknown;
  Mm7Dialect dialect = Mm7Dialect::kStandard;
  bool deliverReq = false;  // a standard DeliverReq (answered DeliverRsp / VASPErrorRsp)
  bool multipart = false;
  std::string transactionId;  // TransactionID, else Transaction-ID; at most 250 characters
  std::string_view soap;      // the SOAP part (its MIME headers included), or the text/xml body
  std::string_view content;   // the content part with its MIME headers; empty for text/xml
  size_t contentSize = 0;     // from the content part's start to the end of the request
  bool oneLine = false;       // the SOAP envelope holds no line break before further text
  std::vector<std::string> recipients;  // "TO: " ... entries, PAP addresses unprefixed
  std::string pushId;         // PAP push-id, at most 250 characters
  // Where the multipart boundaries were found (offsets into the request), for debug lines.
  std::string delimiter;
  size_t soapStart = 0, contentStart = 0, closingAt = 0;
};

// Reads the request (headers and body); headerLength is where the body starts.
Mm7Request ReadMM7Request(std::string_view request, size_t headerLength);

// The message values of a submission (SOAP elements, or the PAP content part's header lines).
struct Mm7MessageFields {
  std::string transactionId;
  std::string vaspId;    // at most 150 characters
  std::string sender;    // at most 250, entities decoded
  std::string messageClass, priority, deliveryReport, readReply;  // at most 100 each
  std::string subject;   // at most 250, entities decoded
  std::string applicId, replyApplicId, auxApplicInfo;  // at most 100 each
};
Mm7MessageFields ReadMM7MessageFields(const Mm7Request& request);
// The sender a submission names: SenderAddress (markup stripped), else Sender, else From,
// entities decoded, at most 250 characters; for PAP the content part's "From:" line.
std::string Mm7SubmissionSender(const Mm7Request& request);

// The values of a delivery or read report (SOAP elements, or for PAP the content part's
// "Message-ID:", "To:" and "X-MMS-Status:" lines).
struct Mm7ReportFields {
  std::string sender;     // at most 250, markup stripped, entities decoded
  std::string recipient;  // at most 150, markup stripped, entities decoded
  std::string messageId;  // at most 250
  std::string status;     // at most 150
  std::string applicId, replyApplicId, auxApplicInfo;  // at most 100 each
};
Mm7ReportFields ReadMM7ReportFields(const Mm7Request& request);

// The content part's MIME header block (up to its empty line) of a PAP request, and its
// "X-MMS-Message-Type:" value.
std::string Mm7PapMessageType(const Mm7Request& request);
