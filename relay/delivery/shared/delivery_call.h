// relay/delivery/shared: the delivery call every path is handed; the operator's translated texts.
// The one delivery call of a multimedia message as the hand-off paths see it: the message's
// PDU, its names and parties, the recipient list as routed, and the options the submitter
// gave. The delivery entry fills it once and passes it to every path it runs (SMS link,
// pushed page, VASP queue, e-mail copy), so each path reads the same facts.
//
// Subtle: the recipient entries keep their prefixes ("TO: ", "CC: ", "BCC: ", "D-TO: ",
// "D-CC: ") and their "/TYPE=" suffixes; each path picks the entries of its own route and
// skips "D-TO: " and "D-CC: " entries, which only ever reach message headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class MmsDeliveryKind {
  kMessage,         // m-send-req or m-retrieve-conf
  kDeliveryReport,  // m-delivery-ind
  kReadReport,      // m-read-orig-ind
};

struct MmsDeliveryCall {
  std::vector<std::string> recipients;  // entries as routed (prefix, address, "/TYPE=" suffix)
  std::string submitter;    // phone number, relay user, "VASP:<account>", "SMS:<user>", "localsystem-..."
  std::string sender;       // may carry a "/TYPE=" suffix; empty when none
  std::string displayName;  // friendly name of the sender; usually empty
  std::string origin;       // label of the submitting client for activity lines
  std::string submittedBy;  // "SubmittedBy=" of gateway message files
  uint32_t messageNumber = 0;  // "%08X": transaction ID and e-mail file name
  std::string storeName;    // "YYYYMMDD/HH/XXXXXXXX" in the message store
  std::string messageId;    // empty when none
  bool fromEmail = false;   // arrived by e-mail: accounting by recipient, event "MMSEMail"
  std::vector<uint8_t> pdu; // WSP-encoded headers, then the body
  std::string smsSender;    // "Sender=" of gateway message files; empty when none
  std::string requestText;  // the submitting request, for the accounting callbacks
  MmsDeliveryKind kind = MmsDeliveryKind::kMessage;

  // Facts the delivery entry has settled for this call.
  std::string hostName;       // [ORLIX] HostName or the sender's override
  std::string pushTemplate;   // text after the first "WAPP:" or "SMSP:" route; empty when none

  // Submitter options.
  bool urlOnly = false;       // "MMWAPURLOnly=": build pushed pages, send nothing
  std::string submitUser;     // "SubmitUser=": empty gives "localsystem-orlix"
  std::string inReplyTo;      // "inreplyto=" (at most 149 characters)
  std::string references;     // "references=" (at most 4095 characters)
  std::vector<std::pair<std::string, std::string>> templateValues;  // "MMWAPTemplate-" name=value
  std::vector<std::string> copiedOptions;  // "key=value" lines copied into gateway message files
};

// An entry split into its parts: prefix ("TO: " ...) upper-cased without the blank, the
// address, and the route after "/TYPE=" (empty when none).
struct MmsRecipientEntry {
  std::string prefix;
  std::string address;
  std::string route;
  bool hasRoute = false;
};
MmsRecipientEntry SplitRecipientEntry(std::string_view entry);

// An option value as it may stand on a line of a queue file: cut at its first control byte.
std::string OptionLineValue(std::string_view value);

// The host name of the URLs built for a message of this sender: [ORLIX] HostName ("X" when
// empty), or the sender's [HostNameSenderOverride] entry (the sender without its "/TYPE=").
std::string DeliveryHostName(std::string_view sender);
