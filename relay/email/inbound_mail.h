// Inbound mail: every message that reaches the relay as mail (the SMTP server's sessions, the
// mailbox download, MM4 peers, the delivery stage's own reports) is an ".RFC" file in ORLIXIN.
// Queue threads claim each file, run ProcessSMTPInMessage on its whole content and delete it
// unless the processing asks to keep it for another scan.
//
// Subtle: the "X-ORLIX-..." envelope lines are trusted only in the leading block our own
// writers put before the message (the SMTP server's "Received:" stamp may come first): a
// sender can write any header into the message itself, so an "X-ORLIX-RCPT-TO:" or
// "X-ORLIX-Auth-User:" further down is an ordinary header and is ignored (it would otherwise
// relay to anyone or borrow another account). A file that does not begin with envelope lines
// is one of the relay's own reports, all of whose lines are its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// What a message is, from its X-Mms-Message-Type.
enum class InboundMessageKind {
  kOrdinary,        // plain mail, "MM4_forward.REQ", anything not below
  kDeliveryReport,  // "MM4_delivery_report.REQ", "m-delivery-ind"
  kReadReport,      // "MM4_read_reply_report.REQ", "m-read-orig-ind", "m-read-rec-ind"
  kForwardResponse, // "MM4_forward.RES"
  kOtherResponse,   // any other "MM4_....RES"
};

// Field sizes: the header pass keeps at most this many characters of each value.
constexpr size_t kInboundSubjectLimit = 49;
constexpr size_t kInboundShortLimit = 49;        // client address, statuses, sender override
constexpr size_t kInboundIdLimit = 249;          // message IDs, first reference, originator system
constexpr size_t kInboundKindLimit = 149;        // message kind, class, priority
constexpr size_t kInboundApplicLimit = 99;       // application fields
constexpr size_t kInboundAccountLimit = 499;     // submitting account ("VASP:" accounts: 199)
constexpr size_t kInboundVaspAccountLimit = 199;
constexpr size_t kInboundReferencesLimit = 4095; // the whole References header
constexpr size_t kInboundLineLimit = 1023;       // a header line as the pass reads it
constexpr size_t kInboundUnfoldedLimit = 4095;   // a folded header as the pass reads it

// The header-pass record of one inbound message; the conversions read it.
struct InboundMessageInfo {
  std::string envelopeSender;   // X-ORLIX-ENV-MAIL-FROM (envelope block only), bare address
  std::string sender;           // From: bare; "<phone>@<DomainName>" becomes "<phone>"
  std::string senderHeader;     // Sender: bare address
  std::string subject;          // first Subject:, RFC 2047 decoded, right-trimmed
  bool hasSubject = false;
  std::string account;          // X-ORLIX-Auth-User (envelope block only): "VASP:<name>" or an SMS account
  std::string clientAddress;    // X-ORLIX-Received-From (envelope block only)
  std::string mailMessageId;    // Message-ID:
  std::string mmsMessageIdRaw;  // X-Mms-Message-ID: as received
  std::string mmsMessageId;     // the same without enclosing quotes or brackets
  std::string transactionIdRaw; // X-Mms-Transaction-ID: as received
  std::string transactionId;    // unquoted
  std::string firstReference;   // first word of References:, unquoted
  std::string references;       // the whole References: header, lines joined by CR LF
  std::string status;           // X-Mms-Status: / X-Mms-MM-Status-Code: (the later wins)
  std::string readStatus;       // X-Mms-Read-Status:
  std::string requestStatus;    // X-Mms-Request-Status-Code:
  std::string originatorSystem; // X-Mms-Originator-System:
  std::string senderOverride;   // X-ORLIX-Sender-Override (envelope block only)
  std::string messageType;      // X-Mms-Message-Type: as received
  InboundMessageKind kind = InboundMessageKind::kOrdinary;
  bool ackWanted = false;            // X-Mms-Ack-Request / X-Mms-Acq-Request
  bool deliveryReportWanted = false;
  bool readReportWanted = false;
  std::string applicId;
  std::string replyApplicId;
  std::string auxApplicInfo;
  std::string messageClass;
  std::string priority;
  bool dispositionReport = false;    // Content-type multipart/report or message/disposition-notification
  bool addressedToSystem = false;    // an envelope recipient named the relay itself

