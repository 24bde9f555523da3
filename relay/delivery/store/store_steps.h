// The steps the delivery entry runs on the message store, installed by the store's module,
// the facts and status-file sections they pass, and the pattern of a store name.
#pragma once

#include <string>
#include <string_view>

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
  // Appends the collected sections to an existing status file of the store name; false when
  // the file was there and could not be written.
  bool (*appendSections)(std::string_view storeName, const DeliveryStatusSections& sections) = nullptr;
  // [Recipient Status] recipient=Pending of the store name's status file; false when not written.
  bool (*setRecipientPending)(std::string_view storeName, std::string_view recipient) = nullptr;
  // Creates the status file of a message the relay makes itself (a read report for an MMS 1.0
  // phone): subject, sender, no delivery report.
  void (*writeStatusHeader)(std::string_view storeName, std::string_view sender, std::string_view subject,
                            std::string_view messageId) = nullptr;
};
void SetMessageStoreSteps(const MessageStoreSteps& steps);
MessageStoreSteps GetMessageStoreSteps();

// "YYYYMMDD/HH/XXXXXXXX" (upper-case hex): the only identifiers that become store paths.
bool IsStoreName(std::string_view name);
