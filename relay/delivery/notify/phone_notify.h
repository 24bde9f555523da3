// relay/delivery/notify: telling phones of messages (gateway SMS, push proxy, IP notify), retries.
// Phones learn of a waiting message, and of the delivery and read reports for messages they
// sent, through a WAP push carried by one of three transports chosen per number: the push
// proxy queue (OUTPPGQ, when [WAPPPG] URL is set), the UDP notification queue (IPNOTIFY, when
// [IPNotify] names the number) or binary SMS files in the gateway's queue. Also here: the
// hand-off of a message to the gateway's MMS inbox, and a text SMS through the gateway's own
// HTTP interface.
//
// Subtle: every queue file appears under its name only complete (the gateway and the queue
// workers never read half a file), and values from outside that reach its lines are cut at
// their first control byte, so no value can add a key line of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/shared/delivery_call.h"
#include "relay/delivery/store/store_steps.h"

// The three transports of a push.
enum class PushTransport { kPushProxy, kIpNotify, kGatewaySms };

// The WSP push header of an MMS PDU as upper-case hex: transaction ID, 0x06, the headers
// length and headers (content type as text with Nokia3510Compatible, else 0xBE; 0xAF 0x84).
std::string MmsPushHeaderHex(uint8_t transactionId, bool contentTypeAsText);

// What one push left behind.
struct PushWritten {
  PushTransport transport = PushTransport::kGatewaySms;
  std::vector<std::string> files;  // full paths of the files written (segments in order)
  std::string failure;             // why a file could not be written (the last one's reason)
};

// Sends one push PDU (hex, header included) to number N by the transport choice. position:
// the recipient's place in the list (gateway queue sub-folders). originalRecipient: the entry
// as it stood, without suffix. messageId: the store name for message notifications (the
// IPNOTIFY "MessageID=" line), empty for reports. False, with nothing left behind and the
// reason in written->failure, when a file could not be created.
bool SendPushToPhone(const MmsDeliveryCall& call, std::string_view number, std::string_view originalRecipient,
                     unsigned position, std::string_view pushHex, std::string_view messageId,
                     uint8_t transactionId, std::string* recipientInfo, PushWritten* written);

// The gateway SMS files of one push PDU (hex): one file per segment, named as the gateway
// joins them, in the queue folder for the position (the submitting VASP's own queue with
// SeparateUserQueues). The paths written are appended to files; a file that cannot be
// created is skipped, its reason in failure (may be null).
void WritePushSmsFiles(const MmsDeliveryCall& call, std::string_view number, unsigned position,
                       std::string_view pushHex, uint8_t transactionId, std::vector<std::string>* files,
                       std::string* failure = nullptr);

// The hex digits of each gateway SMS segment of a push PDU and its user data header.
struct PushSegment {
  std::string data;
  std::string udh;
};
std::vector<PushSegment> SplitPushIntoSegments(std::string_view pushHex, uint8_t reference,
                                               unsigned maxSegmentBytes, bool sendAsIs, bool ref16Bit);

// The gateway queue folder for push SMS, ending with "/": [TOLLAN] QDir (else <program
// data>/Q/) + "MMSQ__" + route (":" "/" "\" as "-"), + "###<count / MaxQDirEntries>" once
// count reaches MaxQDirEntries; created, with fall-backs to the folder without "###" and
// then to the queue root.
std::string GetGatewayQueueDirectory(std::string_view routeName, unsigned count);

// The content location of a stored message for a recipient (see the notification).
std::string MmsContentLocation(std::string_view hostName, unsigned webPort, std::string_view storeName,
                               std::string_view recipient, bool compact);

// A phone recipient whose notification could not be written now.
struct UnqueuedNotification {
  std::string number;     // normalised
  std::string recipient;  // as it stood in the list, without prefix and suffix (its status key)
  std::string reason;
  bool recorded = false;  // pending, and its notification is in the sections for the retries
};
// A phone recipient whose notification is queued.
struct NotifiedPhone {
  std::string number;
  PushWritten written;
};
// What the notification step did. The activity lines and bookkeeping of its recipients wait
// until the caller keeps the message (CommitNotifications) or takes it back
// (TakeBackNotifications): a message refused after all counts nothing.
struct NotifyOutcome {
  std::vector<std::string> files;  // every queue file written
  std::vector<NotifiedPhone> notified;
  std::vector<UnqueuedNotification> unqueued;
};

// The notification step of a stored message: the numbers that got a pushed page are marked
// pending (version 1.0); every "/TYPE=PLMN" recipient is marked pending and gets its
// m-notification-ind; then the status-file sections are appended. A notification that cannot
// be written is recorded there for the notification retries when recordUnqueued is set. True
// when every phone's notification is queued, or recorded in the status file; the bookkeeping
// waits in outcome either way.
bool NotifyStoredMessage(const MmsDeliveryCall& call, const StoredMessageFacts& facts,
                         const std::vector<std::string>& pushPending, std::string* recipientInfo,
                         bool recordUnqueued, NotifyOutcome* outcome);
// The activity line and bookkeeping of every recipient notified or kept for the retries.
void CommitNotifications(const MmsDeliveryCall& call, const NotifyOutcome& outcome);
// The debug and event-log line (relay_alerts.h ReportMessageEvent) of a message whose
// notifications were not all queued: the message, the numbers, the reason and its fate.
void ReportUnqueuedNotifications(const MmsDeliveryCall& call, const NotifyOutcome& outcome, int eventType,
                                 std::string_view fate);
// Removes the queue files the outcome wrote.
void TakeBackNotifications(const NotifyOutcome& outcome);

// The notification of a stored message for one of its recipients built again from the stored
// message and its status file, for a recipient whose notification was never recorded: the
// push PDU (hex) and its transaction ID. submitter: the VASP account of the message, or empty.
// False when the stored message is gone.
bool RebuildStoredMessageNotification(std::string_view storeName, std::string_view recipient,
                                      std::string_view submitter, std::string* pushHex, uint8_t* transactionId);
// The report steps: m-delivery-ind to each phone recipient; m-read-orig-ind (or, for an
// MMS 1.0 phone, a stored "Read: " message and its notification). False when a file that
// had to be created could not be.
bool SendDeliveryReportToPhones(const MmsDeliveryCall& call, std::string* recipientInfo);
bool SendReadReportToPhones(const MmsDeliveryCall& call, std::string* recipientInfo);

// The MMS version byte (0x90..0x93) a phone gets: the relay user record's when asked to look
// it up and it has one, else DefaultMMSVersion.
unsigned char PhoneMmsVersion(std::string_view number, bool lookUp);

// The "~MMSIN" hand-off: the message's text form in the gateway's MMS-IN folder, the callback,
// activity lines and, when asked for, MM4 delivery-report mails. False when the header file
// could not be written.
bool HandOffToMmsInbox(const MmsDeliveryCall& call);

// Runs the gateway's [TOLLAN] ReceiveMMSCallback for a file handed to MMS-IN.
void RelayExecReceiveMMSCallback(const std::string& path);

// One text SMS through the gateway's HTTP interface as "localsystem" (the password is never
// logged); a failure is only logged.
void SendTextSMS(std::string_view sender, std::string_view number, std::string_view text);
// The request URL SendTextSMS fetches (tests read it; it holds the password).
std::string TextSmsRequestUrl(std::string_view sender, std::string_view number, std::string_view text);
