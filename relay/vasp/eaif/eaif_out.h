// eaif/: the EAIF route of the VASP queue: each batch posted as a binary MMS, and the answer read.
// The EAIF branch of the VASP queue worker: each batch posted as a binary MMS (an m-send-req,
// or an m-delivery-ind for a delivery report) in an HTTP POST to the route's Server, with
// x-nokia-mmsc-* routing headers in deliver mode and for reports, on a connection the worker
// keeps between batches; the answer settles the batch.
//
// Subtle: a 4xx answer (401 and 407 included) refuses the batch for good, while any status
// that is neither 2xx nor 4xx only retries it later. A 2xx answer of another content type
// than an MMS must carry "X-Nokia-MMSC-Message-Id:" or the message is refused: such a peer
// took the request for something it does not understand.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The head of an EAIF post stays below this many bytes; "x-nokia-mmsc-to" lines that would
// reach it are left out (the PDU still names every recipient).
inline constexpr size_t kEAIFHeadLimit = 8192;

// What the message PDU is built from.
struct EAIFMessageInput {
  std::span<const unsigned char> pdu;   // the queued message (its header fields and body)
  std::string sender;                   // the entry's sender as the worker prepared it
  std::vector<std::string> recipients;  // the batch's recipients, without "/TYPE="
  bool forceSenderAddress = false;      // VASP.INI ForceSenderAddress
  std::string senderAddress;            // VASP.INI SenderAddress
  bool copyReadReply = true;            // [ORLIX] EnableReadReceipt
};

struct EAIFMessagePdu {
  std::vector<unsigned char> bytes;
  std::string from;          // the From address written; empty: Insert-address-token
  std::string subject;       // the Subject text for non-delivery reports (UTF-8)
  bool deliveryReportAsked = false;  // the queued message's Delivery-Report field was Yes
};

// An m-send-req of version 1.0 for the batch: From, one To per recipient, the queued
// message's Subject, Message-Class, Expiry, Delivery-Time, Priority, Delivery-Report and
// Read-Reply copied as they stand, its Content-Type (multipart/related when it has none) and
// its body.
EAIFMessagePdu BuildEAIFMessagePdu(const EAIFMessageInput& input);

// An m-delivery-ind of version 1.0 about the entry's message: its Message-ID, the reporting
// recipient (the entry's sender) as To, the queued report's Date and Status copied (Status
// Retrieved when it has none).
std::vector<unsigned char> BuildEAIFDeliveryReportPdu(std::span<const unsigned char> report,
                                                      std::string_view messageId, std::string_view sender);

// An address in the form the PDU and the headers carry: "/TYPE=PLMN" added to a non-empty
// address that has neither '@' nor "/TYPE=".
std::string EAIFPlmnAddress(std::string_view address);

// What the request head is built from.
struct EAIFHeadInput {
  std::string path;      // after the host part, without its leading '/'
  std::string host;      // the host part as written in Server (with its port)
  std::string userName;  // Basic authorization when not empty
  std::string password;
  size_t contentLength = 0;
  bool useKeepAlive = true;
  bool report = false;           // a delivery report post
  bool deliverMode = false;      // VASP.INI mm7DeliverReq
  bool reverseCharging = false;  // VASP.INI ReverseCharging (message posts only)
  std::string from;              // report: the entry's sender; message: the PDU's From
  std::string messageId;         // the entry's MessageID
  std::vector<std::string> recipients;  // without "/TYPE="
  std::string extraHeader;       // VASP.INI ExtraHeader, line breaks already real
};

// The request head, empty line included. logged gets the same head with the Authorization
// value left out (for the debug log).
std::string BuildEAIFRequestHead(const EAIFHeadInput& input, std::string* logged);

// How an answer settles a batch.
enum class EAIFVerdict {
  kSent,     // delivered (a report post: done)
  kRefused,  // refused for good: non-delivery reports, recipients struck off
  kRetry,    // another status, or no answer: the recipients stay
};

struct EAIFAnswer {
  EAIFVerdict verdict = EAIFVerdict::kRetry;
  bool closeRequested = false;  // HTTP/1.0 without "Connection: Keep-Alive", or "Connection: close"
  std::string peerMessageID;    // the peer's identifier for the message, control bytes refused
  std::string lastErrorText;    // kRefused and kRetry
  std::vector<std::string> debugLines;  // what the reading found, in order
};

// Reads an answer (head and body as received; empty: no answer came) to a message post or,
// with report set, to a delivery report post.
EAIFAnswer ReadEAIFAnswer(std::string_view answer, bool report);

// The branch itself is SendVaspBatchEAIF (vasp_worker_state.h), the built-in one of
// VaspBranchKind::kEAIF.