  bool FromVaspAccount() const { return account.size() > 5 && account.compare(0, 5, "VASP:") == 0; }
  // The name after "VASP:", empty for any other account.
  std::string VaspAccountName() const { return FromVaspAccount() ? account.substr(5) : std::string(); }
};

// Capacities of the recipient lists; entries beyond them are dropped.
constexpr size_t kDeliveryRecipientCapacity = 1000000;
constexpr size_t kSmallRecipientCapacity = 1000;

// The recipients of one message, sorted into their roads.
struct InboundRecipients {
  // For the delivery stage: "BCC: ", "TO: ", "CC: " (delivered), "D-TO: ", "D-CC: " (shown
  // only) entries, or bare addresses (delivered).
  std::vector<std::string> delivery;
  size_t deliverable = 0;              // delivered entries of `delivery`
  std::vector<std::string> sms;        // phone numbers for e-mail to SMS
  std::vector<std::string> localMailboxes;  // SMS accounts whose mailbox gets a copy
  std::vector<std::string> remoteEMail;     // outside addresses

  // Appends unless the list is full; true when added.
  static bool Add(std::vector<std::string>* list, std::string entry, size_t capacity);
};

// One message in processing: what the roads read and what they report.
struct InboundMail {
  std::string fileName;   // path of the queue file; empty when the SMTP server gives none
  std::string_view data;  // the whole file: envelope lines, headers, blank line, body
  InboundMessageInfo info;
  InboundRecipients recipients;
  bool failed = false;    // processing or delivery failed
  bool keep = false;      // the queue file must stay for another attempt
  bool circular = false;  // refused for circular routing
};

// The outcome ProcessSMTPInMessage gives its caller.
struct SMTPInResult {
  bool failed = false;
  bool keep = false;
};

// The header pass over data (stops at the first blank line). Fills info and recipients.
void ReadInboundHeaders(std::string_view data, InboundMessageInfo* info, InboundRecipients* recipients);

// Length of the leading block whose "X-ORLIX" lines are read as envelope lines (see above).
size_t EnvelopeBlockLength(std::string_view data);

// The header line that starts at offset with the lines that fold it on (RFC 5322: a line
// that begins with a blank or a tab and holds more than blanks continues the header; its line
// break is dropped), tabs read as blanks, at most limit bytes.
std::string UnfoldHeaderLine(std::string_view data, size_t offset, size_t limit);

// Every address a "From:" header of the header block may show as the message's sender: each
// address of its list, as written and with its encoded words decoded, the header read whole
// however long or folded ("From :" counts too).
std::vector<std::string> ReadFromAddresses(std::string_view data);

// The whole processing of one message. fileName: the queue file's path, or empty when there
// is none (the SMTP server's direct call for VASP sessions; its log name is "TEMPXXXX").
SMTPInResult ProcessSMTPInMessage(std::string_view fileName, std::string_view data);

// The conversion road (mail to MMS, with mail to SMS inside it), installed by the conversion
// module; without one, messages that need it are failed and kept.
using InboundConversionRoad = void (*)(InboundMail* mail);
void InstallInboundConversionRoad(InboundConversionRoad road);

// Wakes one waiting queue thread; writers of ORLIXIN files call it after publishing a file.
void WakeSMTPInThreads();

// One queue thread: scans ORLIXIN each second or when woken, until the relay stops.
void ThreadRouteSMTPIn(void*);
// One scan of ORLIXIN (tests call it without the thread): the files processed.
unsigned ScanSMTPInQueue();
