// relay/delivery/store: the message store, its status files, the store walk and store steps.
// The message store: every message for phones of this relay is kept under the relay's data
// folder as <YYYYMMDD>/<HH>/<8 hex>.MMS, the m-retrieve-conf PDU the phones fetch, beside its
// status file <8 hex>.INI (relay/delivery/store/message_status.h). Its store name, "YYYYMMDD/HH/"
// and the eight hex digits, is also the basis of the message's ID.
//
// Subtle: store names come back from outside (message IDs of reports and replies, URLs), and
// become paths; only a text of exactly the store-name pattern is taken as one. Names are drawn
// from the system's random source, so they cannot be guessed from one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "relay/delivery/store/store_steps.h"

// A store name "YYYYMMDD/HH/XXXXXXXX" from an identifier of exactly that pattern with "/",
// "-" or "\" as separators (hex digits of either case, given back upper case). False, with
// *storeName empty, for anything else.
bool StoreNameFromMessageId(std::string_view id, std::string* storeName);

// A name for a new message: the local date and hour, eight random hex digits (drawn again
// while a message of that name exists); the date and hour folders are created. *number gets
// the eight digits' value. False when the folders cannot be created.
bool NewStoreName(std::string* storeName, uint32_t* number);

// The stored message of a store name: <data folder><name>.MMS (empty for an unusable name).
std::string StoredMessagePath(std::string_view storeName);

// Removes a stored message and its status file: a message refused after it was stored.
void RemoveStoredMessage(std::string_view storeName);

// ---- Storing a message for phones ------------------------------------------------------------

// What the store step is given: the submitted PDU (m-send-req or m-retrieve-conf) and the
// delivery's names and addresses.
struct StoreMessageRequest {
  const unsigned char* pdu = nullptr;
  std::size_t length = 0;
  std::string_view storeName;  // YYYYMMDD/HH/XXXXXXXX
  uint32_t messageNumber = 0;  // its transaction ID as "%08X"
  std::string_view messageId;  // empty: the store name at the relay's host name
  std::string_view sender;     // empty: the submitter
  std::string_view submitter;
  std::span<const std::string> recipients;  // recipient entries as the delivery holds them
};

// What the notifications need of the stored message.
struct StoredMessage {
  uint32_t size = 0;            // announced size: the file's, capped for phones
  std::string subject;          // an encoded word when the subject carries a charset
  bool deliveryReport = false;  // the sender asked for a delivery report
  std::string applicId;         // X-Mms-Applic-ID text, at most 99 characters
  std::string replyApplicId;    // X-Mms-Reply-Applic-ID text, at most 99 characters
};

// Writes <store name>.MMS, the m-retrieve-conf the phones fetch, and its status file with
// the [Message] keys. False when either cannot be written (the delivery then fails).
bool StoreMessageForPhones(const StoreMessageRequest& request, StoredMessage* out);

// The largest size a notification announces while images are adapted to the phone.
inline constexpr uint32_t kAdaptedMessageSizeLimit = 30704;
// The size a notification announces for a stored file of fileSize bytes: at most
// kAdaptedMessageSizeLimit with ConvertImages, at most MMSNotificationHeaderMaxSize when set.
uint32_t AnnouncedMessageSize(uint64_t fileSize);

// Appends the sections a delivery collected ("<recipient>=<value>" lines each) to the status
// file of the store name, at its end: a line end, then each section that holds lines with its
// header, its lines and an empty line. A line that could start a section or is no key line is
// left out. True also when there is nothing to add or the file does not exist (a report has
// none: the sections are dropped).
bool AppendStatusSections(std::string_view storeName, const DeliveryStatusSections& sections);

// Installs the store's steps into the delivery entry (SetMessageStoreSteps): storing for
// phones, the sections, pending recipients and the status header of messages the relay makes.
void InstallMessageStoreSteps();

// True when [ORLIX] MSISDNHeaderDefaultCountryCode is set and the address starts with "+"
// and that code (case ignored).
bool IsDefaultCountryNumber(std::string_view address);
// The address with "+" and the default country code replaced by MSISDNHeaderLocalPrefix
// when IsDefaultCountryNumber holds; else the address unchanged.
std::string ConvertToLocalNumber(std::string_view address);
// The local-number case of a message: MSISDNHeaderConvertToLocalNumber on, the code set,
// the submitter a number of that country and so every "/TYPE=PLMN" recipient.
bool UsesLocalNumberForm(std::string_view submitter, std::span<const std::string> recipients);
