// The relay's one delivery entry: every multimedia message it accepts (from phones, EAIF and
// MM7 peers, e-mail, MM4 and the re-send pass) ends here with its routed recipient list. The
// entry checks the message type, routes delivery and read reports back to where the reported
// message came from, applies a route the submitting VASP forces, classifies each recipient
// by its "/TYPE=" suffix and runs the paths in a fixed order: SMS link, pushed page, phones
// (stored and notified), VASP queue, e-mail copy, then the status-file sections.
//
// Subtle: a single refused recipient refuses the whole message, and nothing is written before
// the classification has passed except the message-ID record of the report routing. Paths
// fail per recipient silently; only a store, queue or mail file that cannot be created makes
// the result 0, and the other paths still run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/shared/delivery_call.h"

// What the message store tells the phone notifications about the stored message.
struct StoredMessageFacts {
  unsigned size = 0;             // as announced to phones (capped by the store's rules)
  std::string subject;           // the status file's subject
  bool deliveryReportWanted = false;
  std::string applicationId;
  std::string replyApplicationId;
};

// The per-recipient status-file sections a delivery collects: "key=value\r\n" lines each.
struct DeliveryStatusSections {
  std::string versions;     // [Recipient MMS Version]
  std::string notifyIds;    // [NotifyID]
  std::string notifyPdus;   // [NotifyPDU]
  std::string submitUsers;  // [NotifySubmitUser]
  bool Empty() const { return versions.empty() && notifyIds.empty() && notifyPdus.empty() && submitUsers.empty(); }
};

// The message store and status-file steps the delivery runs; the store's module installs them
// at start (SetMessageStoreSteps). A missing store step fails the phone path (result 0); the
// others are skipped when missing.
struct MessageStoreSteps {
  // Writes <data>/<store name>.MMS (m-retrieve-conf) and its status file; false when the
  // stored file cannot be created.
  bool (*storeForPhones)(const MmsDeliveryCall& call, StoredMessageFacts* facts) = nullptr;
  // Appends the collected sections to an existing status file of the store name.
  void (*appendSections)(std::string_view storeName, const DeliveryStatusSections& sections) = nullptr;
  // [Recipient Status] recipient=Pending of the store name's status file.
  void (*setRecipientPending)(std::string_view storeName, std::string_view recipient) = nullptr;
  // Creates the status file of a message the relay makes itself (a read report for an MMS 1.0
  // phone): subject, sender, no delivery report.
  void (*writeStatusHeader)(std::string_view storeName, std::string_view sender, std::string_view subject,
                            std::string_view messageId) = nullptr;
};
void SetMessageStoreSteps(const MessageStoreSteps& steps);
MessageStoreSteps GetMessageStoreSteps();

// Why a message was refused that a later try may store (disk full, unwritable folder).
inline constexpr const char* kMessageNotStoredText = "Message cannot be stored";

// The delivery of one message. recipients: the entries (the call may rewrite or empty them);
// count: how many of them to use. options: null, or "key=value" texts each ended by a zero
// byte and the list by an empty text ("MMWAPURLOnly=", "SubmitUser=", "inreplyto=",
// "references=", "MMWAPTemplate-<name>=<value>"; any other key is copied into the gateway
// files written). errorText (may be null) is cleared, then receives "Invalid Recipient: %s" or
// "Unsupported Recipient: %s" for a refused recipient. recipientInfo (may be null): with
// "SubmitUser=" one "X-SarvoSMS-RecipInfo:" line per gateway file written is appended.
// Returns 1 when accepted and every file that had to be created was, else 0; a message that
// could not be stored whole gives errorText kMessageNotStoredText (a temporary failure).
int DeliverMMSMessage(std::vector<std::string>* recipients, size_t count, std::string_view submitter,
                      std::string_view sender, std::string_view displayName, std::string_view origin,
                      std::string_view submittedBy, uint32_t messageNumber, std::string_view storeName,
                      std::string_view messageId, int reserved, bool fromEmail, const unsigned char* pdu,
                      size_t length, const char* options, std::string* errorText, const char* smsSender,
                      const char* requestText, std::string* recipientInfo);

// The bookkeeping of one recipient a path has handed on: statistics (MMSIN-VASP or
// MMSIN-USER, the VASP account's "received" link counter, MMSOUT-ORLIX when toPhone), then
// accounting by submitter kind ("SMS:" users: user log with smsLogEvent, SMSAccountingNotify,
// credit and quota; e-mail: "MMSEMail"; others except internal ones: quota and
// MMSAccountingCallback with event and extra).
void RecordHandedOnRecipient(const MmsDeliveryCall& call, std::string_view recipient, const char* event,
                             const char* smsLogEvent, bool toPhone, std::string_view vaspName = {},
                             std::string_view extra = {});

// "YYYYMMDD/HH/XXXXXXXX" (upper-case hex): the only identifiers that become store paths.
bool IsStoreName(std::string_view name);

// An option value as it may stand on a line of a queue file: cut at its first control byte.
std::string OptionLineValue(std::string_view value);
