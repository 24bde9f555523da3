// The status file beside every stored message (<store name>.INI under the relay's data
// folder): who sent it, its subject, whether the sender wants a delivery report, and each
// phone recipient's state ("Pending", then "Delivrd" once fetched); and the delivery reports
// and web replies that go back to the sender as ".RFC" mails through the relay's queues.
//
// Subtle: connection workers of both programs fetch, report and retry on the same file at
// once, so every change goes through the INI layer's per-file lock and is published whole,
// and the one change that decides something (a recipient's first retrieval) is a check and a
// set under that lock: two simultaneous fetches by one phone give one report. Store paths
// come from request URLs and message IDs, so a path that is not plain relative names under
// the data folder has no status file at all.
#pragma once

#include <string>
#include <string_view>

// [Message] keys of a stored message's file.
struct MessageStatusHeader {
  std::string_view storePath;          // store name, with or without ".MMS"
  std::string_view sender;             // the route suffix is left out
  std::string_view subject;
  std::string_view originalMessageId;  // empty: no OriginalMessageID key
  std::string_view senderApplicId;     // empty: no SenderApplicID key
  std::string_view recipApplicId;      // empty: no RecipApplicID key
  bool deliveryNotification = false;
};

// [Message] keys of a message kept for web viewing after an SMS link.
struct WebMessageStatus {
  std::string_view path;  // under the MMS-by-SMS data folder; ".INI" is appended
  std::string_view sender;
  std::string_view recipient;
  std::string_view subject;
  std::string_view originalMessageId;  // empty: none
  bool deliveryNotification = false;
};

// The status file of a stored message: the relay's data folder, the store path without a
// leading separator ("\" read as "/") and without a final ".MMS" or ".wml" (and ".htm" with
// alsoHtm), then ".INI". Empty when the path is not made of safe relative names.
std::string MessageStatusIniPath(std::string_view storePath, bool alsoHtm = false);
// The status file of a web-viewed message: the MMS-by-SMS data folder, the path, ".INI".
std::string WebMessageStatusIniPath(std::string_view path);

// The key a recipient has in the status file's sections: the entry without its "TO: ",
// "CC: ", "BCC: ", "D-TO: " or "D-CC: " prefix, blanks and "/TYPE=" suffix. Empty when it
// cannot be a key (empty, holding "=" or a control byte, or starting with "[" or ";").
std::string StatusRecipientKey(std::string_view entry);

// Creates or updates the [Message] keys. Values lose their control bytes (CR and LF are
// written as "\r" and "\n"). False when the file cannot be written.
bool WriteMessageStatusHeader(const MessageStatusHeader& header);
bool WriteWebMessageStatus(const WebMessageStatus& status);

// [Recipient Status] <recipient>=Pending.
bool SetRecipientStatusPending(std::string_view storePath, std::string_view recipient);

// The MMS version the recipient was notified with, from [Recipient MMS Version]: 0x90 for
// "1.0" and for a recipient without an entry, 0x91..0x93 for "1.1".."1.3", the
// DefaultMMSVersion setting for any other text.
unsigned char GetRecipientMMSVersion(std::string_view storePath, std::string_view recipient);

// The OriginalMessageID of the stored message an address "<message ID>@<host>" names, when
// host is this relay's HostName (any case) and the message ID is a store name (slash, dash or
// backslash form); empty otherwise and when the message has none.
std::string GetOriginalMessageIDForReply(std::string_view address);

// A phone fetched the stored message: only a pending recipient's first retrieval counts
// (marked "Delivrd", counted, logged "MMSRETRIEVE", notified "MMSRetrieve", and the sender's
// delivery report sent when wanted and allowed). *sender (may be null) receives the stored
// sender whenever the status file and the recipient's entry exist. headers: the request text
// for the accounting extras (may be empty); client: the peer for the activity log. True when
// this retrieval was the one that counted.
bool RecordMessageRetrieved(std::string_view storePath, std::string_view recipient, std::string* sender,
                            std::string_view headers, std::string_view client);

// The same for a web-viewed message: its Status "Pending" becomes "Delivered". The recipient
// and sender outputs (may be null) are filled from the file.
bool RecordWebMessageRetrieved(std::string_view path, std::string* recipient, std::string* sender,
                               std::string_view client);

// A text reply typed by a recipient on the web view, queued as a mail to the message's
// sender. 1 when queued, 0 when the recipient is no recipient of the message, the sender is
// unknown, a quota or the accounting refuses it, or the mail cannot be written.
int SendWebReplyMessage(std::string_view storePath, std::string_view recipient, std::string_view text);

// An MM4 delivery report (also readable as a mail) to a message's sender about one recipient:
// "Retrieved" (any case) makes a positive report, any other status a negative one. Routed
// with RouteDeliveryReport; an e-mail address goes to ORLIXOUT, anything else to ORLIXIN.
// Nothing is made about a report (subject "Delivered:" or "Not Delivered:") or for an empty
// route; every failure ends the call silently.
void GenerateEMailDeliveryReport(std::string_view reportTo, std::string_view reportedRecipient,
                                 std::string_view messageId, std::string_view subject, std::string_view applicId,
                                 std::string_view replyApplicId, std::string_view status, std::string_view statusText);

// Where a report about a message goes back to: the sender the message-ID store recorded for
// the message ID (replacing *recipient when it differs), with "/TYPE=VASP:" and the report
// route for a VASP submission (the account's MM4AckRoute when set, only while that outbound
// route has settings), else "/TYPE=PLMN" unless it is an e-mail address. Without the SQL
// bridge, or for an unknown ID, *recipient is left unchanged.
void RouteDeliveryReport(std::string_view messageId, std::string* recipient);

// The outbound routes that carried a message, so that a provider's delivery or read report
// (over EAIF or MM7) is taken only for a message that went out over its route: the route and
// message ID are kept in the monthly tracking index (AddMM7MessageIDTracking; this month and
// the last are searched).
bool AddCarrierTracking(std::string_view route, std::string_view messageId);
// True when the message went out over the provider's route: the outbound route of the
// provider's name, or its inbound account's MM4AckRoute. A refusal is named in the event
// log (once a minute), so a peer whose account is tied to no route is seen at once.
bool IsReportFromCarrier(std::string_view provider, std::string_view messageId);
