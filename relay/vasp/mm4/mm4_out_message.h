// The mail an MM4 route sends for one batch of a queued message: an MM4_forward.REQ for a
// message, an MM4_delivery_report.REQ or MM4_read_reply_report.REQ for a report, or the same as
// plain Internet mail ("Generic": no X-Mms-* lines, no Sender, addresses in e-mail form); with
// the envelope addresses of the SMTP transaction.
//
// Subtle: every address, identifier and subject comes from a phone or a peer, so each loses its
// control bytes before it becomes a header (a line break would start a header of the sender's
// choosing); only the route's own ExtraHeader may hold line breaks. The text is handed to the
// SMTP client as built: it dot-stuffs the data, so nothing here doubles a leading period.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "relay/vasp/vasp_route_settings.h"

enum class Mm4OutKind { kForward, kDeliveryReport, kReadReport };

// The kind by the X-Mms-Message-Type value: 0x86 a delivery report, 0x87 and 0x88 a read
// report, any other a forward.
Mm4OutKind ChooseMm4OutKind(uint8_t messageType);

// The relay's own values the mail takes (CurrentMm4OutRelayValues reads them from ORLIX.INI).
struct Mm4OutRelayValues {
  std::string hostName;               // [ORLIX] HostName: generated identifiers
  bool enableReadReceipt = true;      // [ORLIX] EnableReadReceipt: X-Mms-Read-Reply of a forward
  std::string multimediaMessage = "Multimedia Message";  // [TranslateText]: the default subject
  std::string date;                   // the Date header's value
};
Mm4OutRelayValues CurrentMm4OutRelayValues();

// One batch of one queue entry.
struct Mm4OutBatch {
  std::span<const unsigned char> pdu;  // the queued binary MMS
  uint8_t messageType = 0x80;
  std::string messageId;               // [Routing] MessageID
  std::string sender;                  // [Routing] SenderAddress ("/TYPE=PLMN" added to a bare number)
  std::vector<std::string> recipients; // the batch, without "/TYPE="
  size_t firstIndex = 0;               // index of the batch's first recipient in the entry
  size_t routeRecipientCount = 0;      // recipients the entry lists for this route
  std::vector<std::string> headerRecipients;  // "TO:", "CC:", "BCC:" entries of the message
};

enum class Mm4OutResult {
  kBuilt,
  kInvalidMessageFormat,  // a forward without Content-Type: refused for good
  kDecodeError,           // "MM4 - error decoding message"
  kMemoryError,           // "MM4 - memory allocation error"
};

struct Mm4OutMessage {
  Mm4OutResult result = Mm4OutResult::kBuilt;
  Mm4OutKind kind = Mm4OutKind::kForward;
  std::string mailFrom;                 // MAIL FROM address (may be empty: "<>")
  std::vector<std::string> rcptTo;      // one per recipient the mail is for, batch order
  // Header, empty line and body, ending with CR LF and an empty line; the client adds the
  // final "." line.
  std::string text;
  std::string transactionId;
  std::string messageId;                // the Message-ID value (without angle brackets)
  // For non-delivery reports of a refused forward.
  std::string subject;
  std::string applicId;
  std::string replyApplicId;
};

// The addresses the route derives from the sender: the looked-up domain ([DomainMapping] of
// the route, else [ORLIX] DomainName), the recipient domain, the originator system address and
// the forward's sender.
struct Mm4OutAddresses {
  std::string lookedUpDomain;
  std::string recipientDomain;
  std::string originatorSystem;
  std::string forwardSender;  // empty when neither the message nor the route names one
};
Mm4OutAddresses DeriveMm4OutAddresses(const VaspRouteSettings& settings, std::string_view sender);

// "+4477.../TYPE=PLMN" for a bare number; anything with '@' or "/TYPE=" unchanged.
std::string Mm4PlmnForm(std::string_view address);
// An address without '@' loses its "/TYPE=" suffix and gets "@" and the domain.
std::string Mm4EmailForm(std::string_view address, std::string_view domain);

// Composes the mail of one batch. A read report is composed for the batch's first recipient
// only (rcptTo then holds that one).
Mm4OutMessage BuildMm4OutMessage(const VaspRouteSettings& settings, const Mm4OutBatch& batch,
                                 const Mm4OutRelayValues& relay);
